#pragma once
// Measurements of a source file for placing a layer: its active sections and its coarse RMS
// envelope (both cached per path until the render caches are cleared), the sync point of a
// stretch (peak or onset) and fade lengths from its attack and its tail. None of them reports an
// error: an unreadable file gives a fixed neutral value, and only successful analyses are cached.

#include <string>
#include <vector>

struct SoundSection {
    float start = 0.0f;  // seconds from the start of the file
    float end = 0.0f;    // seconds; the duration passed in when the sound lasts to the end
    float level = 0.0f;  // largest window mean square of the peak-normalised mono mix (0..1)
};

// The active sections of the first 300 s of the file, in time order. duration is the file's
// duration as the library knows it; callers pass minLength 0.05. Cached per path: later calls get
// the first analysis whatever their arguments.
std::vector<SoundSection> FindActiveSections(const std::string& path, float duration, float minLength);

// The RMS envelope of the first 300 s, binsPerSecond values a second (callers pass 20). Cached
// per path like the sections.
std::vector<float> SourceEnvelope(const std::string& path, int binsPerSecond);

// The envelope over start .. start + length in n bins, normalised to a peak of 1.
void EnvelopeBins(const std::vector<float>& envelope, float fileDuration, float start, float length, float* out,
                  int n);

// A 256-point curve sampled at the centres of n bins, times scale, normalised to a peak of 1.
void ResampleCurve(const float* curve, float scale, float* out, int n);

// Seconds from start to the loudest frame of the stretch (0 when it cannot be read).
float PeakOffset(const std::string& path, float start, float length);
// Seconds from start to the onset of the stretch: the first 2 ms hop at 20 % of the loudest.
float OnsetOffset(const std::string& path, float start, float length);
// Fade-in for a section beginning at start, from the attack within length seconds.
float FadeInLength(const std::string& path, float start, float length);
// Fade-out for the section start .. start + length, from its tail after the sync point.
float FadeOutLength(const std::string& path, float start, float length, float syncOffset);

// Empties the section and envelope caches under the source-cache mutex.
void ClearSourceSectionCaches();
