#pragma once

#include <atomic>
#include <string>

// One crash path for every fatal condition (fatal signals, abort, std::terminate): it logs
// "[Crash] <reason>", writes a text crash report into the crash folder, saves unsaved work for
// recovery within a time bound, tells the user, and ends the process with exit code 3.

struct CrashHooks
{
    // Emergency save of unsaved work; returns true when the recovery note belongs in the message.
    bool (*emergencyAutoSave)() = nullptr;
    // Blocking error box, filled by the program entry; only called when a display is reachable.
    // Without it (or without a display) the message goes to the log.
    void (*showMessageBox)(const char* title, const char* text) = nullptr;
};
extern CrashHooks crashHooks;

// Set by the first ReportFatalError; later fatal events only end the process.
extern std::atomic<bool> crashReported;

// Longest time the log line, the report and the emergency save may take together.
extern unsigned crashPathBoundSeconds;

// Remembers the crash folder and installs the handlers. Call right after RotateSessionLog.
void InstallCrashHandlers(const std::string& crashFolder);
// The same with "Crashes" under the local application-data folder.
void InstallCrashHandlers();

void ReportFatalError(const char* reason, const char* details = nullptr);
[[noreturn]] void OnTerminate();

// The text shown to the user (or logged without a display).
std::string BuildCrashMessage(bool autosaveNote, const char* reportPath);
