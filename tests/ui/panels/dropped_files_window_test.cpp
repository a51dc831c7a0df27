// Files dropped from a file manager onto the real window, where they land: on the timeline one
// locked Clip per sound at the playhead, with Alt one Bed; on the events panel with a Bed selected
// that Bed's sounds; on a scene of the scenes lane a Bed spanning the scene; on the Library tab a
// new palette, the project untouched; a folder dropped anywhere becomes a library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <SDL.h>

#include "base/paths.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/dropped_files.h"
#include "ui/panels/library_rows.h"
#include "ui/timeline/timeline_frame.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// What a drop makes of the project: the events' shapes, places and sounds (the sounds' analysis
// fills in other fields of the events in the background).
struct Placed {
    int shape = 0, locked = 0;
    float time = 0, duration = 0;
    std::string pinnedFile;
    std::vector<std::string> pinnedFiles;
    bool operator==(const Placed&) const = default;
};

struct Snapshot {
    std::vector<Placed> events;
    std::set<int32_t> selection;
    size_t libraries = 0;
    bool busy = false;
};

Snapshot Take()
{
    Snapshot s;
    for (const Event& e : activeProject.events)
        s.events.push_back({int(e.shape), int(e.locked), e.time, e.duration, e.pinnedFile, e.pinnedFiles});
    s.selection = appState.selection;
    s.libraries = libraryManager.libraries.size();
    s.busy = appState.busyWork.busy.load() || appState.pendingBedLoad >= 0;
    return s;
}

TEST(DroppedFilesWindow, EachDropBecomesWhatItsPlaceMakesOfIt)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path dir = zktest::MakeScratchDir("drops");
    std::vector<std::string> sounds;
    for (const char* name : {"door.wav", "rain.wav", "hum.wav"}) {
        zktest::SoundSpec spec;
        spec.frames = 24000 * long(sounds.size() + 1);
        spec.sample = zktest::Sine(220.0 + 50.0 * double(sounds.size()), 48000);
        sounds.push_back((dir / name).string());
        zktest::WriteSound(sounds.back(), spec);
    }
    fs::create_directories(dir / "Foley");
    zktest::SoundSpec step;
    step.sample = zktest::Sine(400.0, 48000);
    zktest::WriteSound((dir / "Foley" / "step.wav").string(), step);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithoutUpdateCheck(program));
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        Scene scene{};
        std::snprintf(scene.name, sizeof scene.name, "Opening");
        scene.inTime = 0.5f;
        scene.outTime = 3.0f;
        activeProject.scenes.push_back(scene);
        appState.playhead = 4.0f;
    }));
    ASSERT_TRUE(program.Frames(6));

    // The places, from the layout the last frame drew.
    ImVec2 timeline, scene, sidePanel, inspector, eventList;
    ASSERT_TRUE(program.OnProgram([&] {
        const TimelineFrame& f = LastTimelineFrame();
        const UILayout& l = lastFrameLayout;
        timeline = ImVec2(f.TimeToX(6.0f), f.eventTop + f.eventHeight / 2);
        scene = ImVec2(f.TimeToX(1.5f), f.sceneTop + f.sceneHeight / 2);
        const float middle = l.titleBarHeight + l.panelHeight / 2;
        sidePanel = ImVec2(l.videoWidth + l.sidePanelWidth / 2, middle);
        inspector = ImVec2(l.videoWidth + l.inspectorWidth / 2, middle);
        eventList = ImVec2(l.videoWidth + l.inspectorWidth + l.eventListWidth / 2, middle);
    }));

    int32_t bed = -1;  // the Bed the Alt drop made
    const struct {
        const char* what;
        std::vector<std::string> files;
        ImVec2 at;
        bool alt;
        const char* tab;
        bool changes;  // false: the drop is to leave everything as it was
        const char* job;  // the job the drop starts, seen mid-job over the dimmed window (by hand)
        std::function<void(const Snapshot& before, const Snapshot& after)> check;
    } cases[] = {
        {"two sounds on the timeline: two locked, selected Clips at the playhead",
         {sounds[0], sounds[1]}, timeline, false, "Events", true, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             ASSERT_EQ(a.events.size(), b.events.size() + 2);
             for (size_t i = b.events.size(); i < a.events.size(); i++) {
                 EXPECT_EQ(a.events[i].shape, ShapeType_Clip);
                 EXPECT_EQ(a.events[i].time, 4.0f);
                 EXPECT_EQ(a.events[i].locked, 1);
                 EXPECT_EQ(a.events[i].pinnedFile, sounds[i - b.events.size()]);
             }
             EXPECT_EQ(a.selection, (std::set<int32_t>{int32_t(b.events.size()), int32_t(b.events.size() + 1)}));
         }},
        {"two sounds on the timeline with Alt: one Bed at the playhead holding both",
         {sounds[0], sounds[1]}, timeline, true, "Events", true, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             ASSERT_EQ(a.events.size(), b.events.size() + 1);
             EXPECT_EQ(a.events.back().shape, ShapeType_Bed);
             EXPECT_EQ(a.events.back().time, 4.0f);
             EXPECT_EQ(a.events.back().pinnedFiles, (std::vector<std::string>{sounds[0], sounds[1]}));
             EXPECT_EQ(a.selection, std::set<int32_t>{int32_t(b.events.size())});
             bed = int32_t(b.events.size());
         }},
        {"a sound on the inspector with a Bed selected: the Bed's sounds replaced",
         {sounds[2]}, inspector, false, "Events", true, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             ASSERT_EQ(a.events.size(), b.events.size());
             EXPECT_EQ(a.events[size_t(bed)].pinnedFiles, std::vector<std::string>{sounds[2]});
         }},
        // The inspector (the panel's left half) shows the Bed's layers: the list beside it is no
        // Bed zone.
        {"a sound on the event list with that Bed selected: a Clip at the playhead, the Bed kept",
         {sounds[2]}, eventList, false, "Events", true, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             ASSERT_EQ(a.events.size(), b.events.size() + 1);
             EXPECT_EQ(a.events.back().shape, ShapeType_Clip);
             EXPECT_EQ(a.events[size_t(bed)].pinnedFiles, std::vector<std::string>{sounds[2]});
         }},
        {"a sound on the scene: a Bed spanning the scene",
         {sounds[2]}, scene, false, "Events", true, "Loading bed\xE2\x80\xA6",
         [&](const Snapshot& b, const Snapshot& a) {
             ASSERT_EQ(a.events.size(), b.events.size() + 1);
             const Placed& made = a.events.back();
             EXPECT_EQ(made.shape, ShapeType_Bed);
             EXPECT_EQ(made.time, 0.5f);
             EXPECT_NEAR(made.duration, 2.5f, 1e-4);
             EXPECT_EQ(made.pinnedFiles, std::vector<std::string>{sounds[2]});
         }},
        {"two sounds on the Library tab: a new palette, the project untouched",
         {sounds[0], sounds[1]}, sidePanel, false, "Library", true, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             EXPECT_EQ(a.libraries, b.libraries + 1);
             EXPECT_EQ(a.events, b.events);
         }},
        {"a folder with the Library tab shown: a library, the project untouched",
         {(dir / "Foley").string()}, timeline, false, "Library", true, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             EXPECT_EQ(a.libraries, b.libraries + 1);
             EXPECT_EQ(a.events, b.events);
         }},
        // Only the library tab takes dropped folders, in the frame of the drop: on another tab
        // the folder is forgotten.
        {"a folder with the Events tab shown: nothing",
         {(dir / "Foley").string()}, timeline, false, "Events", false, nullptr,
         [&](const Snapshot& b, const Snapshot& a) {
             EXPECT_EQ(a.libraries, b.libraries);
             EXPECT_EQ(a.events, b.events);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each drop waits for the Bed load the one before started.
        ASSERT_TRUE(program.WaitUntil([] { return !Take().busy; }, 600, kWait));
        // A click on the tab shown would go back to the events tab.
        bool shown = false;
        ASSERT_TRUE(program.OnProgram([&] {
            shown = appState.activeTab == (std::string(c.tab) == "Library" ? SideTab_Library : SideTab_Events);
        }));
        if (!shown) ASSERT_TRUE(zktest::ClickSideTab(program, c.tab));
        ASSERT_TRUE(program.Frames(12));  // the tab's slide
        Snapshot before;
        ASSERT_TRUE(program.OnProgram([&] {
            before = Take();
            SDL_SetModState(c.alt ? KMOD_LALT : KMOD_NONE);  // what the keyboard holds when the drop lands
        }));
        const bool midJob = c.job && zktest::LongWalksWanted();
        std::vector<uint8_t> rest, busy;
        if (midJob) ASSERT_TRUE(program.SaveWindowPng((dir / "drop_rest.png").string(), &rest));
        ASSERT_TRUE(program.DropFiles(c.files, c.at.x, c.at.y));
        if (midJob) {
            // Half a second in, the overlay is fully shown (a short job's overlay lingers).
            ASSERT_TRUE(program.WaitUntil(
                [&] {
                    return appState.busyWork.busy.load() && std::string(appState.busyWork.label) == c.job &&
                           appState.busyWork.backdropTexture && ImGui::GetTime() - appState.busyWork.startTime >= 0.5;
                },
                600, kWait))
                << "the overlay was never fully shown";
            EXPECT_TRUE(zktest::ShowsText(program, c.job)) << "the overlay does not name the job";
            ASSERT_TRUE(program.SaveWindowPng((dir / "drop_job.png").string(), &busy));
            EXPECT_LT(zktest::MeanBrightness(busy), zktest::MeanBrightness(rest)) << "the window behind is not dimmed";
        }
        Snapshot after;
        if (c.changes)
            EXPECT_TRUE(program.WaitUntil(
                [&] {
                    after = Take();
                    return after.libraries != before.libraries || after.events != before.events;
                },
                900, 60))
                << "the drop did something";
        else
            ASSERT_TRUE(program.Frames(30));
        ASSERT_TRUE(program.OnProgram([] { SDL_SetModState(KMOD_NONE); }));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] { after = Take(); }));
        c.check(before, after);
    }

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
    // The palettes and libraries the drops made, and the palette rename, go with this test.
    libraryManager.libraries.clear();
    libraryRows = LibraryRowsState();
}

}  // namespace
