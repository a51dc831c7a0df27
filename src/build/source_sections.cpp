#include "build/source_sections.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "export/channel_map.h"
#include "library/multi_mono.h"
#include "library/sound_file_handle.h"

namespace {

constexpr double kAnalysedSeconds = 300.0;
constexpr int64_t kReadBlockFrames = 8192;
constexpr int kWindowHop = 512;
constexpr int kWindowLength = 1024;

// The source-cache mutex guards both caches: every look-up, store and clearing.
std::mutex sourceCacheMutex;
std::unordered_map<std::string, std::vector<SoundSection>> sectionCache;
std::unordered_map<std::string, std::vector<float>> envelopeCache;

// trunc(v) into lo..hi; a value that is not a number gives lo.
int64_t TruncClamped(double v, int64_t lo, int64_t hi)
{
    if (!(v > (double)lo)) return lo;
    if (v >= (double)hi) return hi;
    return (int64_t)v;
}

int64_t AnalysedFrames(const SoundFileHandle& sound)
{
    return std::min<int64_t>((int64_t)sound.info.samplerate * (int64_t)kAnalysedSeconds, sound.Frames());
}

// 1 for each channel that takes part in the mono mix: all of them, except LFE channels of a
// multichannel file whose speaker layout is known (unless nothing else would be left).
std::vector<float> MonoMixChannels(const SoundFileHandle& sound)
{
    const int channels = sound.info.channels;
    std::vector<float> use(channels, 1.0f);
    if (channels < 2) return use;
    const ChannelMap map = MapSourceChannels(sound.file, channels, channelOrderFallback.load(), 0);
    if (!map.mapped || (int)map.speakers.size() != channels) return use;
    int kept = 0;
    for (int c = 0; c < channels; ++c) {
        use[c] = map.speakers[c] == kSpeakerLFE ? 0.0f : 1.0f;
        kept += use[c] > 0.0f;
    }
    if (kept == 0) std::fill(use.begin(), use.end(), 1.0f);
    return use;
}

// Reads up to `frames` frames in blocks from the current position, handing each block to
// visit(block, frameCount); stops at a read that returns nothing.
template <typename Visit>
int64_t ReadInBlocks(SoundFileHandle& sound, int64_t frames, int64_t blockFrames, Visit visit)
{
    std::vector<float> block((size_t)(blockFrames * sound.info.channels));
    int64_t done = 0;
    while (done < frames) {
        const int64_t want = std::min(blockFrames, frames - done);
        const sf_count_t got = sf_readf_float(sound.file, block.data(), want);
        if (got < 1) break;
        visit(block.data(), (int64_t)got);
        done += got;
    }
    return done;
}

// RMS of hop i over the frames (i - 1) * hop .. (i + 1) * hop - 1 read, from per-hop sums of
// squares: each value spans up to two hops.
std::vector<double> TwoHopRms(const std::vector<float>& samples, int64_t framesRead, int channels, int64_t hop,
                              int64_t hops)
{
    std::vector<double> sums((size_t)hops + 1, 0.0);
    for (int64_t f = 0; f < framesRead; ++f) {
        const int64_t j = f / hop;
        if (j > hops) break;
        const float* frame = samples.data() + f * channels;
        double s = 0.0;
        for (int c = 0; c < channels; ++c) s += (double)frame[c] * (double)frame[c];
        sums[(size_t)j] += s;
    }
    std::vector<double> v((size_t)hops, 0.0);
    for (int64_t i = 0; i < hops; ++i) {
        const int64_t from = std::max<int64_t>(0, (i - 1) * hop);
        const int64_t to = std::min<int64_t>((i + 1) * hop, framesRead);
        if (to <= from) continue;
        const double sum = (i > 0 ? sums[(size_t)(i - 1)] : 0.0) + sums[(size_t)i];
        v[(size_t)i] = std::sqrt(sum / ((double)(to - from) * channels));
    }
    return v;
}

// Reads n frames from the current position in one call; returns the frames read.
int64_t ReadStretch(SoundFileHandle& sound, int64_t n, std::vector<float>& samples)
{
    samples.resize((size_t)(n * sound.info.channels));
    const sf_count_t got = sf_readf_float(sound.file, samples.data(), n);
    sound.Close();
    return got < 1 ? 0 : (int64_t)got;
}

std::vector<SoundSection> ScanSections(const std::vector<double>& m, double threshold, int minHops, float hop,
                                       float duration)
{
    std::vector<SoundSection> found;
    const int windows = (int)m.size();
    int open = -1;
    double level = 0.0;
    for (int w = 0; w < windows; ++w) {
        if (m[w] > threshold) {
            if (open < 0) {
                open = w;
                level = 0.0;
            }
            level = std::max(level, m[w]);
        } else if (open >= 0) {
            if (w - open >= minHops) found.push_back({(float)open * hop, (float)w * hop, (float)level});
            open = -1;
        }
    }
    if (open >= 0 && windows - open >= minHops) found.push_back({(float)open * hop, duration, (float)level});
    return found;
}

}  // namespace

std::vector<SoundSection> FindActiveSections(const std::string& path, float duration, float minLength)
{
    {
        std::lock_guard<std::mutex> lock(sourceCacheMutex);
        const auto hit = sectionCache.find(path);
        if (hit != sectionCache.end()) return hit->second;
    }
    SoundFileHandle sound(path);
    if (!sound.IsOpen() || sound.Frames() < 1) return {};
    const int channels = sound.info.channels;
    const std::vector<float> use = MonoMixChannels(sound);
    float used = 0.0f;
    for (float u : use) used += u;
    const float divisor = used < 2.0f ? 1.0f : used;

    // Squares are summed per 512-sample chunk as the file streams by; a window is two chunks, and
    // dividing by the squared peak afterwards is the same as normalising every sample first.
    std::vector<double> chunks;
    chunks.reserve((size_t)(AnalysedFrames(sound) / kWindowHop + 2));
    float peak = 0.0f;
    int64_t length = 0;
    double chunkSum = 0.0;
    ReadInBlocks(sound, AnalysedFrames(sound), kReadBlockFrames, [&](const float* block, int64_t frames) {
        for (int64_t f = 0; f < frames; ++f) {
            const float* frame = block + f * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += frame[c] * use[c];
            const float mono = sum / divisor;
            peak = std::max(peak, std::fabs(mono));
            chunkSum += (double)mono * (double)mono;
            if (++length % kWindowHop == 0) {
                chunks.push_back(chunkSum);
                chunkSum = 0.0;
            }
        }
    });
    sound.Close();
    if (length % kWindowHop != 0) chunks.push_back(chunkSum);
    if (length == 0 || peak < 1e-8f) return {};

    const int64_t windows = std::max<int64_t>((length - kWindowLength) / kWindowHop, 1);
    const double scale = 1.0 / ((double)peak * (double)peak);
    std::vector<double> m((size_t)windows);
    double loudest = 0.0;
    for (int64_t w = 0; w < windows; ++w) {
        const int64_t count = std::min<int64_t>(length - kWindowHop * w, kWindowLength);
        double sum = chunks[(size_t)w];
        if (count > kWindowHop && (size_t)w + 1 < chunks.size()) sum += chunks[(size_t)w + 1];
        m[(size_t)w] = sum * scale / (double)count;
        loudest = std::max(loudest, m[(size_t)w]);
    }

    const float hop = (float)kWindowHop / (float)sound.info.samplerate;
    const int minHops = (int)std::max<int64_t>(TruncClamped(minLength / hop, 0, INT32_MAX), 1);
    std::vector<SoundSection> sections;
    double threshold = 1e-5;
    for (int pass = 0; pass < 100 && sections.empty(); ++pass) {
        sections = ScanSections(m, threshold, minHops, hop, duration);
        threshold = std::max(threshold * 0.5, 1e-10);
    }
    // Sound shorter than minLength everywhere: the whole file is one section.
    if (sections.empty()) sections.push_back({0.0f, duration, (float)loudest});

    std::lock_guard<std::mutex> lock(sourceCacheMutex);
    sectionCache[path] = sections;
    return sections;
}

std::vector<float> SourceEnvelope(const std::string& path, int binsPerSecond)
{
    {
        std::lock_guard<std::mutex> lock(sourceCacheMutex);
        const auto hit = envelopeCache.find(path);
        if (hit != envelopeCache.end()) return hit->second;
    }
    SoundFileHandle sound(path);
    if (!sound.IsOpen() || sound.Frames() < 1) return {};
    const int channels = sound.info.channels;
    const int64_t total = AnalysedFrames(sound);
    if (total < 1) return {};
    const int64_t bins = std::max<int64_t>(
        TruncClamped((float)total / (float)sound.info.samplerate * (float)binsPerSecond, 0, INT32_MAX), 1);
    std::vector<double> sums((size_t)bins, 0.0);
    std::vector<int64_t> counts((size_t)bins, 0);
    const float perChannel = 1.0f / (float)channels;
    int64_t index = 0;
    ReadInBlocks(sound, total, kReadBlockFrames, [&](const float* block, int64_t frames) {
        for (int64_t f = 0; f < frames; ++f, ++index) {
            const float* frame = block + f * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += std::fabs(frame[c]);
            const float v = channels == 1 ? sum : sum * perChannel;
            const size_t bin = (size_t)std::clamp<int64_t>(bins * index / total, 0, bins - 1);
            sums[bin] += (double)v * (double)v;
            counts[bin] += 1;
        }
    });
    sound.Close();
    std::vector<float> envelope((size_t)bins, 0.0f);
    for (size_t b = 0; b < envelope.size(); ++b)
        if (counts[b] > 0) envelope[b] = (float)std::sqrt(sums[b] / (double)counts[b]);

    std::lock_guard<std::mutex> lock(sourceCacheMutex);
    envelopeCache[path] = envelope;
    return envelope;
}

void EnvelopeBins(const std::vector<float>& envelope, float fileDuration, float start, float length, float* out,
                  int n)
{
    const int64_t count = (int64_t)envelope.size();
    if (count == 0 || !(fileDuration > 0.0f)) {
        std::fill(out, out + std::max(n, 0), 0.0f);
        return;
    }
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float t0 = (float)i * length / (float)n;
        const float t1 = (float)(i + 1) * length / (float)n;
        const int64_t a = TruncClamped((t0 + start) / fileDuration * (float)count, 0, count - 1);
        const int64_t b = TruncClamped((t1 + start) / fileDuration * (float)count, INT64_MIN / 2, INT64_MAX / 2);
        const int64_t e = std::min(count, b) > a ? std::min(count, b) : a + 1;
        double sum = 0.0;
        for (int64_t k = a; k < e; ++k) sum += envelope[(size_t)k];
        out[i] = (float)(sum / (double)(e - a));
        peak = std::max(peak, out[i]);
    }
    if (peak > 1e-8f)
        for (int i = 0; i < n; ++i) out[i] /= peak;
}

void ResampleCurve(const float* curve, float scale, float* out, int n)
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float x = ((float)i + 0.5f) / (float)n * 255.0f;
        const int k = (int)std::clamp<int64_t>((int64_t)x, 0, 254);
        out[i] = (curve[k] + (curve[k + 1] - curve[k]) * (x - (float)k)) * scale;
        peak = std::max(peak, out[i]);
    }
    if (peak > 1e-8f)
        for (int i = 0; i < n; ++i) out[i] /= peak;
}

float PeakOffset(const std::string& path, float start, float length)
{
    SoundFileHandle sound(path);
    if (!sound.IsOpen()) return 0.0f;
    const int64_t startFrame = sound.SeekTo(start);
    const int rate = sound.info.samplerate;
    const int64_t stretch =
        std::min({TruncClamped((double)length * rate, INT64_MIN / 2, INT64_MAX / 2), sound.Frames() - startFrame,
                  (int64_t)rate * (int64_t)kAnalysedSeconds});
    if (stretch <= 0) return 0.0f;
    const int channels = sound.info.channels;
    float best = 0.0f;
    int64_t peakFrame = 0, index = 0;
    ReadInBlocks(sound, stretch, kReadBlockFrames, [&](const float* block, int64_t frames) {
        for (int64_t f = 0; f < frames; ++f, ++index) {
            const float* frame = block + f * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += std::fabs(frame[c]);
            if (sum > best) {
                best = sum;
                peakFrame = index;
            }
        }
    });
    return (float)peakFrame / (float)rate;
}

float OnsetOffset(const std::string& path, float start, float length)
{
    std::vector<float> values;
    int64_t hop = 0;
    int rate = 0;
    {
        SoundFileHandle sound(path);
        if (!sound.IsOpen()) return 0.0f;
        const int64_t startFrame = sound.SeekTo(start);
        rate = sound.info.samplerate;
        const int64_t stretch =
            std::min(TruncClamped((double)length * rate, INT64_MIN / 2, INT64_MAX / 2), sound.Frames() - startFrame);
        if (stretch <= 0) return 0.0f;
        hop = std::max<int64_t>(rate / 500, 32);  // 2 ms
        const int64_t hops = stretch / hop;
        if (hops < 2) {
            sound.Close();
            return PeakOffset(path, start, length);
        }
        const int channels = sound.info.channels;
        const int64_t blockHops = std::max<int64_t>(262144 / std::max<int64_t>(hop * channels, 1), 1);
        std::vector<float> block((size_t)(blockHops * hop * channels));
        values.reserve((size_t)hops);
        while ((int64_t)values.size() < hops) {
            const int64_t wantHops = std::min(blockHops, hops - (int64_t)values.size());
            const int64_t want = wantHops * hop;
            const sf_count_t got = sf_readf_float(sound.file, block.data(), want);
            if (got < 1) break;
            for (int64_t from = 0; from < got; from += hop) {
                const int64_t to = std::min<int64_t>(from + hop, got);
                float sum = 0.0f;
                for (int64_t s = from * channels; s < to * channels; ++s) sum += block[(size_t)s] * block[(size_t)s];
                values.push_back(std::sqrt(sum / (float)std::max<int64_t>((to - from) * channels, 1)));
            }
            if (got < want) break;
        }
    }
    float loudest = 0.0f;
    for (float v : values) loudest = std::max(loudest, v);
    if (loudest < 1e-6f) return 0.0f;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] >= 0.2f * loudest) return (float)((int64_t)i * hop) / (float)rate;
    return PeakOffset(path, start, length);
}

float FadeInLength(const std::string& path, float start, float length)
{
    if (length <= 0.01f) return 0.005f;
    SoundFileHandle sound(path);
    if (!sound.IsOpen()) return 0.02f;
    const int64_t startFrame = sound.SeekTo(start);
    const int rate = sound.info.samplerate;
    const int64_t n = std::min(TruncClamped(std::min(2.0, (double)length) * rate, INT64_MIN / 2, INT64_MAX / 2),
                               sound.Frames() - startFrame);
    if (n <= 0) return 0.02f;
    const int64_t hop = std::max<int64_t>(rate / 200, 1);  // 5 ms
    const int64_t hops = std::min<int64_t>(n / hop + 1, 2000);
    const int channels = sound.info.channels;
    std::vector<float> samples;
    const int64_t got = ReadStretch(sound, n, samples);
    if (got < 1) return 0.02f;
    const std::vector<double> v = TwoHopRms(samples, got, channels, hop, hops);
    const double loudest = *std::max_element(v.begin(), v.end());
    if (loudest < 1e-6) return 0.02f;
    int64_t a = 0;
    while (a < hops && v[(size_t)a] < 0.15 * loudest) ++a;
    if (a == hops) a = 0;
    int64_t b = a;
    while (b < hops && v[(size_t)b] < 0.8 * loudest) ++b;
    if (b == hops) b = a;
    const float t10 = (float)(a * hop) / (float)rate;
    const float rise = (float)((b - a) * hop) / (float)rate;
    if (t10 < 0.01f && rise < 0.03f) return std::min(0.06f, std::max(0.008f, 0.7f * rise));
    float x = t10 + 0.4f * rise;
    x = std::isnan(x) ? 0.03f : std::clamp(x, 0.03f, std::max(0.03f, 0.45f * length));
    return std::min(2.0f, x);
}

float FadeOutLength(const std::string& path, float start, float length, float syncOffset)
{
    SoundFileHandle sound(path);
    if (!sound.IsOpen()) return 0.05f;
    const float tail = length - syncOffset;
    if (tail < 0.02f) return 0.01f;
    const int64_t startFrame = sound.SeekTo((double)start + (double)syncOffset);
    const int rate = sound.info.samplerate;
    int64_t n = std::min(TruncClamped((double)tail * rate, INT64_MIN / 2, INT64_MAX / 2), sound.Frames() - startFrame);
    if (n <= 0) return 0.05f;
    const int64_t hop = std::max<int64_t>(rate / 200, 1);
    const int64_t hops = std::min<int64_t>(n / hop + 1, 2000);
    n = std::min(n, 2000 * hop);
    const int channels = sound.info.channels;
    std::vector<float> samples;
    const int64_t got = ReadStretch(sound, n, samples);
    if (got < 1) return 0.05f;
    const std::vector<double> v = TwoHopRms(samples, got, channels, hop, hops);
    const double loudest = *std::max_element(v.begin(), v.end());
    if (loudest < 1e-6) return 0.01f;
    int64_t last = hops - 1;
    while (last > 0 && v[(size_t)last] < 0.1 * loudest) --last;
    const float remain = tail - (float)((last + 1) * hop) / (float)rate;
    const double endRatio = v[(size_t)hops - 1] / loudest;
    float f;
    if (endRatio < 0.05) f = std::max(0.7f * remain + 0.02f, 0.025f);  // decayed
    else if (endRatio < 0.2) f = std::max(0.5f * tail, 0.06f);
    else f = std::max(0.7f * tail, 0.1f);  // still sounding
    return std::max(0.02f, std::min(3.0f, std::min(0.85f * tail, f)));
}

void ClearSourceSectionCaches()
{
    std::lock_guard<std::mutex> lock(sourceCacheMutex);
    sectionCache.clear();
    envelopeCache.clear();
}
