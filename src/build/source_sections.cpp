#include "build/source_sections.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "audio/channel_map.h"
#include "library/multi_mono.h"
#include "library/sound_file_handle.h"

namespace {

constexpr double kAnalysedSeconds = 300.0;
constexpr int64_t kReadBlockFrames = 8192;
constexpr int64_t kWindowHop = 512;
constexpr int64_t kWindowLength = 1024;

// The source-cache mutex guards both caches: every look-up, store and clearing.
std::mutex sourceCacheMutex;
std::unordered_map<std::string, std::vector<SoundSection>> sectionCache;
std::unordered_map<std::string, std::vector<float>> envelopeCache;

// A copy of the cached analysis of the path, taken under the source-cache mutex.
template <typename T>
bool FindCached(const std::unordered_map<std::string, T>& cache, const std::string& path, T& out)
{
    std::lock_guard<std::mutex> lock(sourceCacheMutex);
    const auto hit = cache.find(path);
    if (hit == cache.end()) return false;
    out = hit->second;
    return true;
}

// Stores an analysis, replacing whatever another thread stored for the path meanwhile.
template <typename T>
void StoreCached(std::unordered_map<std::string, T>& cache, const std::string& path, const T& value)
{
    std::lock_guard<std::mutex> lock(sourceCacheMutex);
    cache[path] = value;
}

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
std::vector<double> TwoHopRms(const float* samples, int64_t framesRead, int channels, int64_t hop, int64_t hops)
{
    std::vector<double> sums((size_t)hops + 1, 0.0);
    for (int64_t f = 0; f < framesRead; ++f) {
        const int64_t j = f / hop;
        if (j > hops) break;
        const float* frame = samples + f * channels;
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

// The open file of the reader, opened at the first call; null when it cannot be read.
SoundFileHandle* OpenSource(SourceReader& source)
{
    if (!source.sound) source.sound = std::make_unique<SoundFileHandle>(source.path);
    return source.sound->IsOpen() ? source.sound.get() : nullptr;
}

// The open file of the reader seeked to the frame at seconds. A file whose seek fails is opened
// afresh and read from its start, as every measurement read it before they shared a reader.
SoundFileHandle* SeekSource(SourceReader& source, double seconds)
{
    SoundFileHandle* sound = OpenSource(source);
    if (!sound) return nullptr;
    const int64_t frame = sound->FrameAt(seconds);
    if (sf_seek(sound->file, frame, SEEK_SET) == frame) return sound;
    source.sound = std::make_unique<SoundFileHandle>(source.path);
    source.heldAsked = source.heldFrames = 0;
    return OpenSource(source);
}

// A stretch of more samples than this is streamed in blocks instead of being held (the fades'
// reads are held whatever their size, as they always were read whole).
constexpr int64_t kMaxHeldSamples = int64_t(1) << 21;
// Frames read past the end of a stretch, so that a later stretch rounded one frame further is
// still served from memory.
constexpr int64_t kHeldMargin = 1024;

// Frames start .. start + n of the open source, interleaved, with got set to how many of them the
// file gave; from the held stretch when it holds them, else decoded into it with one seek and one
// read.
const float* HeldFrames(SourceReader& source, int64_t start, int64_t n, int64_t& got)
{
    if (start < source.heldStart || start + n > source.heldStart + source.heldAsked) {
        const int64_t asked = std::min(n + kHeldMargin, std::max<int64_t>(source.sound->Frames() - start, n));
        bool reusable = true;
        if (sf_seek(source.sound->file, start, SEEK_SET) != start) {
            // A file that cannot seek is read from its start, as a fresh open of it would be, and
            // what is read is not kept for other stretches.
            source.sound = std::make_unique<SoundFileHandle>(source.path);
            reusable = false;
        }
        const int channels = source.sound->info.channels;
        source.held.resize((size_t)(asked * std::max(channels, 1)));
        const sf_count_t read =
            source.sound->IsOpen() ? sf_readf_float(source.sound->file, source.held.data(), asked) : 0;
        source.heldStart = start;
        source.heldAsked = asked;
        source.heldFrames = std::max<int64_t>(read, 0);
        got = std::min(source.heldFrames, n);
        if (!reusable) source.heldAsked = source.heldFrames = 0;
        return source.held.data();
    }
    got = std::clamp<int64_t>(source.heldStart + source.heldFrames - start, 0, n);
    return source.held.data() + (start - source.heldStart) * source.sound->info.channels;
}

// Whether frames start .. start + n are served from memory: held already, or few enough to hold.
bool HoldsOrCanHold(const SourceReader& source, int64_t start, int64_t n)
{
    const bool held = start >= source.heldStart && start + n <= source.heldStart + source.heldAsked;
    return held || n * source.sound->info.channels <= kMaxHeldSamples;
}

// The fade estimators' levels: n frames from startFrame as the two-hop RMS of `hops` 5 ms hops;
// empty when no frame could be read.
std::vector<double> ReadHopLevels(SourceReader& source, int64_t startFrame, int64_t n, int64_t hop, int64_t hops)
{
    int64_t got = 0;
    const float* frames = HeldFrames(source, startFrame, n, got);
    if (got < 1) return {};
    return TwoHopRms(frames, got, source.sound->info.channels, hop, hops);
}

// Mono mix of one interleaved block: the used channels summed and divided by their count (by 1
// when fewer than two are used).
void MixToMono(const float* block, int64_t frames, int channels, const std::vector<float>& use, float divisor,
               bool allUsed, float* mono)
{
    if (channels == 1) {
        for (int64_t f = 0; f < frames; ++f) mono[f] = block[f] / divisor;
    } else if (channels == 2 && allUsed) {
        for (int64_t f = 0; f < frames; ++f) mono[f] = (block[2 * f] + block[2 * f + 1]) / divisor;
    } else {
        for (int64_t f = 0; f < frames; ++f) {
            const float* frame = block + f * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += frame[c] * use[c];
            mono[f] = sum / divisor;
        }
    }
}

// Sum of squares in double precision, with independent partial sums so the adds overlap; with
// TrackPeak it also raises peak to the largest magnitude met.
template <bool TrackPeak>
double SquaresOf(const float* v, int64_t n, float& peak)
{
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    float pa = peak, pb = peak, pc = peak, pd = peak;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        a += (double)v[i] * (double)v[i];
        b += (double)v[i + 1] * (double)v[i + 1];
        c += (double)v[i + 2] * (double)v[i + 2];
        d += (double)v[i + 3] * (double)v[i + 3];
        if constexpr (TrackPeak) {
            pa = std::max(pa, std::fabs(v[i]));
            pb = std::max(pb, std::fabs(v[i + 1]));
            pc = std::max(pc, std::fabs(v[i + 2]));
            pd = std::max(pd, std::fabs(v[i + 3]));
        }
    }
    for (; i < n; ++i) {
        a += (double)v[i] * (double)v[i];
        if constexpr (TrackPeak) pa = std::max(pa, std::fabs(v[i]));
    }
    if constexpr (TrackPeak) peak = std::max(std::max(pa, pb), std::max(pc, pd));
    return (a + b) + (c + d);
}

// The first frame i whose bin trunc(bins * i / total) is above bin b.
int64_t BinEnd(int64_t b, int64_t bins, int64_t total)
{
    return ((b + 1) * total + bins - 1) / bins;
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
    SourceReader source(path);
    return FindActiveSections(source, duration, minLength);
}

std::vector<SoundSection> FindActiveSections(SourceReader& source, float duration, float minLength)
{
    const std::string& path = source.path;
    std::vector<SoundSection> cached;
    if (FindCached(sectionCache, path, cached)) return cached;
    SoundFileHandle* opened = SeekSource(source, 0.0);
    if (!opened || opened->Frames() < 1) return {};
    SoundFileHandle& sound = *opened;
    const int channels = sound.info.channels;
    const std::vector<float> use = MonoMixChannels(sound);
    float used = 0.0f;
    for (float u : use) used += u;
    const float divisor = used < 2.0f ? 1.0f : used;
    const bool allUsed = (int)used == channels;

    // Squares are summed per 512-sample chunk as the file streams by; a window is two chunks, and
    // dividing by the squared peak afterwards is the same as normalising every sample first.
    std::vector<double> chunks;
    chunks.reserve((size_t)(AnalysedFrames(sound) / kWindowHop + 2));
    std::vector<float> mono((size_t)kReadBlockFrames);
    float peak = 0.0f;
    int64_t length = 0;
    ReadInBlocks(sound, AnalysedFrames(sound), kReadBlockFrames, [&](const float* block, int64_t frames) {
        MixToMono(block, frames, channels, use, divisor, allUsed, mono.data());
        for (int64_t from = 0; from < frames;) {
            const int64_t inChunk = length % kWindowHop;  // a short read may end mid-chunk
            const int64_t take = std::min(kWindowHop - inChunk, frames - from);
            const double squares = SquaresOf<true>(mono.data() + from, take, peak);
            if (inChunk == 0) chunks.push_back(squares);
            else chunks.back() += squares;
            length += take;
            from += take;
        }
    });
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

    StoreCached(sectionCache, path, sections);
    return sections;
}

std::vector<float> SourceEnvelope(const std::string& path, int binsPerSecond)
{
    SourceReader source(path);
    return SourceEnvelope(source, binsPerSecond);
}

std::vector<float> SourceEnvelope(SourceReader& source, int binsPerSecond)
{
    const std::string& path = source.path;
    std::vector<float> cached;
    if (FindCached(envelopeCache, path, cached)) return cached;
    SoundFileHandle* opened = SeekSource(source, 0.0);
    if (!opened || opened->Frames() < 1) return {};
    SoundFileHandle& sound = *opened;
    const int channels = sound.info.channels;
    const int64_t total = AnalysedFrames(sound);
    if (total < 1) return {};
    const int64_t bins = std::max<int64_t>(
        TruncClamped((float)total / (float)sound.info.samplerate * (float)binsPerSecond, 0, INT32_MAX), 1);
    std::vector<double> sums((size_t)bins, 0.0);
    std::vector<int64_t> counts((size_t)bins, 0);
    std::vector<float> values((size_t)kReadBlockFrames);
    int64_t index = 0;
    int64_t bin = 0;
    int64_t binEnd = BinEnd(0, bins, total);  // the first frame of the next bin
    float unused = 0.0f;
    ReadInBlocks(sound, total, kReadBlockFrames, [&](const float* block, int64_t frames) {
        // Frame value: the mean of the channels' absolute values.
        if (channels == 1) {
            for (int64_t f = 0; f < frames; ++f) values[(size_t)f] = std::fabs(block[f]);
        } else if (channels == 2) {
            for (int64_t f = 0; f < frames; ++f)
                values[(size_t)f] = (std::fabs(block[2 * f]) + std::fabs(block[2 * f + 1])) / 2.0f;
        } else {
            for (int64_t f = 0; f < frames; ++f) {
                const float* frame = block + f * channels;
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) sum += std::fabs(frame[c]);
                values[(size_t)f] = sum / (float)channels;
            }
        }
        // Frame i belongs to bin trunc(bins * i / total): add the block in runs of one bin.
        int64_t f = 0;
        while (f < frames) {
            while (index + f >= binEnd && bin < bins - 1) binEnd = BinEnd(++bin, bins, total);
            const int64_t run = std::min(frames - f, bin == bins - 1 ? frames - f : binEnd - (index + f));
            sums[(size_t)bin] += SquaresOf<false>(values.data() + f, run, unused);
            counts[(size_t)bin] += run;
            f += run;
        }
        index += frames;
    });
    std::vector<float> envelope((size_t)bins, 0.0f);
    for (size_t b = 0; b < envelope.size(); ++b)
        if (counts[b] > 0) envelope[b] = (float)std::sqrt(sums[b] / (double)counts[b]);

    StoreCached(envelopeCache, path, envelope);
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

SourceReader::SourceReader(std::string path) : path(std::move(path)) {}
SourceReader::~SourceReader() = default;

float PeakOffset(SourceReader& source, float start, float length)
{
    SoundFileHandle* sound = OpenSource(source);
    if (!sound) return 0.0f;
    const int64_t startFrame = sound->FrameAt(start);
    const int rate = sound->info.samplerate;
    const int64_t stretch =
        std::min({TruncClamped((double)length * rate, INT64_MIN / 2, INT64_MAX / 2), sound->Frames() - startFrame,
                  (int64_t)rate * (int64_t)kAnalysedSeconds});
    if (stretch <= 0) return 0.0f;
    const int channels = sound->info.channels;
    float best = 0.0f;
    int64_t peakFrame = 0, index = 0;
    auto visit = [&](const float* block, int64_t frames) {
        for (int64_t f = 0; f < frames; ++f, ++index) {
            const float* frame = block + f * channels;
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) sum += std::fabs(frame[c]);
            if (sum > best) {
                best = sum;
                peakFrame = index;
            }
        }
    };
    if (HoldsOrCanHold(source, startFrame, stretch)) {
        int64_t got = 0;
        const float* frames = HeldFrames(source, startFrame, stretch, got);
        if (got > 0) visit(frames, got);
    } else if (SoundFileHandle* seeked = SeekSource(source, start)) {
        ReadInBlocks(*seeked, stretch, kReadBlockFrames, visit);
    }
    return (float)peakFrame / (float)rate;
}

float OnsetOffset(SourceReader& source, float start, float length)
{
    std::vector<float> values;
    int64_t hop = 0;
    int rate = 0;
    {
        SoundFileHandle* sound = OpenSource(source);
        if (!sound) return 0.0f;
        const int64_t startFrame = sound->FrameAt(start);
        rate = sound->info.samplerate;
        const int64_t stretch =
            std::min(TruncClamped((double)length * rate, INT64_MIN / 2, INT64_MAX / 2), sound->Frames() - startFrame);
        if (stretch <= 0) return 0.0f;
        hop = std::max<int64_t>(rate / 500, 32);  // 2 ms
        const int64_t hops = stretch / hop;
        if (hops < 2) return PeakOffset(source, start, length);
        const int channels = sound->info.channels;
        values.reserve((size_t)hops);
        // The RMS of each hop of the frames read; a short read ends with a partial hop.
        auto addHops = [&](const float* block, int64_t got) {
            for (int64_t from = 0; from < got; from += hop) {
                const int64_t to = std::min<int64_t>(from + hop, got);
                float sum = 0.0f;
                for (int64_t s = from * channels; s < to * channels; ++s) sum += block[(size_t)s] * block[(size_t)s];
                values.push_back(std::sqrt(sum / (float)std::max<int64_t>((to - from) * channels, 1)));
            }
        };
        if (HoldsOrCanHold(source, startFrame, hops * hop)) {
            int64_t got = 0;
            const float* frames = HeldFrames(source, startFrame, hops * hop, got);
            addHops(frames, got);
        } else if (SoundFileHandle* seeked = SeekSource(source, start)) {
            const int64_t blockHops = std::max<int64_t>(262144 / std::max<int64_t>(hop * channels, 1), 1);
            std::vector<float> block((size_t)(blockHops * hop * channels));
            while ((int64_t)values.size() < hops) {
                const int64_t wantHops = std::min(blockHops, hops - (int64_t)values.size());
                const int64_t want = wantHops * hop;
                const sf_count_t got = sf_readf_float(seeked->file, block.data(), want);
                if (got < 1) break;
                addHops(block.data(), got);
                if (got < want) break;
            }
        }
    }
    float loudest = 0.0f;
    for (float v : values) loudest = std::max(loudest, v);
    if (loudest < 1e-6f) return 0.0f;
    for (size_t i = 0; i < values.size(); ++i)
        if (values[i] >= 0.2f * loudest) return (float)((int64_t)i * hop) / (float)rate;
    return PeakOffset(source, start, length);
}

float FadeInLength(SourceReader& source, float start, float length)
{
    if (length <= 0.01f) return 0.005f;
    SoundFileHandle* sound = OpenSource(source);
    if (!sound) return 0.02f;
    const int64_t startFrame = sound->FrameAt(start);
    const int rate = sound->info.samplerate;
    const int64_t n = std::min(TruncClamped(std::min(2.0, (double)length) * rate, INT64_MIN / 2, INT64_MAX / 2),
                               sound->Frames() - startFrame);
    if (n <= 0) return 0.02f;
    const int64_t hop = std::max<int64_t>(rate / 200, 1);  // 5 ms
    const int64_t hops = std::min<int64_t>(n / hop + 1, 2000);
    const std::vector<double> v = ReadHopLevels(source, startFrame, n, hop, hops);
    if (v.empty()) return 0.02f;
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

float FadeOutLength(SourceReader& source, float start, float length, float syncOffset)
{
    SoundFileHandle* sound = OpenSource(source);
    if (!sound) return 0.05f;
    const float tail = length - syncOffset;
    if (tail < 0.02f) return 0.01f;
    const int64_t startFrame = sound->FrameAt((double)start + (double)syncOffset);
    const int rate = sound->info.samplerate;
    int64_t n = std::min(TruncClamped((double)tail * rate, INT64_MIN / 2, INT64_MAX / 2), sound->Frames() - startFrame);
    if (n <= 0) return 0.05f;
    const int64_t hop = std::max<int64_t>(rate / 200, 1);
    const int64_t hops = std::min<int64_t>(n / hop + 1, 2000);
    n = std::min(n, 2000 * hop);
    const std::vector<double> v = ReadHopLevels(source, startFrame, n, hop, hops);
    if (v.empty()) return 0.05f;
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

float PeakOffset(const std::string& path, float start, float length)
{
    SourceReader source(path);
    return PeakOffset(source, start, length);
}

float OnsetOffset(const std::string& path, float start, float length)
{
    SourceReader source(path);
    return OnsetOffset(source, start, length);
}

float FadeInLength(const std::string& path, float start, float length)
{
    SourceReader source(path);
    return FadeInLength(source, start, length);
}

float FadeOutLength(const std::string& path, float start, float length, float syncOffset)
{
    SourceReader source(path);
    return FadeOutLength(source, start, length, syncOffset);
}

void ClearSourceSectionCaches()
{
    std::lock_guard<std::mutex> lock(sourceCacheMutex);
    sectionCache.clear();
    envelopeCache.clear();
}
