// The Alloy algorithms that merge the sources band by band: the band switch (algorithm 2) and
// the crossover (the default).

#include <algorithm>
#include <cmath>
#include <complex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "model/layer.h"
#include "render/alloy.h"

//-----------------------------------------------------------------------------
// Band switch
//-----------------------------------------------------------------------------

namespace {

constexpr int kMaxSwitchSignals = 2 * 3;  // two channels of primary, mid and high

// Per-block and whole-signal levels of n signals (sums of squares in doubles, each added in sample
// order as a lone pass would): two signals at a time in the lanes of a vector.
void BlockLevels(const float* const* x, int n, int frames, int block, int blocks, float* const* blockRms,
                 double* whole)
{
    int i = 0;
#ifdef __SSE2__
    for (; i + 1 < n; i += 2) {
        const float* a = x[i];
        const float* b = x[i + 1];
        __m128d total = _mm_setzero_pd();
        for (int k = 0; k < blocks; k++) {
            const int from = k * block, to = std::min(frames, (k + 1) * block);
            __m128d sum = _mm_setzero_pd();
            for (int j = from; j < to; j++) {
                const __m128d v = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a + j), _mm_load_ss(b + j)));
                const __m128d sq = _mm_mul_pd(v, v);
                sum = _mm_add_pd(sum, sq);
                total = _mm_add_pd(total, sq);
            }
            double s[2];
            _mm_storeu_pd(s, sum);
            blockRms[i][k] = to > from ? (float)std::sqrt(s[0] / (double)(to - from)) : 0.0f;
            blockRms[i + 1][k] = to > from ? (float)std::sqrt(s[1] / (double)(to - from)) : 0.0f;
        }
        _mm_storeu_pd(whole + i, total);
    }
#endif
    for (; i < n; i++) {
        const float* a = x[i];
        double total = 0.0;
        for (int k = 0; k < blocks; k++) {
            const int from = k * block, to = std::min(frames, (k + 1) * block);
            double sum = 0.0;
            for (int j = from; j < to; j++) {
                const double sq = (double)a[j] * a[j];
                sum += sq;
                total += sq;
            }
            blockRms[i][k] = to > from ? (float)std::sqrt(sum / (double)(to - from)) : 0.0f;
        }
        whole[i] = total;
    }
}

}  // namespace

void AlloyBandSwitchChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                             std::vector<float>* const* out, int channels)
{
    const int frames = params.frames, rate = params.rate, bands = params.bands;
    const uint8_t* loaded = params.sources->loaded;
    channels = std::clamp(channels, 1, 2);
    for (int ch = 0; ch < channels; ch++)
        out[ch]->assign(frames, 0.0f);
    const int block = std::max(rate / 20, 64);
    const int xf = std::max(std::min(frames / 8, rate / 200), 32);
    const int blocks = (frames + block - 1) / block;
    std::vector<int> choice(std::max(blocks, 1));
    // The loaded sources of every channel are filtered side by side: signal ch * count + i is
    // source slotOf[i] of channel ch.
    int slotOf[3], count = 0;
    for (int s = 0; s < 3; s++)
        if (loaded[s])
            slotOf[count++] = s;
    const int signals = channels * count;
    const std::vector<float>* ins[kMaxSwitchSignals];
    std::vector<float> band[kMaxSwitchSignals];
    std::vector<float> blockRms[kMaxSwitchSignals];
    float* blockRmsOf[kMaxSwitchSignals];
    const float* bandOf[kMaxSwitchSignals];
    for (int ch = 0; ch < channels; ch++)
        for (int i = 0; i < count; i++)
            ins[ch * count + i] = src[ch].slot[slotOf[i]];
    for (int i = 0; i < signals; i++) {
        blockRms[i].resize(std::max(blocks, 1));
        blockRmsOf[i] = blockRms[i].data();
    }
    double whole[kMaxSwitchSignals] = {};
    for (int b = 0; b < bands; b++) {
        for (int first = 0; first < signals; first += kAlloyMaxBandSignals)
            AlloyBandSignals(ins + first, std::min(kAlloyMaxBandSignals, signals - first), frames, rate,
                             params.edges, b, bands, band + first);
        for (int i = 0; i < signals; i++)
            bandOf[i] = band[i].data();
        BlockLevels(bandOf, signals, frames, block, blocks, blockRmsOf, whole);
        const float p = (float)b / (float)std::max(bands - 1, 1);
        for (int ch = 0; ch < channels; ch++) {
            const int base = ch * count;
            // The loudest source over the whole band signal starts; the first loaded wins a tie.
            int overall = -1;
            float best = -1.0f;
            for (int i = 0; i < count; i++) {
                const float rms = frames > 0 ? (float)std::sqrt(whole[base + i] / (double)frames) : 0.0f;
                if (overall < 0 || rms > best) {
                    best = rms;
                    overall = i;
                }
            }
            if (overall < 0)
                continue;
            // Each block keeps the previous block's source unless another is more than 1.4 times louder.
            for (int k = 0; k < blocks; k++) {
                choice[k] = overall;
                float top = -1.0f;
                for (int i = 0; i < count; i++) {
                    float rms = blockRms[base + i][k];
                    if (k > 0 && i == choice[k - 1])
                        rms *= 1.4f;
                    if (rms > top) {
                        top = rms;
                        choice[k] = i;
                    }
                }
            }
            // A change of source crossfades over xf samples; a change wanted during a crossfade
            // waits for its end. Stretches without a crossfade run to the end of their block.
            float* o = out[ch]->data();
            const float* curve = params.curve.data();
            int current = choice[0], previous = current, fadeLeft = 0;
            for (int i = 0; i < frames;) {
                const int k = std::min(blocks - 1, i / block);
                const int wanted = choice[k];
                if (wanted != current && fadeLeft == 0) {
                    previous = current;
                    current = wanted;
                    fadeLeft = xf;
                }
                if (fadeLeft > 0) {
                    const float a = (1.0f - (float)fadeLeft / (float)xf) * (float)M_PI * 0.5f;
                    const float x = std::cos(a) * bandOf[base + previous][i] + std::sin(a) * bandOf[base + current][i];
                    fadeLeft--;
                    o[i] += AlloyTiltGain(curve[i], p) * x;
                    i++;
                    continue;
                }
                const int end = std::min(frames, (k + 1) * block);
                AlloyAddTilted(bandOf[base + current], curve, p, 1.0f, i, end, o);
                i = end;
            }
        }
    }
}

//-----------------------------------------------------------------------------
// Crossover
//-----------------------------------------------------------------------------

namespace {

// Moving averages of two 1025-bin spectra over k - hw[k] .. k + hw[k], clipped to the spectrum;
// the two prefix sums are independent chains of additions and run side by side.
void SmoothBoxPair(const float* magA, const float* magB, const int32_t* hw, std::vector<double>& prefix,
                   float* outA, float* outB)
{
    prefix.resize(2 * (kAlloyBins + 1));
#ifdef __SSE2__
    // Both prefix sums interleaved in the lanes of one vector of doubles.
    double* pp = prefix.data();
    __m128d run = _mm_setzero_pd();
    _mm_storeu_pd(pp, run);
    for (int k = 0; k < kAlloyBins; k++) {
        run = _mm_add_pd(run, _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(magA + k), _mm_load_ss(magB + k))));
        _mm_storeu_pd(pp + 2 * (k + 1), run);
    }
    for (int k = 0; k < kAlloyBins; k++) {
        const int lo = std::max(k - hw[k], 0), hi = std::min(k + hw[k], kAlloyBins - 1);
        const __m128d n = _mm_set1_pd((double)(hi - lo + 1));
        const __m128d span = _mm_sub_pd(_mm_loadu_pd(pp + 2 * (hi + 1)), _mm_loadu_pd(pp + 2 * lo));
        const __m128 r = _mm_cvtpd_ps(_mm_div_pd(span, n));
        outA[k] = _mm_cvtss_f32(r);
        outB[k] = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1));
    }
#else
    double* pa = prefix.data();
    double* pb = pa + kAlloyBins + 1;
    pa[0] = pb[0] = 0.0;
    for (int k = 0; k < kAlloyBins; k++) {
        pa[k + 1] = pa[k] + magA[k];
        pb[k + 1] = pb[k] + magB[k];
    }
    for (int k = 0; k < kAlloyBins; k++) {
        const int lo = std::max(k - hw[k], 0), hi = std::min(k + hw[k], kAlloyBins - 1);
        const double n = (double)(hi - lo + 1);
        outA[k] = (float)((pa[hi + 1] - pa[lo]) / n);
        outB[k] = (float)((pb[hi + 1] - pb[lo]) / n);
    }
#endif
}

// The weighted average of each bin with its r neighbours on either side (weights wd[1 .. r], the
// bin itself 1), over the neighbours inside the spectrum. Bins with all neighbours inside take a
// branch-free loop; every bin adds its terms in the same order either way.
template <int R>
void BlurInterior(const float* mag, const float* wd, float weightSum, float* blurred)
{
    int k = R;
#ifdef __SSE2__
    // Four neighbouring bins to a vector, each lane adding its terms in the scalar order.
    const __m128 sum = _mm_set1_ps(weightSum);
    for (; k + 4 <= kAlloyBins - R; k += 4) {
        __m128 acc = _mm_loadu_ps(mag + k);
        for (int d = 1; d <= R; d++) {
            const __m128 wv = _mm_set1_ps(wd[d]);
            acc = _mm_add_ps(acc, _mm_mul_ps(wv, _mm_loadu_ps(mag + k - d)));
            acc = _mm_add_ps(acc, _mm_mul_ps(wv, _mm_loadu_ps(mag + k + d)));
        }
        _mm_storeu_ps(blurred + k, _mm_div_ps(acc, sum));
    }
#endif
    for (; k < kAlloyBins - R; k++) {
        float acc = mag[k];
        for (int d = 1; d <= R; d++) {
            acc += wd[d] * mag[k - d];
            acc += wd[d] * mag[k + d];
        }
        blurred[k] = acc / weightSum;
    }
}

void BlurMagnitudes(const float* mag, const float* wd, int r, float* blurred)
{
    auto edgeBin = [&](int k) {
        float acc = mag[k], weightSum = 1.0f;
        for (int d = 1; d <= r; d++) {
            if (k - d >= 0) {
                acc += wd[d] * mag[k - d];
                weightSum += wd[d];
            }
            if (k + d < kAlloyBins) {
                acc += wd[d] * mag[k + d];
                weightSum += wd[d];
            }
        }
        blurred[k] = acc / weightSum;
    };
    for (int k = 0; k < r; k++)
        edgeBin(k);
    for (int k = kAlloyBins - r; k < kAlloyBins; k++)
        edgeBin(k);
    float weightSum = 1.0f;
    for (int d = 1; d <= r; d++) {
        weightSum += wd[d];
        weightSum += wd[d];
    }
    switch (r) {
    case 1: BlurInterior<1>(mag, wd, weightSum, blurred); break;
    case 2: BlurInterior<2>(mag, wd, weightSum, blurred); break;
    case 3: BlurInterior<3>(mag, wd, weightSum, blurred); break;
    default: BlurInterior<4>(mag, wd, weightSum, blurred); break;
    }
}

float Magnitude(const FftComplex& c) { return std::sqrt(c.re * c.re + c.im * c.im); }

}  // namespace

namespace {

// What each channel of the crossover keeps from hop to hop, and its per-hop scratch.
struct CrossoverChannel {
    std::vector<float> sum, state;
    std::vector<float> windowed[4];
    std::vector<FftComplex> spectra[4];
    std::vector<FftComplex> blend;
    std::vector<float> magEnv, magMix, smoothEnv, smoothMix, mag, blurred;
    // The inverse transforms wait until four hops' spectra are ready and run as one batch.
    std::vector<FftComplex> pending[kRealFftBatch];
    std::vector<float> signals[kRealFftBatch];

    explicit CrossoverChannel(int frames)
        : sum(frames + kAlloyFftSize, 0.0f), state(kAlloyBins, 0.0f), blend(kAlloyBins), magEnv(kAlloyBins),
          magMix(kAlloyBins), smoothEnv(kAlloyBins), smoothMix(kAlloyBins), mag(kAlloyBins), blurred(kAlloyBins)
    {
        for (int s = 0; s < 4; s++) {
            windowed[s].resize(kAlloyFftSize);
            spectra[s].resize(kAlloyBins);
        }
        for (int g = 0; g < kRealFftBatch; g++) {
            pending[g].resize(kAlloyBins);
            signals[g].resize(kAlloyFftSize);
        }
    }
};

// blend[k] += w[k] * spec[k] rotated by the bin's rotation, skipping bins whose weight is below
// 1e-6. Two bins to a vector: (re cos - im sin, im cos + re sin) as re cos + im (-sin) and
// im cos + re sin, exactly the scalar values. A skipped bin adds +0, which leaves every sum as it
// is (a sum that starts at +0 never becomes -0).
void AddRotated(const FftComplex* spec, const float* w, const float* rotCos, const float* rotSin, FftComplex* blend)
{
    int k = 0;
#ifdef __SSE2__
    const float* in = &spec[0].re;
    float* acc = &blend[0].re;
    const __m128 floor = _mm_set1_ps(1e-6f);
    for (; k + 2 <= kAlloyBins; k += 2) {
        const __m128 x = _mm_loadu_ps(in + 2 * k);  // re0 im0 re1 im1
        const __m128 swapped = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 rotated = _mm_add_ps(_mm_mul_ps(x, _mm_loadu_ps(rotCos + 2 * k)),
                                          _mm_mul_ps(swapped, _mm_loadu_ps(rotSin + 2 * k)));
        const __m128 wk = _mm_setr_ps(w[k], w[k], w[k + 1], w[k + 1]);
        const __m128 keep = _mm_cmpnlt_ps(wk, floor);
        const __m128 term = _mm_and_ps(keep, _mm_mul_ps(wk, rotated));
        _mm_storeu_ps(acc + 2 * k, _mm_add_ps(_mm_loadu_ps(acc + 2 * k), term));
    }
#endif
    for (; k < kAlloyBins; k++) {
        if (!(w[k] < 1e-6f)) {
            const float cs = rotCos[2 * k], sn = rotSin[2 * k + 1];
            const float re = spec[k].re, im = spec[k].im;
            blend[k].re += w[k] * (re * cs - im * sn);
            blend[k].im += w[k] * (im * cs + re * sn);
        }
    }
}

}  // namespace

void AlloyCrossoverChannels(const AlloyChannelParams& params, const AlloyChannelSources* src,
                            std::vector<float>* const* out, int channels)
{
    const int frames = params.frames, rate = params.rate;
    const uint8_t* loaded = params.sources->loaded;
    const Layer& layer = *params.layer;
    const float m = params.m;
    const float slope = 1.5f * m + 1.5f;
    const float binWidth = (float)rate / (float)kAlloyFftSize;
    const float D = 6.0f * m * m;
    const float envAmount = 0.6f * m + 0.25f;
    const std::vector<float>& w = params.window;
    RealFftPlan& plan = *params.plan;
    channels = std::clamp(channels, 1, 2);

    // Per-bin constants: ln of the frequency and the share drift above the equalising frequency.
    // Below 24 kHz the drift's span (rate / 4 - 6000) is not positive: those bins take equal
    // shares outright.
    std::vector<float> lnFreq(kAlloyBins), equalShare(kAlloyBins);
    const float span = (float)rate / 4.0f - 6000.0f;
    for (int k = 0; k < kAlloyBins; k++) {
        const float f = (float)k * binWidth;
        lnFreq[k] = std::log(std::max(20.0f, f));
        float q = 0.0f;
        if (f > 6000.0f) {
            if (span > 0.0f) {
                const float u = std::min(1.0f, (f - 6000.0f) / span);
                q = u * u * (3.0f - 2.0f * u);
            } else {
                q = 1.0f;
            }
        }
        equalShare[k] = q;
    }

    // The shares, the phase rotations and the window power are the same for every channel.
    std::vector<float> power(frames + kAlloyFftSize, 0.0f);
    const std::vector<float> windowPower = AlloyWindowPower(w);
    std::vector<CrossoverChannel> chans;
    chans.reserve(channels);
    for (int ch = 0; ch < channels; ch++)
        chans.emplace_back(frames);
    std::vector<float> wLow(kAlloyBins), wMid(kAlloyBins), wHigh(kAlloyBins);
    std::vector<double> prefix;
    std::vector<float> rotCos(2 * kAlloyBins), rotSin(2 * kAlloyBins);

    float sharedLow = 0.0f, sharedHigh = 0.0f;
    // The overlap-add takes each batch's signals in hop order, as if each had been added at once.
    constexpr int kGroup = kRealFftBatch;
    int pendingCount = 0, pendingFirst = 0;
    auto flush = [&] {
        const float scale = 1.0f / (float)kAlloyFftSize;
        for (CrossoverChannel& c : chans) {
            const FftComplex* in[kGroup];
            float* outs[kGroup];
            for (int g = 0; g < pendingCount; g++) {
                in[g] = c.pending[g].data();
                outs[g] = c.signals[g].data();
            }
            RealFftInverseBatch(plan, in, outs, pendingCount);
            for (int g = 0; g < pendingCount; g++)
                AlloyAddWindowed(c.signals[g].data(), w.data(), scale, c.sum.data() + 512 * (pendingFirst + g));
        }
        for (int g = 0; g < pendingCount; g++)
            AlloyAddWindowPower(windowPower, power.data() + 512 * (pendingFirst + g));
        pendingCount = 0;
    };

    const int hops = std::max((frames - kAlloyFftSize) / 512 + 1, 1);
    for (int h = 0; h < hops; h++) {
        const int pos = 512 * h;
        const float t = (float)pos / (float)std::max(frames, 1);
        const float c = AlloyMorphAt(layer, t);
        const float e = AlloyEnvelopeAt(layer, t);

        const float mult = std::pow(2.0f, (8.0f * m + 2.0f) * 2.0f * (c - 0.5f));
        float low = 400.0f * mult, high = 4000.0f * mult;
        low = std::isnan(low) ? 80.0f : std::clamp(low, 80.0f, 2000.0f);
        high = std::isnan(high) ? 800.0f : std::clamp(high, 800.0f, 12000.0f);
        high = std::max(2.0f * low, high);
        // The shares depend on the hop only through the two edges: a hop with the previous hop's
        // edges (a flat morph curve) keeps its shares.
        const bool sameEdges = h > 0 && low == sharedLow && high == sharedHigh;
        sharedLow = low;
        sharedHigh = high;
        const float lnLow = std::log(low), lnHigh = std::log(high);
        for (int k = 0; k < (sameEdges ? 0 : kAlloyBins); k++) {
            float a = 1.0f / (1.0f + std::exp((lnFreq[k] - lnLow) * slope));
            float b = 1.0f / (1.0f + std::exp((lnHigh - lnFreq[k]) * slope));
            float mid = std::max(0.0f, 1.0f - a - b);
            const float total = a + mid + b;
            if (total > 0.0f) {
                a /= total;
                mid /= total;
                b /= total;
            } else {
                a = mid = b = 1.0f / 3.0f;
            }
            const float q = equalShare[k];
            if (q > 0.0f) {
                a = (1.0f - q) * a + q / 3.0f;
                mid = (1.0f - q) * mid + q / 3.0f;
                b = (1.0f - q) * b + q / 3.0f;
            }
            if (!loaded[0]) {
                mid += a * 0.5f;
                b += a * 0.5f;
                a = 0.0f;
            }
            if (!loaded[1]) {
                a += mid * 0.5f;
                b += mid * 0.5f;
                mid = 0.0f;
            }
            if (!loaded[2]) {
                a += b * 0.5f;
                mid += b * 0.5f;
                b = 0.0f;
            }
            wLow[k] = a;
            wMid[k] = mid;
            wHigh[k] = b;
        }

        // Per channel, the spectra of the three sources and the envelope source in one batch.
        const int count = loaded[3] ? 4 : 3;
        const int n = std::clamp(frames - pos, 0, kAlloyFftSize);
        for (int ch = 0; ch < channels; ch++) {
            CrossoverChannel& cc = chans[ch];
            const float* ins[4];
            FftComplex* outs[4];
            for (int s = 0; s < count; s++) {
                AlloyWindowFrame(src[ch].slot[s]->data() + pos, w.data(), n, cc.windowed[s].data());
                ins[s] = cc.windowed[s].data();
                outs[s] = cc.spectra[s].data();
            }
            RealFftForwardBatch(plan, ins, outs, count);

            if (loaded[3]) {
                AlloySpectrumMagnitudes(cc.spectra[3].data(), cc.magEnv.data());
                const FftComplex* s0 = cc.spectra[0].data();
                const FftComplex* s1 = cc.spectra[1].data();
                const FftComplex* s2 = cc.spectra[2].data();
                for (int k = 0; k < kAlloyBins; k++) {
                    const float re = wLow[k] * s0[k].re + wMid[k] * s1[k].re + wHigh[k] * s2[k].re;
                    const float im = wLow[k] * s0[k].im + wMid[k] * s1[k].im + wHigh[k] * s2[k].im;
                    cc.magMix[k] = std::sqrt(re * re + im * im);
                }
                SmoothBoxPair(cc.magEnv.data(), cc.magMix.data(), params.halfWidth.data(), prefix,
                              cc.smoothEnv.data(), cc.smoothMix.data());
            }
            std::fill(cc.blend.begin(), cc.blend.end(), FftComplex{});
        }

        // Blend with a slowly wandering phase rotation per source; theta grows linearly with the
        // bin, so the rotation steps by a fixed complex factor from bin to bin (a product of
        // doubles written out: finite factors give what the complex type's product gives).
        // The rotations are the same for both channels; each bin still adds the sources in order.
        const float* weights[3] = {wLow.data(), wMid.data(), wHigh.data()};
        int active[3], activeCount = 0;
        double stepRe[3], stepIm[3];
        for (int s = 0; s < 3; s++) {
            if (!loaded[s])
                continue;
            const float sp1 = (float)(s + 1);
            const float total = D * (0.6f * std::sin(0.031f * (float)h * sp1 + 2.1f) + std::sin(0.07f * (float)h * sp1)) +
                                params.phases[s];
            const std::complex<double> step = std::polar(1.0, (double)total / 1025.0);
            stepRe[activeCount] = step.real();
            stepIm[activeCount] = step.imag();
            active[activeCount++] = s;
        }
        FftComplex* blend[2] = {chans[0].blend.data(), channels > 1 ? chans[channels - 1].blend.data() : nullptr};
        const FftComplex* spectra[2][3] = {};
        for (int ch = 0; ch < channels; ch++)
            for (int s = 0; s < 3; s++)
                spectra[ch][s] = chans[ch].spectra[s].data();
        for (int i = 0; i < activeCount; i++) {
            // The rotation of every bin (a chain of products in doubles), stored beside each bin's
            // real and imaginary lane: cos twice, then -sin and sin.
            double re = 1.0, im = 0.0;
            for (int k = 0; k < kAlloyBins; k++) {
                const float cs = (float)re, sn = (float)im;
                rotCos[2 * k] = rotCos[2 * k + 1] = cs;
                rotSin[2 * k] = -sn;
                rotSin[2 * k + 1] = sn;
                const double nextRe = re * stepRe[i] - im * stepIm[i];
                const double nextIm = re * stepIm[i] + im * stepRe[i];
                re = nextRe;
                im = nextIm;
            }
            const int s = active[i];
            for (int ch = 0; ch < channels; ch++)
                AddRotated(spectra[ch][s], weights[s], rotCos.data(), rotSin.data(), blend[ch]);
        }

        const float alpha = (1.0f - (0.8f - 0.4f * m) * e) * (0.4f + 0.45f * m);
        for (int ch = 0; ch < channels; ch++) {
            CrossoverChannel& cc = chans[ch];
            for (int k = 0; k < kAlloyBins; k++) {
                FftComplex& a = cc.blend[k];
                if (loaded[3] && cc.smoothMix[k] > 1e-8f) {
                    float g = 1.0f + envAmount * std::tanh(0.8f * (cc.smoothEnv[k] / cc.smoothMix[k] - 1.0f));
                    g = std::isnan(g) ? 0.3f : std::clamp(g, 0.3f, 2.5f);
                    a.re *= g;
                    a.im *= g;
                }
                const float mg = Magnitude(a);
                cc.state[k] = h == 0 ? mg : alpha * cc.state[k] + (1.0f - alpha) * mg;
                if (mg > 1e-8f && alpha > 0.02f) {
                    float g = 1.0f + (cc.state[k] / mg - 1.0f) * alpha * (0.5f * m + 0.25f);
                    g = std::isnan(g) ? 0.5f : std::clamp(g, 0.5f, 2.2f);
                    a.re *= g;
                    a.im *= g;
                }
            }

            if (m > 0.15f) {
                const float v = (m - 0.15f) / 0.85f;
                const int r = 1 + (int)std::floor(3.0f * v);
                const float amount = 0.7f * v * v;
                float wd[5] = {};
                for (int d = 1; d <= r; d++)
                    wd[d] = amount * std::exp(-0.5f * (float)(d * d) / (float)(r * r + 1));
                AlloySpectrumMagnitudes(cc.blend.data(), cc.mag.data());
                BlurMagnitudes(cc.mag.data(), wd, r, cc.blurred.data());
                for (int k = 0; k < kAlloyBins; k++) {
                    if (cc.mag[k] > 1e-10f) {
                        const float g = cc.blurred[k] / cc.mag[k];
                        cc.blend[k].re *= g;
                        cc.blend[k].im *= g;
                    }
                }
            }
            cc.pending[pendingCount].swap(cc.blend);
        }
        if (pendingCount == 0)
            pendingFirst = h;
        if (++pendingCount == kGroup)
            flush();
    }
    if (pendingCount > 0)
        flush();
    for (int ch = 0; ch < channels; ch++)
        AlloyOverlapDivide(chans[ch].sum, power, frames, *out[ch]);
}
