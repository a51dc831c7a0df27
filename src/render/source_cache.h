#pragma once
// Cached reads of sound file sections at the render rate, as mono or stereo, and the renderers
// that are nothing but such a read into a voice. Rebuilding a timeline reads each distinct section
// from disk once: the cache keeps the converted samples, at most 512 sections and a byte budget,
// and is dropped whole when either would be exceeded. A section read straight into a clip's voice
// is kept only when it takes at most 1/64 of the budget (the voice holds the same samples).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MixVoice;

// The cached section a read delivered (serial 0: none, the samples were not kept).
struct SectionTicket {
    std::string key;
    uint64_t serial = 0;
};

// Reads [start, start + maxLength) seconds of path at rate. right is emptied for a mono result;
// outRate is the rate of the samples (the file's when no conversion happened); outTruncated (may
// be null) says the read was cut at three hours; ticket (may be null) names the cached section.
// True when samples were delivered.
bool ReadSourceSection(const std::string& path, float start, float maxLength, int rate, bool wantStereo,
                       std::vector<float>& left, std::vector<float>& right, int& outRate, bool& outStereo,
                       bool* outTruncated, SectionTicket* ticket = nullptr);

// While one is alive, its thread's reads still take what the cache holds but keep nothing new in
// it: the first render of a voice far from the playhead gives its audio up at once, and the
// sections of a whole film read that way would push out those the voices near the playhead are
// rendered from again, and hold the cache's whole budget besides.
class SourceCacheKeepsNothing {
public:
    SourceCacheKeepsNothing();
    ~SourceCacheKeepsNothing();
    SourceCacheKeepsNothing(const SourceCacheKeepsNothing&) = delete;
    SourceCacheKeepsNothing& operator=(const SourceCacheKeepsNothing&) = delete;

private:
    bool before_;
};

// A cached read straight into the voice (samples, samplesRight, stereo, frameCount, sourceTruncated).
bool RenderClipLayer(const std::string& path, float start, float length, int rate, bool wantStereo, MixVoice& voice,
                     SectionTicket* ticket = nullptr);
// The same for layers that render their whole requested section; duration is not used.
bool RenderClipLayerAt(const std::string& path, float start, float length, float duration, int rate,
                       bool wantStereo, MixVoice& voice, SectionTicket* ticket = nullptr);

// A section as ReadSourceSection delivers it at rate, read a window at a time from only the part of
// the file each window reaches (nothing is kept in the cache): a long clip's window costs what it
// holds. Open is false, besides for a file that cannot be read, for one whose frames depend on
// where a read starts (a lossy format) and for a section too short to convert: read those whole.
class SourceSectionWindows {
public:
    SourceSectionWindows();
    ~SourceSectionWindows();
    SourceSectionWindows(const SourceSectionWindows&) = delete;
    SourceSectionWindows& operator=(const SourceSectionWindows&) = delete;

    bool Open(const std::string& path, float start, float maxLength, int rate, bool wantStereo);
    // The section's frames at rate, whether they are a stereo pair, whether the read was cut at
    // three hours.
    int64_t Frames() const;
    bool Stereo() const;
    bool Truncated() const;
    // Frames [first, first + count) of the section into left (and right when stereo, else emptied),
    // each equal to the whole read's frame. False when they are not within the section or the
    // file does not deliver them.
    bool Read(int64_t first, int64_t count, std::vector<float>& left, std::vector<float>& right);

private:
    struct Section;
    std::unique_ptr<Section> section_;
};

// What the voice render measured of a voice whose samples are a cached section as read: kept with
// the section, so every further voice of it takes the figures instead of measuring them again.
struct SectionAnalysis {
    std::vector<uint16_t> overview;  // the voice overview as the voice holds it (peakEnvelope)
    float loudness = -1000.0f;      // below -900: not measured
    float peak = -1.0f;             // negative: not measured
};
// False unless the ticket's section is still the cached one and has figures kept.
bool RecallSectionAnalysis(const SectionTicket& ticket, SectionAnalysis& out);
// Kept only while the ticket's section is still the cached one.
void KeepSectionAnalysis(const SectionTicket& ticket, const SectionAnalysis& analysis);

// The render rate and the frame count a looped block read must deliver.
struct SourceBlockTarget {
    int rate = 48000;
    int frames = 0;
};

// Makes samples exactly target.frames long: cut, or looped with linear crossfades of at least 64
// frames from the tail into the head.
void LoopSourceWithCrossfade(const SourceBlockTarget& target, std::vector<float>& samples);

// A section read looped or cut to the target's frame count; right is emptied unless stereo was
// wanted and delivered.
bool ReadSourceBlock(const SourceBlockTarget& target, const std::string& path, float start, float length,
                     std::vector<float>& left, std::vector<float>& right, bool wantStereo);

// Entry count and bytes of the source cache, and the byte budget (1 GiB unless set).
struct SourceCacheStats {
    size_t entries = 0;
    size_t bytes = 0;
};
SourceCacheStats GetSourceCacheStats();
void SetSourceCacheByteBudget(size_t bytes);
