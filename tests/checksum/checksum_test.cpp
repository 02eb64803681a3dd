// The checksums, against the published values: a wrong one would send a restorer after a dump
// that is in fact the same.
#include "checksum/checksum.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace velmorin::checksum;

std::span<const uint8_t> bytesOf(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Every way of compressing this processor has; a kernel it lacks would only repeat the scalar.
std::vector<Sha256Kernel> kernelsHere()
{
    std::vector<Sha256Kernel> kernels;
    for (Sha256Kernel kernel : {Sha256Kernel::scalar, Sha256Kernel::shaNi, Sha256Kernel::best})
        if (sha256KernelAvailable(kernel))
            kernels.push_back(kernel);
    return kernels;
}

const char* nameOf(Sha256Kernel kernel)
{
    return kernel == Sha256Kernel::scalar ? "scalar" : kernel == Sha256Kernel::shaNi ? "SHA instructions" : "best";
}

std::string digest(Sha256Kernel kernel, const std::string& text, size_t piece = 0)
{
    Sha256 hash(kernel);
    if (piece == 0)
        hash.update(bytesOf(text));
    for (size_t at = 0; piece != 0 && at < text.size(); at += piece)
        hash.update(bytesOf(text.substr(at, piece)));
    return hash.hex();
}

// Bytes that are not one value repeated, so a word or chunk taken out of order shows.
std::string varied(size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += static_cast<char>(i * 7 + 3 + (i >> 8));
    return text;
}

TEST(Checksum, KnownValues)
{
    struct Case {
        std::string input;
        const char* sha;
        uint32_t crc;
    };
    // 55, 56 and 64 bytes: the padding with the length fits, just does not fit, and a whole chunk.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", 0x352441c2},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", 0x171a3f5f},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318", 0},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256(bytesOf(c.input)), c.sha) << c.input.size() << " bytes";
        for (Sha256Kernel kernel : kernelsHere())
            EXPECT_EQ(digest(kernel, c.input), c.sha) << c.input.size() << " bytes, " << nameOf(kernel);
        if (c.crc != 0) {
            EXPECT_EQ(crc32(bytesOf(c.input)), c.crc) << c.input;
        }
    }
    EXPECT_EQ(crc32(bytesOf("123456789")), 0xcbf43926u) << "the check value of CRC-32";
    EXPECT_EQ(crcHex(0x0000abcd), "0000abcd");
}

TEST(Checksum, PiecesGiveTheSameAsTheWhole)
{
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>(i * 7 + 3);
    const std::string whole = sha256(bytesOf(text));
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u}) {
        Sha256 hash;
        for (size_t at = 0; at < text.size(); at += piece)
            hash.update(bytesOf(text.substr(at, piece)));
        EXPECT_EQ(hash.hex(), whole) << "pieces of " << piece;
    }
    for (Sha256Kernel kernel : kernelsHere())
        EXPECT_EQ(digest(kernel, std::string(1000000, 'a')),
                  "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
            << nameOf(kernel);
}

// The processor's SHA instructions against the plain compression: every length across the
// padding's cases and several chunks, and every piece size, whole chunks given in runs or one
// at a time through what is held back.
TEST(Checksum, EveryKernelGivesThePlainDigest)
{
    EXPECT_EQ(sha256KernelChosen(Sha256Kernel::best),
              sha256KernelAvailable(Sha256Kernel::shaNi) ? Sha256Kernel::shaNi : Sha256Kernel::scalar);
    EXPECT_EQ(Sha256(Sha256Kernel::best).kernel(), sha256KernelChosen(Sha256Kernel::best));
    if (!sha256KernelAvailable(Sha256Kernel::shaNi)) {
        EXPECT_EQ(Sha256(Sha256Kernel::shaNi).kernel(), Sha256Kernel::scalar) << "what is missing falls back";
    }
    const std::string text = varied(1000);
    for (Sha256Kernel kernel : kernelsHere()) {
        for (size_t length = 0; length <= 300; ++length)
            EXPECT_EQ(digest(kernel, text.substr(0, length)), digest(Sha256Kernel::scalar, text.substr(0, length)))
                << length << " bytes, " << nameOf(kernel);
        const std::string whole = digest(Sha256Kernel::scalar, text);
        for (size_t piece = 1; piece <= 300; ++piece)
            EXPECT_EQ(digest(kernel, text, piece), whole) << "pieces of " << piece << ", " << nameOf(kernel);
    }
}

TEST(Checksum, FilesOnDiscAndWhatCannotBeReadTwice)
{
    const ScratchDir scratch;
    const std::string path = (scratch / "file").string();
    writeFile(path, std::string("abc"));
    EXPECT_EQ(sha256OfFile(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256OfFile(path + ".missing"), "");
    EXPECT_EQ(sha256OfFile("/dev/stdin"), "") << "a pipe or terminal is not read for its hash";
    EXPECT_EQ(sha256OfFile(scratch.path()), "") << "a folder";
}

} // namespace
