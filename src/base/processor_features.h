#pragma once
// What the processor running the program can do beyond the build's baseline, asked once: loops
// built for wider vectors are only taken where these say so.

#if defined(__x86_64__) && defined(__GNUC__)
#define ZK_X86_FEATURES 1

inline bool ProcessorHasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

inline bool ProcessorHasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

inline bool ProcessorHasAvx512f()
{
    static const bool avx512f = __builtin_cpu_supports("avx512f");
    return avx512f;
}

// AVX-512 with its instructions on 128- and 256-bit vectors (VL): masks and 32 registers there.
inline bool ProcessorHasAvx512Vl()
{
    static const bool vl = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
    return vl;
}

// AVX-512 with byte and word lanes and byte permutes (VBMI).
inline bool ProcessorHasAvx512Vbmi()
{
    static const bool vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512vbmi");
    return vbmi;
}
#endif
