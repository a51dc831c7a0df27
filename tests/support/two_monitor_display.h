#pragma once

// A private Xvfb with one wide screen that RandR splits into monitors, for the picture output's
// second-display runs (tests and the pacing benchmark), and a reader of the output's "P," lines.
#include <sys/types.h>

#include <filesystem>

typedef struct _XDisplay Display;

namespace zktest {

// Starts an Xvfb with one 3200x1080 screen, RandR and GLX, and points DISPLAY at it; its pid,
// or -1 when it did not start.
pid_t StartWideXvfb();
void StopXvfb(pid_t pid);

// Defines (or redefines) a RandR monitor; withOutput ties it to the screen's first output.
void SetRandrMonitor(Display* dpy, const char* name, int x, int y, int w, int h, bool withOutput);

// Presented frames of a picture trace: all "P," lines, those with the running audio clock
// (extrapolated), and of those the ones that showed the frame the clock asked for; and the
// filters whose pass was first drawn while playing (neither a stopped present nor a "W," line,
// the output preparing a pass, drew it before), which a software GPU compiles then.
struct PresentCounts {
    int presented = 0;
    int playing = 0;
    int hits = 0;
    int filtersFirstDrawnPlaying = 0;
};
PresentCounts CountPresentLines(const std::filesystem::path& trace);

}  // namespace zktest
