/* Included before every KISS FFT source of zk_kissfft_wide16: the USE_SIMD form with the scalar a
   sixteen-float AVX-512 vector. As in cmake/kissfft_avx_prefix.h, every operation on the scalar is
   a lane-wise IEEE add, subtract, multiply or set, so each lane computes exactly what the SSE form
   computes for the same signal (built without contraction, so nothing is fused).
   kiss_fftr_alloc places the complex state 32 bytes past the memory it is given: src/base/fft.cpp
   hands it memory 32 bytes past a 64-byte boundary, so that every array inside is 64-byte aligned. */
#include <immintrin.h>

#define USE_SIMD 1
#define KISS_FFT_MALLOC(nbytes) _mm_malloc(nbytes, 64)
#define KISS_FFT_FREE _mm_free
#define KISS_FFT_ALIGN_CHECK(ptr)
#define KISS_FFT_ALIGN_SIZE_UP(size) (((size) + 63UL) & ~0x3FUL)
/* kiss_fft.h names the scalar __m128 and sets it with _mm_set1_ps. */
#define __m128 __m512
#define _mm_set1_ps _mm512_set1_ps
