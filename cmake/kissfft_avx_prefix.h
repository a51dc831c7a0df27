/* Included before every KISS FFT source of zk_kissfft_wide: the USE_SIMD form with the scalar an
   eight-float AVX vector instead of a four-float SSE one. Every operation KISS FFT makes on its
   scalar is a lane-wise IEEE add, subtract, multiply or set, so each lane computes exactly what the
   SSE form computes for the same signal (built without FMA, so nothing is fused). */
#include <immintrin.h>

#define USE_SIMD 1
#define KISS_FFT_MALLOC(nbytes) _mm_malloc(nbytes, 32)
#define KISS_FFT_FREE _mm_free
#define KISS_FFT_ALIGN_CHECK(ptr)
#define KISS_FFT_ALIGN_SIZE_UP(size) (((size) + 31UL) & ~0x1FUL)
/* kiss_fft.h names the scalar __m128 and sets it with _mm_set1_ps. */
#define __m128 __m256
#define _mm_set1_ps _mm256_set1_ps
