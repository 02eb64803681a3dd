// SHA-256 with the x86 SHA extensions: sha256rnds2 does two rounds on the state held as ABEF
// and CDGH, sha256msg1 and sha256msg2 extend the message schedule four words at a time. Only
// this function is compiled for those instructions, and it runs only where the processor has
// them, so the rest of the program still runs on any x86-64.
#include "checksum/sha256_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace velmorin::checksum {

#if defined(__x86_64__) || defined(__i386__)

bool shaInstructionsPresent()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    constexpr unsigned ssse3 = 1u << 9, sse41 = 1u << 19;
    if ((c & ssse3) == 0 || (c & sse41) == 0)
        return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    constexpr unsigned sha = 1u << 29;
    return (b & sha) != 0;
}

__attribute__((target("sha,sse4.1"))) void compressWithShaInstructions(std::array<uint32_t, 8>& state,
                                                                       const uint8_t* chunks, size_t count)
{
    // The message's words are big-endian: this shuffle reverses the bytes of each.
    const __m128i bigEndian = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

    // a..d and e..h into the order the round instruction takes: ABEF and CDGH.
    __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    low = _mm_shuffle_epi32(low, 0xB1);                // CDAB
    high = _mm_shuffle_epi32(high, 0x1B);              // EFGH
    __m128i abef = _mm_alignr_epi8(low, high, 8);      // ABEF
    __m128i cdgh = _mm_blend_epi16(high, low, 0xF0);   // CDGH

    for (size_t c = 0; c < count; ++c) {
        const uint8_t* chunk = chunks + 64 * c;
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        // The schedule's last sixteen words, four to a register, used round-robin.
        __m128i w[4];
        for (int group = 0; group < 16; ++group) {
            __m128i& current = w[group % 4];
            if (group < 4)
                current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 16 * group)),
                                           bigEndian);
            __m128i words = _mm_add_epi32(
                current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&sha256RoundConstants[4 * group])));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            // The next four words: w[t-16] + s0(w[t-15]) (begun by msg1 earlier) + w[t-7], then s1.
            if (group >= 3 && group < 15) {
                __m128i& next = w[(group + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(current, w[(group + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, current);
            }
            words = _mm_shuffle_epi32(words, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, words);
            if (group >= 1 && group < 13) {
                __m128i& previous = w[(group + 3) % 4];
                previous = _mm_sha256msg1_epu32(previous, current);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }

    // Back to a..d and e..h.
    low = _mm_shuffle_epi32(abef, 0x1B);               // FEBA
    high = _mm_shuffle_epi32(cdgh, 0xB1);              // DCHG
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(low, high, 0xF0));  // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(high, low, 8));     // HGFE
}

#else

bool shaInstructionsPresent()
{
    return false;
}

void compressWithShaInstructions(std::array<uint32_t, 8>& state, const uint8_t* chunks, size_t count)
{
    for (size_t c = 0; c < count; ++c)
        compressScalar(state, chunks + 64 * c);
}

#endif

} // namespace velmorin::checksum
