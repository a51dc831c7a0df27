// Opening a project while a trace read is on the worker slot: the read is told to stop, the open
// returns without waiting for it, and the new project's audio loads once the read has let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "session/project_commands.h"
#include "session/trace_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kStopMs = 1500;

double MsSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A read inside a long decode: it sees the stop at once but needs kStopMs more to let go.
void SlowToStopRead(const TraceJob&, TraceAnalysis& result)
{
    while (!appState.busyWork.cancelRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopMs));
    result.valid = 1;  // had it been kept, the program would show a trace
}

TEST(OpenDuringTrace, TheOpenDoesNotWaitForTheReadAndTheNewAudioLoadsOnceItHasLetGo)
{
    const fs::path dir = zktest::MakeScratchDir("open_during_trace");
    const std::string source = (dir / "door.wav").string();
    zktest::SoundSpec spec;
    spec.channels = 2;
    spec.frames = 2 * kRate;
    spec.sample = zktest::Sine(330.0, kRate);
    zktest::WriteSound(source, spec);

    NewProject();
    appState.projectSampleRate = kRate;
    liveMixEngine.sampleRate = kRate;
    Project& p = activeProject;
    Event e;
    e.time = 1.0f;
    e.duration = 1.0f;
    p.events.push_back(e);
    Layer l;
    l.name = "Door";
    l.filepath = source;
    l.fmt = 1;
    l.eventIdx = 0;
    l.startTime = 1.0f;
    l.sourceDuration = l.duration = 1.0f;
    p.layers.push_back(l);
    p.hasBuiltSound.store(1);
    ASSERT_TRUE(SaveProject((dir / "Reel").string()));
    const std::string path = (dir / "Reel" / "Reel.zkproj").string();
    NewProject();
    ASSERT_TRUE(liveMixEngine.voices.empty());

    traceRunBody = SlowToStopRead;
    videoPlayer.loaded = true;
    videoPlayer.durationSec = 20.0f;
    appState.trace = TraceAnalysis();
    ASSERT_TRUE(StartTraceAnalysis(10.0f));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const Clock::time_point open = Clock::now();
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_LT(MsSince(open), kStopMs / 3) << "the open waited for the read to stop";
    EXPECT_TRUE(appState.busyWork.busy.load()) << "the load is taken while the read stops";

    // The frames that follow: none waits for the read, and the load runs once it has let go.
    BusyWorkState& bw = appState.busyWork;
    double now = 100.0, longestFrame = 0.0;
    const Clock::time_point start = Clock::now();
    while ((bw.busy.load() || traceRunning.load()) && MsSince(start) < 20000) {
        const Clock::time_point frame = Clock::now();
        TakeFinishedTraceRead(appState);
        ReleaseTraceWorker();
        bw.backdropRequested = false;  // the frame loop has captured the overlay's backdrop
        DriveBusyWork(now);
        longestFrame = std::max(longestFrame, MsSince(frame));
        now += bw.finished.load() ? 0.5 : 0.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ReleaseTraceWorker();
    EXPECT_FALSE(bw.busy.load());
    EXPECT_FALSE(traceRunning.load());
    EXPECT_FALSE(bw.worker.joinable()) << "a later frame joined the worker";
    EXPECT_LT(longestFrame, 50.0);
    EXPECT_FALSE(appState.trace.valid) << "a stopped read's result is dropped";
    ASSERT_EQ(activeProject.layers.size(), 1u);
    ASSERT_EQ(liveMixEngine.voices.size(), 1u) << "the new project's audio was loaded";
    EXPECT_GT(liveMixEngine.voices[0].frameCount, 0);
    EXPECT_FALSE(bw.cancelRequested.load());

    traceRunBody = RunTraceAnalysis;
    videoPlayer.loaded = false;
    videoPlayer.durationSec = 0.0f;
    appState.closeVideoRequested[0] = appState.closeVideoRequested[1] = false;
    ClearVideoLoadCancel();
    NewProject();
}

}  // namespace
