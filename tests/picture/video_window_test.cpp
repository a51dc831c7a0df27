// The reference video drawn in a real window: the GL texture is updated on the UI thread and the
// frame at 2.0 s shows the colour lavfi drew there.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "imgui.h"
#include "picture/video_player.h"
#include "platform/gl_device.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "video_fixtures.h"

TEST(VideoWindow, FrameAtTwoSecondsIsOnScreen)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const auto file = zktest::MakeScratchDir("video") / "colours.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 320, 180, false));
    VideoPlayer player;
    bool opened = false, reached = false;
    int frame = 0;
    auto body = [&] {
        if (frame++ == 0) {
            // Inside the first frame the window's context is current: the texture is a GL one.
            opened = InitGlServices();
            InitVideoPlayer(player);
            player.device = &glVideoDevice;
            opened = opened && LoadVideo(player, file.string().c_str()) && ActivateLoadedVideo(player);
            SeekVideo(player, 2.0f);
        }
        for (int i = 0; i < 400 && opened && !reached; i++) {
            reached = std::fabs(GetVideoTime(player) - 2.0f) < 0.021f;
            if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (opened) ImGui::GetBackgroundDrawList()->AddImage(player.texture, ImVec2(0, 0), ImVec2(160, 90));
    };
    zktest::CapturedImage img;
    std::string error;
    const std::string png = (zktest::MakeScratchDir("video") / "frame.png").string();
    const bool rendered = zktest::RenderGuiFrames(200, 120, 3, body, img, png, error);
    CloseVideo(player);  // the context is gone: the texture went with it
    CleanupDeviceGL();
    ASSERT_TRUE(rendered) << error;
    ASSERT_TRUE(opened);
    EXPECT_TRUE(reached);
    const uint32_t centre = img.Pixel(80, 45);
    EXPECT_LT(centre >> 24, 40u) << std::hex << centre;             // red
    EXPECT_GT((centre >> 8) & 0xff, 200u) << std::hex << centre;    // blue
    EXPECT_EQ(img.Pixel(180, 100), 0x000000FFu);                   // outside the picture
}
