#pragma once

// The program's entry: the order in which logging, crash handling, the single instance, the
// window, the GL device, the GUI with its fonts and theme, the hook tables and the audio output
// come up; the start-up steps the UI root runs on its first frame; and the order of the shutdown
// after the main loop.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imgui.h"

// ---------------------------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------------------------

// The options of the program (for tests and for people reporting problems):
//   --screenshot <file.png>   render frames, write a picture of the window (400 pixels wide), exit
//   --frames <n>              how many frames to render before the picture (default 3)
struct ProgramOptions {
    std::string screenshotPath;
    int frames = 3;
    bool help = false;
    std::vector<std::string> arguments;  // everything that is not an option or an option's value
};

// False with a message for a bad option (a missing or bad value).
bool ParseProgramOptions(const std::vector<std::string>& args, ProgramOptions& options, std::string& error);

// The first project file among the arguments: an argument of at least 7 characters that ends in
// ".zkproj" in any letter case. Empty arguments and options (beginning with "-") are skipped.
// Empty text when there is none.
std::string GetCommandLineProjectPath(const std::vector<std::string>& arguments);

// ---------------------------------------------------------------------------------------------
// Start-up steps
// ---------------------------------------------------------------------------------------------

// Runs one start-up step; an exception ends only the step and is logged ("[Init] %s failed: %s",
// or "[Init] %s failed" for anything that is not a standard exception). False when it threw.
bool RunInitStep(const char* name, const std::function<void()>& step);

struct InitStep {
    const char* name;
    void (*run)();
};
// "library", "prefs", "recovery", "exports", "migrate", "demo", "locations", "recipes", "chains".
const std::vector<InitStep>& FirstFrameInitSteps();

// A day between automatic update checks.
inline constexpr int64_t kUpdateCheckIntervalSeconds = 86400;
// Checks are on and at least a day has passed since the last one (seconds since 1970).
bool UpdateCheckDue(bool enabled, int64_t nowSeconds, int64_t lastCheckSeconds);

// The UI root's first frame: the start-up steps in their order; then the default track layout
// for an untitled project without events, the diagnostics line of the mix engine, the output
// rate when the preferences changed the project rate, and the update check when it is due.
void RunFirstFrameStartup();

// True once the "prefs" step has run: the preferences in memory are the user's, so saving
// them at the end cannot replace the file with defaults.
extern bool prefsLoadedThisRun;

// ---------------------------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------------------------

// The crash path as the program sets it up right after the session log: the handlers, the error
// box, and the save of unsaved work whose success the message reports.
void InstallProgramCrashPath();

// Runs the program; returns the exit code: 0 after a normal run and after handing a project to
// the running instance, 1 when there is no display or no GL 3.3 device, 2 for a bad option.
int RunProgram(int argc, char** argv);

// Called on the main thread after every frame of RunProgram's loop when set: the scenario tests
// drive the running program through it (input events, reading what the frame laid out).
extern std::function<void()> programAfterFrameHook;
