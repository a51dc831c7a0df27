// The trace tab in a real window with a picture result and imported markers: both cards, the
// summary and the footer. In the real program, the cards' headings choose what the timeline
// shows and the clear cross says what it clears and clears it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "ui/shell/fonts.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/trace_tab.h"

namespace {

TEST(TraceWindow, BothCardsAndTheSummary)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    ResetThemePalette();
    appState.fonts = UiFonts{};
    videoPlayer.loaded = false;
    appState.trace = TraceAnalysis();
    appState.trace.valid = 1;
    for (int i = 0; i < 12; i++) {
        TraceEvent e;
        e.time = float(i) * 2.0f;
        e.sliceHeight = i % 3 ? 0.8f : 0.2f;
        appState.trace.events.push_back(e);
    }
    appState.importedMarkers = ImportedMarkers();
    for (int i = 0; i < 5; i++) {
        ImportedMarker m;
        m.time = float(i) * 4.0f;
        if (i < 2) std::snprintf(m.recipe, sizeof m.recipe, "Door");
        appState.importedMarkers.markers.push_back(m);
    }
    appState.importedMarkers.importedScenes.resize(3);
    appState.importedMarkers.importedMarkersPath = "/sessions/Reel 3.final.txt";
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 620;
    layout.sidePanelWidth = 380;

    ImFont* ui = nullptr;
    auto body = [&] {
        // The program's face with the icons merged, so the cards show their glyphs.
        if (!ui) ui = AddUiFont(zktest::ExeDir().string(), "Roboto-Regular", 15.0f);
        if (ui) ImGui::PushFont(ui, 15.0f);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(380, 620));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawTraceTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
        ImGui::PopStyleVar(2);
        if (ui) ImGui::PopFont();
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("tracewindow") / "trace_tab.png").string();
    const bool ok = zktest::RenderGuiFrames(380, 620, 20, body, img, png, error);
    appState.trace = TraceAnalysis();
    appState.importedMarkers = ImportedMarkers();
    ASSERT_TRUE(ok) << error;
    if (const char* keep = std::getenv("ZK_KEEP_SCREENSHOT")) std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);

    // The PICTURE card's outline on its left edge (x 16), against the panel beside it.
    const uint32_t edge = img.Pixel(16, 120), panel = img.Pixel(6, 120);
    EXPECT_NE(edge, panel) << std::hex << edge << " " << panel;
}

TEST(TraceWindow, CardHeadingsChooseTheSourceAndTheCrossClears)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: by hand (ZK_SANITIZE_ALL=1)";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] {
        appState.trace = TraceAnalysis();
        appState.trace.valid = 1;
        for (int i = 0; i < 4; i++) {
            TraceEvent e;
            e.time = float(i) * 2.0f;
            appState.trace.events.push_back(e);
        }
        appState.importedMarkers = ImportedMarkers();
        for (int i = 0; i < 3; i++) {
            ImportedMarker m;
            m.time = float(i) * 4.0f;
            appState.importedMarkers.markers.push_back(m);
        }
        appState.traceSourceFilter = -1;
        appState.activeTab = SideTab_Trace;
    }));
    auto filter = [&] {
        int f = -2;
        program.OnProgram([&] { f = appState.traceSourceFilter; });
        return f;
    };
    // Both shown: a heading shows its source alone; a heading of a hidden source shows both again.
    struct Toggle {
        const char* heading;
        int after;
    };
    for (const Toggle& t : {Toggle{"##srcTogPic", 1}, Toggle{"##srcTogPic", -1}, Toggle{"##srcTogMk", 0}, Toggle{"##srcTogMk", -1}}) {
        SCOPED_TRACE(t.heading);
        ASSERT_TRUE(program.Click(t.heading));
        EXPECT_EQ(filter(), t.after);
    }
    // The markers' cross says what it clears; a click clears them and their heading goes.
    zktest::DrawnItem cross;
    ASSERT_TRUE(zktest::FindItemById(program, "##srcClrMk", cross));
    ASSERT_TRUE(program.MoveMouse(cross.rect.GetCenter().x, cross.rect.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Clear imported markers"));
    ASSERT_TRUE(program.ClickAt(cross.rect.GetCenter().x, cross.rect.GetCenter().y));
    ASSERT_TRUE(program.WaitUntil([] { return appState.importedMarkers.markers.empty(); }, 10, 30));
    ASSERT_TRUE(program.Frames(2));
    zktest::DrawnItem heading;
    EXPECT_FALSE(program.FindItem("##srcTogPic", heading)) << "one source left: no heading to choose with";

    ASSERT_TRUE(program.OnProgram([] {
        appState.trace = TraceAnalysis();
        appState.importedMarkers = ImportedMarkers();
        appState.activeTab = SideTab_Events;
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
