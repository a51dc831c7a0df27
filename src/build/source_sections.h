#pragma once
// Measurements of a source file for placing a layer: its active sections and its coarse RMS
// envelope (both cached per path until the render caches are cleared), the sync point of a
// stretch (peak or onset) and fade lengths from its attack and its tail. None of them reports an
// error: an unreadable file gives a fixed neutral value, and only successful analyses are cached.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SoundFileHandle;

struct SoundSection {
    float start = 0.0f;  // seconds from the start of the file
    float end = 0.0f;    // seconds; the duration passed in when the sound lasts to the end
    float level = 0.0f;  // largest window mean square of the peak-normalised mono mix (0..1)
};

// One source file read for the measurements of one layer: opened at its first read and kept open,
// with the last stretch it decoded held in memory, so that a fit's sync point and both its fades
// decode the file once. Results are the same as through fresh opens. One thread at a time.
struct SourceReader {
    explicit SourceReader(std::string path);
    ~SourceReader();
    SourceReader(const SourceReader&) = delete;
    SourceReader& operator=(const SourceReader&) = delete;

    std::string path;
    std::unique_ptr<SoundFileHandle> sound;  // null until the first read
    int64_t heldStart = 0;                   // the decoded stretch: its first frame,
    int64_t heldAsked = 0;                   // the frames asked for,
    int64_t heldFrames = 0;                  // and the frames read (fewer at the file's end)
    std::vector<float> held;                 // interleaved
};

// The active sections of the first 300 s of the file, in time order. duration is the file's
// duration as the library knows it; callers pass minLength 0.05. Cached per path: later calls get
// the first analysis whatever their arguments.
std::vector<SoundSection> FindActiveSections(const std::string& path, float duration, float minLength);
std::vector<SoundSection> FindActiveSections(SourceReader& source, float duration, float minLength);

// The RMS envelope of the first 300 s, binsPerSecond values a second (callers pass 20). Cached
// per path like the sections.
std::vector<float> SourceEnvelope(const std::string& path, int binsPerSecond);
std::vector<float> SourceEnvelope(SourceReader& source, int binsPerSecond);

// The envelope over start .. start + length in n bins, normalised to a peak of 1.
void EnvelopeBins(const std::vector<float>& envelope, float fileDuration, float start, float length, float* out,
                  int n);

// A 256-point curve sampled at the centres of n bins, times scale, normalised to a peak of 1.
void ResampleCurve(const float* curve, float scale, float* out, int n);

// Seconds from start to the loudest frame of the stretch (0 when it cannot be read).
float PeakOffset(SourceReader& source, float start, float length);
// Seconds from start to the onset of the stretch: the first 2 ms hop at 20 % of the loudest.
float OnsetOffset(SourceReader& source, float start, float length);
// Fade-in for a section beginning at start, from the attack within length seconds.
float FadeInLength(SourceReader& source, float start, float length);
// Fade-out for the section start .. start + length, from its tail after the sync point.
float FadeOutLength(SourceReader& source, float start, float length, float syncOffset);

// The same, each through a reader of its own.
float PeakOffset(const std::string& path, float start, float length);
float OnsetOffset(const std::string& path, float start, float length);
float FadeInLength(const std::string& path, float start, float length);
float FadeOutLength(const std::string& path, float start, float length, float syncOffset);

// Empties the section and envelope caches under the source-cache mutex.
void ClearSourceSectionCaches();
