#include "library/sound_descriptors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <sndfile.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define ZK_MEASURE_AVX2 1  // the per-hop loops below have AVX2 forms, taken where the processor has AVX2
#endif

#include "audio/channel_map.h"
#include "base/processor_features.h"
#include "library/library_manager.h"
#include "library/pcm_frames.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

float Clamp01(float v)
{
    if (!(v == v)) return 0.0f;  // NaN
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

double Clamp01(double v)
{
    if (!(v == v)) return 0.0;
    return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
}

// A 16- or 24-bit sample's float is its integer (the 24-bit one in the top three bytes of an int32)
// times this; 1 for samples read as floats.
constexpr float RawScale(int rawBytes) { return rawBytes == 2 ? 1.0f / 32768.0f : rawBytes == 3 ? 1.0f / 2147483648.0f : 1.0f; }

int ClampBin(int k) { return k < 0 ? 0 : (k > kAnalysisBins - 1 ? kAnalysisBins - 1 : k); }

void FillHannWindow(std::vector<float>& window)
{
    window.resize(kAnalysisHop);
    for (int i = 0; i < kAnalysisHop; ++i)
        window[i] = 0.5f * (1.0f - std::cos(2.0f * static_cast<float>(kPi) * static_cast<float>(i) / kAnalysisHop));
}

// Sum of ln(values[k]) over the values above 1e-12, with their sum and count: mantissas are
// multiplied in four independent lanes and the exponents added, so a frame needs four logs
// instead of one per bin.
struct LogSum {
    double sumOfLogs = 0.0;
    double sum = 0.0;
    int count = 0;
};

__attribute__((always_inline)) inline LogSum SumLogs(const float* values, int n)
{
    double product[4] = {1.0, 1.0, 1.0, 1.0};
    long exponent = 0;
    double sum[4] = {};
    int count[4] = {};
    auto normalise = [&] {
        for (double& p : product) {
            int e = 0;
            p = std::frexp(p, &e);
            exponent += e;
        }
    };
    int i = 0;
    while (i < n) {
        const int end = std::min(n, i + 64);  // at most 16 factors per lane between normalisations
#ifdef __SSE2__
        // The four lanes in two pairs of doubles: the same products and sums as the loop below.
        __m128d product01 = _mm_loadu_pd(product), product23 = _mm_loadu_pd(product + 2);
        __m128d sum01 = _mm_loadu_pd(sum), sum23 = _mm_loadu_pd(sum + 2);
        __m128i used4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(count));
        const __m128 threshold = _mm_set1_ps(1e-12f), one = _mm_set1_ps(1.0f);
        for (; i + 4 <= end; i += 4) {
            const __m128 v = _mm_loadu_ps(values + i);
            const __m128 used = _mm_cmpgt_ps(v, threshold);
            const __m128 term = _mm_and_ps(used, v);
            const __m128 factor = _mm_or_ps(term, _mm_andnot_ps(used, one));
            product01 = _mm_mul_pd(product01, _mm_cvtps_pd(factor));
            product23 = _mm_mul_pd(product23, _mm_cvtps_pd(_mm_movehl_ps(factor, factor)));
            sum01 = _mm_add_pd(sum01, _mm_cvtps_pd(term));
            sum23 = _mm_add_pd(sum23, _mm_cvtps_pd(_mm_movehl_ps(term, term)));
            used4 = _mm_sub_epi32(used4, _mm_castps_si128(used));  // a used lane is -1
        }
        _mm_storeu_pd(product, product01);
        _mm_storeu_pd(product + 2, product23);
        _mm_storeu_pd(sum, sum01);
        _mm_storeu_pd(sum + 2, sum23);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(count), used4);
#endif
        for (; i + 4 <= end; i += 4)
            for (int lane = 0; lane < 4; ++lane) {
                const float v = values[i + lane];
                const bool used = v > 1e-12f;
                product[lane] *= used ? static_cast<double>(v) : 1.0;
                sum[lane] += used ? v : 0.0f;
                count[lane] += used;
            }
        for (; i < end; ++i) {
            const float v = values[i];
            const bool used = v > 1e-12f;
            product[i & 3] *= used ? static_cast<double>(v) : 1.0;
            sum[i & 3] += used ? v : 0.0f;
            count[i & 3] += used;
        }
        normalise();
    }
    LogSum result;
    result.sumOfLogs = std::log(product[0] * product[1] * product[2] * product[3]) +
                       static_cast<double>(exponent) * 0.69314718055994530942;
    result.sum = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    result.count = (count[0] + count[1]) + (count[2] + count[3]);
    return result;
}

// 10 %-90 % rise times of the onsets of a 64-sample RMS envelope; the upper median, in seconds.
bool MeasureAttackTime(const std::vector<float>& env, float sampleRate, float& attackTime)
{
    const int n = static_cast<int>(env.size());
    if (n < 5) return false;
    std::vector<float> sm(n);
    float top = 0.0f;
    auto smooth = [&](int i) {
        const int lo = std::max(0, i - 2), hi = std::min(n - 1, i + 2);
        float sum = 0.0f;
        for (int k = lo; k <= hi; ++k) sum += env[k];
        sm[i] = sum / static_cast<float>(hi - lo + 1);
        top = std::max(top, sm[i]);
    };
    int at = 0;
#ifdef __SSE2__
    // Four values at a time where all five neighbours exist: the same sums in the same order and the
    // same quotients. The envelope holds no NaN (each value is a square root of at least zero), so
    // the lanes' maxima are the loop's.
    for (; at < 2; ++at) smooth(at);
    __m128 tops = _mm_setzero_ps();
    const __m128 five = _mm_set1_ps(5.0f);
    for (; at + 4 <= n - 2; at += 4) {
        const float* e = env.data() + at;
        __m128 sum = _mm_add_ps(_mm_setzero_ps(), _mm_loadu_ps(e - 2));
        sum = _mm_add_ps(sum, _mm_loadu_ps(e - 1));
        sum = _mm_add_ps(sum, _mm_loadu_ps(e));
        sum = _mm_add_ps(sum, _mm_loadu_ps(e + 1));
        sum = _mm_add_ps(sum, _mm_loadu_ps(e + 2));
        const __m128 mean = _mm_div_ps(sum, five);
        _mm_storeu_ps(sm.data() + at, mean);
        tops = _mm_max_ps(tops, mean);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, tops);
    for (float lane : lanes) top = std::max(top, lane);
#endif
    for (; at < n; ++at) smooth(at);
    if (top <= 1e-6f) return false;

    std::vector<float> rises;
    bool armed = true;
    int i = 1;
    while (i < n) {
        if (armed) {
            if (!(sm[i] > 0.15f * top && sm[i] > sm[i - 1])) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < n && sm[j + 1] >= sm[j]) ++j;
            const float lo = sm[i - 1], hi = sm[j];
            armed = false;
            const int onset = i;
            i = j;
            if (hi > lo + 1e-6f) {
                const float t10 = lo + 0.1f * (hi - lo), t90 = lo + 0.9f * (hi - lo);
                int i10 = onset - 1;
                for (int c = onset; c <= j; ++c)
                    if (env[c] <= t10) i10 = c;
                int i90 = j;
                for (int c = j; c > i10; --c)
                    if (env[c] <= t90) {
                        i90 = c + 1;
                        break;
                    }
                if (i90 >= i10) {
                    float p10 = static_cast<float>(i10);
                    if (i10 + 1 < n && env[i10] + 1e-9f < env[i10 + 1])
                        p10 = i10 + Clamp01((t10 - env[i10]) / (env[i10 + 1] - env[i10]));
                    float p90 = 0.0f;
                    if (i90 > 0) {
                        p90 = static_cast<float>(i90 - 1);
                        if (i90 < n && env[i90 - 1] + 1e-9f < env[i90])
                            p90 = (i90 - 1) + Clamp01((t90 - env[i90 - 1]) / (env[i90] - env[i90 - 1]));
                    }
                    rises.push_back(std::max(0.0f, p90 - p10) * 64.0f / sampleRate);
                }
            }
        }
        if (sm[i] < 0.05f * top) armed = true;
        ++i;
    }
    if (rises.empty()) {
        attackTime = 0.0f;
    } else {
        std::sort(rises.begin(), rises.end());
        attackTime = rises[rises.size() / 2];
    }
    return true;
}

// Sum of v[0 .. n) in eight lanes, which the compiler keeps in vector registers.
template <typename T>
__attribute__((always_inline)) inline T LaneSum(const T* v, int n)
{
    T lane[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j) lane[j] += v[k + j];
    T rest = 0;
    for (; k < n; ++k) rest += v[k];
    return ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7])) + rest;
}

// Sum of a[k] * b[k] over k in [0, n), in eight lanes.
__attribute__((always_inline)) inline float LaneDot(const float* a, const float* b, int n)
{
    float lane[8] = {};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int j = 0; j < 8; ++j) lane[j] += a[k + j] * b[k + j];
    float rest = 0.0f;
    for (; k < n; ++k) rest += a[k] * b[k];
    return ((lane[0] + lane[4]) + (lane[1] + lane[5])) + ((lane[2] + lane[6]) + (lane[3] + lane[7])) + rest;
}

// Mono mix of the included channels of n interleaved frames.
void MixToMono(const float* frame, int n, int channels, bool allIncluded, const std::vector<int>& included,
               float inclDiv, float* mono)
{
    if (channels == 1) {
        std::copy(frame, frame + n, mono);
    } else if (channels == 2 && allIncluded) {
        // inclDiv is 2 here: halving by a multiplication gives the quotient's float exactly.
        for (int i = 0; i < n; ++i) mono[i] = (frame[2 * i] + frame[2 * i + 1]) * 0.5f;
    } else if (allIncluded) {
        for (int i = 0; i < n; ++i) {
            const float* f = frame + static_cast<size_t>(i) * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += f[c];
            mono[i] = sum / inclDiv;
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const float* f = frame + static_cast<size_t>(i) * channels;
            float sum = 0.0f;
            for (int c : included) sum += f[c];
            mono[i] = sum / inclDiv;
        }
    }
}

// Energy, time-weighted energy (by index in the hop) and peak magnitude of a hop; the squares are
// kept for the envelope.
struct HopSquares {
    double sum = 0.0;
    double weighted = 0.0;
    float peak = 0.0f;
};

// The samples past the last whole vector, one at a time, after the vector sums (both forms).
inline __attribute__((always_inline)) void SquareHopTail(const float* mono, int i, int n, double* squares, HopSquares& hop)
{
    for (; i < n; ++i) {
        const double x = mono[i];
        squares[i] = x * x;
        hop.sum += squares[i];
        hop.weighted += static_cast<double>(i) * squares[i];
        hop.peak = std::max(hop.peak, std::fabs(mono[i]));
    }
}

HopSquares SquareHop(const float* mono, int n, double* squares)
{
    HopSquares hop;
    int i = 0;
#ifdef __SSE2__
    // Four samples at a time; _mm_max_ps(a, b) is the scalar loop's a > b ? a : b.
    const __m128 signMask = _mm_set1_ps(-0.0f);
    __m128 peak = _mm_setzero_ps();
    __m128d sum0 = _mm_setzero_pd(), sum1 = _mm_setzero_pd(), weighted0 = _mm_setzero_pd(), weighted1 = _mm_setzero_pd();
    __m128d index0 = _mm_setr_pd(0.0, 1.0), index1 = _mm_setr_pd(2.0, 3.0);
    const __m128d four = _mm_set1_pd(4.0);
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(mono + i);
        peak = _mm_max_ps(_mm_andnot_ps(signMask, x), peak);
        const __m128d lo = _mm_cvtps_pd(x), hi = _mm_cvtps_pd(_mm_movehl_ps(x, x));
        const __m128d squareLo = _mm_mul_pd(lo, lo), squareHi = _mm_mul_pd(hi, hi);
        _mm_storeu_pd(squares + i, squareLo);
        _mm_storeu_pd(squares + i + 2, squareHi);
        sum0 = _mm_add_pd(sum0, squareLo);
        sum1 = _mm_add_pd(sum1, squareHi);
        weighted0 = _mm_add_pd(weighted0, _mm_mul_pd(index0, squareLo));
        weighted1 = _mm_add_pd(weighted1, _mm_mul_pd(index1, squareHi));
        index0 = _mm_add_pd(index0, four);
        index1 = _mm_add_pd(index1, four);
    }
    alignas(16) double sums[2], weights[2];
    alignas(16) float peaks[4];
    _mm_store_pd(sums, _mm_add_pd(sum0, sum1));
    _mm_store_pd(weights, _mm_add_pd(weighted0, weighted1));
    _mm_store_ps(peaks, peak);
    hop.sum = sums[0] + sums[1];
    hop.weighted = weights[0] + weights[1];
    hop.peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
#endif
    SquareHopTail(mono, i, n, squares, hop);
    return hop;
}

// Number of i in [1, n) where mono[i] >= 0 differs from mono[i - 1] >= 0.
int CountSignChanges(const float* mono, int n)
{
    int count = 0;
    int i = 1;
#ifdef __SSE2__
    const __m128 zero = _mm_setzero_ps();
    __m128i changes = _mm_setzero_si128();  // each lane counts down by one per change
    for (; i + 4 <= n; i += 4) {
        const __m128 here = _mm_cmpge_ps(_mm_loadu_ps(mono + i), zero);
        const __m128 before = _mm_cmpge_ps(_mm_loadu_ps(mono + i - 1), zero);
        changes = _mm_add_epi32(changes, _mm_castps_si128(_mm_xor_ps(here, before)));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), changes);
    count = -(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
#endif
    for (; i < n; ++i) count += (mono[i] >= 0.0f) != (mono[i - 1] >= 0.0f);
    return count;
}

#if ZK_MEASURE_AVX2
// The AVX2 forms of the per-hop loops: eight floats (or four doubles) to a vector where the SSE
// forms take four (or two), the same operations on the same values in the same order per lane.

// A full stereo hop: the mono mix (l + r) / 2 and each channel times the window.
__attribute__((target("avx2"))) void SplitStereoHopAvx2(const float* frame, const float* window, float* mono, float* left,
                                                        float* right)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int i = 0; i < kAnalysisHop; i += 8) {
        const __m256 a = _mm256_loadu_ps(frame + 2 * i), b = _mm256_loadu_ps(frame + 2 * i + 8);
        // The shuffles take the even (left) and odd (right) floats in each 128-bit half; the
        // permute puts the halves' pairs in order.
        const __m256 l = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
        const __m256 r = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
        const __m256 w = _mm256_loadu_ps(window + i);
        _mm256_storeu_ps(mono + i, _mm256_mul_ps(_mm256_add_ps(l, r), half));
        _mm256_storeu_ps(left + i, _mm256_mul_ps(l, w));
        _mm256_storeu_ps(right + i, _mm256_mul_ps(r, w));
    }
}

// A full stereo hop: the mono mix (l + r) / 2, and the frames times the window as they are
// interleaved, l * w and r * w of frame i at pairs[2 * i] and pairs[2 * i + 1].
__attribute__((target("avx2"))) void SplitStereoHopPairsAvx2(const float* frame, const float* window, float* mono,
                                                             float* pairs)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i firstFour = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3), lastFour = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    for (int i = 0; i < kAnalysisHop; i += 8) {
        const __m256 a = _mm256_loadu_ps(frame + 2 * i), b = _mm256_loadu_ps(frame + 2 * i + 8);
        const __m256 l = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
        const __m256 r = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
        _mm256_storeu_ps(mono + i, _mm256_mul_ps(_mm256_add_ps(l, r), half));
        // The window value of each frame twice, beside the frame's pair of samples.
        const __m256 w = _mm256_loadu_ps(window + i);
        _mm256_storeu_ps(pairs + 2 * i, _mm256_mul_ps(a, _mm256_permutevar8x32_ps(w, firstFour)));
        _mm256_storeu_ps(pairs + 2 * i + 8, _mm256_mul_ps(b, _mm256_permutevar8x32_ps(w, lastFour)));
    }
}

// For a full hop, in one pass: its mono samples (a stereo hop's mixed as SplitStereoHopPairsAvx2
// mixes them, but not stored, and its windowed pairs written as that writes them; a mono hop's
// windowed as WindowHopAvx2 windows it), SquareHopAvx2's sums, CountSignChangesAvx2's count, and the sums of
// squares of its 32 blocks of 64 samples as LaneSum takes them (the hop starts a block). The sums'
// additions are the other forms' in the same order: the squares' four partial sums (of the samples
// i = k mod 4) and the blocks' eight lanes each take their samples in turn, so the dependent
// additions hide the rest of the work.
// Rows i .. i + 3 of the eight-lane transform's input from the windowed pairs of frames i .. i + 3
// of four stereo hops, one 256-bit vector each: hop h's pair in lanes 2h and 2h + 1. kStride is
// the floats of a row: 8, or 16 for either half of the sixteen-lane transform's rows.
template <int kStride = 8>
__attribute__((target("avx2"), always_inline)) inline void FourPairsToLaneRows(__m256 h0, __m256 h1, __m256 h2, __m256 h3,
                                                                               float* rows)
{
    const __m256d a = _mm256_castps_pd(h0), b = _mm256_castps_pd(h1), c = _mm256_castps_pd(h2), d = _mm256_castps_pd(h3);
    const __m256d ab02 = _mm256_unpacklo_pd(a, b), ab13 = _mm256_unpackhi_pd(a, b);  // a pair moves as one double
    const __m256d cd02 = _mm256_unpacklo_pd(c, d), cd13 = _mm256_unpackhi_pd(c, d);
    double* out = reinterpret_cast<double*>(rows);
    constexpr int kRow = kStride / 2;  // in doubles
    _mm256_store_pd(out, _mm256_permute2f128_pd(ab02, cd02, 0x20));
    _mm256_store_pd(out + kRow, _mm256_permute2f128_pd(ab13, cd13, 0x20));
    _mm256_store_pd(out + 2 * kRow, _mm256_permute2f128_pd(ab02, cd02, 0x31));
    _mm256_store_pd(out + 3 * kRow, _mm256_permute2f128_pd(ab13, cd13, 0x31));
}

// The index of each sample of a hop as a double, for the time-weighted energy: loaded beside the
// squares instead of counted up in registers, two vector additions fewer per eight samples.
constexpr std::array<double, kAnalysisHop> MakeSampleIndices()
{
    std::array<double, kAnalysisHop> indices{};
    for (int i = 0; i < kAnalysisHop; ++i) indices[i] = i;
    return indices;
}
alignas(32) constexpr std::array<double, kAnalysisHop> kSampleIndices = MakeSampleIndices();

// Eight samples from bytes: kRawBytes 2 or 3 little-endian PCM as their integers (the 24-bit ones in
// the top three bytes of their lanes, as ConvertPcmSamples forms them), reading up to four bytes
// past the eighth; kRawBytes 0, floats. A sample's float is its integer times RawScale: both are
// exact, and so is any product of them with a power of two or the window.
template <int kRawBytes>
__attribute__((target("avx2"), always_inline)) inline __m256 LoadEightSamplesAvx2(const void* source, int at)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(source);
    if (kRawBytes == 2)
        return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * at))));
    if (kRawBytes == 3) {
        const __m256i toTop = _mm256_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11,  //
                                               -128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
        const __m256i both = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(bytes + 3 * at + 12),
                                                 reinterpret_cast<const __m128i*>(bytes + 3 * at));
        return _mm256_cvtepi32_ps(_mm256_shuffle_epi8(both, toTop));
    }
    return _mm256_loadu_ps(static_cast<const float*>(source) + at);
}


// The float of sample at of source, as LoadEightSamplesAvx2 gives it.
template <int kRawBytes>
inline float SampleAt(const void* source, int at)
{
    if (kRawBytes) return PcmSample(static_cast<const unsigned char*>(source), at, kRawBytes);
    return static_cast<const float*>(source)[at];
}

// kHops stereo hops (1 or 2) side by side, each as the one-hop measure takes it: hop h's
// frames start h hops after frame and its windowed pairs h hops after windowed; its sums, sign
// changes and 32 block sums go to hops[h], signChanges[h] and blockSums + 32 * h. The hops' chains of
// additions are independent, so two of them keep the adders busy where one waits on each sum.
// kToLanes 8: the last hop is the fourth of a batch, whose three before it wait at its windowed - 3 *
// 2 * kAnalysisHop; its pairs go with theirs straight into the eight-lane transform's input instead
// of into windowed. kToLanes 16: the last hop is the eighth, its seven before it from its windowed -
// 7 * 2 * kAnalysisHop on, and all eight go into the sixteen-lane transform's rows, each row written
// whole. A stereo hop's window is the pair window: each value twice, beside its frame's two samples.
// kRawBytes: the frames are the file's 16- or 24-bit samples, converted here; the pair
// window is then the one times RawScale, so each windowed pair is its integer times that.
template <int kToLanes, int kRawBytes, int kHops>
__attribute__((target("avx2"), always_inline)) inline void MeasureHopAvx2(const void* frame, const float* window,
                                                                         float* windowed, int* signChanges,
                                                                         double* blockSums, HopSquares* hops,
                                                                         float* lanes = nullptr)
{
    constexpr int kHopFloats = 2 * kAnalysisHop;
    constexpr size_t kHopBytes = static_cast<size_t>(kHopFloats) * (kRawBytes ? kRawBytes : sizeof(float));
    const void* frames[kHops];
    for (int h = 0; h < kHops; ++h) frames[h] = static_cast<const unsigned char*>(frame) + h * kHopBytes;
    const float* earlier = kToLanes ? windowed + (kHops - 1 - (kToLanes == 16 ? 7 : 3)) * kHopFloats : windowed;
    // The file's samples: the mix (l + r) * 0.5 of the converted samples is their integers' sum
    // (rounded as the floats' sum is, the scale being a power of two) times mixScale. The loop takes
    // the sums as they are and scales what it found at the end: no product below rounds otherwise
    // for the power of two (the samples' floats are far from the subnormals and from overflow), so
    // the scaled squares, their sums and the peak are the same numbers. The sums are integers:
    // never -0 nor NaN, so the sign bits say which are below zero.
    constexpr bool kUnscaled = kRawBytes != 0;
    constexpr float mixScale = 0.5f * RawScale(kRawBytes);
    constexpr double squareScale = static_cast<double>(mixScale) * mixScale;
    const __m256 half = _mm256_set1_ps(0.5f), signMask = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
    __m256 peak[kHops];
    __m256d sum[kHops], weighted[kHops];
    uint64_t previous[kHops];
    int changes[kHops];
    for (int h = 0; h < kHops; ++h) {
        peak[h] = _mm256_setzero_ps();
        sum[h] = weighted[h] = _mm256_setzero_pd();
        const float first = (SampleAt<kRawBytes>(frames[h], 0) + SampleAt<kRawBytes>(frames[h], 1)) * 0.5f;
        previous[h] = (first >= 0.0f) != kUnscaled ? 1u : 0u;  // no change before the first sample
        changes[h] = 0;
    }
    for (int block = 0; block < kAnalysisHop / 64; ++block) {
        __m256d lanes0to3[kHops], lanes4to7[kHops];
        uint64_t blockNonNegative[kHops];  // bit j: sample block * 64 + j >= 0 (kUnscaled: < 0)
        for (int h = 0; h < kHops; ++h) {
            lanes0to3[h] = lanes4to7[h] = _mm256_setzero_pd();
            blockNonNegative[h] = 0;
        }
        for (int i = block * 64; i < block * 64 + 64; i += 8) {
            for (int h = 0; h < kHops; ++h) {
                const bool toLanes = kToLanes && h == kHops - 1;
                float* out = windowed + h * kHopFloats;
                const __m256 a = LoadEightSamplesAvx2<kRawBytes>(frames[h], 2 * i);
                const __m256 b = LoadEightSamplesAvx2<kRawBytes>(frames[h], 2 * i + 8);
                // l + r of frames i, i+1, i+4, i+5 | i+2, i+3, i+6, i+7: the 64-bit pairs put in order.
                const __m256 sums = _mm256_hadd_ps(a, b);
                __m256 x = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xD8));
                if (!kUnscaled) x = _mm256_mul_ps(x, half);
                const __m256 pairsA = _mm256_mul_ps(a, _mm256_loadu_ps(window + 2 * i));
                const __m256 pairsB = _mm256_mul_ps(b, _mm256_loadu_ps(window + 2 * i + 8));
                if (toLanes && kToLanes == 8) {
                    for (int q = 0; q < 2; ++q) {
                        const int at = 2 * i + 8 * q;
                        FourPairsToLaneRows(_mm256_loadu_ps(earlier + at), _mm256_loadu_ps(earlier + 2 * kAnalysisHop + at),
                                            _mm256_loadu_ps(earlier + 4 * kAnalysisHop + at), q ? pairsB : pairsA,
                                            lanes + 8 * (i + 4 * q));
                    }
                } else if (toLanes && kToLanes == 16) {
                    for (int q = 0; q < 2; ++q) {
                        const int at = 2 * i + 8 * q;
                        const float* e = earlier + at;
                        float* rows = lanes + 16 * (i + 4 * q);
                        FourPairsToLaneRows<16>(_mm256_loadu_ps(e), _mm256_loadu_ps(e + 2 * kAnalysisHop),
                                                _mm256_loadu_ps(e + 4 * kAnalysisHop), _mm256_loadu_ps(e + 6 * kAnalysisHop), rows);
                        FourPairsToLaneRows<16>(_mm256_loadu_ps(e + 8 * kAnalysisHop), _mm256_loadu_ps(e + 10 * kAnalysisHop),
                                                _mm256_loadu_ps(e + 12 * kAnalysisHop), q ? pairsB : pairsA, rows + 8);
                    }
                } else {
                    _mm256_storeu_ps(out + 2 * i, pairsA);
                    _mm256_storeu_ps(out + 2 * i + 8, pairsB);
                }

                peak[h] = _mm256_max_ps(_mm256_andnot_ps(signMask, x), peak[h]);
                const uint64_t nonNegative =
                    static_cast<unsigned>(_mm256_movemask_ps(kUnscaled ? x : _mm256_cmp_ps(x, zero, _CMP_GE_OQ)));
                blockNonNegative[h] |= nonNegative << (i - block * 64);

                const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x)), hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
                const __m256d squareLo = _mm256_mul_pd(lo, lo), squareHi = _mm256_mul_pd(hi, hi);
                sum[h] = _mm256_add_pd(sum[h], squareLo);
                weighted[h] = _mm256_add_pd(weighted[h], _mm256_mul_pd(_mm256_load_pd(kSampleIndices.data() + i), squareLo));
                sum[h] = _mm256_add_pd(sum[h], squareHi);
                weighted[h] =
                    _mm256_add_pd(weighted[h], _mm256_mul_pd(_mm256_load_pd(kSampleIndices.data() + i + 4), squareHi));
                lanes0to3[h] = _mm256_add_pd(lanes0to3[h], squareLo);
                lanes4to7[h] = _mm256_add_pd(lanes4to7[h], squareHi);
            }
        }
        for (int h = 0; h < kHops; ++h) {
            changes[h] += __builtin_popcountll(blockNonNegative[h] ^ ((blockNonNegative[h] << 1) | previous[h]));
            previous[h] = blockNonNegative[h] >> 63;
            alignas(32) double lane[4];
            _mm256_store_pd(lane, _mm256_add_pd(lanes0to3[h], lanes4to7[h]));  // lane j + lane j + 4
            const double blockSum = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + 0.0;
            blockSums[h * (kAnalysisHop / 64) + block] = kUnscaled ? blockSum * squareScale : blockSum;
        }
    }
    for (int h = 0; h < kHops; ++h) {
        signChanges[h] = changes[h];
        alignas(32) double sums[4], weights[4];
        alignas(32) float peaks[8];
        _mm256_store_pd(sums, sum[h]);
        _mm256_store_pd(weights, weighted[h]);
        _mm256_store_ps(peaks, peak[h]);
        hops[h].sum = (sums[0] + sums[2]) + (sums[1] + sums[3]);
        hops[h].weighted = (weights[0] + weights[2]) + (weights[1] + weights[3]);
        hops[h].peak = std::max(std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3])),
                                std::max(std::max(peaks[4], peaks[5]), std::max(peaks[6], peaks[7])));
        if (kUnscaled) {
            hops[h].sum *= squareScale;
            hops[h].weighted *= squareScale;
            hops[h].peak *= mixScale;
        }
    }
}

// The stereo hops' forms, kHops at a time: kRawBytes 0 from floats, 2 or 3 from the file's samples.
template <int kRawBytes, int kHops>
__attribute__((target("avx2"))) void MeasureStereoHopsAvx2(const void* frame, const float* pairWindow, float* pairs,
                                                          int* signChanges, double* blockSums, HopSquares* hops)
{
    MeasureHopAvx2<0, kRawBytes, kHops>(frame, pairWindow, pairs, signChanges, blockSums, hops);
}

// The last of the kHops is the fourth of a batch.
template <int kRawBytes, int kHops>
__attribute__((target("avx2"))) void MeasureFourthStereoHopsAvx2(const void* frame, const float* pairWindow, float* pairs,
                                                                int* signChanges, double* blockSums, HopSquares* hops,
                                                                float* lanes)
{
    MeasureHopAvx2<8, kRawBytes, kHops>(frame, pairWindow, pairs, signChanges, blockSums, hops, lanes);
}

// The last of the kHops is the eighth of a batch: with the seven before it, into the sixteen-lane
// transform's input.
template <int kRawBytes, int kHops>
__attribute__((target("avx2"))) void MeasureEighthStereoHopsAvx2(const void* frame, const float* pairWindow, float* pairs,
                                                                int* signChanges, double* blockSums, HopSquares* hops,
                                                                float* lanes)
{
    MeasureHopAvx2<16, kRawBytes, kHops>(frame, pairWindow, pairs, signChanges, blockSums, hops, lanes);
}

// MeasureHopAvx2 of a one-channel hop: the same sums of the same values in the same order. The
// signs of a block's 64 samples are gathered into one word and their changes counted once per
// block, not once per eight samples. kRawBytes 2 or 3 (2-byte hops are measured by
// MeasureMono16HopAvx2: the same numbers, fewer instructions): the samples are the file's, converted here
// as the stereo hops convert theirs, and window is the window times RawScale; the sums, the peak
// and the sign bits are taken of the integers and scaled once at the end, which gives the floats'
// own numbers (the scale is a power of two, and nothing here comes near the subnormals).
template <int kRawBytes>
__attribute__((target("avx2"))) HopSquares MeasureMonoHopAvx2(const void* samples, const float* window, float* windowed,
                                                              int& signChanges, double* blockSums)
{
    constexpr bool kUnscaled = kRawBytes != 0;
    constexpr float scale = RawScale(kRawBytes);
    constexpr double squareScale = static_cast<double>(scale) * scale;
    const __m256 signMask = _mm256_set1_ps(-0.0f), zero = _mm256_setzero_ps();
    __m256 peak = _mm256_setzero_ps();
    __m256d sum = _mm256_setzero_pd(), weighted = _mm256_setzero_pd();
    // No change before the first sample. The integers are never -0: their sign bits are set below
    // zero, so the words gather the samples below zero and their changes are the same.
    uint64_t previous = (SampleAt<kRawBytes>(samples, 0) >= 0.0f) != kUnscaled ? 1u : 0u;
    int changes = 0;
    for (int block = 0; block < kAnalysisHop / 64; ++block) {
        __m256d lanes0to3 = _mm256_setzero_pd(), lanes4to7 = _mm256_setzero_pd();
        uint64_t nonNegative = 0;  // bit j: sample j of the block is >= 0 (kUnscaled: < 0)
        for (int q = 0; q < 8; ++q) {
            const int i = block * 64 + 8 * q;
            const __m256 x = LoadEightSamplesAvx2<kRawBytes>(samples, i);
            _mm256_storeu_ps(windowed + i, _mm256_mul_ps(x, _mm256_loadu_ps(window + i)));
            peak = _mm256_max_ps(_mm256_andnot_ps(signMask, x), peak);
            nonNegative |= static_cast<uint64_t>(static_cast<unsigned>(
                               _mm256_movemask_ps(kUnscaled ? x : _mm256_cmp_ps(x, zero, _CMP_GE_OQ))))
                           << (8 * q);
            const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(x)), hi = _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1));
            const __m256d squareLo = _mm256_mul_pd(lo, lo), squareHi = _mm256_mul_pd(hi, hi);
            sum = _mm256_add_pd(sum, squareLo);
            weighted = _mm256_add_pd(weighted, _mm256_mul_pd(_mm256_load_pd(kSampleIndices.data() + i), squareLo));
            sum = _mm256_add_pd(sum, squareHi);
            weighted = _mm256_add_pd(weighted, _mm256_mul_pd(_mm256_load_pd(kSampleIndices.data() + i + 4), squareHi));
            lanes0to3 = _mm256_add_pd(lanes0to3, squareLo);
            lanes4to7 = _mm256_add_pd(lanes4to7, squareHi);
        }
        changes += __builtin_popcountll(nonNegative ^ ((nonNegative << 1) | previous));
        previous = nonNegative >> 63;
        alignas(32) double lane[4];
        _mm256_store_pd(lane, _mm256_add_pd(lanes0to3, lanes4to7));  // lane j + lane j + 4
        const double blockSum = ((lane[0] + lane[1]) + (lane[2] + lane[3])) + 0.0;
        blockSums[block] = kUnscaled ? blockSum * squareScale : blockSum;
    }
    signChanges = changes;
    HopSquares hop;
    alignas(32) double sums[4], weights[4];
    alignas(32) float peaks[8];
    _mm256_store_pd(sums, sum);
    _mm256_store_pd(weights, weighted);
    _mm256_store_ps(peaks, peak);
    hop.sum = (sums[0] + sums[2]) + (sums[1] + sums[3]);
    hop.weighted = (weights[0] + weights[2]) + (weights[1] + weights[3]);
    hop.peak = std::max(std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3])),
                        std::max(std::max(peaks[4], peaks[5]), std::max(peaks[6], peaks[7])));
    if (kUnscaled) {
        hop.sum *= squareScale;
        hop.weighted *= squareScale;
        hop.peak *= scale;
    }
    return hop;
}

// MeasureMonoHopAvx2<2> in integers: a 16-bit sample's square is an integer below 2^30 (in units
// of its float's square, 2^-30) and every sum below is an integer below 2^53, so each is exact,
// in any order, and equals the one the other forms take in doubles. The squares come from 32-bit
// multiplies into 64-bit lanes (the even samples of a step of eight, then the odd ones), summed in
// those lanes, and the running sums summed again before each step; the time-weighted sum comes
// from both at the end, the block sums from the running sums at the blocks' ends.
__attribute__((target("avx2"))) HopSquares MeasureMono16HopAvx2(const void* samples, const float* window, float* windowed,
                                                                int& signChanges, double* blockSums)
{
    constexpr float scale = RawScale(2);
    constexpr double squareScale = static_cast<double>(scale) * scale;
    constexpr int kSteps = kAnalysisHop / 8;
    const unsigned char* bytes = static_cast<const unsigned char*>(samples);
    __m256i peak = _mm256_setzero_si256();
    // Lane q: samples 8 m + 2 q (even) and 8 m + 2 q + 1 (odd) of each step m.
    __m256i sumEven = _mm256_setzero_si256(), sumOdd = _mm256_setzero_si256();
    __m256i runEven = _mm256_setzero_si256(), runOdd = _mm256_setzero_si256();
    // No change before the first sample; the floats' sign bits are set below zero (never -0).
    uint64_t previous = SampleAt<2>(samples, 0) < 0.0f ? 1u : 0u;
    int changes = 0;
    // The running sums' lanes at each block's end: the block sums are taken from them after the
    // loop, out of the way of its additions.
    alignas(32) int64_t ends[kAnalysisHop / 64 * 4];
    for (int block = 0; block < kAnalysisHop / 64; ++block) {
        uint64_t negative = 0;  // bit j: sample j of the block is below zero
        for (int q = 0; q < 8; ++q) {
            const int i = block * 64 + 8 * q;
            const __m256i x = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 2 * i)));
            const __m256 f = _mm256_cvtepi32_ps(x);
            _mm256_storeu_ps(windowed + i, _mm256_mul_ps(f, _mm256_loadu_ps(window + i)));
            peak = _mm256_max_epi32(_mm256_abs_epi32(x), peak);
            negative |= static_cast<uint64_t>(static_cast<unsigned>(_mm256_movemask_ps(f))) << (8 * q);
            runEven = _mm256_add_epi64(runEven, sumEven);
            runOdd = _mm256_add_epi64(runOdd, sumOdd);
            sumEven = _mm256_add_epi64(sumEven, _mm256_mul_epi32(x, x));
            const __m256i odd = _mm256_srli_epi64(x, 32);
            sumOdd = _mm256_add_epi64(sumOdd, _mm256_mul_epi32(odd, odd));
        }
        changes += __builtin_popcountll(negative ^ ((negative << 1) | previous));
        previous = negative >> 63;
        _mm256_store_si256(reinterpret_cast<__m256i*>(ends + 4 * block), _mm256_add_epi64(sumEven, sumOdd));
    }
    signChanges = changes;
    int64_t before = 0;
    for (int block = 0; block < kAnalysisHop / 64; ++block) {
        const int64_t* e = ends + 4 * block;
        const int64_t total = (e[0] + e[1]) + (e[2] + e[3]);
        blockSums[block] = static_cast<double>(total - before) * squareScale;
        before = total;
    }
    // Step m's sample in a lane is counted (kSteps - 1 - m) times in the lane's run: the sum of m
    // times its square is (kSteps - 1) times the lane's sum less its run.
    alignas(32) int64_t sums[8], runs[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sumEven);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums + 4), sumOdd);
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs), runEven);
    _mm256_store_si256(reinterpret_cast<__m256i*>(runs + 4), runOdd);
    int64_t weighted = 0;
    for (int j = 0; j < 8; ++j) {
        const int offset = j < 4 ? 2 * j : 2 * (j - 4) + 1;  // the lane's sample within a step
        weighted += 8 * ((kSteps - 1) * sums[j] - runs[j]) + offset * sums[j];
    }
    alignas(32) int32_t peaks[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(peaks), peak);
    HopSquares hop;
    hop.sum = static_cast<double>(before) * squareScale;
    hop.weighted = static_cast<double>(weighted) * squareScale;
    hop.peak = static_cast<float>(*std::max_element(peaks, peaks + 8)) * scale;
    return hop;
}

// Four stereo hops' windowed pairs (hop h's at pairs + h * 2 * kAnalysisHop) into the eight-lane
// transform's input: frame i of hop h in lanes 2h (left) and 2h + 1 (right) of row i, rows of
// kStride floats (16: one half of the sixteen-lane transform's rows).
template <int kStride>
__attribute__((target("avx2"))) void StereoPairsToLanesAvx2(const float* pairs, float* lanes)
{
    for (int i = 0; i < kAnalysisHop; i += 4)
        FourPairsToLaneRows<kStride>(_mm256_loadu_ps(pairs + 2 * i), _mm256_loadu_ps(pairs + 2 * (kAnalysisHop + i)),
                                     _mm256_loadu_ps(pairs + 2 * (2 * kAnalysisHop + i)),
                                     _mm256_loadu_ps(pairs + 2 * (3 * kAnalysisHop + i)), lanes + kStride * i);
}

// |X| of bin k of eight lanes' spectra: sqrt(re * re + im * im). kRow is the floats of a bin, 16
// for the eight-lane transform, 32 for the sixteen-lane one (whose second eight lanes start 8
// floats in).
template <int kRow>
__attribute__((target("avx2"), always_inline)) inline __m256 LaneMagnitude(const float* spectra, int k)
{
    const __m256 re = _mm256_load_ps(spectra + kRow * k), im = _mm256_load_ps(spectra + kRow * k + kRow / 2);
    return _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im)));
}

// The mean magnitude spectra of four stereo hops whose transforms fill the eight lanes, hop h in
// lanes 2h (left) and 2h + 1 (right): (|L| + |R|) * 0.5 per bin as MeanOfTwoSpectraAvx2 takes it,
// from the magnitudes RealFftMagnitudeBatch takes; hop h's bins at mean + h * kAnalysisBins. kRow
// as LaneMagnitude's.
template <int kRow>
__attribute__((target("avx2"))) void StereoMeansFromLanesAvx2(const float* spectra, float* mean)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    static_assert(kAnalysisBins % 4 == 0, "four bins at a time");
    for (int k = 0; k < kAnalysisBins; k += 4) {
        // Pairs added within each half: {h0 k, h1 k, h0 k+1, h1 k+1 | h2 k, h3 k, h2 k+1, h3 k+1}.
        const __m256 first =
            _mm256_mul_ps(_mm256_hadd_ps(LaneMagnitude<kRow>(spectra, k), LaneMagnitude<kRow>(spectra, k + 1)), half);
        const __m256 second =
            _mm256_mul_ps(_mm256_hadd_ps(LaneMagnitude<kRow>(spectra, k + 2), LaneMagnitude<kRow>(spectra, k + 3)), half);
        const __m256 even = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));  // hops 0 | 2, bins k .. k+3
        const __m256 odd = _mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));   // hops 1 | 3
        _mm_storeu_ps(mean + k, _mm256_castps256_ps128(even));
        _mm_storeu_ps(mean + kAnalysisBins + k, _mm256_castps256_ps128(odd));
        _mm_storeu_ps(mean + 2 * kAnalysisBins + k, _mm256_extractf128_ps(even, 1));
        _mm_storeu_ps(mean + 3 * kAnalysisBins + k, _mm256_extractf128_ps(odd, 1));
    }
}

// Lane tables of StereoMeansFromLanesAvx512 (see there), made once at compile time.
struct MeanLaneTables {
    int pairLeft[16], pairRight[16];  // a pair of bins' magnitudes -> their left and right lanes
    int firstBins[2][16];             // two bins' means twice over -> four bins of two hops
    int hops[4][16];                  // bins 0 .. 3 and 4 .. 7 -> eight bins of two hops
};

constexpr MeanLaneTables MakeMeanLaneTables()
{
    MeanLaneTables t{};
    for (int j = 0; j < 16; ++j) {
        // Lanes 0 .. 7: the first bin's hops 0 .. 7; lanes 8 .. 15: the second bin's.
        t.pairLeft[j] = (j >> 3) * 16 + 2 * (j & 7);
        t.pairRight[j] = t.pairLeft[j] + 1;
    }
    for (int r = 0; r < 2; ++r)
        for (int j = 0; j < 16; ++j) {
            // Lane j holds hop 2q + part's bin i (of the four a table gathers), q = 2r + j / 8: from
            // the means of bins 2p, 2p + 1 (p = i / 2), hop h at lane 8 * (i % 2) + h.
            const int q = 2 * r + (j >> 3), part = (j >> 2) & 1, i = j & 3;
            t.firstBins[r][j] = (i >> 1) * 16 + 8 * (i & 1) + 2 * q + part;
        }
    for (int q = 0; q < 4; ++q)
        for (int j = 0; j < 16; ++j) {
            // Hop 2q + j / 8, bin j % 8: bins 0 .. 3 from the first gathered vector, 4 .. 7 from the
            // second, each at lane 8 * (q % 2) + 4 * part + bin % 4.
            const int part = j >> 3, bin = j & 7;
            t.hops[q][j] = (bin >> 2) * 16 + 8 * (q & 1) + 4 * part + (bin & 3);
        }
    return t;
}

constexpr MeanLaneTables kMeanLanes = MakeMeanLaneTables();

// Of one hop's mean spectrum: LaneSum of its bins, LaneDot of the bins' frequencies and its bins,
// and how many of its bins above DC are above the flatness's floor (1e-12).
struct HopFrameSums {
    float frame = 0.0f, centroid = 0.0f;
    int aboveFloor = 0;
};

// StereoMeansFromLanesAvx2<32> of all sixteen lanes at once (eight stereo hops, hop h in lanes 2h and
// 2h + 1): the same magnitudes, sums and halves per bin, on 512-bit vectors, whose two ports take
// twice the floats an operation; eight bins of each hop gathered by permutes (hop h's bins at
// mean + h * kAnalysisBins). The square roots set the pace, so each hop's frame sums (binHz the
// bins' frequencies) are taken here from the vectors as they are stored, lane j of a hop's eight
// its LaneSum's and LaneDot's lane j.
__attribute__((target("avx512f"))) void StereoMeansFromLanesAvx512(const float* spectra, const float* binHz, float* mean,
                                                                   HopFrameSums* sums)
{
    static_assert(kAnalysisBins % 8 == 0, "eight bins at a time");
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i left = _mm512_loadu_si512(kMeanLanes.pairLeft), right = _mm512_loadu_si512(kMeanLanes.pairRight);
    const __m512i first0 = _mm512_loadu_si512(kMeanLanes.firstBins[0]), first1 = _mm512_loadu_si512(kMeanLanes.firstBins[1]);
    __m512i hops[4];
    for (int q = 0; q < 4; ++q) hops[q] = _mm512_loadu_si512(kMeanLanes.hops[q]);
    // Hops 2q (lanes 0 .. 7) and 2q + 1 (8 .. 15).
    __m512 frame[4], centroid[4];
    __m512i above[4];
    for (int q = 0; q < 4; ++q) {
        frame[q] = centroid[q] = _mm512_setzero_ps();
        above[q] = _mm512_setzero_si512();
    }
    const __m512 floor = _mm512_set1_ps(1e-12f);
    const __m512i one = _mm512_set1_epi32(1);
    for (int k = 0; k < kAnalysisBins; k += 8) {
        const __m512 hz = _mm512_castpd_ps(_mm512_maskz_broadcast_f64x4(0xFF, _mm256_castps_pd(_mm256_loadu_ps(binHz + k))));
        __m512 pairs[4];  // bins k + 2p (lanes 0 .. 7) and k + 2p + 1 (8 .. 15), hops 0 .. 7
        for (int p = 0; p < 4; ++p) {
            __m512 m[2];
            for (int b = 0; b < 2; ++b) {
                const float* row = spectra + 32 * (k + 2 * p + b);
                const __m512 re = _mm512_load_ps(row), im = _mm512_load_ps(row + 16);
                // Under a full mask, for the same reason as the stores below.
                m[b] = _mm512_maskz_sqrt_ps(0xFFFF, _mm512_add_ps(_mm512_mul_ps(re, re), _mm512_mul_ps(im, im)));
            }
            pairs[p] = _mm512_mul_ps(_mm512_add_ps(_mm512_permutex2var_ps(m[0], left, m[1]), _mm512_permutex2var_ps(m[0], right, m[1])),
                                     half);
        }
        const __m512 low[2] = {_mm512_permutex2var_ps(pairs[0], first0, pairs[1]), _mm512_permutex2var_ps(pairs[0], first1, pairs[1])};
        const __m512 high[2] = {_mm512_permutex2var_ps(pairs[2], first0, pairs[3]), _mm512_permutex2var_ps(pairs[2], first1, pairs[3])};
        for (int q = 0; q < 4; ++q) {
            const __m512 two = _mm512_permutex2var_ps(low[q >> 1], hops[q], high[q >> 1]);
            frame[q] = _mm512_add_ps(frame[q], two);
            centroid[q] = _mm512_add_ps(centroid[q], _mm512_mul_ps(hz, two));
            above[q] = _mm512_mask_add_epi32(above[q], _mm512_cmp_ps_mask(two, floor, _CMP_GT_OQ), above[q], one);
            // Each half stored under a mask (the upper one from eight floats before its place): no
            // extracts, whose plain forms leave an unused source undefined in this compiler's header.
            _mm512_mask_storeu_ps(mean + 2 * q * kAnalysisBins + k, 0x00FF, two);
            _mm512_mask_storeu_ps(mean + (2 * q + 1) * kAnalysisBins + k - 8, 0xFF00, two);
        }
    }
    for (int q = 0; q < 4; ++q) {
        alignas(64) float l[16], d[16];
        alignas(64) int32_t c[16];
        _mm512_store_ps(l, frame[q]);
        _mm512_store_ps(d, centroid[q]);
        _mm512_store_si512(c, above[q]);
        for (int part = 0; part < 2; ++part) {
            const float* a = l + 8 * part;
            const float* b = d + 8 * part;
            const int32_t* n = c + 8 * part;
            HopFrameSums& hop = sums[2 * q + part];
            // LaneSum's and LaneDot's order; their rest is +0 (no bins past the last vector).
            hop.frame = ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7])) + 0.0f;
            hop.centroid = ((b[0] + b[4]) + (b[1] + b[5])) + ((b[2] + b[6]) + (b[3] + b[7])) + 0.0f;
            hop.aboveFloor = ((n[0] + n[1]) + (n[2] + n[3])) + ((n[4] + n[5]) + (n[6] + n[7])) -
                             (mean[(2 * q + part) * kAnalysisBins] > 1e-12f ? 1 : 0);  // DC is not among them
        }
    }
}

// One channel of a full hop times the window.
__attribute__((target("avx2"))) void WindowHopAvx2(const float* src, const float* window, float* dst)
{
    for (int i = 0; i < kAnalysisHop; i += 8)
        _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_loadu_ps(src + i), _mm256_loadu_ps(window + i)));
}

// The mean of two magnitude spectra, (a + b) * 0.5.
__attribute__((target("avx2"))) void MeanOfTwoSpectraAvx2(const float* a, const float* b, float* mean)
{
    static_assert(kAnalysisBins % 8 == 0, "eight bins at a time");
    const __m256 half = _mm256_set1_ps(0.5f);
    for (int k = 0; k < kAnalysisBins; k += 8)
        _mm256_storeu_ps(mean + k, _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k)), half));
}

// CountSignChanges eight samples at a time.
__attribute__((target("avx2"))) int CountSignChangesAvx2(const float* mono, int n)
{
    int count = 0;
    int i = 1;
    const __m256 zero = _mm256_setzero_ps();
    __m256i changes = _mm256_setzero_si256();  // each lane counts down by one per change
    for (; i + 8 <= n; i += 8) {
        const __m256 here = _mm256_cmp_ps(_mm256_loadu_ps(mono + i), zero, _CMP_GE_OQ);
        const __m256 before = _mm256_cmp_ps(_mm256_loadu_ps(mono + i - 1), zero, _CMP_GE_OQ);
        changes = _mm256_add_epi32(changes, _mm256_castps_si256(_mm256_xor_ps(here, before)));
    }
    alignas(32) int32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), changes);
    for (int32_t lane : lanes) count -= lane;
    for (; i < n; ++i) count += (mono[i] >= 0.0f) != (mono[i - 1] >= 0.0f);
    return count;
}

// SquareHop with the four partial sums s0 .. s3 (of the samples i = k mod 4) in one vector, where
// the SSE form keeps s0, s1 in one pair and s2, s3 in the other; added as (s0 + s2) + (s1 + s3).
__attribute__((target("avx2"))) HopSquares SquareHopAvx2(const float* mono, int n, double* squares)
{
    HopSquares hop;
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    __m256 peak = _mm256_setzero_ps();
    __m256d sum = _mm256_setzero_pd(), weighted = _mm256_setzero_pd();
    __m256d index = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d four = _mm256_set1_pd(4.0);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(mono + i);
        peak = _mm256_max_ps(_mm256_andnot_ps(signMask, _mm256_castps128_ps256(x)), peak);
        const __m256d wide = _mm256_cvtps_pd(x);
        const __m256d square = _mm256_mul_pd(wide, wide);
        _mm256_storeu_pd(squares + i, square);
        sum = _mm256_add_pd(sum, square);
        weighted = _mm256_add_pd(weighted, _mm256_mul_pd(index, square));
        index = _mm256_add_pd(index, four);
    }
    alignas(32) double sums[4], weights[4];
    alignas(32) float peaks[8];
    _mm256_store_pd(sums, sum);
    _mm256_store_pd(weights, weighted);
    _mm256_store_ps(peaks, peak);
    hop.sum = (sums[0] + sums[2]) + (sums[1] + sums[3]);
    hop.weighted = (weights[0] + weights[2]) + (weights[1] + weights[3]);
    hop.peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));
    SquareHopTail(mono, i, n, squares, hop);
    return hop;
}
#endif

// Running sums of the spectral descriptors over the analysed hops, taken in hop order.
struct SpectralSums {
    int bandEdge[kSpectralBandCount + 1] = {};
    int highBin = 0;
    float binHz[kAnalysisBins] = {};

    double avg[kAnalysisBins] = {};  // sum of the magnitude spectra
    double bandSum[kSpectralBandCount] = {};
    double centroidNum = 0.0, centroidDen = 0.0, highSum = 0.0, allSum = 0.0;
    double flux = 0.0, flatLog = 0.0, flatMean = 0.0;
    int fluxCount = 0, flatCount = 0;
    float prob[2][kAnalysisBins] = {};  // normalised spectra of this frame and the previous, alternating
    int probCurrent = 0;
    bool haveProbPrev = false;
};

// Inlined into the SSE and the AVX2 form below (and its helpers with it), whose compiler-made
// vector loops then take four or eight lanes of the explicit lane sums at a time: the same values.
// Everything of AddSpectrumBody but the average spectrum and the flatness's sums of logs, which are
// given.
// The lane sums of one spectrum that AddSpectrumRest adds into the running sums.
struct SpectrumLaneSums {
    float frame = 0.0f;
    float bands[kSpectralBandCount] = {};
    float high = 0.0f;
    float centroid = 0.0f;
};

__attribute__((always_inline)) inline void AddSpectrumGiven(SpectralSums& s, const float* mag, const LogSum& logs,
                                                            const SpectrumLaneSums& sums);

__attribute__((always_inline)) inline void AddSpectrumRest(SpectralSums& s, const float* mag, const LogSum& logs)
{
    SpectrumLaneSums sums;
    sums.frame = LaneSum(mag, kAnalysisBins);
    for (int b = 0; b < kSpectralBandCount; ++b) sums.bands[b] = LaneSum(mag + s.bandEdge[b], s.bandEdge[b + 1] - s.bandEdge[b]);
    sums.high = LaneSum(mag + s.highBin, kAnalysisBins - s.highBin);
    sums.centroid = LaneDot(s.binHz, mag, kAnalysisBins);
    AddSpectrumGiven(s, mag, logs, sums);
}

// AddSpectrumRest with the spectrum's lane sums given.
__attribute__((always_inline)) inline void AddSpectrumGiven(SpectralSums& s, const float* mag, const LogSum& logs,
                                                            const SpectrumLaneSums& sums)
{
    const float frameSum = sums.frame;
    for (int b = 0; b < kSpectralBandCount; ++b) s.bandSum[b] += sums.bands[b];
    s.highSum += sums.high;
    s.centroidNum += sums.centroid;
    s.centroidDen += frameSum - mag[0];
    s.allSum += frameSum;

    // Flux: change of the normalised spectrum from the previous frame.
    static_assert(kAnalysisBins % 8 == 0, "the flux loop takes eight bins at a time");
    if (frameSum > 1e-12f) {
        const float inv = 1.0f / frameSum;
        float* prob = s.prob[s.probCurrent];
        const float* probPrev = s.prob[1 - s.probCurrent];
        float diff[8] = {};
        for (int k = 0; k < kAnalysisBins; k += 8)
            for (int j = 0; j < 8; ++j) {
                prob[k + j] = mag[k + j] * inv;
                const float d = prob[k + j] - probPrev[k + j];
                diff[j] += d * d;
            }
        if (s.haveProbPrev) {
            const float total = ((diff[0] + diff[4]) + (diff[1] + diff[5])) + ((diff[2] + diff[6]) + (diff[3] + diff[7]));
            s.flux += std::sqrt(static_cast<double>(total));
            ++s.fluxCount;
        }
        s.probCurrent = 1 - s.probCurrent;
        s.haveProbPrev = true;
    }

    // Flatness: geometric over arithmetic mean of the non-zero bins above DC.
    if (logs.count > 0 && logs.sum > 0.0) {
        s.flatLog += logs.sumOfLogs / logs.count;
        s.flatMean += logs.sum / logs.count;
        ++s.flatCount;
    }
}

__attribute__((always_inline)) inline void AddSpectrumBody(SpectralSums& s, const float* mag)
{
    for (int k = 0; k < kAnalysisBins; ++k) s.avg[k] += mag[k];
    AddSpectrumRest(s, mag, SumLogs(mag + 1, kAnalysisBins - 1));
}

void AddSpectrumSse(SpectralSums& s, const float* mag) { AddSpectrumBody(s, mag); }

#if ZK_MEASURE_AVX2
__attribute__((target("avx2"))) void AddSpectrumAvx2(SpectralSums& s, const float* mag) { AddSpectrumBody(s, mag); }

// frexp of a positive double, by its bits where it is normal (as the products in SumLogs are unless
// they overflowed).
inline double Frexp(double p, long& exponent)
{
    uint64_t bits;
    std::memcpy(&bits, &p, sizeof(bits));
    const unsigned field = static_cast<unsigned>(bits >> 52) & 0x7FFu;
    if (field - 1u >= 0x7FEu) {  // zero, subnormal, infinite or NaN
        int e = 0;
        p = std::frexp(p, &e);
        exponent += e;
        return p;
    }
    exponent += static_cast<long>(field) - 1022;
    bits = (bits & 0x800FFFFFFFFFFFFFull) | (1022ull << 52);
    std::memcpy(&p, &bits, sizeof(p));
    return p;
}

// The running products (mantissas), exponents and sums of SumLogsOfFour's four spectra.
struct FourLogChains {
    __m256d product[4], sum[4];
    __m256i exponents[4];  // added to exponent at the end
    long exponent[4] = {};
};

__attribute__((target("avx2"), always_inline)) inline void StartLogChains(FourLogChains& c)
{
    for (int h = 0; h < 4; ++h) {
        c.exponents[h] = _mm256_setzero_si256();
        c.product[h] = _mm256_set1_pd(1.0);
        c.sum[h] = _mm256_setzero_pd();
    }
}

// The values j .. end (fewer than eight) four at a time, the last ones under a mask.
template <int kAveraged>
__attribute__((target("avx2"), always_inline)) inline void AddLogChainsTail(FourLogChains& c, const float* const* values,
                                                                            int j, int end, double* average)
{
    const __m128 threshold = _mm_set1_ps(1e-12f), one = _mm_set1_ps(1.0f);
    for (; j < end; j += 4) {
        const bool whole = j + 4 <= end;
        const __m128i keep = _mm_cmpgt_epi32(_mm_set1_epi32(end - j), _mm_setr_epi32(0, 1, 2, 3));
        for (int h = 0; h < kAveraged; ++h)
            for (int k = j; k < j + 4 && k < end; ++k) average[k] += static_cast<double>(values[h][k]);
        for (int h = 0; h < 4; ++h) {
            const __m128 v = whole ? _mm_loadu_ps(values[h] + j) : _mm_maskload_ps(values[h] + j, keep);
            const __m128 used = _mm_and_ps(_mm_cmpgt_ps(v, threshold), _mm_castsi128_ps(keep));
            const __m128 term = _mm_and_ps(used, v);
            const __m128 factor = _mm_or_ps(term, _mm_andnot_ps(used, one));
            c.product[h] = _mm256_mul_pd(c.product[h], _mm256_cvtps_pd(factor));
            c.sum[h] = _mm256_add_pd(c.sum[h], _mm256_cvtps_pd(term));
        }
    }
}

// frexp of every product, its exponent moved into the chain's exponent.
__attribute__((target("avx2"), always_inline)) inline void NormaliseLogChains(FourLogChains& c)
{
    for (int h = 0; h < 4; ++h) {
        // Four normal products (all but overflowed ones) take frexp's values from their bits in
        // the vector; storing them one by one and loading them back would stall the load.
        const __m256i bits = _mm256_castpd_si256(c.product[h]);
        const __m256i field = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7FF));
        const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi64(field, _mm256_setzero_si256()),
                                                _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x7FF), field));
        if (_mm256_movemask_pd(_mm256_castsi256_pd(normal)) == 0xF) {
            c.exponents[h] = _mm256_add_epi64(c.exponents[h], _mm256_sub_epi64(field, _mm256_set1_epi64x(1022)));
            c.product[h] = _mm256_castsi256_pd(
                _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(static_cast<long long>(0x800FFFFFFFFFFFFFull))),
                                _mm256_set1_epi64x(1022ll << 52)));
            continue;
        }
        alignas(32) double p[4];
        _mm256_store_pd(p, c.product[h]);
        for (double& lane : p) lane = Frexp(lane, c.exponent[h]);
        c.product[h] = _mm256_load_pd(p);
    }
}

__attribute__((target("avx2"), always_inline)) inline void FinishLogChains(FourLogChains& c, LogSum* out)
{
    for (int h = 0; h < 4; ++h) {
        alignas(32) double p[4], s[4];
        alignas(32) int64_t e[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(e), c.exponents[h]);
        c.exponent[h] += static_cast<long>((e[0] + e[1]) + (e[2] + e[3]));
        _mm256_store_pd(p, c.product[h]);
        _mm256_store_pd(s, c.sum[h]);
        out[h].sumOfLogs = std::log(p[0] * p[1] * p[2] * p[3]) + static_cast<double>(c.exponent[h]) * 0.69314718055994530942;
        out[h].sum = (s[0] + s[1]) + (s[2] + s[3]);
    }
}

// SumLogs of the n values from each of four pointers side by side (hops < 4 repeat the first), so
// that the four chains of products of each keep the multiplier busy. Lane by lane SumLogs's
// operations: the values past the last whole vector of n are factors 1 and terms 0 where SumLogs
// leaves their lanes alone. The values of the first kAveraged pointers are also added, in pointer
// order, into average[0 .. n) (the average spectrum's sums, held in registers across the four): each
// value is widened to a double once for both. A value is a factor and a term where it is above
// 1e-12 as a float, so where its double is above 1e-12f's double; the term is then the value, else
// +0, as widening the float term gives. The counts come with the frame sums (FrameSumsOfFourAvx2,
// or StereoMeansFromLanesAvx512 for stereo hops).
template <int kAveraged>
__attribute__((target("avx2"))) void SumLogsOfFourAvx2(const float* const* values, int n, LogSum* out, double* average)
{
    FourLogChains c;
    StartLogChains(c);
    const __m256d thresholdD = _mm256_set1_pd(static_cast<double>(1e-12f)), oneD = _mm256_set1_pd(1.0);
    for (int i = 0; i < n; i += 64) {
        const int end = std::min(n, i + 64);
        int j = i;
        // Eight values at a time: the first four and then the last four go into each lane's chains,
        // as two turns of the tail's loop take them.
        for (; j + 8 <= end; j += 8) {
            __m256d averageLo = _mm256_setzero_pd(), averageHi = _mm256_setzero_pd();
            if (kAveraged > 0) {
                averageLo = _mm256_loadu_pd(average + j);
                averageHi = _mm256_loadu_pd(average + j + 4);
            }
            for (int h = 0; h < 4; ++h) {
                const __m256 v = _mm256_loadu_ps(values[h] + j);
                const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v)), hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
                if (h < kAveraged) {
                    averageLo = _mm256_add_pd(averageLo, lo);
                    averageHi = _mm256_add_pd(averageHi, hi);
                }
                const __m256d usedLo = _mm256_cmp_pd(lo, thresholdD, _CMP_GT_OQ), usedHi = _mm256_cmp_pd(hi, thresholdD, _CMP_GT_OQ);
                const __m256d termLo = _mm256_and_pd(usedLo, lo), termHi = _mm256_and_pd(usedHi, hi);
                c.product[h] = _mm256_mul_pd(c.product[h], _mm256_or_pd(termLo, _mm256_andnot_pd(usedLo, oneD)));
                c.product[h] = _mm256_mul_pd(c.product[h], _mm256_or_pd(termHi, _mm256_andnot_pd(usedHi, oneD)));
                c.sum[h] = _mm256_add_pd(c.sum[h], termLo);
                c.sum[h] = _mm256_add_pd(c.sum[h], termHi);
            }
            if (kAveraged > 0) {
                _mm256_storeu_pd(average + j, averageLo);
                _mm256_storeu_pd(average + j + 4, averageHi);
            }
        }
        AddLogChainsTail<kAveraged>(c, values, j, end, average);
        NormaliseLogChains(c);
    }
    FinishLogChains(c, out);
}

// SumLogsOfFourAvx2 with AVX-512VL's masks: an unused value leaves its lane's product and sum as
// they are, where the AVX2 form multiplies by 1 and adds +0 (the same: a sum of positive terms is
// never -0).
template <int kAveraged>
__attribute__((target("avx2,avx512f,avx512vl"))) void SumLogsOfFourAvx512Vl(const float* const* values, int n, LogSum* out,
                                                                           double* average)
{
    FourLogChains c;
    StartLogChains(c);
    const __m256d thresholdD = _mm256_set1_pd(static_cast<double>(1e-12f));
    for (int i = 0; i < n; i += 64) {
        const int end = std::min(n, i + 64);
        int j = i;
        for (; j + 8 <= end; j += 8) {
            __m256d averageLo = _mm256_setzero_pd(), averageHi = _mm256_setzero_pd();
            if (kAveraged > 0) {
                averageLo = _mm256_loadu_pd(average + j);
                averageHi = _mm256_loadu_pd(average + j + 4);
            }
            for (int h = 0; h < 4; ++h) {
                const __m256d lo = _mm256_cvtps_pd(_mm_loadu_ps(values[h] + j)), hi = _mm256_cvtps_pd(_mm_loadu_ps(values[h] + j + 4));
                if (h < kAveraged) {
                    averageLo = _mm256_add_pd(averageLo, lo);
                    averageHi = _mm256_add_pd(averageHi, hi);
                }
                const __mmask8 usedLo = _mm256_cmp_pd_mask(lo, thresholdD, _CMP_GT_OQ), usedHi = _mm256_cmp_pd_mask(hi, thresholdD, _CMP_GT_OQ);
                c.product[h] = _mm256_mask_mul_pd(c.product[h], usedLo, c.product[h], lo);
                c.product[h] = _mm256_mask_mul_pd(c.product[h], usedHi, c.product[h], hi);
                c.sum[h] = _mm256_mask_add_pd(c.sum[h], usedLo, c.sum[h], lo);
                c.sum[h] = _mm256_mask_add_pd(c.sum[h], usedHi, c.sum[h], hi);
            }
            if (kAveraged > 0) {
                _mm256_storeu_pd(average + j, averageLo);
                _mm256_storeu_pd(average + j + 4, averageHi);
            }
        }
        AddLogChainsTail<kAveraged>(c, values, j, end, average);
        NormaliseLogChains(c);
    }
    FinishLogChains(c, out);
}

// Of four spectra side by side (kAnalysisBins each): LaneSum of the bins, LaneDot of weights and the
// bins, and how many bins above DC are above the flatness's floor (SumLogs's count), from one load
// of each vector.
__attribute__((target("avx2"), always_inline)) inline void FrameSumsOfFourAvx2(const float* const* v, const float* weights, float* frame,
                                                         float* dot, int* aboveFloor)
{
    static_assert(kAnalysisBins % 8 == 0, "eight bins at a time");
    __m256 lane[4], product[4];
    __m256i count[4];  // a lane counts down by one per bin above the floor
    for (int h = 0; h < 4; ++h) {
        lane[h] = product[h] = _mm256_setzero_ps();
        count[h] = _mm256_setzero_si256();
    }
    const __m256 floor = _mm256_set1_ps(1e-12f);
    for (int k = 0; k < kAnalysisBins; k += 8) {
        const __m256 w = _mm256_loadu_ps(weights + k);
        for (int h = 0; h < 4; ++h) {
            const __m256 x = _mm256_loadu_ps(v[h] + k);
            lane[h] = _mm256_add_ps(lane[h], x);
            product[h] = _mm256_add_ps(product[h], _mm256_mul_ps(w, x));
            count[h] = _mm256_add_epi32(count[h], _mm256_castps_si256(_mm256_cmp_ps(x, floor, _CMP_GT_OQ)));
        }
    }
    for (int h = 0; h < 4; ++h) {
        alignas(32) float l[8], d[8];
        alignas(32) int32_t c[8];
        _mm256_store_ps(l, lane[h]);
        _mm256_store_ps(d, product[h]);
        _mm256_store_si256(reinterpret_cast<__m256i*>(c), count[h]);
        // LaneSum's and LaneDot's order; their rest is +0 (no bins past the last vector).
        frame[h] = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7])) + 0.0f;
        dot[h] = ((d[0] + d[4]) + (d[1] + d[5])) + ((d[2] + d[6]) + (d[3] + d[7])) + 0.0f;
        int above = 0;
        for (int32_t lanes : c) above -= lanes;
        aboveFloor[h] = above - (v[h][0] > 1e-12f ? 1 : 0);  // DC is not among the flatness's bins
    }
}

// LaneSum of v[h] + from .. v[h] + from + n for four spectra side by side (four independent chains
// of additions instead of one at a time). Lane j of each vector is LaneSum's lane[j]; the lanes and
// the rest are added as it adds them.
__attribute__((target("avx2"), always_inline)) inline void LaneSumsOfFourAvx2(const float* const* v, int from, int n, float* out)
{
    __m256 lane[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int h = 0; h < 4; ++h) lane[h] = _mm256_add_ps(lane[h], _mm256_loadu_ps(v[h] + from + k));
    for (int h = 0; h < 4; ++h) {
        alignas(32) float l[8];
        _mm256_store_ps(l, lane[h]);
        float rest = 0.0f;
        for (int r = k; r < n; ++r) rest += v[h][from + r];
        out[h] = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7])) + rest;
    }
}

// The flux of kHops spectra side by side: spectrum h is normalised by inv[h] and compared with the
// one before it (held in registers; the first with previous), as AddSpectrumGiven takes them one
// after the other. The last one's normalised spectrum goes to last; total[h] is h's sum of squared
// differences, its eight lanes added as AddSpectrumGiven adds them.
template <int kHops>
__attribute__((target("avx2"), always_inline)) inline void FluxOfSpectraAvx2(const float* const* mags, const float* inv, const float* previous,
                                                        float* last, float* total)
{
    static_assert(kAnalysisBins % 8 == 0, "eight bins at a time");
    __m256 diff[kHops], scale[kHops];
    for (int h = 0; h < kHops; ++h) {
        diff[h] = _mm256_setzero_ps();
        scale[h] = _mm256_set1_ps(inv[h]);
    }
    for (int k = 0; k < kAnalysisBins; k += 8) {
        __m256 before = _mm256_loadu_ps(previous + k);
        for (int h = 0; h < kHops; ++h) {
            const __m256 prob = _mm256_mul_ps(_mm256_loadu_ps(mags[h] + k), scale[h]);
            const __m256 d = _mm256_sub_ps(prob, before);
            diff[h] = _mm256_add_ps(diff[h], _mm256_mul_ps(d, d));
            before = prob;
        }
        _mm256_storeu_ps(last + k, before);
    }
    for (int h = 0; h < kHops; ++h) {
        alignas(32) float d[8];
        _mm256_store_ps(d, diff[h]);
        total[h] = ((d[0] + d[4]) + (d[1] + d[5])) + ((d[2] + d[6]) + (d[3] + d[7]));
    }
}

// AddSpectrum of up to four spectra in turn: each sum takes them in the same order, the average
// spectrum's in one pass, the lane sums, the flatness's logs and the flux side by side.
template <bool kVl>
__attribute__((target("avx2"), always_inline)) inline void AddFourSpectraBody(SpectralSums& s, const float* const* mags,
                                                                              int count, const HopFrameSums* given)
{
    const float* m[4];
    for (int h = 0; h < 4; ++h) m[h] = mags[h < count ? h : 0];
    // The average spectrum's DC bin here; the bins above it beside their logs.
    for (int h = 0; h < count; ++h) s.avg[0] += static_cast<double>(m[h][0]);
    const float* above[4] = {m[0] + 1, m[1] + 1, m[2] + 1, m[3] + 1};
    LogSum logs[4];
    using SumLogsForm = void (*)(const float* const*, int, LogSum*, double*);
    static constexpr SumLogsForm kForms[4] = {
        kVl ? SumLogsOfFourAvx512Vl<1> : SumLogsOfFourAvx2<1>, kVl ? SumLogsOfFourAvx512Vl<2> : SumLogsOfFourAvx2<2>,
        kVl ? SumLogsOfFourAvx512Vl<3> : SumLogsOfFourAvx2<3>, kVl ? SumLogsOfFourAvx512Vl<4> : SumLogsOfFourAvx2<4>};
    kForms[std::min(count, 4) - 1](above, kAnalysisBins - 1, logs, s.avg + 1);
    SpectrumLaneSums sums[4];
    float four[4], centroid[4];
    int aboveFloor[4];
    if (given)
        for (int h = 0; h < 4; ++h) {
            const HopFrameSums& g = given[h < count ? h : 0];
            four[h] = g.frame;
            centroid[h] = g.centroid;
            aboveFloor[h] = g.aboveFloor;
        }
    else
        FrameSumsOfFourAvx2(m, s.binHz, four, centroid, aboveFloor);
    for (int h = 0; h < 4; ++h) {
        sums[h].frame = four[h];
        sums[h].centroid = centroid[h];
        logs[h].count = aboveFloor[h];
    }
    for (int b = 0; b < kSpectralBandCount; ++b) {
        LaneSumsOfFourAvx2(m, s.bandEdge[b], s.bandEdge[b + 1] - s.bandEdge[b], four);
        for (int h = 0; h < 4; ++h) sums[h].bands[b] = four[h];
    }
    LaneSumsOfFourAvx2(m, s.highBin, kAnalysisBins - s.highBin, four);
    for (int h = 0; h < 4; ++h) sums[h].high = four[h];
    for (int h = 0; h < count; ++h) {
        const float frameSum = sums[h].frame;
        for (int b = 0; b < kSpectralBandCount; ++b) s.bandSum[b] += sums[h].bands[b];
        s.highSum += sums[h].high;
        s.centroidNum += sums[h].centroid;
        s.centroidDen += frameSum - m[h][0];
        s.allSum += frameSum;
    }

    // Flux: the spectra a frame sum normalises, each against the one before it.
    const float* normalised[4];
    float inv[4], total[4];
    int hops = 0;
    for (int h = 0; h < count; ++h)
        if (sums[h].frame > 1e-12f) {
            normalised[hops] = m[h];
            inv[hops++] = 1.0f / sums[h].frame;
        }
    if (hops > 0) {
        const float* previous = s.prob[1 - s.probCurrent];
        float* last = s.prob[s.probCurrent];
        switch (hops) {
        case 1: FluxOfSpectraAvx2<1>(normalised, inv, previous, last, total); break;
        case 2: FluxOfSpectraAvx2<2>(normalised, inv, previous, last, total); break;
        case 3: FluxOfSpectraAvx2<3>(normalised, inv, previous, last, total); break;
        default: FluxOfSpectraAvx2<4>(normalised, inv, previous, last, total); break;
        }
        for (int h = s.haveProbPrev ? 0 : 1; h < hops; ++h) {
            s.flux += std::sqrt(static_cast<double>(total[h]));
            ++s.fluxCount;
        }
        s.probCurrent = 1 - s.probCurrent;
        s.haveProbPrev = true;
    }

    // Flatness: geometric over arithmetic mean of the non-zero bins above DC.
    for (int h = 0; h < count; ++h)
        if (logs[h].count > 0 && logs[h].sum > 0.0) {
            s.flatLog += logs[h].sumOfLogs / logs[h].count;
            s.flatMean += logs[h].sum / logs[h].count;
            ++s.flatCount;
        }
}

// The same instructions with AVX-512VL's thirty-two vector registers, where the four spectra's
// chains and sums no longer spill: the same operations in the same order, so the same bits.
__attribute__((target("avx2,avx512f,avx512vl"))) void AddFourSpectraAvx512Vl(SpectralSums& s, const float* const* mags,
                                                                             int count, const HopFrameSums* given)
{
    AddFourSpectraBody<true>(s, mags, count, given);
}

// given: the spectra's frame sums where the means were taken with them (StereoMeansFromLanesAvx512).
__attribute__((target("avx2"))) void AddFourSpectraAvx2(SpectralSums& s, const float* const* mags, int count,
                                                        const HopFrameSums* given = nullptr)
{
    if (ProcessorHasAvx512Vl()) {
        AddFourSpectraAvx512Vl(s, mags, count, given);
        return;
    }
    AddFourSpectraBody<false>(s, mags, count, given);
}
#endif

void AddSpectrum(SpectralSums& s, const float* mag)
{
#if ZK_MEASURE_AVX2
    if (ProcessorHasAvx2()) {
        AddSpectrumAvx2(s, mag);
        return;
    }
#endif
    AddSpectrumSse(s, mag);
}

}  // namespace

void FrequencyToNote(float hz, int& note, float& cents)
{
    if (!(hz > 0.0f)) {
        note = -1;
        cents = 0.0f;
        return;
    }
    const double x = 12.0 * std::log2(static_cast<double>(hz) / 440.0) + 69.0;
    const long rounded = std::lround(x);
    cents = static_cast<float>((x - static_cast<double>(rounded)) * 100.0);
    note = static_cast<int>(std::clamp<long>(rounded, 0, 127));
}

float YinPitch(const float* samples, int count, float rate, float& confidence, int maxWindow)
{
    confidence = 0.0f;
    const int w = std::min(maxWindow, count) / 2;
    if (w < 64 || !samples) return 0.0f;
    const int tauMin = std::max(2, static_cast<int>(rate / 10000.0f));
    const int tauMax = std::min(static_cast<int>(rate / 30.0f), w - 1);
    if (tauMin >= tauMax) return 0.0f;

    // Cumulative mean normalised difference function, made in place and only as far as the search
    // reads it: a clear period ends the search long before the last lag, and the differences are
    // almost all of the cost.
    std::vector<double> cmnd(static_cast<size_t>(w), 1.0);
    double running = 0.0;
    int made = 1;  // cmnd[1 .. made) are made
    const auto makeThrough = [&](int lag) {
        if (lag < made) return;
        constexpr int kLagsPerStep = 32;
        const int to = std::min(w, std::max(lag + 1, made + kLagsPerStep));
        YinDifferences(samples, w, made, to, cmnd.data());
        for (; made < to; ++made) {
            const double d = cmnd[made];
            running += d;
            cmnd[made] = running > 0.0 ? made * d / running : 1.0;
        }
    };

    int tau = -1;
    for (int t = tauMin; t < tauMax; ++t) {
        makeThrough(t);
        if (cmnd[t] < 0.15) {
            tau = t;
            while (tau + 1 < tauMax) {
                makeThrough(tau + 1);
                if (!(cmnd[tau + 1] < cmnd[tau])) break;
                ++tau;
            }
            break;
        }
    }
    if (tau < 0) {
        tau = tauMin;
        for (int t = tauMin + 1; t < tauMax; ++t)
            if (cmnd[t] < cmnd[tau]) tau = t;
        if (cmnd[tau] > 0.5) return 0.0f;
    }
    double period = tau;
    if (tau < w - 1) {
        makeThrough(tau + 1);
        const double a = cmnd[tau - 1], b = cmnd[tau], e = cmnd[tau + 1];
        const double g = a - 2.0 * b + e;
        if (std::fabs(2.0 * g) > 1e-9) period = tau + (a - e) / (2.0 * g);
    }
    confidence = 1.0f - Clamp01(static_cast<float>(cmnd[tau]));
    return static_cast<float>(rate / period);
}

bool MeasureSoundDescriptors(SNDFILE* handle, const SoundStreamInfo& stream, const ChannelMap& map, LibraryFile& file,
                             FftScratch* scratch)
{
    // FFT plan and window: the worker's, or this call's own.
    FftScratch local;
    FftScratch* fft = scratch ? scratch : &local;
    if (fft->fft.size != kAnalysisHop && !MakeRealFftPlan(fft->fft, kAnalysisHop)) {
        sf_close(handle);
        return false;
    }
    if (fft->window.size() != static_cast<size_t>(kAnalysisHop)) {
        FillHannWindow(fft->window);
        fft->pairWindow.resize(2 * kAnalysisHop);
        for (int i = 0; i < kAnalysisHop; ++i) fft->pairWindow[2 * i] = fft->pairWindow[2 * i + 1] = fft->window[i];
        fft->pairWindow16.resize(2 * kAnalysisHop);
        fft->pairWindow24.resize(2 * kAnalysisHop);
        for (int i = 0; i < 2 * kAnalysisHop; ++i) {
            fft->pairWindow16[i] = fft->pairWindow[i] * RawScale(2);
            fft->pairWindow24[i] = fft->pairWindow[i] * RawScale(3);
        }
        fft->window16.resize(kAnalysisHop);
        fft->window24.resize(kAnalysisHop);
        for (int i = 0; i < kAnalysisHop; ++i) {
            fft->window16[i] = fft->window[i] * RawScale(2);
            fft->window24[i] = fft->window[i] * RawScale(3);
        }
    }
    const float* window = fft->window.data();
#if ZK_MEASURE_AVX2
    const bool haveAvx2 = ProcessorHasAvx2();
#endif

    const int channels = stream.channels;
    const float rate = stream.sampleRate;

    // Included channels: all but LFE when the layout is known for every channel.
    std::vector<int> included;
    const bool dropLfe = channels >= 2 && map.mapped && map.speakers.size() >= static_cast<size_t>(channels);
    for (int c = 0; c < channels; ++c)
        if (!(dropLfe && map.speakers[c] == kSpeakerLFE)) included.push_back(c);
    if (included.empty())
        for (int c = 0; c < channels; ++c) included.push_back(c);
    const float inclDiv = static_cast<float>(std::max<size_t>(1, included.size()));

    const int64_t analysed = std::min<int64_t>(stream.frames, static_cast<int64_t>(rate * kAnalysisSeconds));
    // Reads of about 256 KB, so that the decoded block is still in cache when the hops are measured.
    int64_t blockFrames = (65536 / std::max(1, channels)) / kAnalysisHop * kAnalysisHop;
    if (blockFrames < kAnalysisHop) blockFrames = kAnalysisHop;
    std::vector<float>& block = fft->block;
    block.resize(static_cast<size_t>(blockFrames) * static_cast<size_t>(std::max(1, channels)));

    const float binWidth = rate / static_cast<float>(kAnalysisHop);
    SpectralSums spectral;
    const float bandHz[kSpectralBandCount + 1] = {20.0f, 150.0f, 750.0f, 2000.0f, 6000.0f, 16000.0f};
    for (int b = 0; b <= kSpectralBandCount; ++b) spectral.bandEdge[b] = ClampBin(static_cast<int>(bandHz[b] / binWidth));
    spectral.highBin = ClampBin(static_cast<int>(2000.0f / binWidth));
    for (int k = 0; k < kAnalysisBins; ++k) spectral.binHz[k] = k * binWidth;

    // Windowed channel frames wait until a pass of eight (sixteen) transforms is full: a hop's spectrum
    // needs every included channel, so up to maxPending hops are held and then summed in order.
    constexpr int kSpectrumValues = RealFftBins(kAnalysisHop);
    const int frameChannels = static_cast<int>(included.size());
    // Signals of one transform pass: sixteen where the processor has the sixteen-lane form.
    const int batchSignals = RealFftLaneInput(fft->fft, 16) ? 16 : kRealFftEightLanes;
    int maxPending = 1;  // the fewest hops whose frames fill whole passes, up to one hop a signal
    while (maxPending < kRealFftMagnitudeBatch && maxPending * frameChannels % batchSignals != 0) ++maxPending;
    // Every frame is written before its transform reads it, and every spectrum by its transform:
    // the worker's buffers are reused as they are.
    std::vector<float>& frames = fft->frames;
    std::vector<float>& magnitudes = fft->magnitudes;
    // A one-channel hop's frame starts 16 floats past the end of the one before it: 8 KiB apart,
    // the sixteen frames a transform pass reads side by side would share one set of the first-level
    // cache and push each other out of it.
    // Their spectra likewise: 1025 values, 4100 bytes apart, the sixteen written side by side by a
    // pass would share a set; one line past 4 KiB apart they take sixteen sets.
    const size_t frameStride = channels == 1 ? kAnalysisHop + 16 : kAnalysisHop;
    const size_t spectrumStride = channels == 1 ? 1024 + 16 : kSpectrumValues;
    // Both start on a line of the cache, so the vectors written and read never straddle two.
    auto lineStart = [](std::vector<float>& v) {
        return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(v.data()) + 63) & ~static_cast<uintptr_t>(63));
    };
    frames.resize(static_cast<size_t>(maxPending) * frameChannels * frameStride + 16);
    magnitudes.resize(static_cast<size_t>(maxPending) * frameChannels * spectrumStride + 16);
    float* const frameBase = lineStart(frames);
    float* const spectrumBase = lineStart(magnitudes);
    std::vector<float> mag(kAnalysisBins);
    int pendingHops = 0;
    const bool allIncluded = included.size() == static_cast<size_t>(channels);
    // Stereo hops are windowed as their frames are interleaved, four hops moved into the eight-lane
    // transform's input as 64-bit pairs (eight hops into the sixteen-lane one's two halves), and
    // their mean spectra taken from its lanes.
    float* lanes = nullptr;
    float* lanes16 = nullptr;
    bool lanesFilled = false;  // the pending hops are in the lanes already
#if ZK_MEASURE_AVX2
    if (haveAvx2 && channels == 2 && allIncluded) {
        lanes = RealFftLaneInput(fft->fft, 8);
        if (lanes) lanes16 = RealFftLaneInput(fft->fft, 16);
    }
#endif
    auto transformPending = [&] {
#if ZK_MEASURE_AVX2
        if (lanes) {
            if (pendingHops == 0) return;
            const float* means[4];
            for (int h = 0; h < 4; ++h) means[h] = spectrumBase + static_cast<size_t>(h) * kAnalysisBins;
            if (lanes16 && pendingHops > 4) {
                if (!lanesFilled) {
                    StereoPairsToLanesAvx2<16>(frameBase, lanes16);
                    StereoPairsToLanesAvx2<16>(frameBase + static_cast<size_t>(4) * 2 * kAnalysisHop, lanes16 + 8);
                }
                const float* spectra = RealFftTransformLanes(fft->fft, 16);
                // The sixteen-lane transform runs only where the processor has AVX-512F.
                HopFrameSums sums[8];
                StereoMeansFromLanesAvx512(spectra, spectral.binHz, spectrumBase, sums);
                for (int half = 0; 4 * half < pendingHops; ++half) {
                    const float* four[4];
                    for (int h = 0; h < 4; ++h) four[h] = means[h] + static_cast<size_t>(4 * half) * kAnalysisBins;
                    AddFourSpectraAvx2(spectral, four, std::min(4, pendingHops - 4 * half), sums + 4 * half);
                }
            } else {
                if (!lanesFilled) StereoPairsToLanesAvx2<8>(frameBase, lanes);
                StereoMeansFromLanesAvx2<16>(RealFftTransformLanes(fft->fft, 8), spectrumBase);
                AddFourSpectraAvx2(spectral, means, pendingHops);
            }
            lanesFilled = false;
            pendingHops = 0;
            return;
        }
#endif
        const int signals = pendingHops * frameChannels;
        for (int first = 0; first < signals; first += kRealFftMagnitudeBatch) {
            const int count = std::min(kRealFftMagnitudeBatch, signals - first);
            const float* in[kRealFftMagnitudeBatch];
            float* out[kRealFftMagnitudeBatch];
            for (int j = 0; j < count; ++j) {
                in[j] = frameBase + static_cast<size_t>(first + j) * frameStride;
                out[j] = spectrumBase + static_cast<size_t>(first + j) * spectrumStride;
            }
            RealFftMagnitudeBatch(fft->fft, in, out, count);
        }
        // Magnitude spectrum of each hop, averaged over the included channels.
#if ZK_MEASURE_AVX2
        if (frameChannels == 1 && haveAvx2) {  // the mean of one spectrum is itself
            for (int first = 0; first < pendingHops; first += 4) {
                const float* spectra[4];
                for (int h = 0; h < 4; ++h)
                    spectra[h] = spectrumBase + static_cast<size_t>(first + std::min(h, pendingHops - 1 - first)) * spectrumStride;
                AddFourSpectraAvx2(spectral, spectra, std::min(4, pendingHops - first));
            }
            pendingHops = 0;
            return;
        }
#endif
        for (int h = 0; h < pendingHops; ++h) {
            const float* m = spectrumBase + static_cast<size_t>(h) * frameChannels * spectrumStride;
            if (frameChannels == 1) {  // the mean of one spectrum is itself
                AddSpectrum(spectral, m);
                continue;
            }
#if ZK_MEASURE_AVX2
            if (frameChannels == 2 && haveAvx2) {  // the sum and the halving below, in one pass
                MeanOfTwoSpectraAvx2(m, m + spectrumStride, mag.data());
                AddSpectrum(spectral, mag.data());
                continue;
            }
#endif
            for (int k = 0; k < kAnalysisBins; ++k) mag[k] = m[k] + m[spectrumStride + k];
            for (int c = 2; c < frameChannels; ++c) {
                const float* next = m + static_cast<size_t>(c) * spectrumStride;
                for (int k = 0; k < kAnalysisBins; ++k) mag[k] += next[k];
            }
            // Dividing by a power of two is multiplying by its reciprocal, to the bit.
            if (frameChannels == 2 || frameChannels == 4 || frameChannels == 8) {
                const float scale = 1.0f / inclDiv;
                for (int k = 0; k < kAnalysisBins; ++k) mag[k] *= scale;
            } else {
                for (int k = 0; k < kAnalysisBins; ++k) mag[k] /= inclDiv;
            }
            AddSpectrum(spectral, mag.data());
        }
        pendingHops = 0;
    };

    std::vector<float> mono(kAnalysisHop, 0.0f);
    std::vector<double> squares(kAnalysisHop);
    std::vector<float> pitchFrame;
    std::vector<float> hopRms;
    std::vector<float> envelope;
    envelope.reserve(static_cast<size_t>(analysed / 64 + 1));
    double envelopeSum = 0.0;  // of the current 64-sample envelope block
    int envelopeFill = 0;

    double sumS = 0.0, sumTS = 0.0;
    float peak = 0.0f;
    int64_t peakIndex = 0, crossings = 0, samples = 0;
    bool prevNonNegative = true;
    int spectralFrames = 0;
    float largestHop = 0.0f;

    PcmFrameReader reader = MakePcmFrameReader(handle, channels);
    reader.bytePosition = stream.bytePosition;
    reader.raw.swap(fft->raw);  // handed back below
    // A stereo or one-channel file of 16- or 24-bit samples is read as its bytes, which the
    // one-pass measure of a hop converts as it goes: no block of floats written and read again.
    // The hops it does not take, and the few samples asked for later, are converted into block
    // when asked for.
#if ZK_MEASURE_AVX2
    const int rawBytes = lanes || (haveAvx2 && channels == 1) ? reader.bytesPerSample : 0;
#else
    const int rawBytes = 0;
#endif
    int64_t position = 0, bufferFrames = 0, bufferPos = 0;
#if ZK_MEASURE_AVX2
    // The second of two stereo hops measured side by side, until the loop reaches it.
    bool carried = false;
    HopSquares carriedHop;
    int carriedCrossings = 0;
    double carriedBlockSums[kAnalysisHop / 64];
#endif
    while (position < analysed) {
        if (bufferPos >= bufferFrames) {
            // Bytes read for the one-pass hops are never widened into block: twice the frames a read,
            // fewer calls into the kernel for the same copy (still well inside the second-level cache).
            const int64_t want = std::min(analysed - position, rawBytes ? 2 * blockFrames : blockFrames);
            const int64_t got = rawBytes ? ReadPcmBytes(reader, handle, want) : ReadPcmFrames(reader, handle, block.data(), want);
            if (got < 1) break;
            bufferFrames = got;
            bufferPos = 0;
        }
        const int n = static_cast<int>(std::min<int64_t>({kAnalysisHop, analysed - position, bufferFrames - bufferPos}));
        if (n < 1) break;
        const unsigned char* hopBytes = rawBytes ? PcmBytes(reader) + bufferPos * channels * rawBytes : nullptr;
        const float* frame = rawBytes ? nullptr : block.data() + static_cast<size_t>(bufferPos) * channels;
        auto hopFrames = [&] {  // the hop's frames as floats
            if (!frame) {
                ConvertPcmSamples(hopBytes, static_cast<int64_t>(n) * channels, rawBytes, block.data(), WidestPcmConversion());
                frame = block.data();
            }
            return frame;
        };

        // Mono mix and, for a full hop, the windowed frames of the included channels. A stereo hop
        // takes both from one pass over the block.
        float* windowed = frameBase + static_cast<size_t>(pendingHops) * frameChannels * frameStride;
        const bool fullHop = n == kAnalysisHop;
        // A full stereo hop that starts an envelope block is measured in the same pass.
        bool measured = false;
        bool monoMixed = true;  // hopMono holds this hop's mix (a one-pass hop mixes or converts it only when needed)
        HopSquares hop;
        int hopCrossings = 0;
        double blockSums[kAnalysisHop / 64];
        if (fullHop && channels == 2 && allIncluded) {
            float* left = windowed;
            float* right = windowed + kAnalysisHop;
#if ZK_MEASURE_AVX2
            if (lanes && envelopeFill == 0) {
                auto measure = [&](auto form) {
                    constexpr int kRawBytes = decltype(form)::value;
                    const void* source = kRawBytes ? static_cast<const void*>(hopBytes) : frame;
                    const float* pairWindow = kRawBytes == 2 ? fft->pairWindow16.data()
                                              : kRawBytes == 3 ? fft->pairWindow24.data()
                                                               : fft->pairWindow.data();
                    // The batch's last hop (the eighth, or the fourth without the sixteen-lane
                    // form) goes into the lanes with the hops before it.
                    const int batchHops = lanes16 ? 8 : 4;
                    if (pendingHops + 2 <= batchHops && bufferFrames - bufferPos >= 2 * kAnalysisHop &&
                        analysed - position >= 2 * kAnalysisHop) {
                        // This hop and the next, which is whole, read and in the same batch, side
                        // by side; the next one's measures wait for its turn in carried.
                        HopSquares both[2];
                        int changes[2];
                        double sums[2 * (kAnalysisHop / 64)];
                        if (pendingHops + 2 == batchHops) {
                            if (lanes16) MeasureEighthStereoHopsAvx2<kRawBytes, 2>(source, pairWindow, windowed, changes, sums, both, lanes16);
                            else MeasureFourthStereoHopsAvx2<kRawBytes, 2>(source, pairWindow, windowed, changes, sums, both, lanes);
                            lanesFilled = true;
                        } else
                            MeasureStereoHopsAvx2<kRawBytes, 2>(source, pairWindow, windowed, changes, sums, both);
                        hop = both[0];
                        hopCrossings = changes[0];
                        std::copy(sums, sums + kAnalysisHop / 64, blockSums);
                        carried = true;
                        carriedHop = both[1];
                        carriedCrossings = changes[1];
                        std::copy(sums + kAnalysisHop / 64, sums + 2 * (kAnalysisHop / 64), carriedBlockSums);
                    } else if (pendingHops + 1 == batchHops) {
                        if (lanes16) MeasureEighthStereoHopsAvx2<kRawBytes, 1>(source, pairWindow, windowed, &hopCrossings, blockSums, &hop, lanes16);
                        else MeasureFourthStereoHopsAvx2<kRawBytes, 1>(source, pairWindow, windowed, &hopCrossings, blockSums, &hop, lanes);
                        lanesFilled = true;
                    } else
                        MeasureStereoHopsAvx2<kRawBytes, 1>(source, pairWindow, windowed, &hopCrossings, blockSums, &hop);
                };
                if (carried) {  // measured beside the hop before it
                    hop = carriedHop;
                    hopCrossings = carriedCrossings;
                    std::copy(carriedBlockSums, carriedBlockSums + kAnalysisHop / 64, blockSums);
                    carried = false;
                } else if (rawBytes == 3) measure(std::integral_constant<int, 3>());
                else if (rawBytes == 2) measure(std::integral_constant<int, 2>());
                else measure(std::integral_constant<int, 0>());
                monoMixed = false;
                measured = true;
            } else if (lanes) SplitStereoHopPairsAvx2(hopFrames(), window, mono.data(), windowed);
            else if (haveAvx2) SplitStereoHopAvx2(frame, window, mono.data(), left, right);
            else
#endif
            for (int i = 0; i < kAnalysisHop; ++i) {
                const float l = frame[2 * i], r = frame[2 * i + 1];
                mono[i] = (l + r) * 0.5f;  // inclDiv is 2: the quotient's float exactly
                left[i] = l * window[i];
                right[i] = r * window[i];
            }
        }
#if ZK_MEASURE_AVX2
        else if (rawBytes && channels == 1 && fullHop && envelopeFill == 0) {
            if (rawBytes == 2) hop = MeasureMono16HopAvx2(hopBytes, fft->window16.data(), windowed, hopCrossings, blockSums);
            else hop = MeasureMonoHopAvx2<3>(hopBytes, fft->window24.data(), windowed, hopCrossings, blockSums);
            measured = true;
            monoMixed = false;
        }
#endif
        else {
            hopFrames();
            if (channels != 1) {  // one channel is its own mono mix, read where it was decoded
                MixToMono(frame, n, channels, allIncluded, included, inclDiv, mono.data());
                std::fill(mono.begin() + n, mono.end(), 0.0f);
            }
            if (fullHop) {
                float* dst = windowed;
                for (int c : included) {
                    const float* src = frame + c;
                    if (channels == 1) {
#if ZK_MEASURE_AVX2
                        if (haveAvx2 && envelopeFill == 0) {
                            hop = MeasureMonoHopAvx2<0>(src, window, dst, hopCrossings, blockSums);
                            measured = true;
                        } else if (haveAvx2) WindowHopAvx2(src, window, dst);
                        else
#endif
                        for (int i = 0; i < kAnalysisHop; ++i) dst[i] = src[i] * window[i];
                    } else
                        for (int i = 0; i < kAnalysisHop; ++i) dst[i] = src[static_cast<size_t>(i) * channels] * window[i];
                    dst += kAnalysisHop;
                }
            }
        }

        // Time-domain statistics of the hop; t counts samples from the start of the analysis.
        const int64_t t0 = samples;
        const float* hopMono = channels == 1 ? frame : mono.data();  // n samples, once monoMixed
        if (!measured) {
#if ZK_MEASURE_AVX2
            hop = haveAvx2 ? SquareHopAvx2(hopMono, n, squares.data()) : SquareHop(hopMono, n, squares.data());
            hopCrossings = haveAvx2 ? CountSignChangesAvx2(hopMono, n) : CountSignChanges(hopMono, n);
#else
            hop = SquareHop(hopMono, n, squares.data());
            hopCrossings = CountSignChanges(hopMono, n);
#endif
        }
        auto mixMono = [&] {
            if (monoMixed) return;
            const float* f = hopFrames();
            if (channels == 1) hopMono = f;
            else
                for (int i = 0; i < n; ++i) mono[i] = (f[2 * i] + f[2 * i + 1]) * 0.5f;
            monoMixed = true;
        };
        // A sample of a hop not mixed: its float, converted alone where the hop was read as bytes.
        auto sample = [&](int at) { return frame ? frame[at] : PcmSample(hopBytes, at, rawBytes); };
        const float firstMono = monoMixed ? hopMono[0] : channels == 1 ? sample(0) : (sample(0) + sample(1)) * 0.5f;
        const float lastMono = monoMixed      ? hopMono[n - 1]
                               : channels == 1 ? sample(n - 1)
                                               : (sample(2 * n - 2) + sample(2 * n - 1)) * 0.5f;
        if (t0 > 0 && (firstMono >= 0.0f) != prevNonNegative) ++hopCrossings;  // across the hop boundary
        prevNonNegative = lastMono >= 0.0f;
        crossings += hopCrossings;
        if (hop.peak > peak) {  // the first sample of the largest magnitude wins
            peak = hop.peak;
            mixMono();
            peakIndex = t0 + (std::find_if(hopMono, hopMono + n, [&](float x) { return std::fabs(x) == hop.peak; }) - hopMono);
        }
        sumS += hop.sum;
        sumTS += static_cast<double>(t0) * hop.sum + hop.weighted;
        samples += n;
        // One RMS value per 64 samples of the whole analysis (blocks may span hops).
        if (measured) {
            // The hop starts a block (envelopeSum is +0) and ends one: each block's sum alone, which
            // max takes as it takes +0 plus the sum (a -0 or NaN sum is 0 either way). Written in
            // place, so the compiler takes the square roots side by side.
            const size_t at = envelope.size();
            envelope.resize(at + kAnalysisHop / 64);
            float* values = envelope.data() + at;
            for (int b = 0; b < kAnalysisHop / 64; ++b)
                values[b] = static_cast<float>(std::sqrt(std::max(0.0, blockSums[b]) / 64.0));
        }
        for (int i = 0; i < (measured ? 0 : n);) {
            const int take = std::min(64 - envelopeFill, n - i);
            envelopeSum += LaneSum(squares.data() + i, take);
            envelopeFill += take;
            i += take;
            if (envelopeFill == 64) {
                envelope.push_back(static_cast<float>(std::sqrt(std::max(0.0, envelopeSum) / 64.0)));
                envelopeSum = 0.0;
                envelopeFill = 0;
            }
        }
        const float rms = static_cast<float>(std::sqrt(hop.sum / std::max(1, n)));
        hopRms.push_back(rms);
        largestHop = std::max(largestHop, rms);

        if (fullHop) {
            ++pendingHops;
            if (pendingHops == maxPending) transformPending();

            if (pitchFrame.empty() && hopRms.size() >= 2 && rms > 0.5f * largestHop && rms > 0.01f) {
                mixMono();
                pitchFrame.assign(hopMono, hopMono + kAnalysisHop);
            }
            ++spectralFrames;
        }
        position += n;
        bufferPos += n;
    }
    transformPending();
    reader.raw.swap(fft->raw);
    sf_close(handle);
    if (samples == 0 || spectralFrames == 0) return false;

    // Level, crest and temporal shape.
    const double aEff = static_cast<double>(std::min<int64_t>(analysed, samples));
    const double rms = std::sqrt(sumS / static_cast<double>(samples));
    if (rms > 0.0) {
        file.loudnessDb = static_cast<float>(20.0 * std::log10(rms));
        file.crestDb = static_cast<float>(20.0 * std::log10(peak / rms));
    } else {
        file.loudnessDb = -100.0f;
        file.crestDb = 0.0f;
    }
    file.crestDb2 = file.crestDb;
    file.peakPosition = aEff > 0.0 ? static_cast<float>(static_cast<double>(peakIndex) / aEff) : 0.0f;
    file.zeroCrossRate = Clamp01(static_cast<float>(4.0 * static_cast<double>(crossings) / static_cast<double>(samples)));
    if (sumS > 0.0 && aEff > 0.0) file.temporalCentroid = static_cast<float>(Clamp01(sumTS / sumS / aEff));

    // Spectral shape.
    double bandMax = 0.0, bandTotal = 0.0;
    for (double v : spectral.bandSum) bandMax = std::max(bandMax, v);
    if (bandMax > 0.0) {
        for (int b = 0; b < kSpectralBandCount; ++b) {
            file.bands[b] = static_cast<float>(spectral.bandSum[b] / bandMax);
            bandTotal += file.bands[b];
        }
    }
    if (bandTotal > 0.0) {
        const float centres[kSpectralBandCount] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
        double weight = 0.0;
        for (int b = 0; b < kSpectralBandCount; ++b) weight += file.bands[b] / bandTotal * centres[b];
        file.weight = static_cast<float>(weight);
    }
    if (spectral.centroidDen > 0.0) {
        const double centroid = spectral.centroidNum / spectral.centroidDen;
        file.brightness = static_cast<float>(
            Clamp01((std::log10(std::max(100.0, centroid)) - 2.0) / (std::log10(8000.0) - 2.0)));
    }
    file.highRatio = spectral.allSum > 0.0 ? static_cast<float>(spectral.highSum / spectral.allSum) : 0.0f;
    if (spectral.fluxCount >= 1) file.spectralFlux = static_cast<float>(Clamp01(spectral.flux / spectral.fluxCount / 1.4142135));
    if (spectral.flatCount >= 1 && spectral.flatMean / spectral.flatCount > 1e-12)
        file.flatness = static_cast<float>(Clamp01(std::exp(spectral.flatLog / spectral.flatCount) / (spectral.flatMean / spectral.flatCount)));

    // Pitch.
    bool pitchAccepted = false;
    if (!pitchFrame.empty()) {
        float confidence = 0.0f;
        const float f0 = YinPitch(pitchFrame.data(), kAnalysisHop, rate, confidence, 8192);
        file.pitchConfidence = confidence;
        if (f0 > 20.0f && f0 < 10000.0f && confidence > 0.3f) {
            file.pitchHz = f0;
            int note = -1;
            FrequencyToNote(f0, note, file.pitchCents);
            file.midiNote = static_cast<int8_t>(note);  // 0..127
            pitchAccepted = true;
        }
    }

    // Harmonic analysis of the average spectrum.
    for (double& v : spectral.avg) v /= spectralFrames;
    double total = 0.0;
    for (int k = 1; k < kAnalysisBins; ++k) total += spectral.avg[k];
    if (total > 1e-12) {
        double base = 0.0;
        if (pitchAccepted) {
            base = file.pitchHz;
        } else {
            int best = ClampBin(static_cast<int>(50.0f / binWidth));
            double bestValue = 0.0;
            for (int k = best; k < kAnalysisBins; ++k)
                if (spectral.avg[k] > bestValue) {
                    bestValue = spectral.avg[k];
                    best = k;
                }
            base = static_cast<double>(best) * binWidth;
        }
        if (base > 1e-6) {
            double harmonic = 0.0, deviation = 0.0, deviationWeight = 0.0;
            for (int h = 1; h <= 8; ++h) {
                const double f = h * base;
                const long k = std::lround(f / binWidth);
                if (k < 1 || k > kAnalysisBins - 1) break;
                const long w = std::max(2L, std::lround(0.03 * f / binWidth));
                const long lo = std::max(1L, k - w), hi = std::min<long>(kAnalysisBins - 1, k + w);
                if (lo > hi) continue;
                double m = 0.0;
                long index = k;
                for (long j = lo; j <= hi; ++j) {
                    harmonic += spectral.avg[j];
                    if (spectral.avg[j] > m) {
                        m = spectral.avg[j];
                        index = j;
                    }
                }
                if (m > 1e-12) {
                    double q = static_cast<double>(index);
                    if (index > 0 && index + 1 < kAnalysisBins) {
                        const double a = std::log(std::max(1e-20, spectral.avg[index - 1]));
                        const double b = std::log(std::max(1e-20, spectral.avg[index]));
                        const double c = std::log(std::max(1e-20, spectral.avg[index + 1]));
                        const double d = a - 2.0 * b + c;
                        if (std::fabs(d) > 1e-12) {
                            const double offset = 0.5 * (a - c) / d;
                            if (offset > -1.0 && offset < 1.0) q += offset;
                        }
                    }
                    deviation += std::fabs(binWidth * q - f) * m / f;
                    deviationWeight += m;
                }
            }
            file.harmonicity = static_cast<float>(Clamp01(harmonic / total));
            file.inharmonicity =
                pitchAccepted && deviationWeight > 1e-12 ? static_cast<float>(Clamp01(deviation / deviationWeight)) : 0.0f;
        }
    }

    // Attack.
    if (hopRms.size() >= 3) {
        size_t first = 0;
        for (size_t i = 0; i < hopRms.size(); ++i)
            if (hopRms[i] > 0.15f * largestHop) {
                first = i;
                break;
            }
        file.attackPosition = static_cast<float>(first) / static_cast<float>(hopRms.size());
    }
    float attackTime = 0.0f;
    if (MeasureAttackTime(envelope, rate, attackTime)) file.attackTime = attackTime;
    return true;
}
