#pragma once

// Frame timing of the GUI: the main loop counts frames, the UI root its sections, and the audio
// diagnostics line reports both.
#include <cstddef>

struct UiFrameStats {
    int frameCount = 0;
    double firstFrameStart = -1;  // seconds; negative = none yet
    double lastFrameStart = -1;
    double workSum = 0, workMax = 0, gapMax = 0;  // milliseconds
    // pre, evict, panels, tl (measured by the UI root), draw (the frame's GL commands and its copy
    // to the window, the software rasteriser's work included: measured by the main loop)
    double sectionSum[5] = {};
    double sectionMax[5] = {};
    // The share of the window's pixels drawn again, over the frames drawn (partial redraw).
    unsigned long long pixelsFrom = 0, framesFrom = 0;
    // After a report the measurement starts at the last frame already counted, so the next span
    // holds as many intervals as frames.
    bool spanStartsAtReportedFrame = false;
};

extern UiFrameStats uiFrameStats;

inline constexpr int kUiSections = 5;
inline constexpr int kDrawSection = 4;
// Adds a section time (slot < kUiSections; other slots are ignored).
void AccumulateSectionTime(UiFrameStats& stats, int slot, double ms);

// Counts one frame that started at t0 and took workMs (the swap not included).
void RecordFrame(UiFrameStats& stats, double t0, double workMs);

// Writes "ui[fps=%.1f work=%.1f/%.1fms gap=%.0fms pre=... tl=%.1f/%.1f draw=%.1f/%.1f redrawn=%.0f%%]"
// (or "ui[fps=n/a]" with
// fewer than two frames) and starts a new measurement.
void FormatUiFrameStats(UiFrameStats& stats, char* buffer, size_t size);
