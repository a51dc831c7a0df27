// A save killed at any moment leaves the previous project file or the new one, never a torn one:
// a child saves one project over and over and is killed (SIGKILL) at a random moment, 200 times.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "model/project.h"
#include "model/project_loader.h"
#include "model/project_test_util.h"

namespace fs = std::filesystem;

namespace {

// Starts the saving child with its standard output on a pipe; returns the pipe's read end.
pid_t StartSaver(const std::vector<std::string>& args, int& readEnd)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    readEnd = fds[0];
    return pid;
}

// Reads the child's lines (its save log) until "ready".
bool WaitForReady(int fd)
{
    std::string line;
    char c;
    while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line == "ready") return true;
        line.clear();
    }
    return false;
}

TEST(ProjectCrashSafety, KilledSavesNeverLeaveATornFile)
{
    const std::string child = (zktest::ExeDir() / "zk_project_save_child").string();
    ASSERT_TRUE(fs::exists(child)) << child;
    const fs::path dir = zktest::MakeScratchDir("crash");
    const std::string target = (dir / "Film.zkproj").string();
    const std::string refA = (dir / "refs" / "a.zkproj").string(), refB = (dir / "refs" / "b.zkproj").string();
    fs::create_directories(dir / "refs");

    std::mt19937 random(20261212);
    int maxDelayMicros = 15000;
    int sawA = 0, sawB = 0;
    std::string a, b;
    const char* runsText = std::getenv("ZK_KILL_RUNS");  // by hand: more kills
    const int kills = runsText ? std::max(200, std::atoi(runsText)) : 200;
    for (int kill = 0; kill < kills; kill++) {
        int out = -1;
        // Alternate the version saved first, so both show up however slow a save is.
        const pid_t pid = StartSaver({child, target, refA, refB, std::to_string(kill % 2)}, out);
        ASSERT_GT(pid, 0);
        const bool ready = WaitForReady(out);
        close(out);
        if (ready && kill == 0) {
            // The first child shows how long one save takes here: kills then spread over a few.
            const auto start = std::chrono::steady_clock::now();
            while (!fs::exists(target) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            maxDelayMicros = std::max(maxDelayMicros, int(took.count()) * 3);
        }
        else if (ready) {
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, maxDelayMicros)(random)));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(ready) << "the child did not start";
        if (a.empty()) {
            a = zktest::ReadText(refA);
            b = zktest::ReadText(refB);
            ASSERT_FALSE(a.empty());
            ASSERT_NE(a, b);
        }
        if (!fs::exists(target)) {
            ASSERT_EQ(sawA + sawB, 0) << "the project file vanished after kill " << kill;
            continue;  // killed before its first save was in place
        }
        const std::string onDisk = zktest::ReadText(target);
        const bool isA = onDisk == a, isB = onDisk == b;
        ASSERT_TRUE(isA || isB) << "torn project file after kill " << kill << " (" << onDisk.size() << " bytes)";
        sawA += isA;
        sawB += isB;
        if (kill % 20 == 0) {
            Project project;
            ProjectLoadResult result;
            LoadProjectFile(result, target, project);
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(project.layers.size(), 1000u);
        }
        // Temporaries of interrupted writes are left behind by a kill; clear them between runs.
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) fs::remove(entry.path());
    }
    if (runsText) std::printf("save kills: %d runs, %d left the first version whole, %d the second\n", kills, sawA, sawB);
    EXPECT_GT(sawA, 0);
    EXPECT_GT(sawB, 0);
}

}  // namespace
