/*
 * Frames are timed as they run and turned into one line of text on request. RecordFrame and
 * AccumulateSectionTime only add to running sums and maxima. FormatUiFrameStats divides the sums
 * by the frame count and then clears them, so each report covers the time since the one before.
 */
#include "ui/shell/frame_stats.h"

#include <algorithm>

#include "base/text_utils.h"
#include "platform/partial_redraw.h"

UiFrameStats uiFrameStats;

void AccumulateSectionTime(UiFrameStats& stats, int slot, double ms)
{
    if (slot < 0 || slot >= kUiSections) return;
    stats.sectionSum[slot] += ms;
    if (ms > stats.sectionMax[slot]) stats.sectionMax[slot] = ms;
}

void RecordFrame(UiFrameStats& stats, double t0, double workMs)
{
    stats.workSum += workMs;
    if (workMs > stats.workMax) stats.workMax = workMs;
    // The very first frame has no predecessor and adds no gap. Starts are in seconds, gaps in
    // milliseconds.
    if (stats.lastFrameStart >= 0) {
        const double gap = (t0 - stats.lastFrameStart) * 1000.0;
        if (gap > stats.gapMax) stats.gapMax = gap;
    }
    if (stats.firstFrameStart < 0) stats.firstFrameStart = t0;
    stats.lastFrameStart = t0;
    stats.frameCount += 1;
}

void FormatUiFrameStats(UiFrameStats& s, char* buffer, size_t size)
{
    if (buffer && size > 0) {
        const double span = s.lastFrameStart - s.firstFrameStart;
        // In a first measurement 61 frames over one second enclose 60 intervals, giving fps=60.0.
        // After a report the span opens at a frame already counted, so 60 new frames enclose 60.
        const int intervals = s.spanStartsAtReportedFrame ? s.frameCount : s.frameCount - 1;
        if (s.frameCount >= 2 && span > 0) {
            const double n = s.frameCount;
            const PartialRedrawStats& r = partialRedrawStats;
            const double window = double(std::max(1, r.lastWidth)) * double(std::max(1, r.lastHeight));
            const double drawn = double(r.frames - s.framesFrom);
            const double redrawn = drawn > 0 ? 100.0 * double(r.pixels - s.pixelsFrom) / (drawn * window) : 0.0;
            // Part of the audio diagnostics line: numbers in the "C" locale like the rest of it.
            SnprintfC(buffer, size,
                      "ui[fps=%.1f work=%.1f/%.1fms gap=%.0fms pre=%.1f/%.1f evict=%.1f/%.1f panels=%.1f/%.1f tl=%.1f/%.1f "
                      "draw=%.1f/%.1f redrawn=%.0f%%]",
                      intervals / span, s.workSum / n, s.workMax, s.gapMax, s.sectionSum[0] / n, s.sectionMax[0],
                      s.sectionSum[1] / n, s.sectionMax[1], s.sectionSum[2] / n, s.sectionMax[2], s.sectionSum[3] / n,
                      s.sectionMax[3], s.sectionSum[4] / n, s.sectionMax[4], redrawn);
        } else {
            SnprintfC(buffer, size, "ui[fps=n/a]");
        }
    }
    // The reset runs without a buffer too: a null one just starts a new measurement.
    s.frameCount = 0;
    s.firstFrameStart = s.lastFrameStart;
    s.spanStartsAtReportedFrame = s.lastFrameStart >= 0;
    s.workSum = s.workMax = s.gapMax = 0;
    for (int i = 0; i < kUiSections; i++) s.sectionSum[i] = s.sectionMax[i] = 0;
    s.pixelsFrom = partialRedrawStats.pixels;
    s.framesFrom = partialRedrawStats.frames;
}
