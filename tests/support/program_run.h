#pragma once

// Runs the zelkora executable as a child process in a home of its own (HOME, the XDG folders and
// a private runtime folder for its socket), so that tests can start real instances side by side
// and read what they wrote: the session log, the preferences, the files they saved.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace zktest {

struct ProgramHome {
    std::filesystem::path root;
    std::filesystem::path SessionLog() const { return root / ".local/state/Zelkora/Logs/session.log"; }
    std::filesystem::path PrefsFile() const { return root / ".config/Zelkora/com.zelkora.prefs"; }
    std::filesystem::path RuntimeDir() const { return root / "runtime"; }
    std::filesystem::path SocketFile() const { return RuntimeDir() / "Zelkora.socket"; }
};

// A fresh home under the test's scratch folder. Its preferences switch the automatic update
// check off (no test reaches the network) and keep the launcher card from covering the window
// at start-up, unless prefsText says otherwise.
ProgramHome MakeProgramHome(const std::string& hint,
                            const std::string& prefsText = "updateCheckEnabled=0\nshowLauncherOnStartup=0\n");

// Starts zelkora with the arguments in that home (DISPLAY is kept), in the folder workingDir when
// given; standard output and error go to outputPath. Returns the process id, or -1.
pid_t StartProgram(const ProgramHome& home, const std::vector<std::string>& args, const std::string& outputPath,
                   const std::filesystem::path& workingDir = {});

// Waits for the process; its exit code, or -1 when it did not end within timeoutMs (it is then
// killed) or ended by a signal.
int WaitForProgram(pid_t pid, int timeoutMs);

// Start and wait.
int RunProgramIn(const ProgramHome& home, const std::vector<std::string>& args, const std::string& outputPath,
                 int timeoutMs = 60000, const std::filesystem::path& workingDir = {});

// Polls until the file holds the text (true) or timeoutMs passed (false).
bool WaitForText(const std::filesystem::path& path, const std::string& text, int timeoutMs);

}  // namespace zktest
