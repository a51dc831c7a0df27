/*
 * Measures pitch, windowed statistics and the steady part of a sample buffer. EstimatePitch starts
 * from YinPitch and refines the result, for low notes by a second run on decimated audio and for
 * higher ones from harmonic peaks in a spectrum, where PeakBinNear places the fundamental.
 * AnalyzeWindows fills one WindowStats per overlapping window, collects spectra into batches and
 * scales loudness and crossing rate once the last window is done. FindActiveRegion works
 * separately from block levels. No state is kept between calls.
 */
#include "library/signal_analysis.h"

#include <algorithm>
#include <cmath>

#include "base/fft.h"
#include "library/sound_descriptors.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPitchFft = 16384;
constexpr int kPitchBins = kPitchFft / 2;  // bins 0..8192 are kept, 8192 searched
constexpr int kWindowFft = 512;

float Clamp01(float v)
{
    // NaN fails both comparisons below and would be passed on unchanged, so it is turned into 0
    // first.
    if (!(v == v)) return 0.0f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Offset of the vertex of the parabola through a, b, e (b in the middle); 0 when flat.
double ParabolaOffset(double a, double b, double e)
{
    // For 1, 3, 2 this gives (1 - 2) / -6, about 0.17 towards the larger neighbour. With b at
    // least as large as both, the offset stays within half a bin.
    const double denominator = 2.0 * (a - 2.0 * b + e);
    return std::fabs(denominator) > 1e-9 ? (a - e) / denominator : 0.0;
}

}  // namespace

float PeakBinNear(const SpectrumView& spectrum, float hz, float relativeWidth)
{
    const float bw = spectrum.binWidth;
    // Written as a negated test so that a NaN bin width is refused too.
    if (!(bw > 0.0f) || !spectrum.magnitudes || spectrum.bins < 3) return 0.0f;
    const float* mag = spectrum.magnitudes;
    // At least two bins either side, however low hz is. For 440 Hz, width 0.06 and 2.69 Hz bins, w
    // is 9 and k is 163, so bins 154 to 172 are searched.
    const int w = std::max(2, static_cast<int>(hz * relativeWidth / bw));
    const int k = static_cast<int>(hz / bw + 0.5f);
    const int lo = std::max(1, k - w), hi = std::min(k + w, spectrum.bins - 1);
    float best = 0.0f;
    int index = lo;
    for (int j = lo; j <= hi; ++j)
        if (mag[j] > best) {
            best = mag[j];
            index = j;
        }
    if (best < 1e-10f || index < 2 || index >= spectrum.bins - 1) return 0.0f;
    // The largest bin of the range may sit on the slope of a stronger peak outside it; that is no
    // peak of its own, and a parabola through it would mislead.
    if (mag[index] < mag[index - 1] || mag[index] < mag[index + 1]) return 0.0f;
    const double delta = ParabolaOffset(mag[index - 1], mag[index], mag[index + 1]);
    return static_cast<float>((index + delta) * bw);
}

float EstimatePitch(const float* samples, int count, float rate, float& confidence)
{
    float c = 0.0f;
    const float f0 = YinPitch(samples, count, rate, c, 8192);
    if (f0 <= 0.0f || c < 0.15f) {
        confidence = 0.0f;
        return 0.0f;
    }
    // Set before the refinements, so the early returns of f0 below carry the first run's
    // confidence.
    confidence = c;

    if (f0 < 160.0f) {
        // Octave check on audio decimated by 4, which sees four times as many periods.
        if (count < 16384) return f0;
        // Between 16384 and 32768 input samples are used, which leaves 4096 to 8192 after
        // decimation.
        const int m = std::min(count, 32768) / 4;
        std::vector<float> decimated(static_cast<size_t>(m));
        for (int i = 0; i < m; ++i)
            decimated[i] = (samples[4 * i] + samples[4 * i + 1] + samples[4 * i + 2] + samples[4 * i + 3]) * 0.25f;
        float c1 = 0.0f;
        // Passing a quarter of the rate keeps f1 in true Hz, directly comparable with f0.
        const float f1 = YinPitch(decimated.data(), m, rate * 0.25f, c1, 8192);
        // The second result must lie within 100 cents of the first: 104 Hz against 100 Hz is 68
        // cents and is taken, while 50 Hz is 1200 cents away and leaves f0 standing.
        if (f1 > 0.0f && c1 > 0.15f && std::fabs(1200.0 * std::log2(static_cast<double>(f1) / f0)) < 100.0) {
            confidence = c1;
            return f1;
        }
        return f0;
    }

    // Refinement over the harmonics of a fine spectrum.
    RealFftPlan plan;
    if (!MakeRealFftPlan(plan, kPitchFft)) return f0;
    const int length = std::min(count, 8192);
    std::vector<float> buffer(kPitchFft, 0.0f);
    // The Hann taper spans the samples actually present; the rest of the buffer stays zero, which
    // spaces the bins more closely for the peak search.
    for (int i = 0; i < length; ++i)
        buffer[i] = samples[i] * static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * i / length)));
    std::vector<FftComplex> spectrum(RealFftBins(kPitchFft));
    RealFftForward(plan, buffer.data(), spectrum.data());
    std::vector<float> mag(kPitchBins + 1);
    for (int k = 0; k <= kPitchBins; ++k) mag[k] = std::sqrt(spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im);
    const float bw = rate / kPitchFft;

    const float f1 = PeakBinNear(SpectrumView{bw, kPitchBins, mag.data()}, f0, 0.06f);
    if (f1 <= 0.0f) return f0;
    auto nearestBin = [&](double hz) { return static_cast<int>(std::clamp<long>(std::lround(hz / bw), 0, kPitchBins)); };
    // The fundamental opens the weighted mean with its own magnitude, so f1 is the result when no
    // harmonic agrees.
    double weightSum = mag[nearestBin(f1)];
    double estimateSum = weightSum * f1;
    int agreeing = 0;
    for (int h = 2; h <= 6; ++h) {
        const double fh = static_cast<double>(h) * f1;
        // Stops short of half the sample rate, above which the spectrum holds no harmonics.
        if (fh > 0.45 * rate) break;
        const long k = std::lround(fh / bw);
        const long w = std::max(2L, static_cast<long>(0.03 * fh / bw));
        const long lo = std::max(1L, k - w), hi = std::min<long>(k + w, kPitchBins - 1);
        float best = 0.0f;
        long index = -1;
        for (long j = lo; j <= hi; ++j)
            if (mag[j] > best) {
                best = mag[j];
                index = j;
            }
        if (index < 2 || index >= kPitchBins - 1 || best < 1e-10f) continue;
        if (mag[index] < mag[index - 1] || mag[index] < mag[index + 1]) continue;
        const double fp = (index + ParabolaOffset(mag[index - 1], mag[index], mag[index + 1])) * bw;
        if (fp <= 0.0) continue;
        // Dividing by h also divides the error of the peak's position. With f1 at 200 Hz, a third
        // harmonic at 603 Hz gives 201 and counts; one at 615 Hz gives 205, 2.5 percent off, and
        // is left out.
        const double estimate = fp / h;
        if (std::fabs(estimate - f1) / f1 < 0.02) {
            const double m = mag[nearestBin(fp)];
            estimateSum += m * estimate;
            weightSum += m;
            ++agreeing;
        }
    }
    // Three agreeing harmonics reach the full bonus of 0.15; two raise 0.6 to 0.7.
    confidence = std::min(1.0f, c + std::min(0.15f, 0.05f * agreeing));
    return weightSum > 0.0 ? static_cast<float>(estimateSum / weightSum) : f1;
}

void AnalyzeWindows(const std::vector<float>& samples, int rate, int start, int end, int& hop, int& window,
                    std::vector<WindowStats>& out)
{
    const int size = static_cast<int>(samples.size());
    start = std::clamp(start, 0, size);
    // Clamped against the start already clamped, so the region's length can't be negative.
    end = std::clamp(end, start, size);
    hop = std::max(64, static_cast<int>(rate * 0.05));
    window = std::min(end - start, 4 * hop);
    // At 48000 Hz the hop is 2400 and the window 9600, so one second gives 38400 / 2400 + 1 = 17
    // windows. A region shorter than four hops, even an empty one, gets a single window.
    const int count = std::max(1, (end - start - window) / hop + 1);
    out.assign(static_cast<size_t>(count), WindowStats{});

    RealFftPlan plan;
    const bool haveFft = MakeRealFftPlan(plan, kWindowFft);
    std::vector<float> taper(kWindowFft);
    for (int i = 0; i < kWindowFft; ++i) taper[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * kPi * i / (kWindowFft - 1)));

    // The spectra of the windows are independent: they are taken four at a time.
    std::vector<float> frames(static_cast<size_t>(kRealFftBatch) * kWindowFft);
    std::vector<float> magnitudes(static_cast<size_t>(kRealFftBatch) * RealFftBins(kWindowFft));
    int pending[kRealFftBatch];
    int pendingCount = 0;
    auto measurePending = [&] {
        const float* in[kRealFftBatch];
        float* mag[kRealFftBatch];
        for (int j = 0; j < pendingCount; ++j) {
            in[j] = frames.data() + static_cast<size_t>(j) * kWindowFft;
            mag[j] = magnitudes.data() + static_cast<size_t>(j) * RealFftBins(kWindowFft);
        }
        RealFftMagnitudeBatch(plan, in, mag, pendingCount);
        for (int j = 0; j < pendingCount; ++j) {
            double weighted = 0.0, total = 0.0;
            // Bin 0, the constant offset, is left out. The magnitude-weighted mean bin is divided
            // by 256, the top bin: a tone centred on bin 64 gives 0.25.
            for (int k = 1; k <= kWindowFft / 2; ++k) {
                const double m = mag[j][k];
                weighted += k * m;
                total += m;
            }
            if (total > 1e-12) out[pending[j]].brightness = Clamp01(static_cast<float>(weighted / (256.0 * total)));
        }
        pendingCount = 0;
    };

    // Starting above zero keeps the final divisions defined for silence.
    float maxRms = 1e-12f, maxZcr = 1e-12f;
    for (int w = 0; w < count; ++w) {
        const int s = start + w * hop;
        const int e = std::min(end, s + window);
        const int n = std::max(0, e - s);
        WindowStats& stats = out[w];
        stats.start = s;

        double energy = 0.0;
        for (int i = s; i < e; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        stats.rms = static_cast<float>(std::sqrt(energy / std::max(1, n)));

        int crossings = 0;
        // Zero counts as positive, so a run of zeros after positive samples adds no crossing.
        for (int i = s + 1; i < e; ++i) crossings += (samples[i] >= 0.0f) != (samples[i - 1] >= 0.0f);
        stats.zcr = static_cast<float>(crossings) / static_cast<float>(std::max(1, n - 1));

        // Set before a batch can be measured, as measurePending leaves it in place for a frame of
        // silence.
        stats.brightness = 0.5f;
        if (!haveFft || n < kWindowFft) {
            // Too few samples for a spectrum: the crossing rate, not yet scaled by its maximum,
            // stands in and reaches full brightness at 0.2.
            if (n > 0) stats.brightness = Clamp01(5.0f * stats.zcr);
        } else {
            // Takes the middle 512 samples: in a window of 9600 they begin at offset 4544.
            const float* source = samples.data() + s + (n - kWindowFft) / 2;
            float* frame = frames.data() + static_cast<size_t>(pendingCount) * kWindowFft;
            for (int i = 0; i < kWindowFft; ++i) frame[i] = source[i] * taper[i];
            pending[pendingCount++] = w;
            if (pendingCount == kRealFftBatch) measurePending();
        }

        stats.hfRatio = 0.5f;
        if (n > 0) {
            // A one-pole low-pass starting at the first sample, so a constant offset causes no
            // jump at the window's start. What it leaves over counts as high; its corner moves
            // with the sample rate.
            double y = samples[s], lowEnergy = 0.0, highEnergy = 0.0;
            for (int i = s; i < e; ++i) {
                y += (samples[i] - y) * 0.05;
                lowEnergy += y * y;
                highEnergy += (samples[i] - y) * (samples[i] - y);
            }
            if (lowEnergy + highEnergy > 1e-12) stats.hfRatio = static_cast<float>(highEnergy / (lowEnergy + highEnergy));
        }
        maxRms = std::max(maxRms, stats.rms);
        maxZcr = std::max(maxZcr, stats.zcr);
    }
    // Measures the last batch when it isn't full; without this its windows would keep the default
    // brightness.
    if (pendingCount > 0) measurePending();
    // Waits for the maxima of the whole region, so the loudest window gets 1 unless all is silent.
    for (WindowStats& stats : out) {
        stats.rms /= maxRms;
        stats.zcr /= maxZcr;
    }
}

void FindActiveRegion(const std::vector<float>& samples, int rate, int& start, int& end)
{
    const int total = static_cast<int>(samples.size());
    start = 0;
    end = total;
    const int block = std::max(256, static_cast<int>(rate * 0.05));
    const int count = std::max(1, total / block);
    std::vector<float> level(static_cast<size_t>(count));
    float top = 0.0f;
    for (int b = 0; b < count; ++b) {
        const int s = b * block, e = std::min(total, s + block);
        double energy = 0.0;
        for (int i = s; i < e; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        level[b] = static_cast<float>(std::sqrt(energy / std::max(1, e - s)));
        top = std::max(top, level[b]);
    }
    if (top > 1e-8f) {
        for (float& v : level) v /= top;
        // Blocks from one fifth to four fifths, 4 to 15 of 20, set the reference, so a fade at
        // either end weighs little. With one block the range is empty and the whole buffer stays.
        std::vector<float> middle(level.begin() + count / 5, level.begin() + std::max(count / 5, std::min(count, 4 * count / 5)));
        if (!middle.empty()) {
            std::sort(middle.begin(), middle.end());
            const float threshold = 0.7f * middle[middle.size() / 2];
            // Three loud blocks in a row are needed, so a lone click doesn't open the region. If
            // blocks 3 to 12 are loud, start is block 3 and end is the close of block 12.
            for (int b = 2; b < count; ++b)
                if (level[b - 2] >= threshold && level[b - 1] >= threshold && level[b] >= threshold) {
                    start = std::max(0, b - 2) * block;
                    break;
                }
            for (int b = count - 3; b >= 0; --b)
                if (level[b] >= threshold && level[b + 1] >= threshold && level[b + 2] >= threshold) {
                    end = std::min((b + 3) * block, total);
                    break;
                }
        }
    }
    // A region under half a second is given up for the whole buffer.
    if (end - start < static_cast<int>(rate * 0.5)) {
        start = 0;
        end = total;
    }
}
