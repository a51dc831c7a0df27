// The picture output's FFmpeg back-end on real files made with ffmpeg's lavfi sources: opening
// (and the texts of a refusal), reading frames in order, Draft, and seeking.
#include <gtest/gtest.h>

#include <fstream>

#include "picture/picture_decoder.h"
#include "numbered_clips.h"
#include "support/test_env.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;

namespace {

struct PictureDecoder : ::testing::Test {
    static fs::path dir;
    static void SetUpTestSuite()
    {
        dir = zktest::MakeScratchDir("picture_decoder");
        // 2 s at 25 fps, a frame counter burnt into nothing: a test pattern whose frames differ.
        ASSERT_TRUE(zktest::MakeVideo(dir / "h264.mp4", "-f lavfi -i \"testsrc2=s=320x240:r=25:d=2,format=yuv420p\" "
                                                         "-c:v libx264 -preset ultrafast -g 10"));
        ASSERT_TRUE(zktest::MakeVideo(dir / "mjpeg.avi", "-f lavfi -i \"testsrc2=s=320x240:r=25:d=1,format=yuvj420p\" "
                                                          "-c:v mjpeg"));
        ASSERT_TRUE(zktest::MakeVideo(dir / "rgb.avi", "-f lavfi -i \"testsrc2=s=64x48:r=25:d=1,format=rgb24\" "
                                                        "-c:v rawvideo -pix_fmt rgb24"));
        ASSERT_TRUE(zktest::MakeVideo(dir / "sound.wav", "-f lavfi -i \"sine=frequency=440:duration=1\""));
        std::ofstream(dir / "junk.mp4") << "not a video at all";
    }
};
fs::path PictureDecoder::dir;

struct Opened {
    PictureDecoderFF* decoder = nullptr;
    PictureFrameFormat format;
    std::string error;
    Opened(const fs::path& file, bool half) { decoder = OpenPictureDecoderFF(file.string(), format, error, half); }
    ~Opened() { ClosePictureDecoderFF(decoder); }
};

TEST_F(PictureDecoder, RefusalsNameTheirReason)
{
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"missing.mp4", "FFmpeg cannot open it"},
        {"junk.mp4", "FFmpeg cannot open it"},
        {"sound.wav", "no video stream"},
        {"rgb.avi", "pixel format not supported by the output: bgr24"},  // AVI keeps raw RGB as BGR
    };
    for (const auto& c : cases) {
        Opened o(dir / c.file, false);
        EXPECT_EQ(o.decoder, nullptr) << c.file;
        EXPECT_EQ(o.error, c.error) << c.file;
    }
}

TEST_F(PictureDecoder, ReadsEveryFrameInOrderAndSeeksBackToTheStart)
{
    Opened o(dir / "h264.mp4", false);
    ASSERT_NE(o.decoder, nullptr) << o.error;
    EXPECT_EQ(o.format.frameRateNum, 25);
    EXPECT_EQ(o.format.frameRateDen, 1);
    EXPECT_EQ(o.format.frameCount, 50);
    EXPECT_EQ(o.format.cropWidth, 320);
    EXPECT_EQ(o.format.cropHeight, 240);
    EXPECT_EQ(o.format.bitDepth, 8);

    PictureDecodedFrame frame{};
    int frames = 0;
    int rc;
    while ((rc = ReadPictureFrameFF(o.decoder, frame)) == 1) {
        EXPECT_NEAR(frame.pts, frames * 0.04, 1e-6);
        frames++;
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(frames, 50);

    // Past the end, a seek to a negative time starts again at the first frame.
    ASSERT_TRUE(SeekPictureDecoderFF(o.decoder, -3.0));
    ASSERT_EQ(ReadPictureFrameFF(o.decoder, frame), 1);
    EXPECT_NEAR(frame.pts, 0.0, 1e-6);
    // A seek lands on the key frame at or before the time (every tenth frame here).
    ASSERT_TRUE(SeekPictureDecoderFF(o.decoder, 1.3));
    ASSERT_EQ(ReadPictureFrameFF(o.decoder, frame), 1);
    EXPECT_NEAR(frame.pts, 1.2, 1e-6);
}

// An AVI finds its key frames by decoding time, a frame before they show: a seek a hair short of
// a key frame lands on it unless it steps back. The first frame after every seek starts at or
// before the time asked for, so the frame under a stopped playhead is among those read.
// (Outside the fixture: its clips are not needed here.)
TEST(PictureDecoderSeek, ASeekShortOfAKeyFrameStartsAtOrBeforeTheTime)
{
    const zktest::NumberedClip& clip = zktest::kNumberedClips[2];
    ASSERT_STREQ(clip.name, "Mpeg4BFramesAvi");
    const fs::path file = zktest::MakeScratchDir("picture_decoder") / clip.file;
    ASSERT_TRUE(zktest::MakeNumberedClip(file, clip));
    const std::vector<double> times = zktest::NumberedFrameTimes(file);
    const std::vector<int> keys = zktest::NumberedKeyFrames(file);
    ASSERT_GT(keys.size(), 2u);
    Opened o(file, false);
    ASSERT_NE(o.decoder, nullptr) << o.error;
    PictureDecodedFrame frame{};
    for (size_t k = 1; k < keys.size(); k++)
        for (double hair : {0.0005, 0.015}) {
            const double at = times[size_t(keys[k])] - hair;
            ASSERT_TRUE(SeekPictureDecoderFF(o.decoder, at));
            ASSERT_EQ(ReadPictureFrameFF(o.decoder, frame), 1);
            EXPECT_LE(frame.pts, at) << "key frame " << keys[k] << ", " << hair << " s short of it";
        }
}

// Draft halves the picture: by the codec's low-resolution decoding where it has one, else the
// frames come full size, marked for the decoder thread to halve on the CPU.
TEST_F(PictureDecoder, DraftHalvesByTheCodecOrMarksTheFramesForTheCpu)
{
    const struct {
        const char* file;
        bool draft, cpuHalf;
        int width, height;
    } cases[] = {
        {"h264.mp4", true, true, 320, 240},    // no low-resolution decoding: full size, halved by the thread
        {"mjpeg.avi", true, false, 160, 120},  // the codec decodes at half size itself
        {"h264.mp4", false, false, 320, 240},
    };
    for (const auto& c : cases) {
        Opened o(dir / c.file, c.draft);
        ASSERT_NE(o.decoder, nullptr) << c.file << ": " << o.error;
        PictureDecodedFrame frame{};
        ASSERT_EQ(ReadPictureFrameFF(o.decoder, frame), 1) << c.file;
        EXPECT_EQ(frame.cpuHalf, c.cpuHalf) << c.file;
        EXPECT_EQ(frame.width, c.width) << c.file;
        EXPECT_EQ(frame.height, c.height) << c.file;
    }
}

}  // namespace
