#include "render/source_cache.h"

#include <sndfile.h>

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

// How a section's channels become the left (and right) it delivers.
enum class FoldMode { Fold, MidSide, Single, FoldSum, Mean };

// A section of an open file as the readers below take it: its frames in the file, the channel
// treatment decided once, whether its samples are a stereo pair.
struct OpenedSection {
    SourceFile file;
    ChannelMap map;
    FoldMode mode = FoldMode::Mean;
    bool stereo = false;
    int64_t first = 0, count = 0;
    bool truncated = false;
};

// False when the file cannot be opened; a section of no frames is opened (count 0).
bool OpenSection(const std::string& path, float start, float maxLength, bool wantStereo, int interpretation,
                 OpenedSection& s)
{
    if (!OpenSourceFile(path, s.file)) return false;
    const SourceFile& file = s.file;
    s.map = MapSourceChannels(file.handle, file.channels, channelOrderFallback.load(), interpretation);
    const ChannelMap& map = s.map;
    const int channels = file.channels;
    const bool stereo = wantStereo && channels >= 2 && !map.ambisonic && !map.discrete && (channels == 2 || map.mapped);
    PlaybackSectionWindow(file, start, maxLength, s.first, s.count, &s.truncated);
    if (stereo)
        s.mode = FoldMode::Fold;
    else if (map.ambisonic)
        s.mode = channels == 1 ? FoldMode::Single : FoldMode::MidSide;
    else if (map.mapped && channels >= 3)
        s.mode = FoldMode::FoldSum;
    else
        s.mode = FoldMode::Mean;
    s.stereo = s.mode == FoldMode::Fold || s.mode == FoldMode::MidSide;
    return true;
}

// The section's frames [from, from + count) at the file's rate into left (and right); *read gets
// the frames delivered. A frame's values depend on that frame alone.
bool ReadSectionFrames(OpenedSection& s, int64_t from, int64_t count, std::vector<float>& left,
                       std::vector<float>& right, int64_t* read)
{
    const int channels = s.file.channels;
    const ChannelMap& map = s.map;
    const FoldMode mode = s.mode;
    left.assign(static_cast<size_t>(count), 0.0f);
    if (s.stereo) right.assign(static_cast<size_t>(count), 0.0f);
    else right.clear();
    std::vector<float> foldL, foldR;
    const bool ok = ReadSourceFrames(s.file, s.first + from, count, read, [&](const float* frames, int n, int64_t offset) {
        float* l = left.data() + offset;
        float* r = s.stereo ? right.data() + offset : nullptr;
        switch (mode) {
            case FoldMode::Fold:
                FoldChannelsToStereoInto(frames, n, channels, map, l, r);
                break;
            case FoldMode::MidSide:
                for (int i = 0; i < n; ++i) {
                    const float c0 = frames[static_cast<size_t>(i) * channels], c1 = frames[static_cast<size_t>(i) * channels + 1];
                    l[i] = (c0 + c1) * kHalfPowerGain;
                    r[i] = (c0 - c1) * kHalfPowerGain;
                }
                break;
            case FoldMode::Single:
                for (int i = 0; i < n; ++i) l[i] = frames[static_cast<size_t>(i) * channels];
                break;
            case FoldMode::FoldSum:
                FoldChannelsToStereo(frames, n, channels, map, foldL, foldR);
                for (int i = 0; i < n; ++i) l[i] = (foldL[i] + foldR[i]) * kHalfPowerGain;
                break;
            case FoldMode::Mean: {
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
    return ok;
}

// The frames a section of count file frames has at rate (count when no conversion is needed, 0
// when it is too short to convert).
int64_t ConvertedFrames(int64_t count, int fileRate, int rate)
{
    if (fileRate == rate || rate <= 0) return count;
    const int length = static_cast<int>(static_cast<double>(count) * rate / fileRate + 0.5);
    return length >= 1 ? length : 0;
}

// False when nothing could be read; storable is cleared for samples left at the file's rate.
bool ReadUncached(const std::string& path, float start, float maxLength, int rate, bool wantStereo, int interpretation,
                  std::vector<float>& left, std::vector<float>& right, int& outRate, bool& outStereo, bool& truncated,
                  bool& storable)
{
    storable = true;
    OpenedSection s;
    if (!OpenSection(path, start, maxLength, wantStereo, interpretation, s)) return false;
    const SourceFile& file = s.file;
    outRate = file.rate;
    truncated = s.truncated;
    if (truncated)
        LogLineTo(stderr, "[Mixer] WARNING: source read truncated at %.0f min: %s\n", kMaxSourceReadSeconds / 60.0,
                     path.c_str());
    if (s.count < 1) return false;
    outStereo = s.stereo;

    int64_t read = 0;
    if (!ReadSectionFrames(s, 0, s.count, left, right, &read)) return false;
    left.resize(static_cast<size_t>(read));
    if (outStereo) right.resize(static_cast<size_t>(read));

    if (file.rate != rate && rate > 0) {
        const int length = static_cast<int>(ConvertedFrames(read, file.rate, rate));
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

// Whether any frames of the file read the same wherever a read starts: samples stored as they are
// (or losslessly packed), so a seek lands on the very frame a read from the start reaches.
bool ReadsExactlyFromAnyFrame(const SourceFile& file)
{
    if ((file.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC) return true;
    switch (file.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
            return true;
        default: return false;
    }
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
    std::vector<float> left, right;
    const bool ok = ReadSection(path, start, length, rate, wantStereo, left, right, outRate, stereo, &truncated, ticket, true);
    voice.samples = std::move(left);
    voice.samplesRight = std::move(right);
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

//-----------------------------------------------------------------------------
// A section read a window at a time
//-----------------------------------------------------------------------------

struct SourceSectionWindows::Section {
    OpenedSection opened;
    int rate = 0;
    int64_t frames = 0;
};

SourceSectionWindows::SourceSectionWindows() = default;
SourceSectionWindows::~SourceSectionWindows() = default;

bool SourceSectionWindows::Open(const std::string& path, float start, float maxLength, int rate, bool wantStereo)
{
    section_.reset();
    auto s = std::make_unique<Section>();
    if (!OpenSection(path, start, maxLength, wantStereo, GetChannelInterpretation(path), s->opened)) return false;
    const SourceFile& file = s->opened.file;
    if (s->opened.count < 1 || !ReadsExactlyFromAnyFrame(file)) return false;
    s->rate = rate;
    s->frames = ConvertedFrames(s->opened.count, file.rate, rate);
    if (s->frames < 1) return false;  // read whole, it stays at the file's rate
    section_ = std::move(s);
    return true;
}

int64_t SourceSectionWindows::Frames() const { return section_ ? section_->frames : 0; }
bool SourceSectionWindows::Stereo() const { return section_ && section_->opened.stereo; }
bool SourceSectionWindows::Truncated() const { return section_ && section_->opened.truncated; }

bool SourceSectionWindows::Read(int64_t first, int64_t count, std::vector<float>& left, std::vector<float>& right)
{
    if (!section_ || first < 0 || count < 0 || first + count > section_->frames) return false;
    OpenedSection& s = section_->opened;
    const int fileRate = s.file.rate, rate = section_->rate;
    if (count == 0) {
        left.clear();
        right.clear();
        return true;
    }
    int64_t read = 0;
    const double step = static_cast<double>(fileRate) / rate;
    int64_t from = first, to = first + count;
    // The conversion's frames depend on the taps around their own positions alone.
    if (fileRate != rate && rate > 0) ResampleWindowedSincReach(s.count, first, count, step, from, to);
    // The file stands where the last window ended: a read from its first frame goes back there.
    if (s.first + from == 0 && sf_seek(s.file.handle, 0, SEEK_SET) < 0) return false;
    if (fileRate == rate || rate <= 0)
        return ReadSectionFrames(s, first, count, left, right, &read) && read == count;
    std::vector<float> inL, inR;
    if (!ReadSectionFrames(s, from, to - from, inL, inR, &read) || read != to - from) return false;
    const int channels = s.stereo ? 2 : 1;
    left.assign(static_cast<size_t>(count), 0.0f);
    if (s.stereo) right.assign(static_cast<size_t>(count), 0.0f);
    else right.clear();
    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {left.data(), right.data()};
    ResampleWindowedSincRange(in, from, s.count, out, channels, first, count, step);
    return true;
}
