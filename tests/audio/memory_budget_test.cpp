// The rendered-audio budget follows the memory the process may use: physical memory, its
// address-space limit and its control group's limit, whichever is smallest.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "audio/voice_residency.h"
#include "platform/memory_limits.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMB = uint64_t(1) << 20, kGB = uint64_t(1) << 30;

TEST(AudioBudget, AQuarterOfTheSmallestLimit)
{
    struct Case {
        MemoryLimits limits;
        uint64_t budget;
    };
    const Case cases[] = {
        {{32 * kGB, 0, 0}, 8 * kGB},                   // physical memory only
        {{32 * kGB, 2560 * kMB, 0}, 640 * kMB},        // an address-space limit below it
        {{32 * kGB, 0, 4 * kGB}, 1 * kGB},             // a control group's limit
        {{32 * kGB, 8 * kGB, 2 * kGB}, 512 * kMB},     // the smallest of the three
        {{1 * kGB, 16 * kGB, 0}, 256 * kMB},           // a small machine still gets 256 MB
        {{32 * kGB, 300 * kMB, 0}, 150 * kMB},         // but never more than half of a tiny limit
        {{0, 0, 0}, 256 * kMB},                        // nothing known
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioBudgetForLimits(c.limits), c.budget)
            << c.limits.physical << " " << c.limits.addressSpace << " " << c.limits.controlGroup;
}

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(AudioBudget, ControlGroupLimitsOfBothVersionsAndTheirParents)
{
    const fs::path root = zktest::MakeScratchDir("cgroup");
    // v2: the group has no limit, its parent one, the root none.
    WriteText(root / "memory.max", "max\n");
    WriteText(root / "user.slice/memory.max", "3221225472\n");
    WriteText(root / "user.slice/app.scope/memory.max", "max\n");
    EXPECT_EQ(ControlGroupMemoryLimit("0::/user.slice/app.scope\n", root.string()), 3 * kGB);
    // v1 in a container: the path the process names is not mounted, the container's own root holds
    // the limit; "unlimited" is the largest page-aligned value.
    WriteText(root / "memory/memory.limit_in_bytes", "2147483648\n");
    EXPECT_EQ(ControlGroupMemoryLimit("4:memory:/process_api/abc\n0::/\n", root.string()), 2 * kGB);
    EXPECT_EQ(ControlGroupMemoryLimit("4:cpu,memory:/\n", root.string()), 2 * kGB);
    WriteText(root / "memory/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(ControlGroupMemoryLimit("4:memory:/\n", root.string()), 0u);
    EXPECT_EQ(ControlGroupMemoryLimit("", root.string()), 0u);
    EXPECT_EQ(ControlGroupMemoryLimit("garbage\n1:cpu:/\n", root.string()), 0u);
}

// The default budget of a process started under an address-space limit of 2.5 GB is a quarter of
// that limit (or less), not a quarter of the machine's memory.
TEST(AudioBudget, DefaultFollowsTheProcessAddressSpaceLimit)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit rl {2560 * kMB, 2560 * kMB};
        if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(2);
        const MemoryLimits limits = ReadMemoryLimits();
        if (limits.addressSpace != 2560 * kMB) _exit(3);
        _exit(DefaultAudioBudget() <= 640 * kMB ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setrlimit failed, 3: the limit was not read, 4: the budget ignores it";
}

}  // namespace
