// The real-window GUI test path: frames through SDL2 + OpenGL 3 read back as pixels.
#include <gtest/gtest.h>

#include <filesystem>

#include "imgui.h"
#include "support/gl_capture.h"
#include "support/test_env.h"

// The red rectangle covers x 0 to 64 and y 0 to 32, so (10, 10) lies inside it and (100, 100) on
// the opaque black background. Pixel packs red in the highest byte and alpha in the lowest, hence
// 0xFF0000FF for red.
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
