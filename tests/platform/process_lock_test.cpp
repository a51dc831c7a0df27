// The lock between processes names its holder in its file, whatever the file held before.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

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

}  // namespace
