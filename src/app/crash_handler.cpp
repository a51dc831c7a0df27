/*
 * Brings fatal signals and std::terminate together in ReportFatalError, which logs, writes the
 * report, tries the emergency save and then tells the user. InstallCrashHandlers must run first,
 * since it stores the folder the report goes to. The watchdog covers the steps up to the message
 * box.
 */
#include "app/crash_handler.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "base/paths.h"
#include "base/text_utils.h"
#include "platform/crash_platform.h"

CrashHooks crashHooks;
std::atomic<bool> crashReported{false};
unsigned crashPathBoundSeconds = 15;

namespace {

// A fixed buffer, so the crash path reads the folder without allocating.
char g_crashFolder[4096];

void OnFatalSignalReason(const char* reason)
{
    ReportFatalError(reason, nullptr);
}

// Writes the message line by line into the log, for runs without a display.
void LogMessage(const std::string& text)
{
    size_t start = 0;
    std::string_view line;
    // Blank lines between paragraphs are skipped, so each logged line has text after its prefix.
    while (NextLine(text, start, line)) {
        if (line.empty()) continue;
        const std::string out = "[Crash] " + std::string(line) + "\n";
        WriteCrashLogLine(out.c_str());
    }
}

}  // namespace

std::string BuildCrashMessage(bool autosaveNote, const char* reportPath)
{
    std::string text = "Zelkora has stopped because of an internal error.\n\n";
    if (autosaveNote)
        text += "Your unsaved work was written to its autosave; it will be offered for recovery the next time you open "
                "the project.\n\n";
    if (reportPath && *reportPath) {
        text += "A crash report was saved to:\n";
        text += reportPath;
    }
    return text;
}

void ReportFatalError(const char* reason, const char* details)
{
    // The exchange lets exactly one caller through, even when two threads fail together or the
    // reporting itself fails.
    if (crashReported.exchange(true)) return;
    // Everything up to the message box may hang on a lock the crashed thread held; the
    // watchdog ends the process with 3 when it does.
    StartCrashWatchdog(crashPathBoundSeconds);

    char line[512];
    std::snprintf(line, sizeof line, "[Crash] %s\n", reason ? reason : "");
    WriteCrashLogLine(line);

    char reportPath[4200] = {};
    bool reportWritten = WriteCrashReport(g_crashFolder, reason, details, reportPath, sizeof reportPath);

    bool note = false;
    if (crashHooks.emergencyAutoSave) {
        try {
            note = crashHooks.emergencyAutoSave();
        } catch (...) {
            // An exception must not escape here, or the user would never get the message; the note
            // about recovery is left out instead.
            note = false;
        }
    }
    FlushOutputStreams();

    std::string message = BuildCrashMessage(note, reportWritten ? reportPath : nullptr);
    if (DisplayAvailable() && crashHooks.showMessageBox) {
        StopCrashWatchdog();  // the user closes the box
        crashHooks.showMessageBox("Zelkora", message.c_str());
    } else {
        LogMessage(message);
    }
    FlushOutputStreams();
}

void OnTerminate()
{
    std::string details;
    // Terminate can also be called with no exception active; details then stays empty.
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            details = x.what();
        } catch (...) {
            details = "exception of unknown type";
        }
    }
    ReportFatalError("std::terminate (uncaught C++ exception)", details.c_str());
    EndProcessAfterCrash();
}

void InstallCrashHandlers(const std::string& crashFolder)
{
    // A path that does not fit becomes empty rather than cut, since a cut path would name another
    // folder. It is stored before the handlers that need it are installed.
    std::snprintf(g_crashFolder, sizeof g_crashFolder, "%s", crashFolder.size() < sizeof g_crashFolder ? crashFolder.c_str() : "");
    InstallFatalSignalHandlers(OnFatalSignalReason);
    std::set_terminate(OnTerminate);
}

void InstallCrashHandlers()
{
    InstallCrashHandlers(LocalAppDataFolder("Crashes"));
}
