// Opening a large project in the real window: the frames go on while it is read, the line saying
// what is read shows, Cancel keeps the project that was open, and the new one arrives whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "model/app_state.h"
#include "model/file_registry.h"
#include "model/project.h"
#include "model/project_file.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kEvents = 5000, kLayers = 50000;

// A film of kEvents events and kLayers short layers, saved as the program saves: a file of about
// 20 MB whose read takes seconds. Its sounds are not on disk, so the load render after the open
// finds nothing to render and the test stays short.
void WriteFilm(const fs::path& folder, const fs::path& file)
{
    std::vector<FileRef> sounds;
    for (int i = 0; i < 4; i++)
        sounds.push_back(FileRef{"film-sound-" + std::to_string(i), (folder / ("gone" + std::to_string(i) + ".wav")).string(), 0, 0});
    Project p;
    for (size_t i = 0; i < kEvents; i++) {
        Event e;
        e.time = float(i) * 1.2f;
        e.duration = 1.0f;
        p.events.push_back(e);
    }
    for (size_t i = 0; i < kLayers; i++) {
        Layer l;
        const FileRef& s = sounds[i % sounds.size()];
        l.name = "hit " + std::to_string(i);
        l.filepath = s.location;
        l.fileId = s.id;
        l.eventIdx = int32_t(i % kEvents);
        l.startTime = p.events[size_t(l.eventIdx)].time + 0.01f * float(i % 10);
        l.duration = l.sourceDuration = 0.1f;
        l.track = int32_t(i % 24);
        p.layers.push_back(l);
    }
    p.totalDuration = float(kEvents) * 1.2f + 5.0f;
    ProjectSaveArgs args;
    args.project = &p;
    ASSERT_TRUE(WriteProjectFile(file.string(), args));
}

struct OpenWatch {
    int frames = 0;
    double longestGap = 0;  // seconds between two frames
};

// Lets frames pass until done holds, counting them and the longest time between two.
bool WatchFrames(zktest::ProgramDriver& program, const std::function<bool()>& done, OpenWatch& watch, double seconds)
{
    auto last = std::chrono::steady_clock::now();
    return program.WaitUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            watch.longestGap = std::max(watch.longestGap, std::chrono::duration<double>(now - last).count());
            last = now;
            watch.frames++;
            return done();
        },
        1000000, seconds);
}

class ProjectOpenWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new fs::path(zktest::MakeScratchDir("project_open"));
        fs::create_directories(*dir_ / "film");
        fs::create_directories(*dir_ / "small");
        WriteFilm(*dir_ / "film", *dir_ / "film" / "Film.zkproj");
        Project small;
        small.events.resize(2);
        small.totalDuration = 77.0f;
        ProjectSaveArgs args;
        args.project = &small;
        WriteProjectFile((*dir_ / "small" / "Small.zkproj").string(), args);
    }
    static fs::path Film() { return *dir_ / "film" / "Film.zkproj"; }
    static fs::path Small() { return *dir_ / "small" / "Small.zkproj"; }

    void SetUp() override
    {
        if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(zktest::StartQuietProgram(program_));
        // The small project open, as the user left it; opened from outside, as a second start or
        // the command line hands a path over.
        ASSERT_TRUE(OpenFromOutside(Small()));
        ASSERT_TRUE(program_.WaitUntil([] { return appState.projectPath == Small().string(); }, 600, 60));
    }
    void TearDown() override
    {
        // The load render the open starts over 50,000 layers is stopped only between its steps.
        if (program_.Running()) EXPECT_EQ(program_.Quit(120), 0);
    }
    bool OpenFromOutside(const fs::path& file)
    {
        return program_.OnProgram([&] { appState.externalOpenPath = file.string(); });
    }
    bool SmallIsOpen()
    {
        bool same = false;
        program_.OnProgram([&] {
            same = appState.projectPath == Small().string() && activeProject.events.size() == 2 &&
                   activeProject.layers.empty() && activeProject.totalDuration == 77.0f;
        });
        return same;
    }

    static fs::path* dir_;
    zktest::ProgramDriver program_;
};
fs::path* ProjectOpenWindow::dir_ = nullptr;

TEST_F(ProjectOpenWindow, ALargeProjectIsReadWhileTheWindowDrawsAndArrivesWhole)
{
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(OpenFromOutside(Film()));
    const auto filmOpen = [] { return appState.projectPath == Film().string(); };
    // The first frames after the request, where the open starts.
    OpenWatch watch;
    ASSERT_TRUE(WatchFrames(program_, [&] { return watch.frames >= 10 || filmOpen(); }, watch, 300));
    // The line says what is read while the small project still shows beneath it.
    EXPECT_TRUE(zktest::WaitForDrawnText(program_, "Opening Film.zkproj", 120));
    EXPECT_TRUE(SmallIsOpen());
    ASSERT_TRUE(WatchFrames(program_, filmOpen, watch, 300));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Frames came all through the read, at ten a second at least: none took a large part of it.
    std::printf("[ProjectOpenWindow] %d frames over %.2f s of reading, the longest gap %.3f s\n", watch.frames, seconds,
                watch.longestGap);
    EXPECT_GE(watch.frames, std::max(10, int(seconds * 10))) << "over " << seconds << " s";
    EXPECT_LT(watch.longestGap, 1.0) << "over " << seconds << " s, " << watch.frames << " frames";

    bool whole = false;
    program_.OnProgram([&] {
        whole = activeProject.events.size() == kEvents && activeProject.layers.size() == kLayers &&
                activeProject.layers.back().name == "hit " + std::to_string(kLayers - 1);
    });
    EXPECT_TRUE(whole);
    EXPECT_FALSE(zktest::ShowsText(program_, "Opening Film.zkproj"));
}

TEST_F(ProjectOpenWindow, CancelKeepsTheOpenProject)
{
    // Dropped on the window, as a user drags it from the file manager.
    ASSERT_TRUE(program_.DropFiles({Film().string()}, 400, 300));
    ASSERT_TRUE(zktest::WaitForDrawnText(program_, "Opening Film.zkproj", 120));
    ASSERT_TRUE(program_.Click("Cancel##projectopen"));
    bool gone = false;
    for (int i = 0; i < 60 && !gone; i++) gone = program_.Frames(1) && !zktest::ShowsText(program_, "Opening Film.zkproj");
    ASSERT_TRUE(gone);
    // Long enough for the stopped read to have ended: nothing of it comes in.
    program_.Frames(120);
    EXPECT_TRUE(SmallIsOpen());
}

}  // namespace
