// A process short of memory: a project too large for what is left is refused with a message, the
// open project stays as it was and the window goes on drawing and taking clicks.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "model/app_state.h"
#include "model/layer.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their allocators end the process instead of throwing
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

uint64_t AddressSpaceInUse()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// A project of two events and layerCount layers; each layer's
// text is long enough that the file is an honest one for its size.
void WriteProject(const fs::path& path, double totalDuration, size_t layerCount)
{
    std::ofstream out(path);
    out << "{\"format\":\"Zelkora\",\"version\":10,\"totalDuration\":" << totalDuration
        << ",\"events\":[{\"time\":1,\"duration\":2},{\"time\":4,\"duration\":2}],\"results\":[";
    const std::string name(sizeof(Layer) / 20, 'n');
    for (size_t i = 0; i < layerCount; i++)
        out << (i ? "," : "") << "{\"name\":\"" << name << "\",\"eventIdx\":0,\"startTime\":1,\"duration\":1}";
    out << "]}";
}

// The child's run; 0 when everything held, else the step that failed (said on standard error).
int RunUnderALimit(const fs::path& small, const fs::path& large)
{
    zktest::ProgramDriver program;
    if (!zktest::StartWithoutUpdateCheck(program)) return 10;
    bool opened = false;
    if (!program.OnProgram([&] { opened = OpenProjectCommand(small.string()); }) || !opened) return 11;
    if (!program.WaitUntil([&] { return appState.projectPath == small.string(); }, 600, 60)) return 22;
    if (!program.Frames(3)) return 12;
    if (!program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 600, 60)) return 21;

    // From here the process may grow by a little more than the large project's file, far less than
    // its records take.
    bool started = false;
    const bool ran = program.OnProgram([&] {
        const uint64_t limit = AddressSpaceInUse() + (uint64_t(320) << 20);
        struct rlimit rl {limit, RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &rl) != 0) return;
        started = OpenProjectCommand(large.string());  // read on a worker; refused when whole
    });
    if (!ran) return 13;
    if (!started) return 14;
    if (!zktest::WaitForDrawnText(program, "Not enough memory to open the project", 120)) {
        std::fprintf(stderr, "status: %s\n", appState.statusMessage.c_str());
        return 15;
    }
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text.find("Missing") != std::string::npos || run.text.find("damaged") != std::string::npos) {
            std::fprintf(stderr, "drawn: %s\n", run.text.c_str());
            return 16;
        }
    bool same = false;
    program.OnProgram([&] {
        same = activeProject.events.size() == 2 && activeProject.totalDuration == 77.0f &&
               appState.projectPath == small.string();
        if (!same)
            std::fprintf(stderr, "project: %zu events, %.1f s, %s\n", activeProject.events.size(),
                         double(activeProject.totalDuration), appState.projectPath.c_str());
    });
    if (!same) return 17;
    // Still usable: a side tab answers its click.
    if (!zktest::ClickSideTab(program, "Library")) return 18;
    if (!program.Frames(5)) return 19;
    if (program.Quit() != 0) return 20;
    return 0;
}

TEST(OutOfMemoryWindow, AProjectTooLargeForTheMemoryLeftIsRefusedAndTheOpenOneStays)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (kSanitized) GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out";
    const fs::path dir = zktest::MakeScratchDir("oom");
    const fs::path small = dir / "small" / "small.zkproj", large = dir / "large" / "large.zkproj";
    fs::create_directories(small.parent_path());
    fs::create_directories(large.parent_path());
    WriteProject(small, 77.0, 0);
    // About 700 MB of layer records from a file of about 50 MB.
    WriteProject(large, 55.0, (size_t(700) << 20) / sizeof(Layer));
    ASSERT_LT(fs::file_size(large), uint64_t(64) << 20);

    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(RunUnderALimit(small, large));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the test's output)";
}

}  // namespace
