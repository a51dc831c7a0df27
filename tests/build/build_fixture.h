#pragma once
// Generated libraries and events for the build pass tests and benchmarks: records only, so a file
// that the fitting opens is simply missing and gets the neutral measurements.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "build/build_requests.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/event.h"

namespace zktest {

inline SoundLibrary MakeBuildLibrary(int count, const std::string& root, const std::string& name = "Generated")
{
    SoundLibrary library;
    library.name = name;
    library.folder = root;
    for (int i = 0; i < count; ++i) {
        LibraryFile f;
        f.name = "Metal_Hit_" + std::to_string(i);
        f.path = root + "/" + f.name + ".wav";
        f.keywords = "metal hit impact";
        f.weight = 0.1f + 0.8f * (float)(i % 17) / 16.0f;
        f.duration = 0.5f + (float)(i % 7);
        f.channels = 1 + i % 2;
        f.sampleRate = 48000.0f;
        for (int b = 0; b < 5; ++b) f.bands[b] = (float)((i * (b + 3)) % 11) / 10.0f;
        f.crestDb2 = 6.0f + (float)(i % 13);
        f.attackTime = 0.005f * (float)(i % 9);
        f.spectralFlux = (float)(i % 5) / 5.0f;
        f.zeroCrossRate = (float)(i % 4) / 10.0f;
        f.flatness = (float)(i % 6) / 6.0f;
        f.harmonicity = (float)(i % 3) / 3.0f;
        library.files.push_back(f);
    }
    return library;
}

// An event with flat curves: weight w, intensity level, the given shape.
inline Event MakeBuildEvent(int shape, float time, float duration, float weight, float intensity)
{
    Event e;
    e.shape = shape;
    e.time = time;
    e.duration = duration;
    e.weightCenter = weight;
    e.spread = 0.5f;
    for (int k = 0; k < kCurvePoints; ++k) {
        e.weight[k] = weight;
        e.intensity[k] = intensity;
    }
    return e;
}

// Lets a build's busy work end as the frames would (the overlay's backdrop taken) and runs the
// frame's end of the build.
inline void EndBuildAsFramesWould()
{
    BusyWorkState& bw = appState.busyWork;
    for (int i = 0; i < 6000 && bw.busy.load(); ++i) {
        bw.backdropRequested = false;
        FinishBuildRequest(DriveBusyWork(BusyWorkClock() + (bw.finished.load() ? 10.0 : 0.0)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace zktest
