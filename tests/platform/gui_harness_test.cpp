// The headless GUI test path: a context with the real fonts, scripted input, drawn text.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/imgui_harness.h"
#include "support/test_env.h"

TEST(GuiHarness, HeadlessFramesReportItemsTextAndClicks)
{
    zktest::ImGuiHarness ui;
    ASSERT_TRUE(ui.FontsLoaded()) << "Fonts missing beside the test executable";
    int clicks = 0;
    auto body = [&] {
        // Position and size are set on every frame, so the layout does not depend on saved window
        // settings.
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
    // The body is passed along because Button reports a click only while the body runs. The count
    // of exactly 1 shows that one press and release is not counted twice.
    EXPECT_TRUE(ui.ClickItem("Build", body));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(ui.HasGlyph(0xF04B)) << "icon font not merged";  // play icon
}
