/*
 * Runs the frame reader on short generated clips and checks its sizing, its stepping at a fixed
 * rate, the ways of ending it early and sources it cannot open. One Collected travels as the
 * context pointer of both callbacks: OnFrame stores what arrives, and OnProgress may ask for a
 * stop. The count returned by the read is then compared with these records. Except in the pure
 * size test, a clip is loaded into a VideoPlayer first, and ExtractSourceOf derives the source of
 * the read from that player.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "picture/frame_extraction.h"
#include "support/test_env.h"
#include "video_fixtures.h"

namespace {

struct Collected {
    std::vector<int> indexes;
    std::vector<float> times;
    std::vector<std::vector<uint8_t>> centres;  // RGB of the middle pixel
    int width = 0, height = 0;
    int progressCalls = 0;
    // Calls are counted from 1, so -1 matches no call and the read runs to its end.
    int stopAtCall = -1;
    std::atomic<bool>* raiseAfterThird = nullptr;  // the read's stop flag, raised by the third frame
};

void OnFrame(int index, float time, const uint8_t* pixels, int width, int height, void* context)
{
    auto& c = *static_cast<Collected*>(context);
    c.indexes.push_back(index);
    c.times.push_back(time);
    // Rows are taken as packed, four bytes a pixel: at 160x90 the middle is pixel 45 * 160 + 80 =
    // 7280, byte 29120.
    const uint8_t* p = pixels + (size_t(height / 2) * size_t(width) + size_t(width / 2)) * 4;
    c.centres.push_back({p[0], p[1], p[2]});
    c.width = width;
    c.height = height;
    // Raised after the frame is stored, so the third frame is still among the records.
    if (c.raiseAfterThird && c.indexes.size() == 3) c.raiseAfterThird->store(true);
}

float OnProgress(float fraction, void* context)
{
    auto& c = *static_cast<Collected*>(context);
    return ++c.progressCalls == c.stopAtCall ? -1.0f : fraction;
}

bool Blue(const std::vector<uint8_t>& rgb) { return rgb[2] > 200 && rgb[0] < 40; }
bool Red(const std::vector<uint8_t>& rgb) { return rgb[0] > 200 && rgb[2] < 40; }

}  // namespace

TEST(FrameExtraction, OutputSizeFollowsTheMaximumWidth)
{
    struct Case {
        int w, h, max, ow, oh;
    };
    // The height follows the width's scale: 536 * 160 / 1280 = 67, and 1280 * 160 / 720 = 284.4
    // gives 284. A maximum of 0 means no limit, and a picture narrower than the maximum is not
    // enlarged.
    const Case cases[] = {{1280, 720, 160, 160, 90}, {1280, 536, 160, 160, 67}, {720, 1280, 160, 160, 284},
                          {320, 240, 0, 320, 240},   {120, 90, 160, 120, 90}};
    for (const Case& c : cases) {
        int ow = 0, oh = 0;
        ExtractOutputSize(c.w, c.h, c.max, ow, oh);
        EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h;
    }
}

TEST(FrameExtraction, StepsThroughALongGopClipInOrder)
{
    const auto file = zktest::MakeScratchDir("extract") / "gop.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 320, 180, false, 250));  // one key frame for the whole clip
    VideoPlayer player;
    ASSERT_TRUE(zktest::LoadTestVideo(player, file));
    Collected c;
    const int n = ExtractVideoFrames(ExtractSourceOf(player), 10.0f, 160, OnFrame, &c, OnProgress, &c);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(c.width, 160);
    EXPECT_EQ(c.height, 90);
    ASSERT_EQ(c.indexes.size(), 40u);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(c.indexes[size_t(i)], i);
        EXPECT_FLOAT_EQ(c.times[size_t(i)], float(i) * 0.1f);
        // Red until 2 s, blue from the frame at 2.0 s on.
        EXPECT_TRUE(i < 20 ? Red(c.centres[size_t(i)]) : Blue(c.centres[size_t(i)])) << i;
    }
    EXPECT_EQ(c.progressCalls, 40);

    Collected stopped;
    // The third call returns -1, which ends the read; the frame delivered before it still counts,
    // hence 3 and not 2.
    stopped.stopAtCall = 3;
    EXPECT_EQ(ExtractVideoFrames(ExtractSourceOf(player), 10.0f, 160, OnFrame, &stopped, OnProgress, &stopped), 3);

    // The stop flag ends the read with no progress callback: raised before, inside the open.
    std::atomic<bool> stop{true};
    ExtractSource flagged = ExtractSourceOf(player);
    flagged.cancel = &stop;
    Collected none;
    EXPECT_EQ(ExtractVideoFrames(flagged, 10.0f, 160, OnFrame, &none, nullptr, nullptr), 0);
    stop = false;
    Collected three;
    three.raiseAfterThird = &stop;
    EXPECT_EQ(ExtractVideoFrames(flagged, 10.0f, 160, OnFrame, &three, nullptr, nullptr), 3);

    Collected slow;  // 0.5 frames per second behaves as 1
    // One frame a second over the four-second clip gives 4 frames, where a true 0.5 would give 2.
    // The maximum of 0 keeps the full width of 320.
    EXPECT_EQ(ExtractVideoFrames(ExtractSourceOf(player), 0.5f, 0, OnFrame, &slow, nullptr, nullptr), 4);
    EXPECT_EQ(slow.width, 320);
    CloseVideo(player);
    // A source taken from a closed player yields no frames instead of failing.
    EXPECT_EQ(ExtractVideoFrames(ExtractSourceOf(player), 10.0f, 160, OnFrame, &slow, nullptr, nullptr), 0);
}

// A read opens the file itself: a file that cannot be opened gives no frames, and the player's
// own decoder is left alone.
TEST(FrameExtraction, AFileThatCannotBeOpenedGivesNoFramesAndLeavesThePlayerAlone)
{
    const auto dir = zktest::MakeScratchDir("extract");
    const auto file = dir / "clip.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 90, false));
    VideoPlayer player;
    ASSERT_TRUE(zktest::LoadTestVideo(player, file));
    ExtractSource source = ExtractSourceOf(player);
    EXPECT_EQ(source.path, file.string());
    Collected c;
    source.path = (dir / "gone.mp4").string();
    EXPECT_EQ(ExtractVideoFrames(source, 5.0f, 0, OnFrame, &c, nullptr, nullptr), 0);
    source.path.clear();
    EXPECT_EQ(ExtractVideoFrames(source, 5.0f, 0, OnFrame, &c, nullptr, nullptr), 0);
    EXPECT_TRUE(c.indexes.empty());
    // The failed reads must not have told the player's own decoder to start over.
    EXPECT_FALSE(player.session->decode.invalidate.load());
    CloseVideo(player);
}
