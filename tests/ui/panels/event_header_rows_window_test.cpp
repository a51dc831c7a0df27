// The inspector's header and keyword rows in the real program, driven with the window's own
// mouse and keys: lock, hero, a rebuild that cannot run before a build, the palette filter line,
// the pin row, the keyword field and the shape button that mutes (dimming the rest, itself still
// usable); a Clip's lock cannot be opened; the inspector's face follows the selection.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <string>

#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/build_request.h"
#include "model/busy_work.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/every_frame_scope.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/window_steps.h"
#include "support/test_env.h"

namespace {

constexpr double kWait = 30;

bool ClickText(zktest::ProgramDriver& program, const std::string& part)
{
    ImRect r;
    return zktest::FindDrawnText(program, part, r) && program.ClickAt(r.GetCenter().x, r.GetCenter().y);
}

TEST(InspectorHeaderWindow, HeaderButtonsAndKeywordRowsDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // A Spot with a palette filter and two pinned files, a Clip, both unbuilt; the Spot selected.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        for (int shape : {ShapeType_Spot, ShapeType_Clip}) {
            ScopedEventEdit edit;
            AddEvent(activeProject, shape == ShapeType_Spot ? 2.0f : 8.0f, shape, 0.3f);
        }
        Event& e = activeProject.events[0];
        e.locked = 0;
        std::snprintf(e.keywords, sizeof e.keywords, "%s", "door");
        std::snprintf(e.libFilter, sizeof e.libFilter, "%s", "Foley");
        e.pinnedFiles = {"/sounds/a.wav", "/sounds/b.wav"};
        e.pinnedFileIds = {"a", "b"};
        e.hasPinnedFile = 1;
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
    }));
    zktest::DrawnItem lock;
    ASSERT_TRUE(zktest::FindItemById(program, "##lock", lock));
    size_t undo = 0;
    auto spot = [&](const std::function<void(const Event&)>& check) {
        ASSERT_TRUE(program.OnProgram([&] { check(activeProject.events[0]); }));
    };
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));

    // Lock: flips with no undo step; hero: flips with one; rebuild: disabled before any build.
    ASSERT_TRUE(zktest::ClickItemById(program, "##lock"));
    ASSERT_TRUE(program.Frames(2));
    spot([&](const Event& e) {
        EXPECT_EQ(e.locked, 1);
        EXPECT_EQ(UndoStackSize(), undo);
    });
    ASSERT_TRUE(zktest::ClickItemById(program, "##hero"));
    ASSERT_TRUE(program.Frames(2));
    spot([&](const Event& e) {
        EXPECT_EQ(e.hero, 1);
        EXPECT_EQ(e.locked, 1) << "hero changed the lock";
        EXPECT_EQ(UndoStackSize(), undo + 1);
    });
    ASSERT_TRUE(zktest::ClickItemById(program, "##revise"));
    ASSERT_TRUE(program.Frames(2));
    spot([&](const Event& e) {
        EXPECT_EQ(e.locked, 1) << "the rebuild ran before anything was built";
        EXPECT_EQ(UndoStackSize(), undo + 1);
    });

    // The filter line clears the filter; the pin row unpins both lists.
    ASSERT_TRUE(ClickText(program, "Foley"));
    ASSERT_TRUE(program.Frames(2));
    spot([](const Event& e) { EXPECT_EQ(e.libFilter[0], 0); });
    ASSERT_TRUE(ClickText(program, "2 pinned"));
    ASSERT_TRUE(program.Frames(2));
    spot([](const Event& e) {
        EXPECT_TRUE(e.pinnedFiles.empty());
        EXPECT_TRUE(e.pinnedFileIds.empty());
        EXPECT_EQ(e.hasPinnedFile, 0);
    });

    // Typing in the keyword field changes the keywords at once, with no undo step.
    ASSERT_TRUE(program.Click("##evkeywords"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_END));
    ASSERT_TRUE(program.TypeText(" slam"));
    ASSERT_TRUE(program.Frames(2));
    spot([&](const Event& e) {
        EXPECT_STREQ(e.keywords, "door slam");
        EXPECT_EQ(UndoStackSize(), undo + 1);
    });
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));

    // The shape button mutes; the lock is then inert; the shape button unmutes.
    uint32_t generation = 0;
    ASSERT_TRUE(program.OnProgram([&] { generation = activeProject.muteGeneration; }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##shapemute"));
    ASSERT_TRUE(program.Frames(2));
    spot([&](const Event& e) {
        EXPECT_EQ(e.muted, 1);
        EXPECT_EQ(activeProject.muteGeneration, generation + 1);
    });
    ASSERT_TRUE(zktest::ClickItemById(program, "##lock"));
    ASSERT_TRUE(program.Frames(2));
    spot([](const Event& e) { EXPECT_EQ(e.locked, 1) << "a muted event's lock still answered"; });
    ASSERT_TRUE(zktest::ClickItemById(program, "##shapemute"));
    ASSERT_TRUE(program.Frames(2));
    spot([](const Event& e) { EXPECT_EQ(e.muted, 0); });

    // A Clip's closed lock does not open; it has no rebuild button.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection = {1};
        appState.selectedEvent = 1;
    }));
    ASSERT_TRUE(program.Frames(3));
    uint8_t clipLock = 0;
    ASSERT_TRUE(program.OnProgram([&] { clipLock = activeProject.events[1].locked; }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##lock"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] { EXPECT_EQ(activeProject.events[1].locked, clipLock); }));
    zktest::DrawnItem none;
    for (const zktest::DrawnItem& item : program.Items()) EXPECT_EQ(item.label.find("##revise"), std::string::npos);

    // The face: the hint with nothing selected, the batch editor with two.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection.clear();
        appState.selectedEvent = -1;
    }));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_TRUE(zktest::ShowsText(program, "No event selected"));
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection = {0, 1};
        appState.selectedEvent = -1;
    }));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_FALSE(zktest::ShowsText(program, "No event selected"));
    EXPECT_TRUE(zktest::FindItemById(program, "##bhero", none)) << "no batch editor for two events";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}


// Once the project has built sound the rebuild button is live: a click unlocks the shown event and
// rebuilds exactly that one, one undo step; while other work runs the button takes no click.
TEST(InspectorHeaderWindow, RebuildOnceBuiltRebuildsTheShownEventAlone)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    const fs::path scratch = zktest::MakeScratchDir("inspector_rebuild_window");
    const fs::path door = scratch / "door.wav";
    zktest::SoundSpec spec;
    spec.sample = zktest::Sine(220.0, 48000);
    zktest::WriteSound(door.string(), spec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Rebuild.zkproj",
                                         {{door, "knock", 0, 1.0f, 1.0f}, {door, "slam", 0, 4.0f, 1.0f}}, 10.0f));
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        ASSERT_TRUE(activeProject.hasBuiltSound) << "the opened project has no built sound";
        for (Event& e : activeProject.events) e.locked = 1;
        appState.activeTab = SideTab_Events;
        appState.selection = {1};
        appState.selectedEvent = 1;
        undo = UndoStackSize();
    }));

    // While other work runs the button is disabled: a click posts nothing.
    std::atomic<bool> release{false};
    ASSERT_TRUE(program.OnProgram([&] {
        StartBusyWork("Holding\xE2\x80\xA6", [&release] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            appState.busyWork.finished.store(true);
        }, false, -1.0f);
    }));
    ASSERT_TRUE(program.WaitUntil([] { return appState.busyWork.busy.load(); }, 100, 30));
    ASSERT_TRUE(zktest::ClickItemById(program, "##revise"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None);
        EXPECT_EQ(activeProject.events[1].locked, 1);
        EXPECT_EQ(UndoStackSize(), undo);
    }));
    release = true;
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load(); }, 100000, 30));

    // Idle: the click asks for a build of event 1 alone, unlocked, one undo step.
    int32_t requested = -2, otherKind = 0;
    zktest::EveryFrameScope watching(program, [&] {
        const BuildRequest& r = appState.buildRequest;
        if (r.kind == BuildRequest_OneEvent) requested = r.eventIndex;
        else if (r.kind != BuildRequest_None) otherKind = r.kind;
    });
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##revise"));
    ASSERT_TRUE(program.Frames(1));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(requested, 1);
        EXPECT_EQ(otherKind, 0);
        EXPECT_EQ(UndoStackSize(), undo + 1);
        EXPECT_EQ(activeProject.events[0].locked, 1) << "the other event was touched";
    }));
    program.EveryFrame(nullptr);
    ASSERT_TRUE(program.WaitUntil([] { return !appState.busyWork.busy.load() && appState.buildRequest.kind == BuildRequest_None; },
                                  100000, 60));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
