/*
 * Blends up to four source sounds into one: a base carries the sound, while others lend it their
 * spectral shape, upper bands, attack and loudness contour. ReadAlloySources brings the slots to
 * one rate and length, which lets the later stages index them without checks.
 * AlloySpectralTransferChannels and AlloyBandWeaveChannels are two recipes over the same stages of
 * drift, envelope transfer, attack graft and envelope imprint, and the second also weaves in
 * filtered bands. These stages rework the output buffer one after another, so their order shapes
 * the result. MatchAlloyLevel and ApplyAlloyFades then work on the samples of a voice.
 */
#include "render/alloy.h"

#include <algorithm>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "audio/mix_engine.h"
#include "model/layer.h"
#include "render/source_cache.h"

//-----------------------------------------------------------------------------
// Sources and curves
//-----------------------------------------------------------------------------

bool ReadAlloySources(const Layer& layer, int rate, bool stereo, AlloySourceSet& sources)
{
    // The length comes from a file: one beyond what a voice can hold is refused before it converts.
    const double length = (double)rate * (double)layer.duration;
    // Written as a negated range so that a NaN length fails too. At 48000 Hz a duration of 0.5 s
    // gives 24000 frames.
    if (!(length >= 1.0 && length <= (double)INT32_MAX))
        return false;
    const int frames = (int)length;
    SourceBlockTarget target;
    target.rate = rate;
    target.frames = frames;
    struct Ref {
        const std::string* path;
        float offset, duration;
    } refs[4] = {{&layer.filepath, layer.sourceOffset, layer.sourceDuration},
                 {&layer.alloyMid.filepath, layer.alloyMid.offset, layer.alloyMid.duration},
                 {&layer.alloyHigh.filepath, layer.alloyHigh.offset, layer.alloyHigh.duration},
                 {&layer.alloyEnv.filepath, layer.alloyEnv.offset, layer.alloyEnv.duration}};
    for (int s = 0; s < 4; s++) {
        sources.left[s].clear();
        sources.right[s].clear();
        sources.loaded[s] = !refs[s].path->empty() &&
                            ReadSourceBlock(target, *refs[s].path, refs[s].offset, refs[s].duration, sources.left[s],
                                            sources.right[s], stereo);
    }
    // Slot 3 alone is not enough: it only shapes loudness and brings no sound of its own.
    if (!sources.loaded[0] && !sources.loaded[1] && !sources.loaded[2])
        return false;
    sources.frames = frames;
    sources.stereo = stereo ? 1 : 0;
    for (int s = 0; s < 4; s++) {
        // After this loop each left channel holds exactly frames samples, with silence where a
        // slot was not loaded, and in stereo each right channel does too. The stages below rely on
        // that length.
        if (!sources.loaded[s] || (int)sources.left[s].size() != frames)
            sources.left[s].assign(frames, 0.0f);
        // A source without a right channel of full length plays its left one on both sides.
        if (stereo && (int)sources.right[s].size() != frames)
            sources.right[s] = sources.left[s];
    }
    return true;
}

// Linear interpolation over 32 points. t = 0.5 gives x = 15.5, the mean of points 15 and 16. At t
// = 1 the index is held at 30 and f becomes 1, which yields point 31 without reading past the
// table.
float AlloyCurveAt(const float* curve, float t)
{
    const float x = 31.0f * t;
    int k = (int)x;
    k = std::clamp(k, 0, 30);
    const float f = x - (float)k;
    return (1.0f - f) * curve[k] + f * curve[k + 1];
}

float AlloyMorphAt(const Layer& layer, float t)
{
    // The fallback 0.5 is the neutral value: AlloyTiltGain then returns 1, and the envelope
    // transfer's amount equals its depth.
    return layer.hasAlloyBandTables ? AlloyCurveAt(layer.alloyBandTable1, t) : 0.5f;
}

float AlloyEnvelopeAt(const Layer& layer, float t)
{
    return layer.hasAlloyBandTables ? AlloyCurveAt(layer.alloyBandTable2, t) : 1.0f;
}

float AlloyMorphAmount(const Layer& layer)
{
    const float m = layer.alloyMorph;
    // Tested apart because std::clamp would let a NaN through.
    return std::isnan(m) ? 0.0f : std::clamp(m, 0.0f, 1.0f);
}

// The sum wraps at 32 bits. Bytes are read as unsigned, so non-ASCII paths hash the same whether
// char is signed or not. The recipes use it to seed the drift, which makes a given file path
// wander the same way each time. "a" gives 5381 * 33 + 97 = 177670.
uint32_t Djb2Hash(const std::string& text)
{
    uint32_t h = 5381;
    for (unsigned char c : text)
        h = h * 33u + c;
    return h;
}

//-----------------------------------------------------------------------------
// Shared stages
//-----------------------------------------------------------------------------

void AlloyDriftChannels(const std::vector<float>* const* base, int channels, int frames, int rate, float drift,
                        uint32_t seed, std::vector<float>* const* out)
{
    // Reads the base at a position that advances by slightly more or less than one sample per
    // step, interpolating between neighbours. The output is cleared before anything is read, so
    // out must not be the same buffers as base.
    float* o[2];
    const float* b[2];
    channels = std::clamp(channels, 1, 2);
    for (int c = 0; c < channels; c++) {
        out[c]->assign(frames, 0.0f);
        o[c] = out[c]->data();
        b[c] = base[c]->data();
    }
    // The low and high 16 bits of the seed each set the phase of one sine, spread over a full
    // turn.
    const float phaseA = (float)(seed & 0xFFFFu) / 65535.0f * 6.2832f;
    const float phaseB = (float)(seed >> 16) / 65535.0f * 6.2832f;
    double pos = 0.0;
    for (int i = 0; i < frames; i++) {
        // Once the read position reaches the last sample, the rest of the output keeps the zeros
        // written above.
        if (pos >= (double)(frames - 1))
            break;
        const int k = (int)pos;
        const float f = (float)(pos - k);
        for (int c = 0; c < channels; c++)
            o[c][i] = k + 1 < frames ? (1.0f - f) * b[c][k] + f * b[c][k + 1] : b[c][std::min(frames - 1, k)];
        const float t = (float)i / (float)rate;
        // The sine weights add up to 1, so a step stays within 1 - drift and 1 + drift: 0.99 to
        // 1.01 for a drift of 0.01. One position serves both channels, which keeps them aligned.
        pos += 1.0 + drift * (0.4f * std::sin(0.7f * t + phaseB) + 0.6f * std::sin(1.7f * t + phaseA));
    }
}

// Only the first n samples are read; the rest of the frame is filled with zeros. n may be 0 or
// negative, which gives a silent frame.
void AlloyWindowFrame(const float* x, const float* w, int n, float* out)
{
    int j = 0;
#ifdef __SSE2__
    for (; j + 4 <= n; j += 4)
        _mm_storeu_ps(out + j, _mm_mul_ps(_mm_loadu_ps(x + j), _mm_loadu_ps(w + j)));
#endif
    for (; j < n; j++)
        out[j] = x[j] * w[j];
    for (j = std::max(n, 0); j < kAlloyFftSize; j++)
        out[j] = 0.0f;
}

void AlloyAddWindowed(const float* y, const float* w, float scale, float* sum)
{
    int j = 0;
#ifdef __SSE2__
    const __m128 sc = _mm_set1_ps(scale);
    // Multiplies in the same order as the scalar loop, sample by scale and then by window, so both
    // forms round alike.
    for (; j + 4 <= kAlloyFftSize; j += 4) {
        const __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(y + j), sc), _mm_loadu_ps(w + j));
        _mm_storeu_ps(sum + j, _mm_add_ps(_mm_loadu_ps(sum + j), v));
    }
#endif
    for (; j < kAlloyFftSize; j++)
        sum[j] += y[j] * scale * w[j];
}

void AlloySpectrumMagnitudes(const FftComplex* c, float* mag)
{
    int k = 0;
#ifdef __SSE2__
    // Treats the bins as one run of floats, so re and im must lie next to each other without
    // padding. Of four bins in two vectors, the first shuffle picks the even places (re) and the
    // second the odd ones (im).
    const float* f = &c[0].re;
    for (; k + 4 <= kAlloyBins; k += 4) {
        const __m128 a = _mm_loadu_ps(f + 2 * k), b = _mm_loadu_ps(f + 2 * k + 4);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(mag + k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#endif
    for (; k < kAlloyBins; k++)
        mag[k] = std::sqrt(c[k].re * c[k].re + c[k].im * c[k].im);
}

// p is the band's place from 0 (lowest) to 1 (highest). A curve value of 1 gives 1.75 at the top
// band and 0.25 at the bottom one; a value of 0 reverses this, and 0.5 leaves every band at 1. The
// limits act on inputs outside 0..1.
float AlloyTiltGain(float curve, float p)
{
    const float g = 1.0f + 1.5f * (curve - 0.5f) * (2.0f * p - 1.0f);
    return std::isnan(g) ? 0.15f : std::clamp(g, 0.15f, 2.5f);
}

void AlloyAddTilted(const float* x, const float* curve, float p, float scale, int from, int to, float* out)
{
    int i = from;
#ifdef __SSE2__
    // Four samples to a vector, the same operations in the same order as the scalar form (the
    // max-then-min clamp gives the low bound for a NaN gain).
    const __m128 half = _mm_set1_ps(0.5f), slope = _mm_set1_ps(1.5f), one = _mm_set1_ps(1.0f);
    const __m128 side = _mm_set1_ps(2.0f * p - 1.0f), lo = _mm_set1_ps(0.15f), hi = _mm_set1_ps(2.5f);
    const __m128 sc = _mm_set1_ps(scale);
    for (; i + 4 <= to; i += 4) {
        const __m128 tilt = _mm_mul_ps(slope, _mm_sub_ps(_mm_loadu_ps(curve + i), half));
        __m128 g = _mm_add_ps(one, _mm_mul_ps(tilt, side));
        // _mm_max_ps returns its second operand when either one is NaN, so lo has to stay second.
        g = _mm_min_ps(_mm_max_ps(g, lo), hi);
        const __m128 term = _mm_mul_ps(_mm_mul_ps(_mm_loadu_ps(x + i), sc), g);
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i), term));
    }
#endif
    for (; i < to; i++)
        out[i] += x[i] * scale * AlloyTiltGain(curve[i], p);
}

std::vector<float> AlloyWindowPower(const std::vector<float>& w)
{
    // Computed once per pass, since each hop adds the same squared window.
    std::vector<float> power(w.size());
    for (size_t j = 0; j < w.size(); j++)
        power[j] = w[j] * w[j];
    return power;
}

void AlloyAddWindowPower(const std::vector<float>& windowPower, float* power)
{
    for (int j = 0; j < kAlloyFftSize; j++)
        power[j] += windowPower[j];
}

void AlloyOverlapDivide(const std::vector<float>& sum, const std::vector<float>& power, int frames,
                        std::vector<float>& out)
{
    out.resize(frames);
    // Each hop was windowed twice, before and after the transform, so its samples carry w * w;
    // dividing by the summed power removes that weight. Where almost no window power reached, the
    // result is 0 instead of a huge quotient, and the floor limits the boost just above that.
    for (int i = 0; i < frames; i++)
        out[i] = power[i] > 1e-6f ? sum[i] / std::max(power[i], kOverlapPowerFloor) : 0.0f;
}

namespace {

std::vector<float> HannWindow()
{
    std::vector<float> w(kAlloyFftSize);
    // The divisor is the full size, not size - 1, so w[0] is 0 and the peak of 1 falls at the
    // middle sample.
    for (int j = 0; j < kAlloyFftSize; j++)
        w[j] = (1.0f - std::cos(2.0f * (float)M_PI * (float)j / (float)kAlloyFftSize)) * 0.5f;
    return w;
}

// Overlap-add accumulators of one pass: the windowed output sum and the window-power sum.
struct OverlapAdd {
    // One window longer than the signal, so that a window starting inside it, or a single window
    // over a very short signal, stays within the buffers.
    std::vector<float> sum, power;
    explicit OverlapAdd(int frames) : sum(frames + kAlloyFftSize, 0.0f), power(frames + kAlloyFftSize, 0.0f) {}
    // sum += y * scale * w and power += w * w over the window at pos (windowPower holds w * w).
    void Add(int pos, const float* y, const std::vector<float>& w, const std::vector<float>& windowPower)
    {
        AlloyAddWindowed(y, w.data(), 1.0f / (float)kAlloyFftSize, sum.data() + pos);
        AlloyAddWindowPower(windowPower, power.data() + pos);
    }
    void Finish(int frames, std::vector<float>& out) const { AlloyOverlapDivide(sum, power, frames, out); }
};

void WindowAt(const std::vector<float>& src, int frames, int pos, const std::vector<float>& w, float* out)
{
    // Near the end only the samples that are left get windowed, so src must hold at least frames
    // samples.
    AlloyWindowFrame(src.data() + pos, w.data(), std::clamp(frames - pos, 0, kAlloyFftSize), out);
}

// Counts the windows that fit entirely, but at least one, so that a signal shorter than a window
// is still processed. With 600 frames more than a window and a hop of 256 there are three, at 0,
// 256 and 512.
int HopCount(int frames, int hop) { return std::max((frames - kAlloyFftSize) / hop + 1, 1); }

}  // namespace

// The smoothing widens with frequency: the half-width is half the bin's own frequency, which comes
// to about k / 2 bins. Bin 100 gets 50, while the lowest bins get at least 2 and the highest at
// most 256. The padding of the smoothing functions depends on that upper limit.
std::vector<int32_t> TransferHalfWidths(int rate)
{
    std::vector<int32_t> hw(kAlloyBins);
    const float binWidth = (float)rate / (float)kAlloyFftSize;
    for (int k = 0; k < kAlloyBins; k++) {
        const float freq = (float)k * binWidth;
        const int h = (int)((std::max(20.0f, freq) * 0.5f) / binWidth);
        hw[k] = h < 2 ? 2 : std::min(h, 256);
    }
    return hw;
}

namespace {

// The triangular smoothing of L spectra side by side: each spectrum's running sums are their own
// chain of additions, so interleaving them hides the adds' latency.
template <int L>
void SmoothTriangularLanes(const float* const* mag, const int32_t* halfWidth, float* const* out)
{
    // A triangle of half-width w is the sum of the boxes of half-widths 0..w, so with P the prefix
    // sums of the edge-extended spectrum and Q the prefix sums of P each bin costs O(1):
    // sum = Q[k+w+2] - 2 Q[k+1] + Q[k-w] (indices shifted by the padding), weights (w+1)^2.
    constexpr int kPad = 260;
    // The padding must be no smaller than the largest half-width, 256. With 260, bin 0 reads down
    // to index 4 and the last bin up to kLen - 3, both inside the table.
    constexpr int kLen = kAlloyBins + 2 * kPad;
    // Kept per thread, so repeated calls reuse the memory and threads do not share it.
    static thread_local std::vector<double> q;
    q.resize(static_cast<size_t>(L) * (kLen + 2));
    double* ql[L];
    double p[L];
    for (int l = 0; l < L; l++) {
        ql[l] = q.data() + static_cast<size_t>(l) * (kLen + 2);
        p[l] = 0.0;
        ql[l][0] = 0.0;
    }
    // q[i + 1] = q[i] + p[i] with p[i] the sum of the first i extended values.
    for (int i = 0; i <= kLen; i++) {
        // q takes the old p before p grows. The final pass, i = kLen, only completes q and has no
        // value left to add.
        for (int l = 0; l < L; l++) {
            ql[l][i + 1] = ql[l][i] + p[l];
            if (i < kLen)
                p[l] = p[l] + mag[l][std::clamp(i - kPad, 0, kAlloyBins - 1)];
        }
    }
    for (int k = 0; k < kAlloyBins; k++) {
        const int w = halfWidth[k];
        const int c = k + kPad;
        const double weights = (double)(w + 1) * (double)(w + 1);
        for (int l = 0; l < L; l++) {
            // For a flat spectrum of ones, p[i] = i and q[i] = i(i - 1) / 2. With w = 2 and c = 10
            // this is 91 - 2 * 55 + 28 = 9, which is (w + 1)^2, so the average comes out as 1. The
            // sums are doubles because a small difference is taken between large totals.
            const double s = ql[l][c + w + 2] - 2.0 * ql[l][c + 1] + ql[l][c - w];
            out[l][k] = (float)(s / weights);
        }
    }
}

}  // namespace

// The running sums of both spectra interleaved in the lanes of SSE2 doubles, each lane computing
// exactly what its lane of SmoothTriangularLanes<2> computes.
void SmoothTriangularPair(const float* magA, const float* magB, const int32_t* halfWidth, float* outA,
                          float* outB)
{
#ifdef __SSE2__
    // Must match the padding in SmoothTriangularLanes, and like it be no smaller than the widest
    // half-width from TransferHalfWidths.
    constexpr int kPad = 260;
    constexpr int kLen = kAlloyBins + 2 * kPad;
    static thread_local std::vector<double> q;
    q.resize(2 * (kLen + 2));
    double* qq = q.data();
    __m128d p = _mm_setzero_pd(), run = _mm_setzero_pd();
    _mm_storeu_pd(qq, run);
    // Stores the running sum before p takes in the new bin, as in the template. Spectrum A sits in
    // the low lane and B in the high one, so entry i of both lies at q[2 * i].
    auto step = [&](int i, int bin) {
        run = _mm_add_pd(run, p);
        _mm_storeu_pd(qq + 2 * (i + 1), run);
        p = _mm_add_pd(p, _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(magA + bin), _mm_load_ss(magB + bin))));
    };
    int i = 0;
    // Three loops replace the clamp on the index: the first bin repeated, the spectrum itself,
    // then the last bin repeated.
    for (; i < kPad; i++)
        step(i, 0);
    for (; i < kPad + kAlloyBins; i++)
        step(i, i - kPad);
    for (; i < kLen; i++)
        step(i, kAlloyBins - 1);
    // The last entry needs only the sum so far, because no further bin is added to p.
    _mm_storeu_pd(qq + 2 * (kLen + 1), _mm_add_pd(run, p));
    const __m128d two = _mm_set1_pd(2.0);
    for (int k = 0; k < kAlloyBins; k++) {
        const int w = halfWidth[k];
        const int c = k + kPad;
        const double weights = (double)(w + 1) * (double)(w + 1);
        const __m128d sum = _mm_add_pd(_mm_sub_pd(_mm_loadu_pd(qq + 2 * (c + w + 2)),
                                                  _mm_mul_pd(two, _mm_loadu_pd(qq + 2 * (c + 1)))),
                                       _mm_loadu_pd(qq + 2 * (c - w)));
        const __m128 r = _mm_cvtpd_ps(_mm_div_pd(sum, _mm_set1_pd(weights)));
        outA[k] = _mm_cvtss_f32(r);
        outB[k] = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1));
    }
#else
    const float* mags[2] = {magA, magB};
    float* outs[2] = {outA, outB};
    SmoothTriangularLanes<2>(mags, halfWidth, outs);
#endif
}

// Pulls the spectral envelope of out towards the donor's, hop by hop, and writes the result back
// into out. Each bin is scaled by a gain that depends on the ratio of the two smoothed envelopes,
// limited to gainLow..gainHigh. If no transform plan can be made, out stays as it was.
void AlloyEnvelopeTransfer(const AlloyChannelParams& params, const std::vector<float>& donor, float slope,
                           float gainLow, float gainHigh, std::vector<float>& out)
{
    const int frames = params.frames;
    RealFftPlan plan;
    if (!MakeRealFftPlan(plan, kAlloyFftSize))
        return;
    const std::vector<float> w = HannWindow();
    const std::vector<float> windowPower = AlloyWindowPower(w);
    const std::vector<int32_t> hw = TransferHalfWidths(params.rate);
    OverlapAdd ola(frames);
    // The hops are independent until the overlap-add (which reads only its own sum), so up to four
    // hops go through the transforms together: two hops' signal and donor frames per forward batch,
    // four hops' changed spectra in one inverse batch; the sums are then added in hop order.
    constexpr int kGroup = kRealFftBatch;
    std::vector<float> xin[kGroup], yin[kGroup], y[kGroup];
    std::vector<FftComplex> X[kGroup], Y[kGroup];
    // Allocated once for the whole pass and refilled by each group of hops.
    for (int g = 0; g < kGroup; g++) {
        xin[g].resize(kAlloyFftSize);
        yin[g].resize(kAlloyFftSize);
        y[g].resize(kAlloyFftSize);
        X[g].resize(kAlloyBins);
        Y[g].resize(kAlloyBins);
    }
    std::vector<float> magX(kAlloyBins), magY(kAlloyBins), envX(kAlloyBins), envY(kAlloyBins);
    const int hops = HopCount(frames, 256);
    for (int first = 0; first < hops; first += kGroup) {
        // The last group may hold fewer than kGroup hops, and its last pair may be a single hop.
        const int group = std::min(kGroup, hops - first);
        for (int g = 0; g < group; g += 2) {
            const int pair = std::min(2, group - g);
            const float* ins[4];
            FftComplex* outs[4];
            for (int j = 0; j < pair; j++) {
                const int pos = 256 * (first + g + j);
                WindowAt(out, frames, pos, w, xin[g + j].data());
                WindowAt(donor, frames, pos, w, yin[g + j].data());
                // Signal and donor frames alternate in the batch, so a pair of hops fills four
                // places and a lone hop two.
                ins[2 * j] = xin[g + j].data();
                ins[2 * j + 1] = yin[g + j].data();
                outs[2 * j] = X[g + j].data();
                outs[2 * j + 1] = Y[g + j].data();
            }
            RealFftForwardBatch(plan, ins, outs, 2 * pair);
        }
        for (int g = 0; g < group; g++) {
            const int pos = 256 * (first + g);
            const float c = AlloyMorphAt(*params.layer, (float)pos / (float)std::max(frames, 1));
            // A curve value of 0.5 gives exactly the depth; 0 gives 0.4 and 1 gives 1.6 times the
            // depth.
            const float amount = (1.2f * c + 0.4f) * params.depth;
            FftComplex* Xg = X[g].data();
            const FftComplex* Yg = Y[g].data();
            AlloySpectrumMagnitudes(Xg, magX.data());
            AlloySpectrumMagnitudes(Yg, magY.data());
            SmoothTriangularPair(magX.data(), magY.data(), hw.data(), envX.data(), envY.data());
            for (int k = 0; k < kAlloyBins; k++) {
                // Bins with next to no energy around them are left alone, since the ratio below
                // would divide by almost zero. The negated test also skips a NaN.
                if (!(envX[k] > 1e-8f))
                    continue;
                // Equal envelopes give a gain of 1. With slope 0.6 and amount 1, a donor twice as
                // strong gives 1 + tanh(0.6), about 1.54, and a silent donor about 0.46. tanh
                // keeps extreme ratios from running away.
                float gk = 1.0f + amount * std::tanh(slope * (envY[k] / envX[k] - 1.0f));
                gk = std::isnan(gk) ? gainLow : std::clamp(gk, gainLow, gainHigh);
                // Both parts get the same factor, so the level changes and the phase stays.
                Xg[k].re *= gk;
                Xg[k].im *= gk;
            }
        }
        const FftComplex* spectra[kGroup];
        float* signals[kGroup];
        for (int g = 0; g < group; g++) {
            spectra[g] = X[g].data();
            signals[g] = y[g].data();
        }
        RealFftInverseBatch(plan, spectra, signals, group);
        for (int g = 0; g < group; g++)
            ola.Add(256 * (first + g), y[g].data(), w, windowPower);
    }
    // out is overwritten only here, after the last hop has read its input from it.
    ola.Finish(frames, out);
}

// Replaces the start of out with the donor's attack and fades over to out. Cosine and sine keep
// the summed power constant: the first sample is all donor, and halfway both count about 0.707.
// The angle follows graft even if a buffer is shorter, in which case the fade simply ends early.
void AlloyAttackGraft(const std::vector<float>& donor, int graft, std::vector<float>& out)
{
    if (graft <= 4)
        return;
    const int n = std::min({graft, (int)out.size(), (int)donor.size()});
    for (int i = 0; i < n; i++) {
        const float a = ((float)i / (float)graft) * (float)M_PI * 0.5f;
        out[i] = std::cos(a) * donor[i] + std::sin(a) * out[i];
    }
}

// Follows the loudness of the envelope source and lowers out where that source is below its own
// peak. The peak is known only after a full pass, hence the two loops.
void AlloyEnvelopeImprint(const std::vector<float>& envelope, int rate, float amount, std::vector<float>& out)
{
    const int n = (int)std::min(envelope.size(), out.size());
    // The follower rises with a time constant of 10 ms and falls with one of 100 ms. At 48000 Hz
    // the rise covers about 63 percent of a step in 480 samples.
    const float att = std::exp(-1.0f / (0.01f * (float)rate));
    const float rel = std::exp(-1.0f / (0.1f * (float)rate));
    std::vector<float> follower(n);
    float e = 0.0f, peak = 0.0f;
    for (int i = 0; i < n; i++) {
        const float x = std::fabs(envelope[i]);
        const float coef = x > e ? att : rel;
        e = coef * e + (1.0f - coef) * x;
        follower[i] = e;
        peak = std::max(peak, e);
    }
    // A silent envelope source has no contour to imprint, so out is left unchanged.
    if (!(peak > 1e-8f))
        return;
    for (int i = 0; i < n; i++) {
        // At the peak the gain is 1 whatever the amount. With amount 0.5, a follower at half its
        // peak gives 0.75 and silence gives 0.5.
        const float g = 1.0f + amount * (follower[i] / peak - 1.0f);
        if (std::isnan(g) || g < 0.0f)
            out[i] = 0.0f;
        else
            out[i] *= std::min(g, 2.0f);
    }
}

//-----------------------------------------------------------------------------
// Filter sections
//-----------------------------------------------------------------------------

namespace {

// Coefficients of one second-order filter, already divided by a0, so the recursion needs no
// division per sample.
struct Section {
    double b0, b1, b2, a1, a2;
};

Section MakeSection(double f, int rate, bool highPass)
{
    const double w0 = 2.0 * M_PI * f / (double)rate;
    const double cw = std::cos(w0);
    // 1.4142 stands for 2Q with Q about 0.707, a Butterworth response that is 3 dB down at f. The
    // two equal sections of a stage are therefore 6 dB down there.
    const double alpha = std::sin(w0) / 1.4142;
    const double a0 = 1.0 + alpha;
    Section s;
    if (highPass) {
        s.b0 = (1.0 + cw) * 0.5 / a0;
        s.b1 = -(1.0 + cw) / a0;
    } else {
        s.b0 = (1.0 - cw) * 0.5 / a0;
        s.b1 = (1.0 - cw) / a0;
    }
    s.b2 = s.b0;
    s.a1 = -2.0 * cw / a0;
    s.a2 = (1.0 - alpha) / a0;
    return s;
}

}  // namespace

namespace {

// One stage is two equal sections (a fourth-order slope); a band between two edges is a high-pass
// stage followed by a low-pass stage. All stages run in one loop: each section works on a sample as
// soon as the section before it has made it, so their recursions overlap (the same results as one
// pass over the buffer per section, each section's output stored as a float).
// Independent signals run side by side, two to a vector of doubles: every lane computes exactly
// what a lone run would, in half the instructions.
// P pairs of signals in the two lanes of SSE2 doubles, plus one signal in scalar code when Single.
template <int P, bool Single, int Stages>
void RunStagesLanes(const Section* stages, const float* const* in, int n, float* const* out)
{
    constexpr int kSections = 2 * Stages;
#ifdef __SSE2__
    __m128d b0[Stages], sb1[Stages], sb2[Stages], sa1[Stages], sa2[Stages];
    for (int t = 0; t < Stages; t++) {
        b0[t] = _mm_set1_pd(stages[t].b0);
        sb1[t] = _mm_set1_pd(stages[t].b1);
        sb2[t] = _mm_set1_pd(stages[t].b2);
        sa1[t] = _mm_set1_pd(stages[t].a1);
        sa2[t] = _mm_set1_pd(stages[t].a2);
    }
    // Each section has its own two state values per pair. They start at zero in every call, so a
    // signal has to be passed whole and not in blocks.
    __m128d z1[kSections][P > 0 ? P : 1], z2[kSections][P > 0 ? P : 1];
    for (int k = 0; k < kSections; k++)
        for (int p = 0; p < P; p++)
            z1[k][p] = z2[k][p] = _mm_setzero_pd();
#else
    static_assert(P == 0, "pairs need SSE2");
#endif
    double c1[kSections] = {}, c2[kSections] = {};
    // The lone signal comes after the P pairs, at index 2 * P.
    const float* lone = Single ? in[2 * P] : nullptr;
    float* loneOut = Single ? out[2 * P] : nullptr;
    // The pointers and (once the loops are unrolled) the states stay in registers.
    const float* src[2 * P > 0 ? 2 * P : 1];
    float* dst[2 * P > 0 ? 2 * P : 1];
    for (int j = 0; j < 2 * P; j++) {
        src[j] = in[j];
        dst[j] = out[j];
    }
    for (int i = 0; i < n; i++) {
#ifdef __SSE2__
#pragma GCC unroll 4
        for (int p = 0; p < P; p++) {
            // _mm_set_pd takes the high lane first, so the even-numbered signal lands in the low
            // lane, where its output is read back below.
            __m128d x = _mm_set_pd(src[2 * p + 1][i], src[2 * p][i]);
            __m128 yf = _mm_setzero_ps();
#pragma GCC unroll 4
            for (int k = 0; k < kSections; k++) {
                const int t = k / 2;
                const __m128d y = _mm_add_pd(_mm_mul_pd(b0[t], x), z1[k][p]);
                // z1 has to be updated before z2, because it needs the z2 of the previous sample.
                z1[k][p] = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(sb1[t], x), _mm_mul_pd(sa1[t], y)), z2[k][p]);
                z2[k][p] = _mm_sub_pd(_mm_mul_pd(sb2[t], x), _mm_mul_pd(sa2[t], y));
                yf = _mm_cvtpd_ps(y);  // each section's output is stored as a float
                x = _mm_cvtps_pd(yf);
            }
            dst[2 * p][i] = _mm_cvtss_f32(yf);
            dst[2 * p + 1][i] = _mm_cvtss_f32(_mm_shuffle_ps(yf, yf, 1));
        }
#endif
        if (Single) {
            double x = lone[i];
            float yf = 0.0f;
#pragma GCC unroll 4
            for (int k = 0; k < kSections; k++) {
                const Section& s = stages[k / 2];
                const double y = s.b0 * x + c1[k];
                c1[k] = s.b1 * x - s.a1 * y + c2[k];
                c2[k] = s.b2 * x - s.a2 * y;
                yf = (float)y;  // each section's output is stored as a float
                x = yf;
            }
            loneOut[i] = yf;
        }
    }
}

// Splits the signals into groups the lane code can take. Five signals with one stage run as 4 + 1,
// with two stages as 2 + 3. Three left over go as a pair plus a lone signal in one loop, which
// avoids a separate pass for the last one.
template <int Stages>
void RunStages(const Section* stages, const float* const* in, int count, int n, float* const* out)
{
#ifdef __SSE2__
    for (int first = 0; first < count;) {
        const int left = count - first;
        // Two pairs of one stage fill the vector registers; two stages take one pair at a time.
        if (left >= 4 && Stages == 1) {
            RunStagesLanes<2, false, Stages>(stages, in + first, n, out + first);
            first += 4;
        } else if (left == 3) {
            RunStagesLanes<1, true, Stages>(stages, in + first, n, out + first);
            first += 3;
        } else if (left >= 2) {
            RunStagesLanes<1, false, Stages>(stages, in + first, n, out + first);
            first += 2;
        } else {
            RunStagesLanes<0, true, Stages>(stages, in + first, n, out + first);
            first += 1;
        }
    }
#else
    for (int i = 0; i < count; i++)
        RunStagesLanes<0, true, Stages>(stages, in + i, n, out + i);
#endif
}

void RunTwoSections(const Section& s, const float* const* in, int count, int n, float* const* out)
{
    RunStages<1>(&s, in, count, n, out);
}


}  // namespace

// Filters each signal down to band b of count. The edges need count - 1 entries: with four bands,
// band 2 lies between edges[1] and edges[2]. The outer bands have one edge and so take a single
// stage. Each input must hold at least frames samples.
void AlloyBandSignals(const std::vector<float>* const* in, int signals, int frames, int rate,
                      const std::vector<float>& edges, int b, int count, std::vector<float>* out)
{
    signals = std::clamp(signals, 0, kAlloyMaxBandSignals);
    const float* src[kAlloyMaxBandSignals];
    float* dst[kAlloyMaxBandSignals];
    for (int i = 0; i < signals; i++) {
        // Resized before its data pointer is taken, as a later resize could move the buffer.
        out[i].resize(frames);
        src[i] = in[i]->data();
        dst[i] = out[i].data();
    }
    if (b == 0) {
        // A single band has no edge at all, so its low-pass is put at half the sample rate.
        const double hi = count > 1 ? edges[0] : rate * 0.5;
        RunTwoSections(MakeSection(hi, rate, false), src, signals, frames, dst);
    } else if (b == count - 1) {
        RunTwoSections(MakeSection(edges[b - 1], rate, true), src, signals, frames, dst);
    } else {
        const Section stages[2] = {MakeSection(edges[b - 1], rate, true), MakeSection(edges[b], rate, false)};
        RunStages<2>(stages, src, signals, frames, dst);
    }
}

//-----------------------------------------------------------------------------
// Algorithms 1 and 3
//-----------------------------------------------------------------------------

namespace {

// The first loaded slot among 0, 1 and 2 is the base. ReadAlloySources has already refused a set
// with none of them. The result refers to the source itself, so callers must copy it before
// changing anything.
const std::vector<float>& BaseSlot(const AlloyChannelParams& params, const AlloyChannelSources& src)
{
    const uint8_t* loaded = params.sources->loaded;
    return *src.slot[loaded[0] ? 0 : loaded[1] ? 1 : 2];
}

}  // namespace

// Copies the base, lets it drift, then applies transfer from slot 1, attack from slot 2 and
// contour from slot 3, each only if loaded. The graft follows the transfer so that the donor's
// attack is not reshaped by it, and the imprint comes last so that it covers both.
void AlloySpectralTransferChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                                   std::vector<float>* const* out, int channels)
{
    const uint8_t* loaded = params.sources->loaded;
    const Layer& layer = *params.layer;
    const float m = params.m;
    channels = std::clamp(channels, 1, 2);
    for (int c = 0; c < channels; c++) {
        *out[c] = BaseSlot(params, src[c]);
        out[c]->resize(params.frames, 0.0f);
    }
    if (params.drift > 0.001f) {
        // Both channels wander along the same positions.
        std::vector<float> drifted[2];
        // AlloyDriftChannels cannot work in place, so the result goes to separate buffers that are
        // then swapped in.
        std::vector<float>* driftedOf[2] = {&drifted[0], &drifted[1]};
        AlloyDriftChannels(out, channels, params.frames, params.rate, params.drift, Djb2Hash(layer.filepath),
                           driftedOf);
        for (int c = 0; c < channels; c++)
            out[c]->swap(drifted[c]);
    }
    for (int c = 0; c < channels; c++) {
        if (loaded[1] && params.depth > 0.01f)
            AlloyEnvelopeTransfer(params, *src[c].slot[1], 0.6f, 0.3f, 2.5f, *out[c]);
        if (loaded[2])
            AlloyAttackGraft(*src[c].slot[2], params.graft, *out[c]);
        // For m from 0 to 1 the amount runs from 0.3 to 0.7.
        if (loaded[3])
            AlloyEnvelopeImprint(*src[c].slot[3], params.rate, 0.4f * m + 0.3f, *out[c]);
    }
}

namespace {

// Adds every other band of the high source, tilted by the morph curve, to each channel; the
// channels' band signals are filtered side by side.
void AlloyBandWeave(const AlloyChannelParams& params, const std::vector<float>* const* high, int channels,
                    std::vector<float>* const* out)
{
    const int frames = params.frames, rate = params.rate;
    // Half the layer's band setting, but at least 4: a setting of 16 gives 8 bands, one of 6 would
    // give 3 and is raised to 4.
    const int nb = params.layer->alloyFilterBands / 2 > 4 ? params.layer->alloyFilterBands / 2 : 4;
    // Stays a tenth below half the sample rate: at 48000 Hz the 14000 limit applies, at 22050 Hz
    // the top is about 9922.
    const float top = std::min(0.9f * (float)rate / 2.0f, 14000.0f);
    std::vector<float> edges(nb - 1);
    // Edges are spaced by equal ratios. With 4 bands and a top of 14000 they lie near 784, 2049
    // and 5357 Hz.
    for (int i = 1; i <= nb - 1; i++)
        edges[i - 1] = 300.0f * std::pow(top / 300.0f, (float)i / (float)nb);
    // L is the highest even band index, so that the last band used gets p = 1. With 8 bands, L is
    // 6 and bands 0, 2, 4 and 6 get 0, 1/3, 2/3 and 1. At least 4 bands means L is 2 or more, so
    // the division by it holds.
    int L = nb - 1;
    if (L % 2 != 0)
        L--;
    std::vector<float> band[2];
    std::vector<float> curve(frames);
    // The curve is sampled once per frame here and shared by all bands and channels.
    for (int i = 0; i < frames; i++)
        curve[i] = AlloyMorphAt(*params.layer, (float)i / (float)std::max(frames - 1, 1));
    const float weave = params.weave;
    for (int b = 0; b < nb; b += 2) {
        AlloyBandSignals(high, channels, frames, rate, edges, b, nb, band);
        const float p = (float)b / (float)L;
        for (int c = 0; c < channels; c++)
            AlloyAddTilted(band[c].data(), curve.data(), p, weave, 0, frames, out[c]->data());
    }
}

}  // namespace

// Unlike the spectral transfer recipe, this one takes its donor from slot 1 or else slot 2, and
// adds bands of slot 2 on top. The graft comes after the weave, so the attack fade covers the
// added bands as well.
void AlloyBandWeaveChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                            std::vector<float>* const* out, int channels)
{
    const uint8_t* loaded = params.sources->loaded;
    const Layer& layer = *params.layer;
    const float m = params.m;
    channels = std::clamp(channels, 1, 2);
    const std::vector<float>* bases[2];
    for (int c = 0; c < channels; c++)
        bases[c] = &BaseSlot(params, src[c]);
    // Writes straight from the sources into out, so it runs even with a drift of 0, where it
    // serves as the copy of the base.
    AlloyDriftChannels(bases, channels, params.frames, params.rate, params.drift, Djb2Hash(layer.filepath), out);
    const int donor = loaded[1] ? 1 : loaded[2] ? 2 : -1;
    if (donor >= 0 && params.depth > 0.01f)
        for (int c = 0; c < channels; c++)
            AlloyEnvelopeTransfer(params, *src[c].slot[donor], 0.5f, 0.4f, 2.0f, *out[c]);
    if (loaded[2]) {
        const std::vector<float>* high[2];
        for (int c = 0; c < channels; c++)
            high[c] = src[c].slot[2];
        AlloyBandWeave(params, high, channels, out);
    }
    // The order of preference is the reverse of the donor's above: the attack comes from slot 2
    // first, then from slot 1.
    const int graftDonor = loaded[2] ? 2 : loaded[1] ? 1 : -1;
    for (int c = 0; c < channels; c++) {
        if (graftDonor >= 0)
            AlloyAttackGraft(*src[c].slot[graftDonor], params.graft, *out[c]);
        if (loaded[3])
            AlloyEnvelopeImprint(*src[c].slot[3], params.rate, 0.35f * m + 0.25f, *out[c]);
    }
}

//-----------------------------------------------------------------------------
// Level match and fades
//-----------------------------------------------------------------------------

void MatchAlloyLevel(const AlloySourceSet& sources, MixVoice& voice, int frames, bool stereo)
{
    // Compares the RMS of the loaded slots 0 to 2, left channels only, with the RMS of the voice
    // over both channels. The envelope slot is left out because it is not heard.
    double inSum = 0.0;
    size_t inCount = 0;
    for (int s = 0; s < 3; s++) {
        if (!sources.loaded[s])
            continue;
        for (float x : sources.left[s])
            inSum += (double)x * x;
        inCount += sources.left[s].size();
    }
    const float inLevel = inCount > 0 ? (float)std::sqrt(inSum / (double)inCount) : 0.1f;
    const int nl = std::min(frames, (int)voice.samples.size());
    const int nr = stereo ? std::min(frames, (int)voice.samplesRight.size()) : 0;
    if (nl + nr == 0)
        return;
    double outSum = 0.0;
    float peak = 0.0f;
    for (int i = 0; i < nl; i++) {
        outSum += (double)voice.samples[i] * voice.samples[i];
        peak = std::max(peak, std::fabs(voice.samples[i]));
    }
    for (int i = 0; i < nr; i++) {
        outSum += (double)voice.samplesRight[i] * voice.samplesRight[i];
        peak = std::max(peak, std::fabs(voice.samplesRight[i]));
    }
    const float outLevel = (float)std::sqrt(outSum / (double)(nl + nr));
    // If either side is practically silent there is no useful ratio, and the voice stays as it is.
    if (inLevel <= 1e-8f || outLevel <= 1e-8f)
        return;
    // The boost is limited to a factor of 10, then lowered further if the peak would pass 0.98.
    // Levels of 0.2 in and 0.05 out ask for 4, but a peak of 0.5 would reach 2.0, so the gain
    // becomes 1.96. Both channels share it, which keeps their balance.
    float g = std::min(inLevel / outLevel, 10.0f);
    if (peak * g > 0.98f)
        g = 0.98f / peak;
    std::vector<float> left = voice.samples.TakeFrames();
    for (int i = 0; i < nl; i++)
        left[i] *= g;
    voice.samples = std::move(left);
    if (nr > 0) {
        std::vector<float> right = voice.samplesRight.TakeFrames();
        for (int i = 0; i < nr; i++)
            right[i] *= g;
        voice.samplesRight = std::move(right);
    }
}

void ApplyAlloyFades(const Layer& layer, int rate, MixVoice& voice, int frames, bool stereo)
{
    // Fades last 10 ms but at most a quarter of the voice: 480 frames at 48000 Hz, or 250 for a
    // voice of 1000 frames.
    const int n = std::min(frames / 4, rate / 100);
    const bool curves = layer.hasAlloyBandTables != 0;
    const int nl = std::min(frames, (int)voice.samples.size());
    const int nr = stereo ? std::min(frames, (int)voice.samplesRight.size()) : 0;
    std::vector<float> left = voice.samples.TakeFrames(), right = nr > 0 ? voice.samplesRight.TakeFrames() : std::vector<float>();
    for (int i = 0; i < frames; i++) {
        float factor = 1.0f;
        // With fewer than 4 frames n is 0 and neither branch is entered, so there is no division
        // by zero. Otherwise the first and the last sample both get a factor of 0.
        if (i < n)
            factor = (1.0f - std::cos((float)M_PI * (float)i / (float)n)) * 0.5f;
        else if (i > frames - n - 1)
            factor = (1.0f - std::cos((float)M_PI * (float)(frames - 1 - i) / (float)n)) * 0.5f;
        if (curves) {
            float e = AlloyCurveAt(layer.alloyBandTable2, (float)i / (float)std::max(frames - 1, 1));
            // Held to 0..1 before the root, so the table can lower the level but not raise it. A
            // table value of 0.25 gives a factor of 0.5, and a NaN silences the sample.
            e = std::isnan(e) ? 0.0f : std::clamp(e, 0.0f, 1.0f);
            factor *= std::sqrt(e);
        }
        // A channel may be shorter than frames, so each one is checked against its own length.
        if (i < nl)
            left[i] *= factor;
        if (i < nr)
            right[i] *= factor;
    }
    voice.samples = std::move(left);
    if (nr > 0) voice.samplesRight = std::move(right);
}
