/*
 * Gives a child process a home folder of its own, starts it there and collects its exit code. The
 * home's paths become the child's environment, and the process id that comes back from the start
 * goes to the wait, which must be called once per id because it reaps the child. Both waits here
 * poll against a steady clock, so a change of the system time can't stretch or cut a timeout.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/test_env.h"

namespace zktest {

ProgramHome MakeProgramHome(const std::string& hint, const std::string& prefsText)
{
    ProgramHome home;
    home.root = MakeScratchDir(hint);
    namespace fs = std::filesystem;
    for (const char* sub : {".config/Zelkora", ".local/state", ".local/share", ".cache", "Documents"})
        fs::create_directories(home.root / sub);
    fs::create_directories(home.RuntimeDir());
    // Replaces the mode the umask left with 0700, since a runtime folder must be open to its owner
    // alone.
    fs::permissions(home.RuntimeDir(), fs::perms::owner_all);
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // program can start.
    std::ofstream(home.PrefsFile()) << prefsText;
    return home;
}

pid_t StartProgram(const ProgramHome& home, const std::vector<std::string>& args, const std::string& outputPath,
                   const std::filesystem::path& workingDir)
{
    const std::string exe = (ExeDir() / "zelkora").string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const std::string r = home.root.string();
    // The child inherits nothing else: a variable it needs must be set here or named in the list
    // below.
    std::vector<std::string> env = {
        "HOME=" + r,
        "XDG_CONFIG_HOME=" + r + "/.config",
        "XDG_STATE_HOME=" + r + "/.local/state",
        "XDG_DATA_HOME=" + r + "/.local/share",
        "XDG_CACHE_HOME=" + r + "/.cache",
        "XDG_DOCUMENTS_DIR=" + r + "/Documents",
        "XDG_RUNTIME_DIR=" + home.RuntimeDir().string(),
    };
    for (const char* keep : {"DISPLAY", "PATH", "LANG", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only once env is full, as a later push_back could move the strings.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Sharing one open file keeps one write position, so output and errors don't overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Actions run in order, so a relative outputPath is still resolved against the test's own
    // folder.
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitForProgram(pid_t pid, int timeoutMs)
{
    // Stops a failed start's -1 here: waitpid would take it as any child, and kill as every
    // process it may signal.
    if (pid <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays behind.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgramIn(const ProgramHome& home, const std::vector<std::string>& args, const std::string& outputPath,
                 int timeoutMs, const std::filesystem::path& workingDir)
{
    return WaitForProgram(StartProgram(home, args, outputPath, workingDir), timeoutMs);
}

bool WaitForText(const std::filesystem::path& path, const std::string& text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Reading comes before the deadline check, so even a timeout of 0 looks once.
        if (ReadText(path).find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace zktest
