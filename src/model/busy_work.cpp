/*
 * Carries a long job from request to end across UI frames: StartBusyWork stores it wrapped in
 * RunBusyJob, a later UpdateBusyWork starts the thread, and the frame that sees finished joins it
 * and clears the slot. Worker and UI thread meet through the atomics; errorText is a plain array,
 * to be read only once finished has been seen set. The thread slot is shared with the trace
 * analysis, so starting and releasing the thread depend on traceRunning. The short overloads and
 * DriveBusyWork apply the same steps to appState.busyWork.
 */
#include "model/busy_work.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "platform/shell_hooks.h"
#include "base/text_utils.h"
#include "imgui_internal.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "picture/video_player.h"
#include "platform/crash_platform.h"
#include "base/monotonic_clock.h"
#include "base/session_log.h"

namespace {

void EndFailedJob(BusyWorkState& bw, const char* text)
{
    // The text and failed are written before finished, whose release store pairs with the acquire
    // load in UpdateBusyWork: a frame that sees finished also sees the complete text.
    CopyUtf8ToFixed(bw.errorText, text ? text : "");
    bw.failed.store(true, std::memory_order_release);
    bw.finished.store(true, std::memory_order_release);
}

}  // namespace

void StartBusyWork(BusyWorkState& bw, const char* label, std::function<void()> job, bool cancellable, float progress,
                   double now, bool otherWorkRunning)
{
    if (bw.busy.load() || otherWorkRunning) return;  // the job is destroyed with the argument
    CopyUtf8ToFixed(bw.label, label ? label : "");
    bw.progress.store(progress);
    bw.finished.store(false);
    // A trace told to stop may still be on its way out, watching the same flag: it keeps it raised
    // until this job's worker takes the slot.
    bw.cancelHeldForTrace = traceRunning.load() && bw.cancelRequested.load();
    if (!bw.cancelHeldForTrace) bw.cancelRequested.store(false);
    bw.busy.exchange(true);
    bw.startTime = now;
    bw.cancellable = cancellable;
    bw.workerStarted = false;
    bw.backdropRequested = true;
    bw.failed.store(false);
    bw.errorText[0] = 0;
    // The wrapper holds a reference to bw, so bw must outlive the job; the destructor's join
    // ensures that.
    bw.job = [&bw, inner = std::move(job)] { RunBusyJob(bw, inner); };
}

void RunBusyJob(BusyWorkState& bw, const std::function<void()>& job)
{
    // bad_alloc derives from std::exception, so its handler must come first to be reached. An
    // exception escaping a thread's function would end the program, hence the catch-all.
    try {
        job();  // an empty callable throws std::bad_function_call
    } catch (const std::bad_alloc&) {
        EndFailedJob(bw, "not enough memory");  // what() would say only "std::bad_alloc"
        return;
    } catch (const std::exception& e) {
        EndFailedJob(bw, e.what());
        return;
    } catch (...) {
        EndFailedJob(bw, "unexpected internal error");
        return;
    }
    // A job that returns normally is finished too, so it can never leave the program busy.
    bw.finished.store(true, std::memory_order_release);
}

void JoinBusyWorker(BusyWorkState& bw)
{
    if (bw.worker.joinable()) bw.worker.join();
}

void StartBusyWorker(BusyWorkState& bw)
{
    // Returning here leaves job set and workerStarted false, so a later frame's UpdateBusyWork
    // tries again.
    if (!bw.job || traceRunning.load()) return;
    // Assigning to a std::thread that is still joinable calls std::terminate, so the old thread is
    // joined first.
    JoinBusyWorker(bw);  // an ended trace's thread, about to return
    if (bw.cancelHeldForTrace) bw.cancelRequested.store(false);
    bw.cancelHeldForTrace = false;
    bw.worker = std::thread([job = bw.job] {
        EnsureThreadCrashStack();
        job();
    });
    bw.workerStarted = true;
}

BusyFrameResult UpdateBusyWork(BusyWorkState& bw, double now)
{
    BusyFrameResult r;
    if (!bw.busy.load()) return r;

    if (bw.finished.load(std::memory_order_acquire)) {
        JoinBusyWorker(bw);
        // The exchange makes the report a one-time event: a non-build job passes here on every
        // frame of its linger, and only the first finds failed set.
        if (bw.failed.exchange(false)) {
            r.failed = true;
            r.failureStatus = std::string("Operation failed - ") + bw.errorText +
                              ". Your project is still open; save it before retrying.";
            LogLine("[Busy] worker failed: %s\n", bw.errorText);
        }
        if (bw.buildRunning) {
            bw.busy.exchange(false);
            bw.buildRunning = false;
            bw.workerStarted = false;
            bw.finishTime = 0.0;
            bw.job = nullptr;
            bw.cancelRequested.store(false);
            r.ended = true;
            return r;
        }
        if (bw.progress.load() >= 0.0f) bw.progress.store(1.0f);
        // 0.0 means "not seen finished yet", so a clock reading of 0 is stored as 1e-9. Seen
        // finished at 12.5, a job is still shown at 13.0 (0.5 s) and cleared by a frame at 13.4
        // (0.9 s).
        if (bw.finishTime == 0.0) bw.finishTime = now > 0.0 ? now : 1e-9;
        if (now - bw.finishTime >= BusyLingerSeconds) {
            bw.busy.exchange(false);
            bw.cancellable = false;
            bw.workerStarted = false;
            bw.backdropTexture = 0;
            bw.finishTime = 0.0;
            bw.job = nullptr;
            bw.cancelRequested.store(false);
            r.ended = true;
        }
        return r;
    }

    // A non-build job starts once the frame loop has captured the overlay's backdrop.
    if (!bw.workerStarted && bw.job && !bw.backdropRequested) StartBusyWorker(bw);
    return r;
}

BusyWorkState::~BusyWorkState()
{
    // The flag goes up before the join so that a polling job can stop early; one that does not
    // poll is waited for until it ends by itself.
    cancelRequested.store(true);
    JoinBusyWorker(*this);
}

// ---------------------------------------------------------------------------------------------

double BusyWorkClock()
{
    if (ImGui::GetCurrentContext()) return ImGui::GetTime();
    return MonotonicSeconds();
}

void StartBusyWork(const char* label, std::function<void()> job, bool cancellable, float progress)
{
    StartBusyWork(appState.busyWork, label, std::move(job), cancellable, progress, BusyWorkClock(),
                  traceRunning.load() || exportState.exporting.load());
}

bool CanStartBusyWork()
{
    // Stricter than IsBusy: during a trace analysis alone IsBusy is false, yet a request would be
    // dropped.
    return !appState.busyWork.busy.load() && !exportState.exporting.load() && !traceRunning.load();
}

bool IsBusy()
{
    return appState.busyWork.busy.load() || exportState.exporting.load();
}

bool RefuseWhileBusy()
{
    if (!IsBusy()) return false;
    appState.statusMessage = "Wait for the current export or build to finish";
    appState.statusMessageTime = 3.0f;
    return true;
}

BusyFrameResult DriveBusyWork(double now)
{
    BusyFrameResult r = UpdateBusyWork(appState.busyWork, now);
    if (r.failed) {
        appState.statusMessage = r.failureStatus;
        appState.statusMessageTime = 12.0f;
    }
    if (r.ended) ResetInputAfterBusyWork();
    return r;
}

// ---------------------------------------------------------------------------------------------


void ReleaseTraceWorker()
{
    BusyWorkState& bw = appState.busyWork;
    // Joining while a job runs would block the UI thread until that job ended.
    if (!traceRunning.load() && !bw.busy.load()) JoinBusyWorker(bw);
}

void ResetInputAfterBusyWork()
{
    if (!ImGui::GetCurrentContext()) return;
    ImGui::ClearActiveID();
    ImGuiIO& io = ImGui::GetIO();
    // ClearInputMouse also resets the position to "no mouse", so it is saved and put back.
    const ImVec2 pointer = io.MousePos;  // the pointer has not moved: hover goes on
    io.ClearInputMouse();
    io.MousePos = pointer;
    io.ClearInputKeys();
}
