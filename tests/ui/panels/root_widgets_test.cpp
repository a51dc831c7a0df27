// The side tab buttons, the recent-project dates and the audio driver list.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <regex>

#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/root_widgets.h"

namespace {

namespace fs = std::filesystem;

TEST(RecentProjectDate, EnglishMonthsAndMissingFilesStayDateless)
{
    ClearRecentProjectDates();
    const fs::path dir = zktest::MakeScratchDir("recent");
    const fs::path there = dir / "a.zkproj";
    std::ofstream(there) << "{}";
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // when installed; the month stays English either way
    const std::string date = RecentProjectDate(there.string());
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "[0-9]{2}, [0-9]{4}  [0-9]{2}:[0-9]{2}")))
        << date;

    const fs::path missing = dir / "b.zkproj";
    EXPECT_EQ(RecentProjectDate(missing.string()), "");
    std::ofstream(missing) << "{}";
    EXPECT_EQ(RecentProjectDate(missing.string()), "");  // cached for the run
}

TEST(SupportedAudioApis, TheLinuxDriversInOrder)
{
    // Debian's audio library is built with all three; the list keeps the settings' order.
    EXPECT_EQ(SupportedAudioApis(), (std::vector<AudioApiId>{AudioApi_Pulse, AudioApi_Alsa, AudioApi_Jack}));
}

TEST(SideTabButton, ClickingTheActiveTabReturnsToEventsAndTraceClearsTheSelection)
{
    zktest::ImGuiHarness h;
    const int savedTab = appState.activeTab;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 100));
        ImGui::Begin("strip");
        SideTabStrip strip;
        strip.fullLabels = true;
        strip.padding = 8;
        strip.collapsedWidth = 30;
        strip.x = 580;
        strip.y = 10;
        strip.height = 24;
        strip.drawList = ImGui::GetWindowDrawList();
        DrawSideTabButton(strip, "A  Events", SideTab_Events, true);
        DrawSideTabButton(strip, "B  Trace", SideTab_Trace, true);
        DrawSideTabButton(strip, "Library", SideTab_Library, false);
        ImGui::End();
    };
    appState.activeTab = SideTab_Events;
    appState.selection = {1, 2};
    h.Frame(body);
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("A  Events##sidetab0", body));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    EXPECT_EQ(appState.selection.size(), 2u);
    ASSERT_TRUE(h.ClickItem("B  Trace##sidetab1", body));
    EXPECT_EQ(appState.activeTab, SideTab_Trace);
    EXPECT_TRUE(appState.selection.empty());
    ASSERT_TRUE(h.ClickItem("B  Trace##sidetab1", body));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    ASSERT_TRUE(h.ClickItem("Library##sidetab2", body));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    appState.activeTab = savedTab;
}

TEST(CenteredLink, ReportsThePressNotTheRelease)
{
    zktest::ImGuiHarness h;
    std::vector<bool> clicks;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("about");
        DrawCenteredText(400, "Version 1.0", IM_COL32(200, 200, 200, 255));
        clicks.push_back(DrawCenteredLink(400, ImGui::GetWindowDrawList(), "Legal information",
                                          IM_COL32(150, 150, 150, 255), IM_COL32(255, 255, 255, 255)));
        ImGui::End();
    };
    h.Frame(body);
    h.Frame(body);
    const zktest::DrawnItem* link = h.FindItem("Legal information");
    ASSERT_NE(link, nullptr);
    EXPECT_NEAR(link->rect.GetCenter().x, 200.0f, 1.0f);
    clicks.clear();
    h.Click(link->rect.GetCenter(), body);  // move, press, release
    EXPECT_EQ(clicks, (std::vector<bool>{false, true, false}));
    EXPECT_NE(h.DrawnText().find("Version 1.0"), std::string::npos);
}

}  // namespace
