#include "library/sound_descriptors.h"

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "base/processor_features.h"
#if ZK_X86_FEATURES
#include <immintrin.h>
#define ZK_YIN_AVX 1
#endif

// Built without reordering of floating-point sums: the values are those the analysis has always
// stored, four partial sums a lag added as (s0 + s3) + (s1 + s2), and must stay so to the bit, or a
// rescanned library's pitches could change.

// The sum for one lag.
static double LagDifference(const float* a, const float* b, int w)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int j = 0;
    for (; j + 4 <= w; j += 4) {
        const double d0 = a[j] - b[j], d1 = a[j + 1] - b[j + 1], d2 = a[j + 2] - b[j + 2], d3 = a[j + 3] - b[j + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; j < w; ++j) {
        const double d = a[j] - b[j];
        s0 += d * d;
    }
    return (s0 + s3) + (s1 + s2);
}

#ifdef __SSE2__
// LagDifference of the lags tau .. tau + 3 at once: the same partial sums term for term (s0 and s1
// in one pair of doubles, s2 and s3 in the other); four lags side by side keep the adds from
// waiting on one another.
static void FourLagDifferences(const float* a, int tau, int w, double* out)
{
    __m128d low[4], high[4];
    for (int k = 0; k < 4; ++k) low[k] = high[k] = _mm_setzero_pd();
    int j = 0;
    for (; j + 4 <= w; j += 4) {
        const __m128 x = _mm_loadu_ps(a + j);
        for (int k = 0; k < 4; ++k) {
            const __m128 d = _mm_sub_ps(x, _mm_loadu_ps(a + tau + k + j));
            const __m128d d01 = _mm_cvtps_pd(d), d23 = _mm_cvtps_pd(_mm_movehl_ps(d, d));
            low[k] = _mm_add_pd(low[k], _mm_mul_pd(d01, d01));
            high[k] = _mm_add_pd(high[k], _mm_mul_pd(d23, d23));
        }
    }
    for (int k = 0; k < 4; ++k) {
        alignas(16) double s01[2], s23[2];
        _mm_store_pd(s01, low[k]);
        _mm_store_pd(s23, high[k]);
        const float* b = a + tau + k;
        for (int i = j; i < w; ++i) {
            const double d = a[i] - b[i];
            s01[0] += d * d;
        }
        out[k] = (s01[0] + s23[1]) + (s01[1] + s23[0]);
    }
}
#endif

#if ZK_YIN_AVX
// FourLagDifferences for the lags tau .. tau + 7, with s0 .. s3 of a lag in one vector of four
// doubles: the same terms added in the same order, half the instructions.
__attribute__((target("avx"))) static void EightLagDifferences(const float* a, int tau, int w, double* out)
{
    __m256d sums[8];
    for (int k = 0; k < 8; ++k) sums[k] = _mm256_setzero_pd();
    int j = 0;
    for (; j + 4 <= w; j += 4) {
        const __m128 x = _mm_loadu_ps(a + j);
        for (int k = 0; k < 8; ++k) {
            const __m256d d = _mm256_cvtps_pd(_mm_sub_ps(x, _mm_loadu_ps(a + tau + k + j)));
            sums[k] = _mm256_add_pd(sums[k], _mm256_mul_pd(d, d));
        }
    }
    for (int k = 0; k < 8; ++k) {
        alignas(32) double s[4];
        _mm256_store_pd(s, sums[k]);
        const float* b = a + tau + k;
        for (int i = j; i < w; ++i) {
            const double d = a[i] - b[i];
            s[0] += d * d;
        }
        out[k] = (s[0] + s[3]) + (s[1] + s[2]);
    }
}
#endif

void YinDifferences(const float* samples, int w, int fromTau, int toTau, double* differences)
{
    int tau = std::max(fromTau, 1);
    toTau = std::min(toTau, w);
#if ZK_YIN_AVX
    if (ProcessorHasAvx())
        for (; tau + 8 <= toTau; tau += 8) EightLagDifferences(samples, tau, w, differences + tau);
#endif
#ifdef __SSE2__
    for (; tau + 4 <= toTau; tau += 4) FourLagDifferences(samples, tau, w, differences + tau);
#endif
    for (; tau < toTau; ++tau) differences[tau] = LagDifference(samples, samples + tau, w);
}

void YinDifferences(const float* samples, int w, double* differences) { YinDifferences(samples, w, 1, w, differences); }
