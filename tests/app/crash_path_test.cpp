// The crash path end to end: a child process installs the handlers as the program does, dies,
// and must leave "[Crash] <reason>" in its session log, a crash report, and exit code 3.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_env.h"

// Starts the helper zk_crash_child in a mode named on its command line, waits for it to end and
// judges it by what it leaves behind. A separate process is needed because the crash would
// otherwise take the test runner down with it. RunChild builds the environment, spawns and times
// the child, then gathers its exit code, session log and report paths in a ChildRun for the tests
// to check. Reports are counted, so the crash tests give each run a fresh scratch folder; the
// rotation test reuses one on purpose.
extern char** environ;

namespace fs = std::filesystem;

namespace {

struct ChildRun
{
    // Stays -1 when the child could not be started, a value no finished child yields, so the exit
    // code checks fail.
    int exitCode = -1;
    std::string log;
    std::vector<fs::path> reports;
    double seconds = 0;
};

// Runs the helper with its state and settings folders in dir (or the settings folder given) and
// without a display, so no message box can block it.
ChildRun RunChild(const std::string& mode, const fs::path& dir, fs::path config = {})
{
    if (config.empty()) config = dir / "config";
    fs::path logs = dir / "Zelkora/Logs", crashes = dir / "Zelkora/Crashes";
    std::string exe = (zktest::ExeDir() / "zk_crash_child").string();
    std::vector<std::string> args = {exe, mode};
    // posix_spawn wants arrays of char* that end in a null pointer. These point into args, which
    // must stay alive and unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string state = "XDG_STATE_HOME=" + dir.string();
    std::string settings = "XDG_CONFIG_HOME=" + config.string();
    std::vector<char*> env;
    // The inherited values of the two XDG variables are left out because replacements are added
    // below, and with duplicates the old one could win. The compared lengths include the "=", so
    // variables that merely begin with the same letters are kept.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 &&
            std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0 && std::strncmp(*e, "XDG_CONFIG_HOME=", 16) != 0)
            env.push_back(*e);
    env.push_back(state.data());
    env.push_back(settings.data());
    env.push_back(nullptr);

    ChildRun run;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn returns an error number, not -1, so anything other than 0 is a failure.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0) return run;
    int status = 0;
    // This wait has no time limit, so a hanging child must end itself or the test hangs too.
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Death by an unhandled signal becomes 128 plus its number, for example 139 for SIGSEGV (11),
    // which cannot be confused with the handler's exit code 3.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.log = zktest::ReadText(logs / "session.log");
    // With an error code, a crash folder that was never created gives an empty report list instead
    // of an exception.
    std::error_code ec;
    for (auto it = fs::directory_iterator(crashes, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        run.reports.push_back(it->path());
    return run;
}

}  // namespace

TEST(CrashPath, EveryFatalPathLogsReportsAndExitsWith3)
{
    struct Case
    {
        const char* mode;
        const char* reason;
        // Null when the mode has no further text to look for in the report.
        const char* details;
    };
    const Case cases[] = {
        {"segv", "[Crash] fatal signal 11 (SIGSEGV) at address (nil)", nullptr},
        {"abort", "[Crash] abort (uncaught exception or fatal error)", nullptr},
        {"throw", "[Crash] std::terminate (uncaught C++ exception)", "Details: boom from the child"},
        {"terminate", "[Crash] std::terminate (uncaught C++ exception)", nullptr},
        {"worker-overflow", "[Crash] fatal signal 11 (SIGSEGV)", nullptr},  // handled on the alternate stack
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ChildRun run = RunChild(c.mode, zktest::MakeScratchDir(c.mode));
        EXPECT_EQ(run.exitCode, 3);
        // rfind with position 0 succeeds only at the very start, so this line must be the first in
        // the log.
        EXPECT_EQ(run.log.rfind("[Session] Zelkora 2026.10 started ", 0), 0u) << run.log;
        EXPECT_NE(run.log.find(std::string("[Child] mode ") + c.mode), std::string::npos) << run.log;
        EXPECT_NE(run.log.find(c.reason), std::string::npos) << run.log;
        // Without a display the message goes to the log.
        EXPECT_NE(run.log.find("[Crash] Zelkora has stopped because of an internal error."), std::string::npos);
        // No emergency save is expected in these modes, so the word must not occur at all.
        EXPECT_EQ(run.log.find("autosave"), std::string::npos);
        // Must stop the test on failure, because reports[0] is read next.
        ASSERT_EQ(run.reports.size(), 1u);
        std::string name = run.reports[0].filename().string();
        EXPECT_EQ(name.rfind("Zelkora-", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - 4), ".txt");
        EXPECT_NE(run.log.find("[Crash] " + run.reports[0].string()), std::string::npos);
        std::string report = zktest::ReadText(run.reports[0]);
        // Adding 8 skips "[Crash] ", as the report gives the same reason without the log's prefix.
        EXPECT_NE(report.find(std::string("Reason: ") + (c.reason + 8)), std::string::npos) << report;
        if (c.details) EXPECT_NE(report.find(c.details), std::string::npos) << report;
        EXPECT_NE(report.find("Backtrace:\n"), std::string::npos);
        // The heading takes 11 characters, so this asks for at least 10 more after it.
        EXPECT_GT(report.size(), report.find("Backtrace:\n") + 20);  // at least one frame
    }
}

TEST(CrashPath, AutoSaveNoteAndTimeBound)
{
    ChildRun saved = RunChild("autosave-note", zktest::MakeScratchDir("note"));
    EXPECT_EQ(saved.exitCode, 3);
    EXPECT_NE(saved.log.find("[Recovery] emergency save done"), std::string::npos);
    EXPECT_NE(saved.log.find("[Crash] Your unsaved work was written to its autosave;"), std::string::npos) << saved.log;

    // An emergency save that hangs cannot keep the process alive.
    ChildRun hung = RunChild("autosave-hang", zktest::MakeScratchDir("hang"));
    // Running out of time ends in the same exit code as a crash that was handled in full.
    EXPECT_EQ(hung.exitCode, 3);
    EXPECT_NE(hung.log.find("[Crash] abort (uncaught exception or fatal error)"), std::string::npos);
    EXPECT_NE(hung.log.find("[Crash] crash handling did not finish in time"), std::string::npos);
    // The report is there even though the save never returned.
    EXPECT_EQ(hung.reports.size(), 1u);
    EXPECT_LT(hung.seconds, 10.0);
}

// The program's own crash path: the message speaks of the autosave only when unsaved work was
// there and written.
TEST(CrashPath, TheMessageMentionsTheAutosaveOnlyWhenUnsavedWorkWasWritten)
{
    // Ends at the semicolon, so the rest of the message can change without breaking these checks.
    const std::string note = "[Crash] Your unsaved work was written to its autosave;";
    const fs::path savedDir = zktest::MakeScratchDir("program-saved");
    ChildRun saved = RunChild("program-unsaved-event", savedDir);
    EXPECT_EQ(saved.exitCode, 3);
    EXPECT_TRUE(fs::exists(savedDir / "config/Zelkora/Recovery/Untitled.recovery.zkproj")) << saved.log;
    EXPECT_NE(saved.log.find(note), std::string::npos) << saved.log;

    // Dirty, but untitled and without events: nothing to keep, nothing promised.
    const fs::path emptyDir = zktest::MakeScratchDir("program-empty");
    ChildRun empty = RunChild("program-dirty-but-empty", emptyDir);
    EXPECT_EQ(empty.exitCode, 3);
    EXPECT_NE(empty.log.find("[Crash] Zelkora has stopped because of an internal error."), std::string::npos);
    // Stricter than searching for the note: the word may not occur anywhere in the log.
    EXPECT_EQ(empty.log.find("autosave"), std::string::npos) << empty.log;

    // Unsaved work that cannot be written (the settings folder lies under a file): no promise.
    const fs::path failedDir = zktest::MakeScratchDir("program-unwritable");
    // A regular file in the path makes creating folders beneath it fail even for root, which
    // permission bits would not. The temporary stream closes at the end of the statement, before
    // the child starts.
    std::ofstream(failedDir / "not-a-folder") << "x";
    ChildRun failed = RunChild("program-unsaved-event", failedDir, failedDir / "not-a-folder" / "config");
    EXPECT_EQ(failed.exitCode, 3);
    // The failed save must not keep the crash itself from being logged.
    EXPECT_NE(failed.log.find("[Crash] fatal signal 11 (SIGSEGV)"), std::string::npos) << failed.log;
    EXPECT_EQ(failed.log.find(note), std::string::npos) << failed.log;
}

TEST(SessionLog, RotationKeepsThePreviousRun)
{
    fs::path dir = zktest::MakeScratchDir("rotate");
    ChildRun first = RunChild("log", dir);
    EXPECT_EQ(first.exitCode, 0);
    // The first run finds no earlier log, so there is nothing to rotate.
    EXPECT_FALSE(fs::exists(dir / "Zelkora/Logs/session.prev.log"));
    EXPECT_EQ(first.log.rfind("[Session] Zelkora 2026.10 started ", 0), 0u);
    // What the child writes to stderr ends up in the session log as well.
    EXPECT_NE(first.log.find("[Child] on stderr\n"), std::string::npos);
    EXPECT_NE(first.log.find("[Child] mode log\n"), std::string::npos);

    // Both runs log much the same text, so the marker tells the first log from the second. It must
    // be on disk before the second run rotates the file.
    std::ofstream(dir / "Zelkora/Logs/session.log", std::ios::app) << "first run marker\n";
    RunChild("log", dir);
    EXPECT_NE(zktest::ReadText(dir / "Zelkora/Logs/session.prev.log").find("first run marker"), std::string::npos);
    // The new run has to begin a fresh log; appending to the old one would leave the marker here.
    EXPECT_EQ(zktest::ReadText(dir / "Zelkora/Logs/session.log").find("first run marker"), std::string::npos);
}
