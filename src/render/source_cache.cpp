#include "render/source_cache.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "audio/mix_engine.h"
#include "library/multi_mono.h"
#include "render/render_caches.h"
#include "audio/resample.h"
#include "render/source_channels.h"
#include "base/session_log.h"

namespace {

constexpr size_t kMaxEntries = 512;

thread_local bool keepNothing = false;  // SourceCacheKeepsNothing

struct SourceCacheEntry {
    std::vector<float> left;
    std::vector<float> right;
    uint8_t stereo = 0;
    int32_t rate = 0;
    int32_t frames = 0;
    uint8_t truncated = 0;
    uint64_t serial = 0;
    std::unique_ptr<SectionAnalysis> analysis;
};

struct SourceCache {
    std::mutex mutex;
    std::unordered_map<std::string, SourceCacheEntry> entries;
    size_t bytes = 0;
    size_t budget = size_t(1) << 30;
    uint64_t nextSerial = 1;
};

SourceCache& Cache()
{
    static SourceCache cache;
    return cache;
}

size_t EntryBytes(const SourceCacheEntry& e)
{
    return (e.left.size() + e.right.size()) * sizeof(float);
}

std::string SectionKey(const std::string& path, float start, float maxLength, int rate, bool wantStereo,
                       int interpretation)
{
    // Start and length as exact as the floats that name them: sections under a millisecond apart
    // begin on different frames and must not share an entry.
    char tail[160];
    std::snprintf(tail, sizeof(tail), "|%.9g|%.9g|%d|%d|f%d|o%d|i%d", start, maxLength, rate, wantStereo ? 1 : 0, 2,
                  channelOrderFallback.load(), interpretation);
    return path + tail;
}

// The stored entry's serial, 0 when it was not kept.
uint64_t StoreEntry(const std::string& key, SourceCacheEntry&& entry)
{
    SourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const size_t size = EntryBytes(entry);
    if (size > cache.budget) return 0;  // a section larger than the whole budget is read each time
    auto it = cache.entries.find(key);
    if (it != cache.entries.end()) {
        cache.bytes -= EntryBytes(it->second);
        cache.entries.erase(it);
    }
    // Dropped whole, like the count rule: no per-entry eviction bookkeeping.
    if (cache.entries.size() >= kMaxEntries || cache.bytes + size > cache.budget) {
        cache.entries.clear();
        cache.bytes = 0;
    }
    cache.bytes += size;
    entry.serial = cache.nextSerial++;
    const uint64_t serial = entry.serial;
    cache.entries.emplace(key, std::move(entry));
    return serial;
}

// False when nothing could be read; storable is cleared for samples left at the file's rate.
bool ReadUncached(const std::string& path, float start, float maxLength, int rate, bool wantStereo, int interpretation,
                  std::vector<float>& left, std::vector<float>& right, int& outRate, bool& outStereo, bool& truncated,
                  bool& storable)
{
    storable = true;
    SourceFile file;
    if (!OpenSourceFile(path, file)) return false;
    outRate = file.rate;
    const ChannelMap map = MapSourceChannels(file.handle, file.channels, channelOrderFallback.load(), interpretation);
    const int channels = file.channels;
    const bool stereo = wantStereo && channels >= 2 && !map.ambisonic && !map.discrete && (channels == 2 || map.mapped);

    int64_t first = 0, count = 0;
    PlaybackSectionWindow(file, start, maxLength, first, count, &truncated);
    if (truncated)
        LogLineTo(stderr, "[Mixer] WARNING: source read truncated at %.0f min: %s\n", kMaxSourceReadSeconds / 60.0,
                     path.c_str());
    if (count < 1) return false;

    // Decide the channel treatment once, then convert block by block.
    enum class Mode { Fold, MidSide, Single, FoldSum, Mean } mode;
    if (stereo)
        mode = Mode::Fold;
    else if (map.ambisonic)
        mode = channels == 1 ? Mode::Single : Mode::MidSide;
    else if (map.mapped && channels >= 3)
        mode = Mode::FoldSum;
    else
        mode = Mode::Mean;
    outStereo = mode == Mode::Fold || mode == Mode::MidSide;

    left.assign(static_cast<size_t>(count), 0.0f);
    if (outStereo) right.assign(static_cast<size_t>(count), 0.0f);
    else right.clear();
    std::vector<float> foldL, foldR;
    int64_t read = 0;
    const bool ok = ReadSourceFrames(file, first, count, &read, [&](const float* frames, int n, int64_t offset) {
        float* l = left.data() + offset;
        float* r = outStereo ? right.data() + offset : nullptr;
        switch (mode) {
            case Mode::Fold:
                FoldChannelsToStereoInto(frames, n, channels, map, l, r);
                break;
            case Mode::MidSide:
                for (int i = 0; i < n; ++i) {
                    const float c0 = frames[static_cast<size_t>(i) * channels], c1 = frames[static_cast<size_t>(i) * channels + 1];
                    l[i] = (c0 + c1) * kHalfPowerGain;
                    r[i] = (c0 - c1) * kHalfPowerGain;
                }
                break;
            case Mode::Single:
                for (int i = 0; i < n; ++i) l[i] = frames[static_cast<size_t>(i) * channels];
                break;
            case Mode::FoldSum:
                FoldChannelsToStereo(frames, n, channels, map, foldL, foldR);
                for (int i = 0; i < n; ++i) l[i] = (foldL[i] + foldR[i]) * kHalfPowerGain;
                break;
            case Mode::Mean: {
                const float scale = 1.0f / channels;
                for (int i = 0; i < n; ++i) {
                    float sum = 0.0f;
                    for (int c = 0; c < channels; ++c) sum += frames[static_cast<size_t>(i) * channels + c];
                    l[i] = sum * scale;
                }
                break;
            }
        }
    });
    if (!ok) return false;
    left.resize(static_cast<size_t>(read));
    if (outStereo) right.resize(static_cast<size_t>(read));

    if (file.rate != rate && rate > 0) {
        const int length = static_cast<int>(static_cast<double>(read) * rate / file.rate + 0.5);
        if (length >= 1) {
            const double step = static_cast<double>(file.rate) / rate;
            if (outStereo) ResampleWindowedSincPair(length, step, left, right);
            else ResampleWindowedSinc(length, step, left);
            outRate = rate;
        } else {
            storable = false;  // too short to convert: delivered at the file's rate, not kept
        }
    }
    return true;
}

}  // namespace

namespace {

// The most a section read straight into a clip's voice may take to be kept: the voice holds the
// same samples, so a kept copy only saves a read when the section is wanted again (an edit renders
// the layer anew, another layer plays it). Long sections such as ambiences doubled the audio near
// the playhead, a few of them taking the cache's whole budget; short ones stay.
size_t MostKeptForVoice(size_t budget) { return budget / 64; }

// forVoice: the samples go straight into a clip's voice (MostKeptForVoice).
bool ReadSection(const std::string& path, float start, float maxLength, int rate, bool wantStereo,
                 std::vector<float>& left, std::vector<float>& right, int& outRate, bool& outStereo,
                 bool* outTruncated, SectionTicket* ticket, bool forVoice)
{
    if (outTruncated) *outTruncated = false;
    if (ticket) *ticket = SectionTicket();
    const int interpretation = GetChannelInterpretation(path);
    const std::string key = SectionKey(path, start, maxLength, rate, wantStereo, interpretation);
    {
        SourceCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        const auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            const SourceCacheEntry& e = it->second;
            left = e.left;
            right = e.right;
            outStereo = e.stereo != 0;
            outRate = e.rate;
            if (outTruncated) *outTruncated = e.truncated != 0;
            if (ticket) *ticket = {key, e.serial};
            return e.frames > 0;
        }
    }
    bool truncated = false, storable = true;
    outStereo = false;
    left.clear();
    right.clear();
    try {
        if (!ReadUncached(path, start, maxLength, rate, wantStereo, interpretation, left, right, outRate, outStereo,
                          truncated, storable)) {
            left.clear();
            right.clear();
            outStereo = false;
            return false;
        }
    } catch (const std::bad_alloc&) {
        LogLineTo(stderr, "[Cache] not enough memory to read %s\n", path.c_str());
        left.clear();
        right.clear();
        return false;
    }
    if (outTruncated) *outTruncated = truncated;
    if (left.empty()) return false;
    if (!storable || keepNothing) return true;
    if (forVoice) {
        const size_t bytes = (left.size() + right.size()) * sizeof(float);
        SourceCache& cache = Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (bytes > MostKeptForVoice(cache.budget)) return true;
    }
    SourceCacheEntry entry;
    entry.left = left;
    entry.right = right;
    entry.stereo = outStereo ? 1 : 0;
    entry.rate = outRate;
    entry.frames = static_cast<int32_t>(left.size());
    entry.truncated = truncated ? 1 : 0;
    const uint64_t serial = StoreEntry(key, std::move(entry));
    if (ticket && serial != 0) *ticket = {key, serial};
    return true;
}

}  // namespace

bool ReadSourceSection(const std::string& path, float start, float maxLength, int rate, bool wantStereo,
                       std::vector<float>& left, std::vector<float>& right, int& outRate, bool& outStereo,
                       bool* outTruncated, SectionTicket* ticket)
{
    return ReadSection(path, start, maxLength, rate, wantStereo, left, right, outRate, outStereo, outTruncated, ticket,
                       false);
}

SourceCacheKeepsNothing::SourceCacheKeepsNothing() : before_(keepNothing) { keepNothing = true; }
SourceCacheKeepsNothing::~SourceCacheKeepsNothing() { keepNothing = before_; }

bool RecallSectionAnalysis(const SectionTicket& ticket, SectionAnalysis& out)
{
    if (ticket.serial == 0) return false;
    SourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.entries.find(ticket.key);
    if (it == cache.entries.end() || it->second.serial != ticket.serial || !it->second.analysis) return false;
    out = *it->second.analysis;
    return true;
}

void KeepSectionAnalysis(const SectionTicket& ticket, const SectionAnalysis& analysis)
{
    if (ticket.serial == 0) return;
    SourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    const auto it = cache.entries.find(ticket.key);
    if (it == cache.entries.end() || it->second.serial != ticket.serial) return;
    if (!it->second.analysis) it->second.analysis = std::make_unique<SectionAnalysis>();
    *it->second.analysis = analysis;
}

void EmptySourceCache()
{
    SourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.entries.clear();
    cache.bytes = 0;
}

SourceCacheStats GetSourceCacheStats()
{
    SourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return {cache.entries.size(), cache.bytes};
}

void SetSourceCacheByteBudget(size_t bytes)
{
    SourceCache& cache = Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.budget = bytes;
}

namespace {

// A cached read into the voice; true when the read succeeded.
bool ReadIntoVoice(const std::string& path, float start, float length, int rate, bool wantStereo, MixVoice& voice,
                   SectionTicket* ticket)
{
    int outRate = 0;
    bool stereo = false, truncated = false;
    const bool ok = ReadSection(path, start, length, rate, wantStereo, voice.samples, voice.samplesRight, outRate, stereo,
                                &truncated, ticket, true);
    voice.sourceTruncated = truncated ? 1 : 0;
    voice.frameCount = static_cast<int32_t>(voice.samples.size());
    voice.stereo = stereo ? 1 : 0;
    return ok;
}

}  // namespace

bool RenderClipLayer(const std::string& path, float start, float length, int rate, bool wantStereo, MixVoice& voice,
                     SectionTicket* ticket)
{
    return ReadIntoVoice(path, start, length, rate, wantStereo, voice, ticket) && voice.frameCount > 0;
}

bool RenderClipLayerAt(const std::string& path, float start, float length, float, int rate, bool wantStereo,
                       MixVoice& voice, SectionTicket* ticket)
{
    return ReadIntoVoice(path, start, length, rate, wantStereo, voice, ticket);
}

void LoopSourceWithCrossfade(const SourceBlockTarget& target, std::vector<float>& samples)
{
    const int wanted = std::max(target.frames, 0);
    const int n = static_cast<int>(samples.size());
    if (n >= wanted) {
        samples.resize(static_cast<size_t>(wanted));
        return;
    }
    if (n < 1) return;
    const int x = std::min(target.rate / 20, n / 4);
    const int fade = std::max(x, 64);
    std::vector<float> out(static_cast<size_t>(wanted));
    for (int i = 0; i < wanted; ++i) {
        const int j = i % n;
        float v = samples[j];
        const int k = j - fade + n;
        if (i >= n && j < fade && k >= 0 && k < n) {
            const float t = static_cast<float>(j) / fade;
            v = t * samples[j] + (1.0f - t) * samples[k];
        }
        out[i] = v;
    }
    samples.swap(out);
}

bool ReadSourceBlock(const SourceBlockTarget& target, const std::string& path, float start, float length,
                     std::vector<float>& left, std::vector<float>& right, bool wantStereo)
{
    if (path.empty()) return false;
    std::vector<float> l, r;
    int outRate = 0;
    bool stereo = false;
    if (!ReadSourceSection(path, start, length, target.rate, wantStereo, l, r, outRate, stereo, nullptr) || l.empty())
        return false;
    LoopSourceWithCrossfade(target, l);
    left = std::move(l);
    if (wantStereo && stereo) {
        LoopSourceWithCrossfade(target, r);
        right = std::move(r);
    } else {
        right.clear();
    }
    return true;
}
