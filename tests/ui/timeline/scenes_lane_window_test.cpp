// The scenes lane in the real program, driven with the window's own mouse events: the menu of a
// scene (right click, or a click on its menu glyph) selects the scene and sets the work area to
// it but leaves the playhead, so "Split Scene at Playhead" splits where the playhead stands; a
// plain click still moves the playhead to the scene's start.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/timeline/timeline.h"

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

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
