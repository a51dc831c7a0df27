// The lock between processes names its holder in its file, whatever the file held before; a
// process that has ended counts as ended before its parent has waited for it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "platform/process_liveness.h"
#include "platform/process_lock.h"
#include "support/test_env.h"

namespace {

TEST(ProcessLock, TheFileNamesTheHolderAfterAnyEarlierName)
{
    const std::string path = (zktest::MakeScratchDir("processlock") / "writer.lock").string();
    const std::string self = std::to_string(CurrentProcessId()) + "\n";
    // Left by holders before: nothing, a longer name with more after it, a shorter one, this one.
    for (const std::string before : {std::string(), std::string("4194303000\nstale text\n"), std::string("7\n"), self}) {
        SCOPED_TRACE(before);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << before;
        ProcessFileLock lock;
        ASSERT_TRUE(LockProcessFile(path, lock));
        std::string named;
        ASSERT_EQ(ReadFileBytes(path, named), FileReadStatus::Ok);
        EXPECT_EQ(named, self);
        EXPECT_EQ(ProcessFileLockHolder(path), CurrentProcessId());
        UnlockProcessFile(lock);
    }

    // Another process taking it over names itself, over this process's name.
    ProcessFileLock lock;
    ASSERT_TRUE(LockProcessFile(path, lock));
    UnlockProcessFile(lock);
    const pid_t child = fork();
    if (child == 0) {
        ProcessFileLock theirs;
        _exit(LockProcessFile(path, theirs) && ProcessFileLockHolder(path) == CurrentProcessId() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string named;
    ASSERT_EQ(ReadFileBytes(path, named), FileReadStatus::Ok);
    EXPECT_EQ(named, std::to_string(child) + "\n");
}

// An ended child its parent has not waited for yet (a zombie) holds no lock and does nothing
// more: it is not running. Its lock is free, and one waiting for it wakes at once.
TEST(ProcessLock, AnEndedProcessNotYetWaitedForIsNotRunning)
{
    const std::string path = (zktest::MakeScratchDir("processlock") / "writer.lock").string();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        ProcessFileLock held;
        const bool locked = LockProcessFile(path, held);
        (void)!write(ready[1], locked ? "1" : "0", 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        _exit(0);
    }
    close(ready[1]);
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    ASSERT_EQ(locked, '1');
    EXPECT_TRUE(ProcessIsRunning(child));
    ProcessFileLock lock;
    ASSERT_TRUE(LockProcessFile(path, lock));  // waits for the child to end
    EXPECT_FALSE(ProcessIsRunning(child)) << "taken over from a process that still counts as running";
    UnlockProcessFile(lock);
    for (int i = 0; i < 200 && ProcessIsRunning(child); i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(ProcessIsRunning(child));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(ProcessIsRunning(child));
}


// The project's lock (the window's thread) and an export's lock (its own thread) are made at the
// same moment when a save meets a running export: each thread gets a lock file of its own.
TEST(HeldLockFileRace, ThreadsMakeTheirLocksAtOnce)
{
    const std::filesystem::path dir = zktest::MakeScratchDir("held_locks");
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    std::vector<int> made(kThreads, 0);
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; i++) {
                HeldLockFile held;
                const std::string path = (dir / (std::to_string(t) + "-" + std::to_string(i) + ".lock")).string();
                if (CreateHeldLockFile(path, "held\n", held) && HeldLockFileIsAt(held, path)) made[size_t(t)]++;
                ReleaseHeldLockFile(held);
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(made[size_t(t)], kEach) << t;
}

}  // namespace
