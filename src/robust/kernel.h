// How the robust decoder's inner loops run: one sample at a time, four sums side by side
// (SSE2), or eight (AVX2, where the processor has it). Every kernel gives the same numbers
// to the bit; best is the fastest the processor has, chosen when a stage is made.
#pragma once

namespace velmorin::robust {

enum class Kernel { scalar, sse2, avx2, best };

inline bool kernelAvailable(Kernel kernel)
{
    switch (kernel) {
    case Kernel::scalar:
    case Kernel::best: return true;
#if defined(__x86_64__) || defined(__i386__)
    case Kernel::sse2: return true;
    case Kernel::avx2: return __builtin_cpu_supports("avx2");
#else
    case Kernel::sse2:
    case Kernel::avx2: return false;
#endif
    }
    return false;
}

// The kernel that runs when this one is asked for: best made concrete, one the processor
// lacks made scalar.
inline Kernel kernelChosen(Kernel kernel)
{
    if (kernel == Kernel::best)
        return kernelAvailable(Kernel::avx2) ? Kernel::avx2 : kernelAvailable(Kernel::sse2) ? Kernel::sse2 : Kernel::scalar;
    return kernelAvailable(kernel) ? kernel : Kernel::scalar;
}

} // namespace velmorin::robust
