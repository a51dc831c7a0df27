#pragma once

// Frame timing of the GUI: the main loop counts frames, the UI root its sections, and the audio
// diagnostics line reports both.
#include <cstddef>

struct UiFrameStats {
    int frameCount = 0;
    double firstFrameStart = -1;  // seconds; negative = none yet
    double lastFrameStart = -1;
    double workSum = 0, workMax = 0, gapMax = 0;  // milliseconds
    double sectionSum[4] = {};  // pre, evict, panels, tl (measured by the UI root)
    double sectionMax[4] = {};
    // After a report the measurement starts at the last frame already counted, so the next span
    // holds as many intervals as frames.
    bool spanStartsAtReportedFrame = false;
};

extern UiFrameStats uiFrameStats;

// Adds a section time (slot < 4; other slots are ignored).
void AccumulateSectionTime(UiFrameStats& stats, int slot, double ms);

// Counts one frame that started at t0 and took workMs (the swap not included).
void RecordFrame(UiFrameStats& stats, double t0, double workMs);

// Writes "ui[fps=%.1f work=%.1f/%.1fms gap=%.0fms pre=... tl=%.1f/%.1f]" (or "ui[fps=n/a]" with
// fewer than two frames) and starts a new measurement.
void FormatUiFrameStats(UiFrameStats& stats, char* buffer, size_t size);
