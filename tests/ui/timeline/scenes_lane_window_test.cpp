// The scenes lane in the real program, driven with the window's own mouse events: the menu of a
// scene (right click, or a click on its menu glyph) selects the scene and sets the work area to
// it but leaves the playhead, so "Split Scene at Playhead" splits where the playhead stands; a
// plain click still moves the playhead to the scene's start, and the arrows step between scenes
// while zoomed, keeping the view from before the zoom. Drawing in the armed lane, the
// inline rename and the background it offers, the zoom to a scene and its arrows, edge drags with
// their snap, the work area's "+" band and the menu's Rename and Delete.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>
#include <functional>
#include <string>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/window_steps.h"
#include "support/test_env.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_state.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

struct SceneState {
    float playhead = -1, workIn = -1, workOut = -1;
    int selected = -2;
    size_t scenes = 0;
};

SceneState Read(zktest::ProgramDriver& program)
{
    SceneState st;
    program.OnProgram([&] {
        st.playhead = appState.playhead;
        st.workIn = appState.workAreaIn;
        st.workOut = appState.workAreaOut;
        st.selected = appState.selectedScene;
        st.scenes = activeProject.scenes.size();
    });
    return st;
}

TEST(ScenesLaneWindow, TheSceneMenuLeavesThePlayheadSoSplitWorks)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        for (const auto& [name, in, out] : {std::tuple<const char*, float, float>{"Alley", 2.0f, 10.0f}, {"Roof", 10.0f, 18.0f}}) {
            Scene sc;
            std::snprintf(sc.name, sizeof sc.name, "%s", name);
            sc.inTime = in;
            sc.outTime = out;
            activeProject.scenes.push_back(sc);
        }
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
    }));
    zktest::DrawnItem lane;
    ASSERT_TRUE(program.WaitForItem("##scenelane", lane));
    const float y = lane.rect.GetCenter().y;
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };

    // Each way of opening a scene's menu, with the playhead inside the scene.
    struct Case {
        const char* how;
        float playhead;
        int button;
        bool onGlyph;
    };
    const Case cases[] = {{"right click", 6.0f, 3, false}, {"menu glyph", 14.5f, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_TRUE(program.OnProgram([&] {
            appState.playhead = c.playhead;
            appState.selectedScene = -1;
            appState.workAreaIn = appState.workAreaOut = -1.0f;
        }));
        int scene = -1;
        float in = 0, out = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            for (size_t i = 0; i < activeProject.scenes.size(); i++)
                if (activeProject.scenes[i].inTime < c.playhead && c.playhead < activeProject.scenes[i].outTime) {
                    scene = int(i);
                    in = activeProject.scenes[i].inTime;
                    out = activeProject.scenes[i].outTime;
                }
        }));
        ASSERT_GE(scene, 0);
        const float px = c.onGlyph ? x(out) - 10.0f : x(0.5f * (in + out));
        ASSERT_TRUE(program.MoveMouse(px, y));
        ASSERT_TRUE(program.Frames(3));  // the glyph shows while the scene is hovered
        ASSERT_TRUE(program.ClickAt(px, y, c.button));
        zktest::DrawnItem split;
        ASSERT_TRUE(program.WaitForItem("Split Scene at Playhead", split)) << "the scene's menu opens";
        SceneState st = Read(program);
        EXPECT_EQ(st.selected, scene);
        EXPECT_EQ(st.workIn, in);
        EXPECT_EQ(st.workOut, out);
        EXPECT_EQ(st.playhead, c.playhead) << "opening the menu moved the playhead";

        const size_t before = st.scenes;
        ASSERT_TRUE(program.Click("Split Scene at Playhead"));
        ASSERT_TRUE(program.WaitUntil([&] { return activeProject.scenes.size() == before + 1; }, 30, kWait))
            << "the split ran";
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_FLOAT_EQ(activeProject.scenes[size_t(scene)].outTime, c.playhead);
            EXPECT_FLOAT_EQ(activeProject.scenes[size_t(scene) + 1].inTime, c.playhead);
            EXPECT_FLOAT_EQ(appState.workAreaOut, c.playhead);
        }));
    }

    // A plain click on another scene selects it and moves the playhead to its start.
    ASSERT_TRUE(program.OnProgram([] { appState.playhead = 1.0f; }));
    ASSERT_TRUE(program.ClickAt(x(3.0f), y));
    EXPECT_TRUE(program.WaitUntil([] { return appState.selectedScene == 0 && appState.playhead == 2.0f; }, 30, kWait));

    // A second click zooms to it; the arrow steps to the next scene, still zoomed; a click on that
    // scene gives back the view from before the zoom.
    ASSERT_TRUE(program.ClickAt(x(3.0f), y));
    ASSERT_TRUE(program.Click("##scNext"));
    float next = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(appState.selectedScene, 1);
        EXPECT_FLOAT_EQ(appState.viewStart, activeProject.scenes[1].inTime);
        next = 0.5f * (activeProject.scenes[1].inTime + activeProject.scenes[1].outTime);
    }));
    ASSERT_TRUE(program.ClickAt(x(next), y));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FLOAT_EQ(appState.viewStart, 0.0f) << "the view from before the zoom";
        EXPECT_FLOAT_EQ(appState.viewLength, 20.0f);
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

std::string SceneName(zktest::ProgramDriver& program, size_t i)
{
    std::string name;
    program.OnProgram([&] {
        if (i < activeProject.scenes.size()) name = activeProject.scenes[i].name;
    });
    return name;
}

// Whether the last frame laid out the background popup (its close cross).
bool PopupShown(zktest::ProgramDriver& program)
{
    for (const zktest::DrawnItem& it : program.Items())
        if (it.label.size() >= 15 && it.label.compare(it.label.size() - 15, 15, "##closescenerec") == 0) return true;
    return false;
}

TEST(ScenesLaneWindow, DrawingRenameZoomEdgesAndMenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.totalDuration = 20.0f;
        appState.viewStart = 0.0f;
        appState.viewLength = 20.0f;
        appState.dirty = false;
    }));
    zktest::DrawnItem lane, item;
    ASSERT_TRUE(program.WaitForItem("##scenelane", lane));
    const float y = lane.rect.GetCenter().y;
    auto x = [&](float t) {
        float out = 0;
        program.OnProgram([&] { out = TimeToX(t); });
        return out;
    };
    auto undoSize = [&] {
        size_t n = 0;
        program.OnProgram([&] { n = UndoStackSize(); });
        return n;
    };
    auto bool_ = [&](const std::function<bool()>& read) {
        bool b = false;
        program.OnProgram([&] { b = read(); });
        return b;
    };

    // The arm glyph arms drawing and says so; over the empty armed lane the hint fades in.
    ASSERT_TRUE(program.Click("##scArm"));
    EXPECT_TRUE(bool_([] { return appState.sceneDrawArmed; }));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Disarm scene drawing"));
    ASSERT_TRUE(program.MoveMouse(x(10.0f), y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Drag to create a scene"));

    // A drag in the armed lane draws a scene in one undo step: selected, the work area on it, its
    // name field open, drawing disarmed. Enter names it and the background popup follows; Escape
    // closes that and is not also a Cancel.
    size_t undo = undoSize();
    ASSERT_TRUE(program.Drag(x(2.0f), y, x(6.0f), y));
    ASSERT_TRUE(program.WaitForItem("##sceneNameInline", item));
    SceneState st = Read(program);
    ASSERT_EQ(st.scenes, 1u);
    EXPECT_EQ(st.selected, 0);
    EXPECT_FLOAT_EQ(st.workIn, 2.0f);
    EXPECT_FLOAT_EQ(st.workOut, 6.0f);
    EXPECT_EQ(undoSize(), undo + 1);
    EXPECT_FALSE(bool_([] { return appState.sceneDrawArmed; }));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("Alley"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(zktest::FindItemById(program, "##closescenerec", item)) << "the background popup follows the rename";
    EXPECT_EQ(SceneName(program, 0), "Alley");
    EXPECT_TRUE(zktest::ShowsText(program, "Background - Alley"));
    ASSERT_TRUE(program.OnProgram([] { appState.eventLaneExpanded = true; }));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(PopupShown(program)) << "Escape closes the popup";
    EXPECT_TRUE(bool_([] { return appState.sceneBackgroundScene == -1 && appState.eventLaneExpanded; }))
        << "the Escape was the popup's, not a Cancel";
    EXPECT_EQ(Read(program).selected, 0);

    // Drawn backwards across the first scene, the new one stops at its end; an emptied name left
    // by a click elsewhere keeps "Scene 2"; the popup's cross closes the popup.
    ASSERT_TRUE(program.Click("##scArm"));
    ASSERT_TRUE(program.Drag(x(10.0f), y, x(4.0f), y));
    ASSERT_TRUE(program.WaitForItem("##sceneNameInline", item));
    ASSERT_TRUE(program.OnProgram([] {
        ASSERT_EQ(activeProject.scenes.size(), 2u);
        EXPECT_FLOAT_EQ(activeProject.scenes[1].inTime, 6.0f);
        EXPECT_FLOAT_EQ(activeProject.scenes[1].outTime, 10.0f);
    }));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.PressKey(SDLK_BACKSPACE));
    ASSERT_TRUE(program.ClickAt(x(15.0f), lane.rect.Max.y + 40));
    ASSERT_TRUE(zktest::FindItemById(program, "##closescenerec", item));
    EXPECT_EQ(SceneName(program, 1), "Scene 2");
    ASSERT_TRUE(zktest::ClickItemById(program, "##closescenerec"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(PopupShown(program));

    // Armed, a drag shorter than two frames makes no scene and clears the choice; unarmed, a click
    // on empty lane does the same.
    for (bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "armed" : "not armed");
        ASSERT_TRUE(program.ClickAt(x(3.0f), y));
        ASSERT_EQ(Read(program).selected, 0);
        if (armed) ASSERT_TRUE(program.Click("##scArm"));
        ASSERT_TRUE(program.Drag(x(14.0f), y, x(14.0f) + 1.0f, y, 2));
        st = Read(program);
        EXPECT_EQ(st.scenes, 2u);
        EXPECT_EQ(st.selected, -1);
        EXPECT_LT(st.workOut, 0.0f);
        if (armed) ASSERT_TRUE(program.Click("##scArm"));
    }
    EXPECT_FALSE(bool_([] { return appState.sceneDrawArmed; }));

    // A click on a scene selects it and moves the playhead to its start; a second zooms the view
    // to it; the arrows step to the neighbour, zoomed; a click on the selected scene restores the
    // view.
    ASSERT_TRUE(program.ClickAt(x(4.0f), y));
    ASSERT_TRUE(program.WaitUntil([] { return appState.selectedScene == 0 && appState.playhead == 2.0f; }, 10, kWait));
    ASSERT_TRUE(program.ClickAt(x(4.0f), y));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FLOAT_EQ(appState.viewStart, 2.0f);
        EXPECT_FLOAT_EQ(appState.viewLength, 4.0f);
    }));
    ASSERT_TRUE(program.WaitForItem("##scNext", item));
    ASSERT_TRUE(program.MoveMouse(item.rect.GetCenter().x, item.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Scene 2"));
    ASSERT_TRUE(program.Click("##scNext"));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(appState.selectedScene, 1);
        EXPECT_FLOAT_EQ(appState.viewStart, 6.0f);
        EXPECT_FLOAT_EQ(appState.viewLength, 4.0f);
    }));
    ASSERT_TRUE(program.Click("##scPrev"));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(appState.selectedScene, 0);
        EXPECT_FLOAT_EQ(appState.viewStart, 2.0f);
    }));
    ASSERT_TRUE(program.ClickAt(x(4.0f), y));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FLOAT_EQ(appState.viewStart, 0.0f);
        EXPECT_FLOAT_EQ(appState.viewLength, 20.0f);
        EXPECT_LT(timelineLanes.sceneZoomStart, 0.0f);
    }));
    EXPECT_FALSE(program.FindItem("##scNext", item));

    // An edge of the selected scene drags on the frame grid in one undo step, taking the work
    // area and the playhead along; near another scene's edge it snaps to it.
    ASSERT_TRUE(program.OnProgram([] { appState.dirty = false; }));
    undo = undoSize();
    ASSERT_TRUE(program.Drag(x(2.0f), y, x(1.0f), y));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FLOAT_EQ(activeProject.scenes[0].inTime, 1.0f);
        EXPECT_FLOAT_EQ(appState.workAreaIn, 1.0f);
        EXPECT_FLOAT_EQ(appState.playhead, 1.0f);
        EXPECT_TRUE(appState.dirty);
    }));
    EXPECT_EQ(undoSize(), undo + 1);
    ASSERT_TRUE(program.Drag(x(6.0f), y, x(5.0f), y));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_FLOAT_EQ(activeProject.scenes[0].outTime, 5.0f); }));
    ASSERT_TRUE(program.Drag(x(5.0f), y, x(6.0f) - 5.0f, y));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_FLOAT_EQ(activeProject.scenes[0].outTime, 6.0f) << "snapped to Scene 2's start"; }));

    // The work area's "+" band makes a scene of it (no undo step) and opens its name field.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selectedScene = -1;
        appState.workAreaIn = 12.0f;
        appState.workAreaOut = 15.0f;
    }));
    undo = undoSize();
    ASSERT_TRUE(program.ClickAt(x(13.5f), y));
    ASSERT_TRUE(program.WaitForItem("##sceneNameInline", item));
    ASSERT_TRUE(program.OnProgram([] {
        ASSERT_EQ(activeProject.scenes.size(), 3u);
        EXPECT_FLOAT_EQ(activeProject.scenes[2].inTime, 12.0f);
        EXPECT_FLOAT_EQ(activeProject.scenes[2].outTime, 15.0f);
        EXPECT_EQ(appState.selectedScene, 2);
    }));
    EXPECT_EQ(undoSize(), undo);
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(zktest::FindItemById(program, "##closescenerec", item));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));

    // The menu's Rename opens the field with no background offer after it; Delete Scene removes
    // the scene and clears the choice.
    ASSERT_TRUE(program.ClickAt(x(7.0f), y, 3));
    ASSERT_TRUE(program.Click("Rename"));
    ASSERT_TRUE(program.WaitForItem("##sceneNameInline", item));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("Roof"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_EQ(SceneName(program, 1), "Roof");
    EXPECT_FALSE(PopupShown(program)) << "a rename from the menu offers no background";
    ASSERT_TRUE(program.ClickAt(x(7.0f), y, 3));
    ASSERT_TRUE(program.Click("Delete Scene"));
    ASSERT_TRUE(program.Frames(2));
    st = Read(program);
    EXPECT_EQ(st.scenes, 2u);
    EXPECT_EQ(st.selected, -1);
    EXPECT_EQ(SceneName(program, 1), "Scene 3");

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
