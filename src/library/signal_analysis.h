#pragma once
// Measurements of audio already in memory, for the render engine and the mixer: pitch of a piece
// of source audio, short-window statistics and the active part of a sound (the overview of a
// rendered voice is in voice_overview.h). Stateless; any thread.

#include <cstdint>
#include <vector>

// One analysis window of AnalyzeWindows.
struct WindowStats {
    int start = 0;           // first frame of the window
    float rms = 0.0f;        // normalised to the largest window
    float brightness = 0.5f; // 0..1
    float hfRatio = 0.5f;    // share of the energy a one-pole low-pass removes
    float zcr = 0.0f;        // zero-crossing rate normalised to the largest window
};

// Bin width, bin count and magnitudes of a spectrum.
struct SpectrumView {
    float binWidth = 0.0f;
    int bins = 0;
    const float* magnitudes = nullptr;
};

// Pitch in Hz (0 = none) by YIN, with an octave check on decimated audio below 160 Hz and a
// refinement over the harmonics of a 16384-point spectrum from 160 Hz.
float EstimatePitch(const float* samples, int count, float rate, float& confidence);

// The interpolated frequency of the spectral peak near hz within hz * relativeWidth; 0 when none.
float PeakBinNear(const SpectrumView& spectrum, float hz, float relativeWidth);

// Statistics of windows of 4 hops (hop = 50 ms, at least 64 frames) over [start, end).
void AnalyzeWindows(const std::vector<float>& samples, int rate, int start, int end, int& hop, int& window,
                    std::vector<WindowStats>& out);

// The active part of a sound: where three consecutive 50 ms blocks reach 70 % of the median level
// of its middle; the whole buffer when that part is shorter than half a second or all is silent.
void FindActiveRegion(const std::vector<float>& samples, int rate, int& start, int& end);

