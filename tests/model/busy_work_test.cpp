// Busy work: one job at a time, failures turned into the user's status text, and the UI root's
// per-frame end of a job (builds at once, other jobs after a linger), driven by a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session/background_threads.h"
#include "model/busy_work.h"
#include "platform/thread_runners.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "library/weight_measure.h"
#include "model/app_state.h"
#include "picture/video_player.h"
#include "presets/preset_services.h"

namespace {

// Polls for at least two seconds before giving up, so a stuck worker fails the test instead of
// hanging here. The ASSERT only leaves this helper; the calling test goes on.
void WaitFinished(BusyWorkState& bw)
{
    for (int i = 0; i < 2000 && !bw.finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(bw.finished.load());
}

// Starts a non-build job's worker the way the frame loop does: capture, then the next frame.
void CaptureAndStart(BusyWorkState& bw, double now)
{
    // Clearing the flag stands for the captured backdrop; the update that follows then starts the
    // worker.
    bw.backdropRequested = false;
    UpdateBusyWork(bw, now);
}

}  // namespace

TEST(BusyWork, SecondRequestIsDroppedAndOtherWorkRefuses)
{
    BusyWorkState bw;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int secondRuns = 0;
    // The job blocks until `release` is set, so the worker is certain to be running when the
    // second request arrives.
    StartBusyWork(bw, "Loading audio\xE2\x80\xA6", [&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return release; });
    }, false, 0.25f, 1.0, false);
    CaptureAndStart(bw, 1.1);
    ASSERT_TRUE(bw.workerStarted);

    // Differs from the first request in label, job, cancellable flag, progress and time, so the
    // checks below show that none of it leaked into the running job.
    StartBusyWork(bw, "Second", [&] { ++secondRuns; }, true, -1.0f, 1.2, false);
    EXPECT_STREQ(bw.label, "Loading audio\xE2\x80\xA6");
    EXPECT_FLOAT_EQ(bw.progress.load(), 0.25f);
    EXPECT_FALSE(bw.cancellable);
    EXPECT_EQ(bw.startTime, 1.0);

    {
        // Changed under the mutex, so the change cannot slip in between the worker's test of
        // `release` and its wait, which would lose the wake-up.
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    WaitFinished(bw);
    // The first update that sees the job finished begins the linger, so the fake clock has to move
    // on before the state becomes free. The bound at 4.0 stops the loop if it never does.
    for (double t = 2.0; bw.busy.load() && t < 4.0; t += 0.1) UpdateBusyWork(bw, t);
    EXPECT_FALSE(bw.busy.load());
    EXPECT_EQ(secondRuns, 0);

    // A trace analysis or an export running refuses the request as well.
    StartBusyWork(bw, "Building\xE2\x80\xA6", [&] { ++secondRuns; }, true, -1.0f, 5.0, true);
    EXPECT_FALSE(bw.busy.load());
    EXPECT_FALSE(static_cast<bool>(bw.job));
}

TEST(BusyWork, NonBuildJobWaitsForBackdropThenLingers)
{
    // A negative progress means no bar is shown; 0 is a visible bar that has not moved yet. At the
    // end the visible one must be filled to 1.
    for (float progress : {-1.0f, 0.0f}) {
        SCOPED_TRACE(progress);
        BusyWorkState bw;
        bool ran = false;
        StartBusyWork(bw, "Changing sample rate\xE2\x80\xA6", [&] { ran = true; }, false, progress, 3.0, false);
        EXPECT_TRUE(bw.busy.load());
        EXPECT_TRUE(bw.backdropRequested);
        UpdateBusyWork(bw, 3.0);  // no capture yet: the worker must wait
        EXPECT_FALSE(bw.workerStarted);

        CaptureAndStart(bw, 3.1);
        EXPECT_TRUE(bw.workerStarted);
        WaitFinished(bw);  // the job set nothing itself, yet it ends finished
        EXPECT_TRUE(ran);

        // The linger runs from the frame that first sees the job finished, here 10.0, not from the
        // moment the worker ended. It lasts 0.8 seconds: at 10.79 the state is still busy, at 10.8
        // it ends.
        EXPECT_FALSE(UpdateBusyWork(bw, 10.0).ended);
        EXPECT_FLOAT_EQ(bw.progress.load(), progress < 0 ? -1.0f : 1.0f);  // a hidden bar stays hidden
        EXPECT_FALSE(UpdateBusyWork(bw, 10.79).ended);
        EXPECT_TRUE(bw.busy.load());
        BusyFrameResult end = UpdateBusyWork(bw, 10.8);
        EXPECT_TRUE(end.ended);
        EXPECT_FALSE(end.failed);
        EXPECT_FALSE(bw.busy.load());
        EXPECT_FALSE(bw.workerStarted);
        EXPECT_FALSE(static_cast<bool>(bw.job));
        EXPECT_EQ(bw.finishTime, 0.0);
        // The worker has been joined by now, so the state can be destroyed: destroying a joinable
        // std::thread would terminate the program.
        EXPECT_FALSE(bw.worker.joinable());
    }
}

TEST(BusyWork, BuildEndsOnTheFrameThatSeesItFinished)
{
    BusyWorkState bw;
    StartBusyWork(bw, "Building\xE2\x80\xA6", [] {}, true, -1.0f, 1.0, false);
    bw.buildRunning = true;
    StartBusyWorker(bw);  // a build starts at once, without the backdrop
    WaitFinished(bw);
    // A cancel that comes after the job is done must be cleared with the rest when the build ends.
    bw.cancelRequested = true;
    EXPECT_TRUE(UpdateBusyWork(bw, 1.01).ended);
    EXPECT_FALSE(bw.busy.load());
    EXPECT_FALSE(bw.buildRunning);
    EXPECT_FALSE(bw.cancelRequested.load());
}

TEST(BusyWork, FailuresBecomeTheStatusText)
{
    struct Case
    {
        std::function<void()> job;
        std::string text;
    };
    // Covers a standard exception, a thrown value that is not an exception, memory running out
    // with its own wording, an empty job, and a message of 300 characters cut to 255. The text for
    // an empty function differs between standard libraries, so it is asked for here.
    const Case cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "disk full"},
        {[] { throw 42; }, "unexpected internal error"},
        {[] { throw std::bad_alloc(); }, "not enough memory"},
        {std::function<void()>(), std::bad_function_call().what()},
        {[] { throw std::runtime_error(std::string(300, 'x')); }, std::string(255, 'x')},
    };
    for (const Case& c : cases) {
        BusyWorkState bw;
        StartBusyWork(bw, "Reading AAF\xE2\x80\xA6", c.job, false, -1.0f, 1.0, false);
        // Called on the test's own thread, so no worker or waiting is involved. An exception that
        // escaped it would fail the test.
        RunBusyJob(bw, c.job);  // what the worker runs
        EXPECT_TRUE(bw.finished.load());
        testing::internal::CaptureStdout();
        // This first update after the failure reports it and starts the linger at 2.0, which is
        // why 2.5 is still inside it and 2.85 is past its 0.8 seconds.
        BusyFrameResult r = UpdateBusyWork(bw, 2.0);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.failureStatus, "Operation failed - " + c.text + ". Your project is still open; save it before retrying.");
        EXPECT_EQ(log, "[Busy] worker failed: " + c.text + "\n");
        // Reported once, while the finished state lingers.
        EXPECT_FALSE(UpdateBusyWork(bw, 2.5).failed);
        EXPECT_TRUE(UpdateBusyWork(bw, 2.85).ended);
    }
}

TEST(BusyWork, LabelIsCutAtACharacterBoundary)
{
    BusyWorkState bw;
    StartBusyWork(bw, std::string(70, 'a').c_str(), [] {}, false, -1.0f, 0.0, false);
    EXPECT_EQ(std::string(bw.label), std::string(63, 'a'));

    BusyWorkState utf;
    // Cutting at 63 bytes would keep only the first byte of the last character, so the whole
    // character goes and 62 bytes remain.
    std::string label = std::string(62, 'a') + "\xC3\xA9";  // 64 bytes, the last character split by 63
    StartBusyWork(utf, label.c_str(), [] {}, false, -1.0f, 0.0, false);
    EXPECT_EQ(std::string(utf.label), std::string(62, 'a'));
}

// ---------------------------------------------------------------------------------------------
// The program's busy-work state, as commands and the UI root use it


TEST(BusyWorkGlobal, RefusalsAndTheFailureStatus)
{
    appState.statusMessage = "Saved";
    appState.statusMessageTime = 2.0f;
    // With nothing running, the call returns false and must leave the current message alone.
    EXPECT_FALSE(RefuseWhileBusy());
    EXPECT_EQ(appState.statusMessage, "Saved");

    // Either flag alone is enough to refuse new work. Each is reset before the next turn, so the
    // two are tested apart.
    for (std::atomic<bool>* other : {&traceRunning, &exportState.exporting}) {
        other->store(true);
        StartBusyWork("Building\xE2\x80\xA6", [] {}, true, -1.0f);
        EXPECT_FALSE(appState.busyWork.busy.load());
        other->store(false);
    }

    exportState.exporting = true;
    EXPECT_TRUE(IsBusy());
    EXPECT_TRUE(RefuseWhileBusy());
    EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");
    // The refusal replaces the time of 2 set above as well as the text.
    EXPECT_EQ(appState.statusMessageTime, 3.0f);
    exportState.exporting = false;

    StartBusyWork("Loading bed\xE2\x80\xA6", [] { throw std::runtime_error("no such file"); }, false, -1.0f);
    EXPECT_TRUE(IsBusy());
    appState.busyWork.backdropRequested = false;
    DriveBusyWork(1.0);  // starts the worker
    WaitFinished(appState.busyWork);
    // First drive after the job has failed: it puts the failure into the status line and begins
    // the linger that is over by 3.0. The message gets a time of 12, against 3 for a refusal.
    DriveBusyWork(2.0);
    EXPECT_EQ(appState.statusMessage,
              "Operation failed - no such file. Your project is still open; save it before retrying.");
    EXPECT_EQ(appState.statusMessageTime, 12.0f);
    EXPECT_TRUE(DriveBusyWork(3.0).ended);
    EXPECT_FALSE(IsBusy());
}

// Most of the threads below end only when their own stop signal is seen. Joining one before its
// signal is given would hang the test, so reaching the checks is itself part of the proof.
TEST(BusyWorkGlobal, ShutdownStopsEachThreadBeforeItsJoin)
{
    std::mutex m;
    std::vector<std::string> ended;
    auto note = [&](const char* name) {
        std::lock_guard<std::mutex> lock(m);
        ended.push_back(name);
    };
    auto wait = [](auto condition) {
        while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    videoLoadThread = std::thread([&] { wait([] { return IsVideoLoadCancelled(); }); note("video"); });
    measureWeights.thread = std::thread([&] { wait([] { return measureWeights.stop.load(); }); note("weights"); });
    // Set before the thread starts, since the thread takes a false value as its order to stop.
    libraryManager.scanning = true;
    libraryManager.scanThread = std::thread([&] { wait([] { return !libraryManager.scanning.load(); }); note("scan"); });
    libraryManager.analysisRunning = true;
    libraryManager.analysisThread =
        std::thread([&] { wait([] { return !libraryManager.analysisRunning.load(); }); note("analysis"); });
    // Needs no signal and may end at any time, so it is left out of the order check, as is the
    // export.
    recipePreviewThread = std::thread([&] { note("preview"); });
    StartBusyWork("Building\xE2\x80\xA6", [&] { wait([] { return appState.busyWork.cancelRequested.load(); }); note("busy"); },
                  true, -1.0f);
    appState.busyWork.buildRunning = true;
    StartBusyWorker(appState.busyWork);
    auto* exportJob = new std::function<void()>([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // runs to its end, nothing stops it
        note("export");
    });
    ASSERT_TRUE(StartHeapFunctionThread(exportState.thread, ExportThreadStackBytes, exportJob, {}));

    // The threads use `m` and `ended` by reference, so they must all be over before this test
    // returns.
    JoinBackgroundThreads();
    // All seven names are there, so the export was waited for through its 30 ms too.
    EXPECT_EQ(ended.size(), 7u);
    std::vector<std::string> stopped;
    for (const std::string& n : ended)
        if (n != "preview" && n != "export") stopped.push_back(n);
    // Scan and analysis are both asked to stop before either is joined, so they may end in any order.
    ASSERT_EQ(stopped.size(), 5u);
    // Puts the two that may end either way round into one fixed order, so a single comparison
    // covers both outcomes. The others must end in the order listed.
    if (stopped[2] == "analysis") std::swap(stopped[2], stopped[3]);
    EXPECT_EQ(stopped, (std::vector<std::string>{"video", "weights", "scan", "analysis", "busy"}));
    for (std::thread* t : {&videoLoadThread, &measureWeights.thread, &libraryManager.scanThread,
                           &libraryManager.analysisThread, &recipePreviewThread, &appState.busyWork.worker})
        EXPECT_FALSE(t->joinable());
    EXPECT_FALSE(exportState.thread.started);

    JoinBackgroundThreads();  // nothing running: returns at once
    // The join ended the worker but the busy state has not been closed yet. As a build does not
    // linger, one drive does that and leaves the shared state idle for later tests.
    WaitFinished(appState.busyWork);
    DriveBusyWork(10.0);
}
