// The program as a user starts it: real processes in a home of their own on the test display.
// One instance takes the projects later instances are started with; a close request from outside
// (SIGTERM) ends the run in the shutdown's order.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/single_instance.h"
#include "support/gl_capture.h"
#include "support/program_run.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr int kStartMs = 30000;  // a software renderer under a virtual display starts slowly

// The smallest file the loader takes as a project.
void WriteProject(const fs::path& path)
{
    std::ofstream(path) << "{\"format\":\"Zelkora\",\"version\":10,\"minReaderVersion\":1,\"events\":[],\"results\":[]}";
}

bool WaitForFile(const fs::path& path, bool present, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        std::error_code ec;
        if (fs::exists(path, ec) == present) return true;
        usleep(50000);
    }
    return false;
}

// Asks the instance to close as a session end would, and waits for its exit code.
int CloseBySignal(pid_t pid)
{
    kill(pid, SIGTERM);
    return zktest::WaitForProgram(pid, 30000);
}

TEST(ProgramInstances, ASecondStartHandsItsProjectToTheRunningInstance)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const zktest::ProgramHome home = zktest::MakeProgramHome("instances");
    const fs::path projects = home.root / "Projects";
    fs::create_directories(projects);
    WriteProject(projects / "first.zkproj");
    WriteProject(projects / "second.ZKPROJ");  // the extension in capitals is still a project

    // The first instance opens the project it was started with: its lock appears beside it.
    const pid_t first = zktest::StartProgram(home, {(projects / "first.zkproj").string()}, (home.root / "first.txt").string());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForFile(projects / "first.zkproj.lock", true, kStartMs)) << zktest::ReadText(home.SessionLog());
    ASSERT_TRUE(fs::exists(home.SocketFile()));

    // The second, started in the projects folder with a relative path, hands the whole path over
    // and ends at once without a window of its own.
    const std::string secondOutput = (home.root / "second.txt").string();
    EXPECT_EQ(zktest::RunProgramIn(home, {"--not-an-option-we-know.zkproj", "second.ZKPROJ"}, secondOutput, 10000, projects),
              0);
    const std::string handed = (projects / "second.ZKPROJ").string();
    EXPECT_NE(zktest::ReadText(secondOutput).find(handed + " was handed to the running Zelkora"), std::string::npos)
        << zktest::ReadText(secondOutput);

    // The first logs the path and opens it: the lock moves to the second project.
    EXPECT_TRUE(zktest::WaitForText(home.SessionLog(), "[Init] project handed over by another instance: " + handed, 10000))
        << zktest::ReadText(home.SessionLog());
    EXPECT_TRUE(WaitForFile(projects / "second.ZKPROJ.lock", true, 10000));
    EXPECT_TRUE(WaitForFile(projects / "first.zkproj.lock", false, 10000));

    // Nothing unsaved: the close request from outside ends the run at once, in order.
    EXPECT_EQ(CloseBySignal(first), 0);
    const std::string log = zktest::ReadText(home.SessionLog());
    EXPECT_NE(log.find("[Session] Zelkora"), std::string::npos) << "the second start left the first one's log alone";
    EXPECT_NE(log.find("[Init] close requested by signal 15"), std::string::npos) << log;
    EXPECT_NE(log.find("[Init] Zelkora closed"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(projects / "second.ZKPROJ.lock")) << "the lock is released at exit";
    EXPECT_FALSE(fs::exists(home.SocketFile())) << "the socket is removed at exit";
    const std::string prefs = zktest::ReadText(home.PrefsFile());
    EXPECT_NE(prefs.find("recentProject=" + handed + "\r\nrecentProject=" + (projects / "first.zkproj").string()),
              std::string::npos)
        << prefs;
}

TEST(ProgramInstances, AStartWithoutAProjectRunsOnItsOwnAndLeavesTheFirstInCharge)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const zktest::ProgramHome home = zktest::MakeProgramHome("independent");
    const pid_t first = zktest::StartProgram(home, {}, (home.root / "first.txt").string());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForFile(home.SocketFile(), true, kStartMs));
    ASSERT_TRUE(zktest::WaitForText(home.SessionLog(), "[UI] uiScale=", kStartMs));

    // A second start without a project opens its own window (the log is rotated for it).
    const pid_t second = zktest::StartProgram(home, {}, (home.root / "second.txt").string());
    ASSERT_GT(second, 0);
    EXPECT_TRUE(zktest::WaitForText(home.SessionLog(), "[Init] single instance: another instance listens", kStartMs))
        << zktest::ReadText(home.SessionLog());
    EXPECT_TRUE(zktest::WaitForText(home.SessionLog(), "[UI] uiScale=", kStartMs));
    EXPECT_EQ(CloseBySignal(second), 0);

    // Its exit leaves the first one's socket in place: a project still reaches the first.
    ASSERT_TRUE(fs::exists(home.SocketFile()));
    const fs::path project = home.root / "late.zkproj";
    WriteProject(project);
    EXPECT_EQ(zktest::RunProgramIn(home, {project.string()}, (home.root / "third.txt").string(), 10000), 0);
    EXPECT_TRUE(WaitForFile(home.root / "late.zkproj.lock", true, 10000)) << "the first instance opened it";
    EXPECT_EQ(CloseBySignal(first), 0);
}

// Any process of the user may write to the instance's socket: a flood of hand-overs logs a few
// lines and then one count, never a line of its own per message.
TEST(ProgramInstances, AFloodOfHandOversLogsAFewLinesAndACount)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const zktest::ProgramHome home = zktest::MakeProgramHome("flood");
    const pid_t first = zktest::StartProgram(home, {}, (home.root / "first.txt").string());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForFile(home.SocketFile(), true, kStartMs));
    ASSERT_TRUE(zktest::WaitForText(home.SessionLog(), "[UI] uiScale=", kStartMs));
    const size_t before = fs::file_size(home.SessionLog());

    constexpr int kMessages = 400;
    const std::string padding(2000, 'p');
    int sent = 0;
    for (int i = 0; i < kMessages; i++)
        sent += ForwardToRunningInstance(home.SocketFile().string(),
                                         (home.root / ("missing-" + std::to_string(i) + padding + ".zkproj")).string());
    ASSERT_GT(sent, 100);
    // The count comes once the flood has stopped for a moment.
    EXPECT_TRUE(zktest::WaitForText(home.SessionLog(), "more projects handed over by other instances", 20000))
        << zktest::ReadText(home.SessionLog()).substr(before, 4000);
    const std::string log = zktest::ReadText(home.SessionLog()).substr(before);
    size_t lines = 0;
    for (size_t p = log.find("[Init] project handed over"); p != std::string::npos; p = log.find("[Init] project handed over", p + 1))
        lines++;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 10u);
    EXPECT_LT(log.size(), size_t(64) << 10) << "the flood wrote " << log.size() << " bytes of log";
    EXPECT_EQ(CloseBySignal(first), 0);
}

}  // namespace
