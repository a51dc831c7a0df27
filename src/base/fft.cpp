#include "base/fft.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include <kiss_fftr.h>

#include "base/processor_features.h"

#ifndef ZK_FFT_BATCH_SSE
#define ZK_FFT_BATCH_SSE 0  // no SSE: the batch call makes single calls
#endif

#if ZK_FFT_BATCH_SSE
#include <xmmintrin.h>
#if ZK_FFT_WIDE_AVX
#include <immintrin.h>

// The AVX form (cmake/kissfft_avx_prefix.h): the same sources with an eight-float scalar and the
// prefix zk_wide_; a complex value is the pair {r, i} of 256-bit vectors.
extern "C" {
struct ZkWideComplex {
    __m256 r;
    __m256 i;
};
void* zk_wide_kiss_fftr_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem);
void zk_wide_kiss_fftr(void* cfg, const __m256* timedata, ZkWideComplex* freqdata);
}

#if ZK_FFT_WIDE_AVX512
// The AVX-512 form (cmake/kissfft_avx512_prefix.h): a sixteen-float scalar and the prefix
// zk_wide16_. Only the transform runs on 512-bit vectors: what this file does around it stays on
// AVX (no fused multiply-adds, which AVX-512 would allow the compiler to make).
extern "C" {
void* zk_wide16_kiss_fftr_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem);
void zk_wide16_kiss_fftr(void* cfg, const void* timedata, void* freqdata);
}
#endif
#endif

// The SSE form of KISS FFT (kiss_fft_scalar = __m128), built from the same sources with every
// public symbol prefixed zk_batch_ (see cmake/Dependencies.cmake). Its headers cannot be included
// beside the float form's, so the two calls used here are declared by hand; a complex value is
// the pair of vectors {r, i} and memory comes from _mm_malloc.
extern "C" {
struct ZkBatchComplex {
    __m128 r;
    __m128 i;
};
void* zk_batch_kiss_fftr_alloc(int nfft, int inverse_fft, void* mem, size_t* lenmem);
void zk_batch_kiss_fftr(void* cfg, const __m128* timedata, ZkBatchComplex* freqdata);
void zk_batch_kiss_fftri(void* cfg, const ZkBatchComplex* freqdata, __m128* timedata);
}
#endif

static_assert(sizeof(FftComplex) == sizeof(kiss_fft_cpx) && offsetof(FftComplex, im) == offsetof(kiss_fft_cpx, i),
              "FftComplex must have the layout of KISS FFT's float complex");

struct RealFftState {
    kiss_fftr_cfg single = nullptr;
    kiss_fftr_cfg inverse = nullptr;
    std::vector<FftComplex> singleOut;  // RealFftBins(size) values, for magnitudes by single calls
#if ZK_FFT_BATCH_SSE
    void* batch = nullptr;
    void* batchInverse = nullptr;
    __m128* batchIn = nullptr;           // size vectors: sample n of the four signals
    ZkBatchComplex* batchOut = nullptr;  // RealFftBins(size) values
#endif
#if ZK_FFT_WIDE_AVX
    void* wide = nullptr;               // made with the plan where the processor has AVX
    __m256* wideIn = nullptr;           // size vectors: sample n of the eight signals
    ZkWideComplex* wideOut = nullptr;   // RealFftBins(size) values
#endif
#if ZK_FFT_WIDE_AVX512
    void* wide16Memory = nullptr;  // 64-byte aligned; the state starts 32 bytes in
    void* wide16 = nullptr;        // made with the plan where the processor has AVX-512F
    float* wide16In = nullptr;     // sample n of the sixteen signals at 16 * n
    float* wide16Out = nullptr;    // bin k: real parts at 32 * k, imaginary parts at 32 * k + 16
#endif

    ~RealFftState()
    {
        if (single) kiss_fftr_free(single);
        if (inverse) kiss_fftr_free(inverse);
#if ZK_FFT_BATCH_SSE
        if (batch) _mm_free(batch);
        if (batchInverse) _mm_free(batchInverse);
        if (batchIn) _mm_free(batchIn);
        if (batchOut) _mm_free(batchOut);
#endif
#if ZK_FFT_WIDE_AVX
        if (wide) _mm_free(wide);
        if (wideIn) _mm_free(wideIn);
        if (wideOut) _mm_free(wideOut);
#endif
#if ZK_FFT_WIDE_AVX512
        if (wide16Memory) _mm_free(wide16Memory);
        if (wide16In) _mm_free(wide16In);
        if (wide16Out) _mm_free(wide16Out);
#endif
    }
};

void RealFftStateDeleter::operator()(RealFftState* state) const { delete state; }


bool MakeRealFftPlan(RealFftPlan& plan, int n)
{
    plan.size = 0;
    plan.state.reset();
    if (n < 2 || n > kRealFftMaxSize || n % 2 != 0) return false;
    std::unique_ptr<RealFftState, RealFftStateDeleter> state(new (std::nothrow) RealFftState);
    if (!state) return false;
    state->single = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    if (!state->single) return false;
    state->inverse = kiss_fftr_alloc(n, 1, nullptr, nullptr);
    if (!state->inverse) return false;
    try {
        state->singleOut.resize(RealFftBins(n));
    } catch (const std::bad_alloc&) {
        return false;
    }
#if ZK_FFT_BATCH_SSE
    state->batch = zk_batch_kiss_fftr_alloc(n, 0, nullptr, nullptr);
    state->batchInverse = zk_batch_kiss_fftr_alloc(n, 1, nullptr, nullptr);
    state->batchIn = static_cast<__m128*>(_mm_malloc(sizeof(__m128) * static_cast<size_t>(n), 16));
    state->batchOut = static_cast<ZkBatchComplex*>(_mm_malloc(sizeof(ZkBatchComplex) * RealFftBins(n), 16));
    if (!state->batch || !state->batchInverse || !state->batchIn || !state->batchOut) return false;
#endif
#if ZK_FFT_WIDE_AVX
    if (ProcessorHasAvx()) {
        state->wide = zk_wide_kiss_fftr_alloc(n, 0, nullptr, nullptr);
        state->wideIn = static_cast<__m256*>(_mm_malloc(sizeof(__m256) * static_cast<size_t>(n), 32));
        state->wideOut = static_cast<ZkWideComplex*>(_mm_malloc(sizeof(ZkWideComplex) * RealFftBins(n), 32));
        if (!state->wide || !state->wideIn || !state->wideOut) return false;
    }
#endif
#if ZK_FFT_WIDE_AVX512
    if (ProcessorHasAvx512f()) {
        // The real transform's state holds four pointers and then the complex transform's state,
        // whose arrays of 64-byte vectors must be 64-byte aligned: it goes 32 bytes past a boundary.
        size_t length = 0;
        zk_wide16_kiss_fftr_alloc(n, 0, nullptr, &length);
        state->wide16Memory = _mm_malloc(length + 64, 64);
        if (state->wide16Memory)
            state->wide16 = zk_wide16_kiss_fftr_alloc(n, 0, static_cast<char*>(state->wide16Memory) + 32, &length);
        state->wide16In = static_cast<float*>(_mm_malloc(sizeof(float) * 16 * static_cast<size_t>(n), 64));
        state->wide16Out = static_cast<float*>(_mm_malloc(sizeof(float) * 32 * static_cast<size_t>(RealFftBins(n)), 64));
        if (!state->wide16 || !state->wide16In || !state->wide16Out) return false;
        // A caller filling only some lanes transforms whatever the others hold: never uninitialised.
        std::fill(state->wide16In, state->wide16In + 16 * static_cast<size_t>(n), 0.0f);
    }
#endif
    plan.size = n;
    plan.state = std::move(state);
    return true;
}

void RealFftForward(RealFftPlan& plan, const float* in, FftComplex* out)
{
    kiss_fftr(plan.state->single, in, reinterpret_cast<kiss_fft_cpx*>(out));
}

void RealFftInverse(RealFftPlan& plan, const FftComplex* in, float* out)
{
    kiss_fftri(plan.state->inverse, reinterpret_cast<const kiss_fft_cpx*>(in), out);
}

#if ZK_FFT_BATCH_SSE
namespace {

// Transforms count (2 .. 4) signals in the lanes of the SSE form; unused lanes repeat the first
// signal and their results are ignored. The spectra are left in plan.state->batchOut.
const ZkBatchComplex* TransformLanes(RealFftPlan& plan, const float* const* in, int count)
{
    const float* a = in[0];
    const float* b = count > 1 ? in[1] : a;
    const float* c = count > 2 ? in[2] : a;
    const float* d = count > 3 ? in[3] : a;
    const int n = plan.size;
    __m128* x = plan.state->batchIn;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 r0 = _mm_loadu_ps(a + i), r1 = _mm_loadu_ps(b + i), r2 = _mm_loadu_ps(c + i), r3 = _mm_loadu_ps(d + i);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        x[i] = r0;
        x[i + 1] = r1;
        x[i + 2] = r2;
        x[i + 3] = r3;
    }
    for (; i < n; ++i) x[i] = _mm_setr_ps(a[i], b[i], c[i], d[i]);
    zk_batch_kiss_fftr(plan.state->batch, x, plan.state->batchOut);
    return plan.state->batchOut;
}

// Values i .. i + 3 of four signals from four vectors that each hold one value of every signal.
void StoreFourValues(__m128 v0, __m128 v1, __m128 v2, __m128 v3, float* const* out, int i)
{
    _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
    _mm_storeu_ps(out[0] + i, v0);
    _mm_storeu_ps(out[1] + i, v1);
    _mm_storeu_ps(out[2] + i, v2);
    _mm_storeu_ps(out[3] + i, v3);
}

// Value i of the first count signals from one vector.
void StoreValue(__m128 v, float* const* out, int count, int i)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    for (int s = 0; s < count; ++s) out[s][i] = lanes[s];
}

__m128 Magnitude(const ZkBatchComplex& x) { return _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(x.r, x.r), _mm_mul_ps(x.i, x.i))); }

#if ZK_FFT_WIDE_AVX
__attribute__((target("avx"))) inline __m256 WideMagnitude(const ZkWideComplex& x)
{
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(x.r, x.r), _mm256_mul_ps(x.i, x.i)));
}

// Magnitude spectra of count (5 .. 8) signals in the lanes of the AVX form; unused lanes repeat the
// first signal. Lane by lane the same operations as TransformLanes and Magnitude.
__attribute__((target("avx"))) void WideMagnitudes(RealFftPlan& plan, const float* const* in, float* const* mag,
                                                    int count)
{
    const float* s[8];
    for (int j = 0; j < 8; ++j) s[j] = j < count ? in[j] : in[0];
    const int n = plan.size;
    __m256* x = plan.state->wideIn;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128 a0 = _mm_loadu_ps(s[0] + i), a1 = _mm_loadu_ps(s[1] + i), a2 = _mm_loadu_ps(s[2] + i),
               a3 = _mm_loadu_ps(s[3] + i);
        __m128 b0 = _mm_loadu_ps(s[4] + i), b1 = _mm_loadu_ps(s[5] + i), b2 = _mm_loadu_ps(s[6] + i),
               b3 = _mm_loadu_ps(s[7] + i);
        _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        x[i] = _mm256_set_m128(b0, a0);
        x[i + 1] = _mm256_set_m128(b1, a1);
        x[i + 2] = _mm256_set_m128(b2, a2);
        x[i + 3] = _mm256_set_m128(b3, a3);
    }
    for (; i < n; ++i) x[i] = _mm256_setr_ps(s[0][i], s[1][i], s[2][i], s[3][i], s[4][i], s[5][i], s[6][i], s[7][i]);
    const ZkWideComplex* y = plan.state->wideOut;
    zk_wide_kiss_fftr(plan.state->wide, x, plan.state->wideOut);

    const int bins = RealFftBins(n);
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const __m256 m0 = WideMagnitude(y[k]), m1 = WideMagnitude(y[k + 1]), m2 = WideMagnitude(y[k + 2]), m3 = WideMagnitude(y[k + 3]);
        StoreFourValues(_mm256_castps256_ps128(m0), _mm256_castps256_ps128(m1), _mm256_castps256_ps128(m2),
                        _mm256_castps256_ps128(m3), mag, k);
        const __m128 h0 = _mm256_extractf128_ps(m0, 1), h1 = _mm256_extractf128_ps(m1, 1);
        const __m128 h2 = _mm256_extractf128_ps(m2, 1), h3 = _mm256_extractf128_ps(m3, 1);
        if (count == 8) {
            StoreFourValues(h0, h1, h2, h3, mag + 4, k);
        } else {
            StoreValue(h0, mag + 4, count - 4, k);
            StoreValue(h1, mag + 4, count - 4, k + 1);
            StoreValue(h2, mag + 4, count - 4, k + 2);
            StoreValue(h3, mag + 4, count - 4, k + 3);
        }
    }
    for (; k < bins; ++k) {
        const __m256 m = WideMagnitude(y[k]);
        StoreValue(_mm256_castps256_ps128(m), mag, 4, k);
        StoreValue(_mm256_extractf128_ps(m, 1), mag + 4, count - 4, k);
    }
}

#if ZK_FFT_WIDE_AVX512
// |X| of the eight lanes of one half of a sixteen-lane bin: WideMagnitude's operations.
__attribute__((target("avx"))) inline __m256 HalfMagnitude(const float* bin)
{
    const __m256 re = _mm256_load_ps(bin), im = _mm256_load_ps(bin + 16);
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)));
}

// An 8 x 8 block of floats transposed: r[j] receives element i of r[i] at i = 0 .. 7 before.
__attribute__((target("avx"), always_inline)) inline void Transpose8x8(__m256* r)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Magnitude spectra of count (9 .. 16) signals in the lanes of the AVX-512 form; unused lanes
// repeat the first signal. Lane by lane the same operations as WideMagnitudes; signals go in and
// magnitudes come out in 8 x 8 blocks.
__attribute__((target("avx"))) void Wide16Magnitudes(RealFftPlan& plan, const float* const* in, float* const* mag,
                                                      int count)
{
    const float* s[16];
    float* out[16];  // a local copy: stores through it cannot change the pointers
    for (int j = 0; j < 16; ++j) {
        s[j] = j < count ? in[j] : in[0];
        out[j] = j < count ? mag[j] : nullptr;
    }
    const int n = plan.size;
    float* x = plan.state->wide16In;
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int half = 0; half < 2; ++half) {
            __m256 r[8];
            for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(s[8 * half + j] + i);
            Transpose8x8(r);
            for (int j = 0; j < 8; ++j) _mm256_store_ps(x + 16 * (i + j) + 8 * half, r[j]);
        }
    for (; i < n; ++i)
        for (int j = 0; j < 16; ++j) x[16 * i + j] = s[j][i];
    zk_wide16_kiss_fftr(plan.state->wide16, x, plan.state->wide16Out);
    const float* y = plan.state->wide16Out;

    const int bins = RealFftBins(n);
    int k = 0;
    for (; k + 8 <= bins; k += 8)
        for (int half = 0; half < 2 && 8 * half < count; ++half) {
            __m256 r[8];
            for (int j = 0; j < 8; ++j) r[j] = HalfMagnitude(y + 32 * (k + j) + 8 * half);
            Transpose8x8(r);
            const int signals = std::min(8, count - 8 * half);
            for (int j = 0; j < signals; ++j) _mm256_storeu_ps(out[8 * half + j] + k, r[j]);
        }
    for (; k < bins; ++k)
        for (int half = 0; half < 2; ++half) {
            alignas(32) float m[8];
            _mm256_store_ps(m, HalfMagnitude(y + 32 * k + 8 * half));
            for (int j = 0; j < 8 && 8 * half + j < count; ++j) out[8 * half + j][k] = m[j];
        }
}
#endif
#endif

}  // namespace
#endif

void RealFftForwardBatch(RealFftPlan& plan, const float* const* in, FftComplex* const* out, int count)
{
    count = std::min(count, kRealFftBatch);
    if (count < 1) return;
#if ZK_FFT_BATCH_SSE
    if (count > 1) {
        const ZkBatchComplex* y = TransformLanes(plan, in, count);
        const int bins = RealFftBins(plan.size);
        float* o0 = reinterpret_cast<float*>(out[0]);
        float* o1 = reinterpret_cast<float*>(out[1]);
        if (count == 4) {
            float* o2 = reinterpret_cast<float*>(out[2]);
            float* o3 = reinterpret_cast<float*>(out[3]);
            for (int k = 0; k < bins; ++k) {
                const __m128 lo = _mm_unpacklo_ps(y[k].r, y[k].i);  // re0 im0 re1 im1
                const __m128 hi = _mm_unpackhi_ps(y[k].r, y[k].i);  // re2 im2 re3 im3
                _mm_storel_pi(reinterpret_cast<__m64*>(o0 + 2 * k), lo);
                _mm_storeh_pi(reinterpret_cast<__m64*>(o1 + 2 * k), lo);
                _mm_storel_pi(reinterpret_cast<__m64*>(o2 + 2 * k), hi);
                _mm_storeh_pi(reinterpret_cast<__m64*>(o3 + 2 * k), hi);
            }
        } else {
            for (int k = 0; k < bins; ++k) {
                alignas(16) float re[4], im[4];
                _mm_store_ps(re, y[k].r);
                _mm_store_ps(im, y[k].i);
                for (int s = 0; s < count; ++s) out[s][k] = FftComplex{re[s], im[s]};
            }
        }
        return;
    }
#endif
    for (int s = 0; s < count; ++s) RealFftForward(plan, in[s], out[s]);
}

void RealFftMagnitudeBatch(RealFftPlan& plan, const float* const* in, float* const* mag, int count)
{
    count = std::min(count, kRealFftMagnitudeBatch);
    if (count < 1) return;
    if (count > kRealFftEightLanes) {
#if ZK_FFT_WIDE_AVX512
        if (plan.state->wide16) {
            Wide16Magnitudes(plan, in, mag, count);
            return;
        }
#endif
        RealFftMagnitudeBatch(plan, in, mag, kRealFftEightLanes);
        RealFftMagnitudeBatch(plan, in + kRealFftEightLanes, mag + kRealFftEightLanes, count - kRealFftEightLanes);
        return;
    }
    if (count > kRealFftBatch) {
#if ZK_FFT_WIDE_AVX
        if (count > kRealFftBatch + 1 && plan.state->wide) {
            WideMagnitudes(plan, in, mag, count);
            return;
        }
#endif
        RealFftMagnitudeBatch(plan, in, mag, kRealFftBatch);
        RealFftMagnitudeBatch(plan, in + kRealFftBatch, mag + kRealFftBatch, count - kRealFftBatch);
        return;
    }
    const int bins = RealFftBins(plan.size);
#if ZK_FFT_BATCH_SSE
    if (count > 1) {
        const ZkBatchComplex* y = TransformLanes(plan, in, count);
        int k = 0;
        if (count == 4) {
            for (; k + 4 <= bins; k += 4)
                StoreFourValues(Magnitude(y[k]), Magnitude(y[k + 1]), Magnitude(y[k + 2]), Magnitude(y[k + 3]), mag, k);
        }
        for (; k < bins; ++k) StoreValue(Magnitude(y[k]), mag, count, k);
        return;
    }
#endif
    FftComplex* spectrum = plan.state->singleOut.data();
    for (int s = 0; s < count; ++s) {
        RealFftForward(plan, in[s], spectrum);
        for (int k = 0; k < bins; ++k) mag[s][k] = std::sqrt(spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im);
    }
}

float* RealFftLaneInput(RealFftPlan& plan, int lanes)
{
#if ZK_FFT_WIDE_AVX512
    if (lanes == 16) return plan.state && plan.state->wide16 ? plan.state->wide16In : nullptr;
#endif
#if ZK_FFT_WIDE_AVX
    if (lanes == 8 && plan.state && plan.state->wide) return reinterpret_cast<float*>(plan.state->wideIn);
#endif
    (void)plan;
    (void)lanes;
    return nullptr;
}

const float* RealFftTransformLanes(RealFftPlan& plan, int lanes)
{
#if ZK_FFT_WIDE_AVX512
    if (lanes == 16) {
        zk_wide16_kiss_fftr(plan.state->wide16, plan.state->wide16In, plan.state->wide16Out);
        return plan.state->wide16Out;
    }
#endif
#if ZK_FFT_WIDE_AVX
    zk_wide_kiss_fftr(plan.state->wide, plan.state->wideIn, plan.state->wideOut);
    return reinterpret_cast<const float*>(plan.state->wideOut);
#else
    (void)plan;
    (void)lanes;
    return nullptr;
#endif
}

void RealFftInverseBatch(RealFftPlan& plan, const FftComplex* const* in, float* const* out, int count)
{
    count = std::min(count, kRealFftBatch);
    if (count < 1) return;
#if ZK_FFT_BATCH_SSE
    if (count > 1) {
        const FftComplex* a = in[0];
        const FftComplex* b = in[1];
        const FftComplex* c = count > 2 ? in[2] : a;
        const FftComplex* d = count > 3 ? in[3] : a;
        const int bins = RealFftBins(plan.size);
        ZkBatchComplex* x = plan.state->batchOut;
        for (int k = 0; k < bins; ++k) {
            x[k].r = _mm_setr_ps(a[k].re, b[k].re, c[k].re, d[k].re);
            x[k].i = _mm_setr_ps(a[k].im, b[k].im, c[k].im, d[k].im);
        }
        __m128* y = plan.state->batchIn;
        zk_batch_kiss_fftri(plan.state->batchInverse, x, y);
        const int n = plan.size;
        int i = 0;
        if (count == 4) {
            for (; i + 4 <= n; i += 4) StoreFourValues(y[i], y[i + 1], y[i + 2], y[i + 3], out, i);
        }
        for (; i < n; ++i) StoreValue(y[i], out, count, i);
        return;
    }
#endif
    for (int s = 0; s < count; ++s) RealFftInverse(plan, in[s], out[s]);
}
