#pragma once

#include <cstddef>

// The POSIX side of the crash path: fatal-signal handlers on an alternate stack, the text crash
// report with a backtrace, a watchdog that bounds the crash path, and the end of the process.

// Called from a fatal-signal handler with the reason text ("fatal signal 11 (SIGSEGV) ...").
using FatalSignalCallback = void (*)(const char* reason);

// Installs handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT that run on an alternate
// stack, call onFatal and then end the process with exit code 3.
void InstallFatalSignalHandlers(FatalSignalCallback onFatal);

// Gives the calling thread its own alternate signal stack (once per thread), so that a stack
// overflow on that thread still reaches the crash path.
void EnsureThreadCrashStack();

// Writes the crash report "Zelkora-YYYYMMDD-HHMMSS-<pid>.txt" into folder: reason, details,
// version and a backtrace of the calling thread. Returns false when nothing was written;
// outPath receives the file's path.
bool WriteCrashReport(const char* folder, const char* reason, const char* details, char* outPath, size_t outSize);

// Writes one line to the session log even when another thread holds the standard-output lock
// (then the line goes straight to the file descriptor), after flushing what is buffered.
void WriteCrashLogLine(const char* line);
// Flushes every output stream whose lock is free.
void FlushOutputStreams();

// Ends the process with exit code 3 after the given number of seconds unless cancelled.
void StartCrashWatchdog(unsigned seconds);
void StopCrashWatchdog();

[[noreturn]] void EndProcessAfterCrash();

// True when a graphical display is reachable ($DISPLAY or $WAYLAND_DISPLAY).
bool DisplayAvailable();
