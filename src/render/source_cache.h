#pragma once
// Cached reads of sound file sections at the render rate, as mono or stereo, and the renderers
// that are nothing but such a read into a voice. Rebuilding a timeline reads each distinct section
// from disk once: the cache keeps the converted samples, at most 512 sections and a byte budget,
// and is dropped whole when either would be exceeded.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MixVoice;

// Reads [start, start + maxLength) seconds of path at rate. right is emptied for a mono result;
// outRate is the rate of the samples (the file's when no conversion happened); outTruncated (may
// be null) says the read was cut at three hours. True when samples were delivered.
bool ReadSourceSection(const std::string& path, float start, float maxLength, int rate, bool wantStereo,
                       std::vector<float>& left, std::vector<float>& right, int& outRate, bool& outStereo,
                       bool* outTruncated);

// A cached read straight into the voice (samples, samplesRight, stereo, frameCount, sourceTruncated).
bool RenderClipLayer(const std::string& path, float start, float length, int rate, bool wantStereo, MixVoice& voice);
// The same for layers that render their whole requested section; duration is not used.
bool RenderClipLayerAt(const std::string& path, float start, float length, float duration, int rate,
                       bool wantStereo, MixVoice& voice);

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
