// The two GUI test paths: a headless context with the real fonts, and real frames through
// SDL2 + OpenGL 3 read back as pixels.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/gl_capture.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"

TEST(GuiHarness, HeadlessFramesReportItemsTextAndClicks)
{
    zktest::ImGuiHarness ui;
    ASSERT_TRUE(ui.FontsLoaded()) << "Fonts missing beside the test executable";
    int clicks = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Panel");
        ImGui::Text("Hello Zelkora");
        if (ImGui::Button("Build")) clicks++;
        ImGui::End();
    };
    ui.Frame(body);
    ui.Frame(body);
    EXPECT_NE(ui.DrawnText().find("Hello Zelkora"), std::string::npos) << ui.DrawnText();
    ASSERT_NE(ui.FindItem("Build"), nullptr);
    EXPECT_TRUE(ui.ClickItem("Build", body));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(ui.HasGlyph(0xF04B)) << "icon font not merged";  // play icon
}

TEST(GuiHarness, RealFramesUnderXvfbReadBackPixels)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("gl") / "frame.png").string();
    auto body = [] {
        ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(64, 32), IM_COL32(255, 0, 0, 255));
    };
    ASSERT_TRUE(zktest::RenderGuiFrames(160, 120, 3, body, img, png, error)) << error;
    EXPECT_EQ(img.Pixel(10, 10), 0xFF0000FFu);
    EXPECT_EQ(img.Pixel(100, 100), 0x000000FFu);
    EXPECT_GT(std::filesystem::file_size(png), 0u);
}
