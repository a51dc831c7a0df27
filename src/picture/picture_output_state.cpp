/*
 * Holds the one shared state object and the calls through which it is fed and read. A transport
 * snapshot is stored under its lock for the other threads, and a change of quality in it leaves a
 * request that the next call setting the source turns into a decoder restart. Status, errors and
 * the trace each go through their own lock, held just for the copy or the line written. Display
 * changes travel as a single atomic flag.
 */
#include "picture/picture_output_state.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "base/text_utils.h"

PictureOutputState& GetPictureOutputState()
{
    // Never deleted, so no destructor runs at exit under a thread still using it; destroying a
    // joinable std::thread would also terminate the program.
    static PictureOutputState* state = new PictureOutputState;  // lives to the end of the process
    return *state;
}

// Monotonic time does not jump when the system clock is set. Its zero is arbitrary, so only
// differences mean anything.
double QpcSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

PictureTransport NextPictureTransport(PictureTransportTracker& tracker, const PictureTransportInputs& in, double now)
{
    bool playheadMoved = !(in.playhead == tracker.lastPlayhead);  // a NaN counts as moved
    // A playhead moving during playback is normal and keeps the generation; stopped, a move from
    // 2.0 to 2.5 s raises it. The pacing clock notices jumps during playback by itself.
    if (in.playing != tracker.lastPlaying || in.videoPath != tracker.lastPath || (!in.playing && playheadMoved))
        ++tracker.generation;
    tracker.lastPlaying = in.playing;
    tracker.lastPlayhead = in.playhead;
    tracker.lastPath = in.videoPath;

    PictureTransport t;
    t.generation = tracker.generation;
    t.playing = in.playing;
    t.positionSeconds = in.playhead;
    t.qpcSeconds = now;
    t.videoStartSeconds = in.videoStartSeconds;
    t.avOffsetSeconds = in.avOffsetSeconds;
    t.pictureOffsetSeconds = in.pictureOffsetSeconds;
    t.sampleRate = in.sampleRate;
    t.quality = in.quality;
    return t;
}

void SetPictureTransport(const PictureTransport& transport)
{
    PictureOutputState& s = GetPictureOutputState();
    std::lock_guard<std::mutex> lock(s.transportLock);
    // The first transport has no predecessor to differ from, so it requests no restart.
    if (s.transportValid && s.transport.quality != transport.quality) s.restartDecoder = 1;
    s.transport = transport;
    s.transportValid = true;
}

void SetPictureSource(const char* path)
{
    PictureOutputState& s = GetPictureOutputState();
    std::string p = path ? path : "";
    // The exchange comes first so that the request is used up even when no decoder thread exists.
    bool restart = s.restartDecoder.exchange(0) != 0 && s.decoderThread.joinable();
    if (p != s.sourcePath || restart) {
        // The path has no lock of its own, so the decoder is stopped before it is replaced.
        StopPictureDecoder();
        s.sourcePath = p;
    }
    StartPictureDecoder();
}

void GetPictureOutputStatus(PictureOutputStatus& out)
{
    PictureOutputState& s = GetPictureOutputState();
    {
        std::lock_guard<std::mutex> lock(s.statusLock);
        out = s.status;
    }
    // Comes after the copy, which would otherwise overwrite the live counter with the stored one.
    out.droppedFrames = s.droppedFrames.load();
}

bool IsPictureOutputRunning()
{
    PictureOutputState& s = GetPictureOutputState();
    // A thread that has ended stays joinable until it is joined, so the two flags are needed as
    // well.
    return s.outputThread.joinable() && s.windowReady.load() && !s.outputFailed.load();
}

void SetPictureError(const char* text, uint32_t code)
{
    PictureOutputState& s = GetPictureOutputState();
    // Formatting happens outside the lock. Null text with code 0 clears the error; code 5 appends
    // "(0x00000005)".
    char buf[sizeof s.status.errorText];
    if (code == 0)
        SnprintfC(buf, sizeof buf, "%s", text ? text : "");
    else
        SnprintfC(buf, sizeof buf, "%s (0x%08lx)", text ? text : "", static_cast<unsigned long>(code));
    std::lock_guard<std::mutex> lock(s.statusLock);
    std::memcpy(s.status.errorText, buf, sizeof buf);
}

void PictureTrace(const char* format, ...)
{
    PictureOutputState& s = GetPictureOutputState();
    if (!s.traceFile.load()) return;  // no lock while tracing is off
    std::lock_guard<std::mutex> lock(s.traceLock);
    // Loaded again because the trace may have been closed between the first test and taking the
    // lock.
    FILE* f = s.traceFile.load();
    if (!f) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    // Whole lines on disk: the trace is read while the output runs, and after a crash.
    std::fflush(f);
}

void OpenPictureTrace(const char* path)
{
    PictureOutputState& s = GetPictureOutputState();
    if (!path || !*path) return;
    std::lock_guard<std::mutex> lock(s.traceLock);
    if (s.traceFile.load()) return;
    // If the file cannot be opened the pointer stays null, which means tracing is off.
    s.traceFile = std::fopen(path, "w");
}

void ClosePictureTrace()
{
    PictureOutputState& s = GetPictureOutputState();
    std::lock_guard<std::mutex> lock(s.traceLock);
    // Under the lock, so a line being written is finished before its file closes.
    FILE* f = s.traceFile.exchange(nullptr);
    if (f) std::fclose(f);
}

void NotifyDisplayChange() { GetPictureOutputState().displayChanged = 1; }

// Reading clears the flag, so several notices before one call count as a single change.
bool TakeDisplayChange() { return GetPictureOutputState().displayChanged.exchange(0) != 0; }
