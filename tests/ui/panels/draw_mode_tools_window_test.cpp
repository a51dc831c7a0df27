// The inspector's draw-mode button and Fill tools in the real program, driven with the window's
// own mouse: draw mode frames the selected Fill on the timeline and gives the view back when it
// ends, a Spot cannot enter it, the scene link (in the tool column or its overflow menu) links the
// Fill to a scene (unlocking it) and unlinks it, and the overflow menu's spectral-layers drag sets
// the layer count and unlocks the event.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

constexpr double kWait = 30;

TEST(DrawModeToolsWindow, DrawModeSceneLinkAndSpectralLayersDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // A Fill over 8..12 s and a Spot, two scenes; the Fill selected in a 30 s view.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        Project& p = activeProject;
        p.totalDuration = 30.0f;
        for (int shape : {ShapeType_Fill, ShapeType_Spot}) {
            ScopedEventEdit edit;
            const int32_t k = AddEvent(p, shape == ShapeType_Fill ? 8.0f : 20.0f, shape, 0.3f);
            p.events[size_t(k)].duration = 4.0f;
            p.events[size_t(k)].syncOffset = 0.0f;
            p.events[size_t(k)].locked = 1;
            p.events[size_t(k)].sceneLink = -1;
        }
        for (int i = 0; i < 2; i++) {
            Scene sc;
            std::snprintf(sc.name, sizeof sc.name, "Scene %d", i + 1);
            sc.inTime = 15.0f * float(i);
            sc.outTime = 15.0f * float(i + 1);
            p.scenes.push_back(sc);
        }
        appState.activeTab = SideTab_Events;
        appState.viewStart = 0.0f;
        appState.viewLength = 30.0f;
        appState.drawMode = false;
        appState.selection = {0};
        appState.selectedEvent = 0;
    }));

    // Draw mode frames the Fill with 5 % on each side; leaving it gives the 30 s view back.
    ASSERT_TRUE(zktest::ClickItemById(program, "##drawmode"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_TRUE(appState.drawMode);
        EXPECT_NEAR(appState.viewStart, 7.8f, 1e-3f);
        EXPECT_NEAR(appState.viewLength, 4.4f, 1e-3f);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // not a double click
    ASSERT_TRUE(zktest::ClickItemById(program, "##drawmode"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FALSE(appState.drawMode);
        EXPECT_FLOAT_EQ(appState.viewStart, 0.0f);
        EXPECT_FLOAT_EQ(appState.viewLength, 30.0f);
    }));

    // The Fill's tools sit in their column when they fit, else in the overflow menu (at the
    // default size, until the scene's crossfade row changes the inspector's rows). Scene 2 links
    // the Fill and unlocks it; Unlink takes the link away.
    auto openOverflow = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        ASSERT_TRUE(zktest::ClickItemById(program, "##ctxovf")) << "no overflow button";
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
    };
    for (const char* item : {"Scene 2", "Unlink"}) {
        SCOPED_TRACE(item);
        zktest::DrawnItem button;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        if (zktest::FindItemById(program, "##scenelink", button)) {
            ASSERT_TRUE(program.ClickAt(button.rect.GetCenter().x, button.rect.GetCenter().y));
        } else {
            openOverflow();
            ASSERT_TRUE(program.Click("Link to scene"));
        }
        ASSERT_TRUE(program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.Click(item));
        ASSERT_TRUE(program.Frames(3));
        ASSERT_TRUE(program.OnProgram([&] {
            const Event& e = activeProject.events[0];
            EXPECT_EQ(e.sceneLink, std::string(item) == "Unlink" ? -1 : 1);
            EXPECT_EQ(e.locked, 0);
        }));
        if (program.WaitUntil([] { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 1, kWait))
            ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.WaitUntil([] { return !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }, 10, kWait));
    }

    // Spectral layers: 20 px to the right at 0.15 a pixel, 3 more than the shown Auto value of 3.
    ASSERT_TRUE(program.OnProgram([] { activeProject.events[0].locked = 1; }));
    openOverflow();
    zktest::DrawnItem layers;
    ASSERT_TRUE(program.WaitForItem("Spectral layers", layers)) << "no spectral-layers drag";
    const ImVec2 c = layers.rect.GetCenter();
    ASSERT_TRUE(program.Drag(c.x - 20, c.y, c.x, c.y, 8));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] {
        const Event& e = activeProject.events[0];
        EXPECT_NEAR(e.fillLayers, 6, 1);
        EXPECT_EQ(e.locked, 0);
    }));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));

    // A Spot shows no curves: its draw-mode button does nothing.
    ASSERT_TRUE(program.OnProgram([] {
        appState.selection = {1};
        appState.selectedEvent = 1;
    }));
    ASSERT_TRUE(program.Frames(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(zktest::ClickItemById(program, "##drawmode"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_FALSE(appState.drawMode); }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
