// The video area's faces: load button, picture with its controls, loading overlay.
#include <gtest/gtest.h>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "session/picture_output.h"
#include "picture/video_player.h"
#include "support/imgui_harness.h"
#include "ui/panels/video_area.h"

namespace {

TEST(VideoArea, PicturesArePillarboxedOrLetterboxedAndCentred)
{
    const PictureRect pillar = FitPictureRect(800, 300, 4.0f / 3);
    EXPECT_FLOAT_EQ(pillar.height, 300);
    EXPECT_FLOAT_EQ(pillar.width, 400);
    EXPECT_FLOAT_EQ(pillar.x, 200);
    EXPECT_FLOAT_EQ(pillar.y, 0);
    const PictureRect letter = FitPictureRect(300, 300, 2.39f);
    EXPECT_FLOAT_EQ(letter.width, 300);
    EXPECT_NEAR(letter.height, 125.52f, 0.01f);
    EXPECT_NEAR(letter.y, 87.24f, 0.01f);
    EXPECT_EQ(FitPictureRect(300, 300, 0).width, 0);
    EXPECT_STREQ(PathFileName("/a/b\\c/reel 1.mov"), "reel 1.mov");
    EXPECT_STREQ(PathFileName("plain.mp4"), "plain.mp4");
}

class VideoAreaFrames : public ::testing::Test {
protected:
    // Earlier frames of the whole window may have found the test display's monitors.
    void SetUp() override { pictureManager.pictureDisplayCount = 0; }
    void TearDown() override
    {
        InitVideoPlayer(videoPlayer);
        videoLoadState.store(0);
        stagingVideoPath.clear();
        appState.closeVideoRequested[0] = false;
        appState.playing = false;
        appState.mixerPinned = false;
        liveMixEngine.playing.store(0);
    }
    void Draw(bool hasVideo) { gui.Frame([&] { Body(hasVideo); }); }
    void Body(bool hasVideo)
    {
        layout.windowWidth = 1280;
        layout.titleBarHeight = 32;
        layout.videoWidth = 600;
        layout.panelHeight = 270;
        layout.hasVideo = hasVideo;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1280, 720));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawVideoArea(layout);
        ImGui::End();
    }
    UILayout layout;
    zktest::ImGuiHarness gui{ImVec2(1280, 720), 15.0f};
};

TEST_F(VideoAreaFrames, TheLoadButtonTheLoadingOverlayAndNothingWhilePinned)
{
    Draw(false);
    EXPECT_NE(gui.FindItem("##loadVideoIcon"), nullptr);
    videoLoadState.store(1);
    stagingVideoPath = "/footage/reel 2.mp4";
    Draw(false);
    EXPECT_EQ(gui.FindItem("##loadVideoIcon"), nullptr);
    const std::string text = gui.DrawnText();
    EXPECT_NE(text.find("Loading picture"), std::string::npos);
    EXPECT_NE(text.find("reel 2.mp4"), std::string::npos);
    appState.mixerPinned = true;
    Draw(false);
    EXPECT_EQ(gui.FindItem("##video_area"), nullptr);
    EXPECT_TRUE(gui.DrawnText().empty());
}

TEST_F(VideoAreaFrames, UnloadStopsPlaybackAtOnceAndAsksTheRootToUnload)
{
    videoPlayer.width = 640;
    videoPlayer.height = 480;
    videoPlayer.fps = 25;
    videoPlayer.durationSec = 4;
    appState.playing = true;
    liveMixEngine.playing.store(1);
    Draw(true);
    EXPECT_NE(gui.DrawnText().find("640x480 25.0fps 4.0s"), std::string::npos);
    EXPECT_EQ(gui.FindItem("##picturesend"), nullptr);  // no second display here
    ASSERT_TRUE(gui.ClickItem("\xC3\x97##unloadvideo", [&] { Body(true); }));
    EXPECT_FALSE(appState.playing);
    EXPECT_EQ(liveMixEngine.playing.load(), 0);
    EXPECT_TRUE(appState.closeVideoRequested[0]);
}

// A soundtrack cut at the hour says so under the picture for as long as the video is loaded, not
// only in the status line's few seconds; a whole one, or one still being read, does not.
TEST_F(VideoAreaFrames, ACappedSoundtrackSaysSoUnderThePicture)
{
    videoPlayer.width = 640;
    videoPlayer.height = 480;
    videoPlayer.durationSec = 7200;
    Draw(true);
    EXPECT_EQ(gui.DrawnText().find("first 60 minutes"), std::string::npos);
    videoPlayer.refAudioCapped = true;  // as a finished load of a two-hour soundtrack leaves it
    for (int i = 0; i < 3; i++) Draw(true);
    EXPECT_NE(gui.DrawnText().find("limited to the first 60 minutes"), std::string::npos);
    appState.mixerPinned = true;  // the video area is not drawn: the mixer takes its place
    Draw(true);
    EXPECT_EQ(gui.DrawnText().find("first 60 minutes"), std::string::npos);
}

}  // namespace
