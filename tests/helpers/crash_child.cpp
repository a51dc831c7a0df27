// A child process for the crash-path tests: it opens the session log and installs the crash
// handlers as the program does at start-up, then dies the way its first argument says.
//   crash_child <mode>     (session log and crash reports under $XDG_STATE_HOME/Zelkora)
// The "program-" modes install the program's own crash path (its save of unsaved work included)
// and crash with the project in the state the mode names.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/crash_handler.h"
#include "app/program_entry.h"
#include "base/session_log.h"
#include "platform/thread_runners.h"
#include "model/app_state.h"
#include "model/project.h"

namespace {

bool HangingAutoSave()
{
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool SavedAutoSave()
{
    std::printf("[Recovery] emergency save done\n");
    return true;
}

// A real invalid write. The address comes from memory, so the optimiser cannot drop or replace
// the store; the undefined-behaviour checker of sanitizer builds is kept out of the way.
volatile uintptr_t nullAddress = 0;

__attribute__((noinline, no_sanitize("undefined"))) void WriteThroughNull()
{
    *reinterpret_cast<volatile int*>(nullAddress) = 1;
}

__attribute__((noinline)) int Recurse(int depth)
{
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    return Recurse(depth + 1) + pad[0];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 64;
    std::string mode = argv[1];
    RotateSessionLog();
    if (mode.rfind("program-", 0) == 0)
        InstallProgramCrashPath();
    else
        InstallCrashHandlers();
    std::printf("[Child] mode %s\n", mode.c_str());  // buffered: must still reach the log

    if (mode == "log") {
        std::fprintf(stderr, "[Child] on stderr\n");
        return 0;
    }
    if (mode == "segv") WriteThroughNull();
    if (mode == "abort") std::abort();
    if (mode == "throw") throw std::runtime_error("boom from the child");
    if (mode == "terminate") std::terminate();
    if (mode == "worker-overflow") {
        std::thread t([] { RunThreadGuarded("overflow", [] { std::printf("%d\n", Recurse(0)); }); });
        t.join();
    }
    if (mode == "autosave-note") {
        crashHooks.emergencyAutoSave = SavedAutoSave;
        WriteThroughNull();
    }
    if (mode == "program-unsaved-event" || mode == "program-dirty-but-empty") {
        appState.dirty = true;
        if (mode == "program-unsaved-event") {
            Event e;
            e.time = 1;
            e.duration = 2;
            activeProject.events.push_back(e);
        }
        WriteThroughNull();
    }
    if (mode == "autosave-hang") {
        crashPathBoundSeconds = 1;
        crashHooks.emergencyAutoSave = HangingAutoSave;
        std::abort();
    }
    return 0;
}
