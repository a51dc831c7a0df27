// The events tab's list pane header in the real program, driven with the window's own mouse and
// keys: the two face tabs, the add button from a work area, the scenes combo ("All" and a
// scene), the rename field, the background and delete buttons, and the disabled add button's
// tooltip.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "ui/panels/list_pane_icons.h"

namespace {

constexpr double kWait = 30;

// The combo leaves no label among the frame's items: it ends just left of the rename button.
bool OpenScenesCombo(zktest::ProgramDriver& program)
{
    zktest::DrawnItem rename;
    return program.WaitForItem("...##scren", rename) &&
           program.ClickAt(rename.rect.Min.x - 40, rename.rect.GetCenter().y);
}

struct SceneView {
    int scenes = 0, chosen = -2;
    std::string firstName;
    float in = 0, out = 0, playhead = 0, viewStart = 0, viewLength = 0;
    bool renaming = false;
};

SceneView ReadScenes(zktest::ProgramDriver& program)
{
    SceneView v;
    program.OnProgram([&] {
        const AppState& s = appState;
        v.scenes = int(activeProject.scenes.size());
        v.chosen = s.selectedScene;
        v.firstName = v.scenes ? activeProject.scenes[0].name : "";
        v.in = s.workAreaIn;
        v.out = s.workAreaOut;
        v.playhead = s.playhead;
        v.viewStart = s.viewStart;
        v.viewLength = s.viewLength;
        v.renaming = s.renamingScene;
    });
    return v;
}

TEST(ScenesRowWindow, FaceTabsComboAndSceneButtonsDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        activeProject.totalDuration = 60.0f;
        appState.activeTab = SideTab_Events;
        appState.playhead = 2.0f;
    }));

    // The face tabs switch the pane between the material search and the event list.
    ASSERT_TRUE(program.Click("##faceMaterial"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.materialFace; }, 5, kWait));
    ASSERT_TRUE(program.Click("##faceEvents"));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.materialFace; }, 5, kWait));

    // Without a work area the add button is disabled and still says what it would do.
    zktest::DrawnItem add;
    ASSERT_TRUE(program.WaitForItem(LP_ICON_PLUS "##scadd", add));
    ASSERT_TRUE(program.ClickAt(add.rect.GetCenter().x, add.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(3));
    EXPECT_EQ(ReadScenes(program).scenes, 0);
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Save work area as scene")) << "the tooltip of the disabled button";

    // With one it adds "Scene 1" over it and chooses it.
    ASSERT_TRUE(program.OnProgram([] {
        appState.workAreaIn = 10.0f;
        appState.workAreaOut = 20.0f;
    }));
    ASSERT_TRUE(program.ClickAt(add.rect.GetCenter().x, add.rect.GetCenter().y));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.scenes.size() == 1; }, 5, kWait));
    SceneView v = ReadScenes(program);
    EXPECT_EQ(v.firstName, "Scene 1");
    EXPECT_EQ(v.chosen, 0);
    // The timeline's name editor opens on it; Enter keeps the name and offers the background
    // popup, which Escape closes.
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));

    // "All" forgets the scene, the work area and the zoom.
    ASSERT_TRUE(OpenScenesCombo(program));
    ASSERT_TRUE(program.Click("All"));
    ASSERT_TRUE(program.Frames(2));
    v = ReadScenes(program);
    EXPECT_EQ(v.chosen, -1);
    EXPECT_EQ(v.in, -1.0f);
    EXPECT_EQ(v.out, -1.0f);
    EXPECT_EQ(v.viewStart, 0.0f);
    EXPECT_EQ(v.viewLength, 60.0f);

    // Choosing the scene while stopped sets the work area and the view and moves the playhead.
    ASSERT_TRUE(OpenScenesCombo(program));
    ASSERT_TRUE(program.Click("Scene 1"));
    ASSERT_TRUE(program.Frames(2));
    v = ReadScenes(program);
    EXPECT_EQ(v.chosen, 0);
    EXPECT_EQ(v.in, 10.0f);
    EXPECT_EQ(v.out, 20.0f);
    EXPECT_EQ(v.playhead, 10.0f);
    EXPECT_EQ(v.viewStart, 10.0f);
    EXPECT_EQ(v.viewLength, 10.0f);

    // "..." opens the rename field with the keyboard in it; Enter ends it with the typed name.
    ASSERT_TRUE(program.Click("...##scren"));
    zktest::DrawnItem field;
    ASSERT_TRUE(program.WaitForItem("##scnren", field));
    ASSERT_TRUE(program.Frames(1));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("Chase"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    v = ReadScenes(program);
    EXPECT_EQ(v.firstName, "Chase");
    EXPECT_FALSE(v.renaming);
    // A click elsewhere also ends it.
    ASSERT_TRUE(program.Click("...##scren"));
    ASSERT_TRUE(program.WaitForItem("##scnren", field));
    ASSERT_TRUE(program.ClickAt(field.rect.Min.x + 4, field.rect.Max.y + 60));
    ASSERT_TRUE(program.WaitUntil([] { return !appState.renamingScene; }, 5, kWait));

    // The background button asks the timeline for the scene's background popup.
    ASSERT_TRUE(program.Click(LP_ICON_PLUS "##addbg"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.sceneBackgroundScene == 0; }, 5, kWait));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(2));

    // Delete takes the scene away and chooses "All"; undo brings it back.
    ASSERT_TRUE(program.OnProgram([] { appState.sceneBackgroundScene = -1; }));
    ASSERT_TRUE(program.Click("\xEF\x80\x8D##scdel"));
    ASSERT_TRUE(program.Frames(2));
    v = ReadScenes(program);
    EXPECT_EQ(v.scenes, 0);
    EXPECT_EQ(v.chosen, -1);
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.scenes.size() == 1; }, 5, kWait));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
