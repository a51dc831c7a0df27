#pragma once

// A seam at each step of a worker job's loop. Nothing in the program installs a hook: JobStep is
// one relaxed load and a branch. The soak installs one to slow a job down so that it stays
// running while input arrives in the window.
#include <atomic>

// VideoRead: each of FFmpeg's looks at a stop while it opens or reads a video file that can be stopped.
enum class JobKind { Export, Build, LoadRender, Residency, TraceRead, Variations, Reconform, LibraryScan, Bounce, VideoRead, Count };

inline std::atomic<void (*)(JobKind)> jobStepHook{nullptr};

inline void JobStep(JobKind kind)
{
    if (void (*hook)(JobKind) = jobStepHook.load(std::memory_order_relaxed)) hook(kind);
}
