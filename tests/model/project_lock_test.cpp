// The project lock file, read against real processes: this one, a child that has ended, a child
// that still runs, and another installation.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/paths.h"
#include "session/recent_projects.h"
#include "model/app_state.h"
#include "model/project_lock.h"
#include "model/project_test_util.h"
#include "base/install_id.h"

namespace fs = std::filesystem;

namespace {

// A child process that sleeps until it is killed.
struct LiveChild {
    pid_t pid = fork();
    LiveChild()
    {
        if (pid == 0) {
            for (;;) pause();
        }
    }
    ~LiveChild() { End(); }
    void End()
    {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

pid_t EndedChildPid()
{
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);  // reaped: the id no longer names a process
    return pid;
}

struct ProjectLockTest : ::testing::Test {
    std::string project;
    void SetUp() override
    {
        project = (zktest::MakeScratchDir("lock") / "Film.zkproj").string();
        appState.lockPath.clear();
    }
    void TearDown() override { appState.lockPath.clear(); }
    void Lock(const std::string& text) { zktest::WriteBytes(LockPath(project), text); }
};

TEST_F(ProjectLockTest, StatesAgainstRealProcesses)
{
    const std::string install = GetInstallId();
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Free);  // no lock at all

    WriteProjectLock(project);
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Free);  // this process
    EXPECT_EQ(zktest::ReadText(LockPath(project)),
              "pid=" + std::to_string(getpid()) + "\r\ninstall=" + install + "\r\nlock=held\r\n");

    Lock("pid=" + std::to_string(EndedChildPid()) + "\ninstall=" + install + "\n");
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Stale);

    LiveChild child;
    ASSERT_GT(child.pid, 0);
    Lock("pid=" + std::to_string(child.pid) + "\r\ninstall=" + install + "\r\n");
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Live);
    child.End();
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Stale);

    Lock("pid=" + std::to_string(getpid()) + "\ninstall=00000000deadbeef\n");
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Foreign);
}

// A lock this version writes is held by its writer for as long as that runs: one no one holds was
// left by an ended window whatever process now has the id it names (an id is handed out again, and
// a container gives the program the same one at every start), and one held by another process is
// live whatever id it names.
TEST_F(ProjectLockTest, AHeldLockTellsItsWriterNotItsId)
{
    const std::string install = GetInstallId();
    for (const std::string pid : {std::to_string(getpid()), std::string("1"), std::string("2147483000")}) {
        SCOPED_TRACE(pid);
        Lock("pid=" + pid + "\r\ninstall=" + install + "\r\nlock=held\r\n");
        EXPECT_EQ(ProjectLockState(project), ProjectLock_Stale);
    }

    // Another window's process, holding the lock it wrote; the id it names is rewritten to one no
    // process has (the lock file is the one the window holds).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t window = fork();
    if (window == 0) {
        WriteProjectLock(project);
        (void)!write(ready[1], "1", 1);
        for (;;) pause();
    }
    close(ready[1]);
    char written = 0;
    ASSERT_EQ(read(ready[0], &written, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Live);
    {
        std::string text = zktest::ReadText(LockPath(project));
        text.replace(0, text.find('\r'), "pid=2147483000");
        FILE* f = std::fopen(LockPath(project).c_str(), "r+b");  // in place: the held file itself
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Live);
    kill(window, SIGKILL);
    waitpid(window, nullptr, 0);
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Stale);

    // This window's own lock reads as free.
    WriteProjectLock(project);
    EXPECT_EQ(ProjectLockState(project), ProjectLock_Free);
    ReleaseProjectLock();
}

TEST_F(ProjectLockTest, IdentityLines)
{
    const std::string own = std::to_string(getpid());
    struct Case {
        std::string text;
        int32_t state;
    };
    const Case cases[] = {
        {"pid=" + own + "\nhost=" + ComputerName() + "\n", ProjectLock_Free},
        {"pid=" + own + "\nhost=some-other-machine\n", ProjectLock_Foreign},
        {"pid=" + own + "\n", ProjectLock_Stale},                        // no identity at all
        {"pid=abc\ninstall=" + GetInstallId() + "\n", ProjectLock_Stale},  // malformed pid reads as 0
        {"garbage\ninstall=x\ninstall=" + GetInstallId() + "\npid=" + own, ProjectLock_Free},  // later lines win
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Lock(c.text);
        EXPECT_EQ(ProjectLockState(project), c.state);
    }
}

TEST_F(ProjectLockTest, MovesWithTheProjectAndIsReleased)
{
    WriteProjectLock(project);
    const std::string renamed = fs::path(project).replace_filename("Renamed.zkproj").string();
    WriteProjectLock(renamed);
    EXPECT_FALSE(fs::exists(LockPath(project)));
    EXPECT_TRUE(fs::exists(LockPath(renamed)));
    EXPECT_EQ(appState.lockPath, LockPath(renamed));
    ReleaseProjectLock();
    EXPECT_FALSE(fs::exists(LockPath(renamed)));
    EXPECT_TRUE(appState.lockPath.empty());
}

}  // namespace
