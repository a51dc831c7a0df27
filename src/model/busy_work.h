#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "imgui.h"

// Busy work: one long job at a time on one worker thread (builds, cache rebuilds, reconform
// imports, the variations export, ...), with a label, an optional progress bar, an optional
// cancel and a failure text for the user. A second request while a job is active is dropped.
// The UI root drives the job's life once per frame through UpdateBusyWork.

struct BusyWorkState
{
    std::atomic<bool> busy{false};            // accepted and not yet ended by the UI root
    bool buildRunning = false;                // the UI root marked the job as a build
    bool cancellable = false;
    char label[64] = {};
    std::atomic<bool> finished{false};        // the job body has ended
    std::atomic<bool> cancelRequested{false}; // job bodies poll it
    std::atomic<bool> failed{false};
    std::atomic<bool> renderRunning{false};   // a render job is in flight
    char errorText[256] = {};
    std::atomic<float> progress{-1.0f};       // 0..1; negative hides the bar
    std::atomic<int> eventsDone{0};           // build step counters for the footer
    std::atomic<int> eventsTotal{0};
    std::thread worker;                       // shared with the trace analysis
    double startTime = 0.0;                   // GUI clock when accepted
    double finishTime = 0.0;                  // GUI clock when the UI root first saw finished; 0 before
    std::function<void()> job;                // runs RunBusyJob on the caller's job
    bool workerStarted = false;
    bool cancelHeldForTrace = false;          // a stopping trace still needs the cancel flag: cleared at the worker's start
    bool backdropRequested = false;           // capture the back buffer at the end of this frame
    ImTextureID backdropTexture = 0;          // the capture drawn behind the overlay

    BusyWorkState() = default;
    BusyWorkState(const BusyWorkState&) = delete;
    BusyWorkState& operator=(const BusyWorkState&) = delete;
    // At exit: ask a running job to stop, then wait for it.
    ~BusyWorkState();
};

// How long a finished non-build job stays on screen.
inline constexpr double BusyLingerSeconds = 0.8;

// Requests a job. Dropped (and destroyed) when bw is busy or otherWorkRunning (a trace analysis
// or an export). now is the GUI clock.
void StartBusyWork(BusyWorkState& bw, const char* label, std::function<void()> job, bool cancellable, float progress,
                   double now, bool otherWorkRunning);

// The body the worker runs for every job: runs it and always ends with finished set; an
// exception becomes errorText and failed.
void RunBusyJob(BusyWorkState& bw, const std::function<void()>& job);

// Joins any previous worker and starts the current job on a new worker thread. Nothing while a
// stopping trace analysis still holds the slot: a later frame starts the job once it has let go.
void StartBusyWorker(BusyWorkState& bw);

// Joins the worker when it is joinable.
void JoinBusyWorker(BusyWorkState& bw);

struct BusyFrameResult
{
    bool ended = false;          // the job was cleared this frame: drop input given during it
    bool failed = false;         // show failureStatus for 12 s
    std::string failureStatus;
};

// The UI root's per-frame step: ends a finished job (a build at once, any other job after
// BusyLingerSeconds), reports a failure once, and starts a waiting non-build job's worker once
// the backdrop has been captured.
BusyFrameResult UpdateBusyWork(BusyWorkState& bw, double now);

// ---------------------------------------------------------------------------------------------
// The calls the rest of the program makes, on the application state's busy-work state

// The GUI clock (Dear ImGui's time) when a GUI context exists, else a steady clock in seconds.
double BusyWorkClock();

// Requests a job on the program's busy-work state; dropped while busy, tracing or exporting.
void StartBusyWork(const char* label, std::function<void()> job, bool cancellable, float progress);
// Busy work or an export is running.
bool IsBusy();
// A request would be taken now: no busy work, export or trace analysis runs.
bool CanStartBusyWork();
// When IsBusy: shows "Wait for the current export or build to finish" for 3 s and returns true.
bool RefuseWhileBusy();
// UpdateBusyWork on the program's state; a failure goes to the status line for 12 s.
BusyFrameResult DriveBusyWork(double now);

// ---------------------------------------------------------------------------------------------
// After busy work, on the UI thread

// The trace analysis shares the worker slot: once neither it nor busy work runs, its thread is
// joined.
void ReleaseTraceWorker();
// After busy work ends nothing pressed before or during it carries over: the active widget is
// released, the mouse buttons and keys go up and queued characters are dropped.
void ResetInputAfterBusyWork();
