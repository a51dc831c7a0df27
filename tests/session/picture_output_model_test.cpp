// The picture output's pure rules: transport generations, the audio-clock model, frame choice,
// colour rows and letterbox, and the decoder's format helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "picture/picture_colour.h"
#include "picture/picture_decoder.h"
#include "picture/picture_output_state.h"
#include "picture/picture_pacing.h"

namespace {

TEST(PictureTransportGeneration, ChangesOnlyWhenThePictureMustResync)
{
    PictureTransportTracker tracker;
    PictureTransportInputs in;
    in.videoPath = "a.mov";
    in.playhead = 1.0f;
    uint64_t g0 = NextPictureTransport(tracker, in, 0.0).generation;
    EXPECT_EQ(NextPictureTransport(tracker, in, 0.1).generation, g0) << "stopped, same playhead";

    in.playhead = 2.0f;
    uint64_t g1 = NextPictureTransport(tracker, in, 0.2).generation;
    EXPECT_NE(g1, g0) << "stopped playhead moved";

    in.playing = true;
    uint64_t g2 = NextPictureTransport(tracker, in, 0.3).generation;
    EXPECT_NE(g2, g1) << "playback started";
    for (float p : {2.1f, 2.2f, 2.3f}) {
        in.playhead = p;
        EXPECT_EQ(NextPictureTransport(tracker, in, p).generation, g2) << "advancing playhead while playing";
    }
    in.videoPath = "b.mov";
    uint64_t g3 = NextPictureTransport(tracker, in, 0.4).generation;
    EXPECT_NE(g3, g2) << "another video";
    in.playing = false;
    uint64_t g4 = NextPictureTransport(tracker, in, 0.5).generation;
    EXPECT_NE(g4, g3) << "stopped";
    in.playhead = NAN;
    uint64_t g5 = NextPictureTransport(tracker, in, 0.6).generation;
    EXPECT_NE(NextPictureTransport(tracker, in, 0.7).generation, g5) << "a NaN playhead always counts as moved";
}

TEST(PictureOutputStatus, ErrorTextIsCutAndCarriesTheCode)
{
    SetPictureError("could not create the output swap chain", 0x887A0005u);
    PictureOutputStatus st;
    GetPictureOutputStatus(st);
    EXPECT_STREQ(st.errorText, "could not create the output swap chain (0x887a0005)");
    SetPictureError(std::string(300, 'x').c_str());
    GetPictureOutputStatus(st);
    EXPECT_EQ(std::string(st.errorText), std::string(159, 'x'));
    SetPictureError("");
}

TEST(PictureOutputTrace, WritesLinesOnlyWhileOpen)
{
    auto path = std::filesystem::temp_directory_path() / "zk_picture_trace_test.csv";
    PictureTrace("D,%d,never", 0);  // nothing open: nothing written, no crash
    OpenPictureTrace(path.string().c_str());
    PictureTrace("P,%.4f,%d", 1.5, 1);
    ClosePictureTrace();
    PictureTrace("P,after,close");
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(all, "P,1.5000,1\n");
    std::filesystem::remove(path);
}

// A scripted audio counter: advances in buffers of 480 frames each 10 ms of its own clock, whose
// rate differs from the monotonic clock by ppm.
struct ScriptedCounter {
    double ppm = 0.0;
    int64_t At(double t) const
    {
        double deviceSeconds = t * (1.0 + ppm * 1e-6);
        return static_cast<int64_t>(std::floor(deviceSeconds * 100.0)) * 480;
    }
};

TEST(PictureClockModel, LocksRunsAndFollowsDrift)
{
    PictureClockModel m;
    PictureTransport tr;
    tr.playing = true;
    tr.generation = 7;
    tr.sampleRate = 48000;
    ScriptedCounter counter{100.0};
    const double t0 = 1000.0;

    PictureAudioClock first = UpdatePictureClock(m, tr, counter.At(0.0005), t0 + 0.0005);
    EXPECT_FALSE(first.valid) << "the first sample only starts the model";

    double lockedAt = -1.0;
    PictureAudioClock c;
    // The pacing thread's wakeups are not in step with the audio buffers: a period slightly off
    // one millisecond sweeps through the buffer phase as real wakeups do.
    double t = 0.0;
    for (int n = 1; n <= 9250; ++n) {
        t = n * 0.000973 + 0.0005;
        c = UpdatePictureClock(m, tr, counter.At(t), t0 + t);
        if (c.valid && lockedAt < 0) lockedAt = t;
        if (lockedAt >= 0 && t < lockedAt + 0.249) EXPECT_FALSE(c.running) << t;
        if (lockedAt >= 0 && t > lockedAt + 0.251) ASSERT_TRUE(c.running) << t;
    }
    ASSERT_GE(lockedAt, 0.0);
    EXPECT_NEAR(m.slope, -0.0001, 0.00002);
    EXPECT_NEAR(c.samplesPerSecond, 48000.0 * 1.0001, 1.0);
    EXPECT_EQ(c.generation, 7u);
    // The estimate lies within one buffer of the true device position.
    double truth = t * (1.0 + 100e-6) * 48000.0;
    EXPECT_NEAR(c.samplePosition, truth, 480.0);

    // A jump of more than a quarter second resets the model.
    int64_t jumped = counter.At(t + 0.002) + 48000;
    c = UpdatePictureClock(m, tr, jumped, t0 + t + 0.002);
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(m.slope, 0.0);

    // Stopped: never valid. Rate 0 is taken as 48000.
    tr.playing = false;
    tr.sampleRate = 0;
    c = UpdatePictureClock(m, tr, jumped + 480, t0 + t + 0.003);
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.samplesPerSecond, 48000.0);
    EXPECT_EQ(c.ageSeconds, 1e9);
}

TEST(PictureClockModel, StalledCounterAgesButStaysValid)
{
    PictureClockModel m;
    PictureTransport tr;
    tr.playing = true;
    UpdatePictureClock(m, tr, 0, 0.0);
    UpdatePictureClock(m, tr, 480, 0.01);
    PictureAudioClock c = UpdatePictureClock(m, tr, 480, 0.2);
    EXPECT_TRUE(c.valid);
    EXPECT_NEAR(c.ageSeconds, 0.19, 1e-9);
}

struct FrameCase {
    const char* name;
    double rateHz;        // display
    int64_t num, den;     // material
    bool expectLocked;
};

TEST(PictureFrameForTime, CadenceLocksOnWholeRatiosAndEveryFrameGetsEqualRefreshes)
{
    const FrameCase cases[] = {
        {"24 on 48 Hz", 48.0, 24, 1, true},
        {"24 on 24 Hz", 24.0, 24, 1, true},
        {"25 on 60 Hz", 60.0, 25, 1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PictureCadence c;
        double period = 1.0 / k.rateHz;
        std::vector<int> shown(200, 0);
        int64_t last = -1;
        for (int v = 0; v < 300; ++v) {
            // the target jitters by a little against the vsync grid
            double target = 0.3 + v * period + ((v % 3) - 1) * 0.0007;
            int64_t idx = FrameForTime(c, target, period, k.num, k.den, 0, false);
            ASSERT_GE(idx, last) << "never steps back";
            ASSERT_LE(idx, last < 0 ? idx : last + 1) << "at most one frame per refresh";
            last = idx;
            if (idx >= 0 && idx < 200) ++shown[idx];
        }
        EXPECT_EQ(c.locked, k.expectLocked);
        if (k.expectLocked) {
            int per = static_cast<int>(std::round(k.rateHz * k.den / k.num));
            for (int i = 10; i < 60; ++i) EXPECT_EQ(shown[i], per) << "frame " << i;
        }
    }
}

TEST(PictureFrameForTime, PausedRangeAndHysteresis)
{
    PictureCadence c;
    // Paused on a frame boundary shows the frame that starts there.
    EXPECT_EQ(FrameForTime(c, 1.0, 1.0 / 60, 25, 1, 0, true), 25);
    EXPECT_EQ(FrameForTime(c, 1.0 - 1e-4, 1.0 / 60, 25, 1, 0, true), 24);
    // A single-precision playhead put on a frame's start may fall a hair short of it.
    for (int frame : {13, 38, 1799, 89999}) {
        EXPECT_EQ(FrameForTime(c, double(float(frame) / 25.0f), 1.0 / 60, 25, 1, 0, true), frame);
        EXPECT_EQ(FrameForTime(c, double(float(frame * 1001) / 30000.0f), 1.0 / 60, 30000, 1001, 0, true), frame);
    }
    EXPECT_EQ(FrameForTime(c, 4.0, 1.0 / 60, 25, 1, 100, true), -1) << "past the last frame";
    EXPECT_EQ(FrameForTime(c, -0.1, 1.0 / 60, 25, 1, 0, true), -1);
    EXPECT_EQ(FrameForTime(c, 1.0, 1.0 / 60, 0, 1, 0, true), -1) << "no frame rate";

    // Playing 25 fps on 60 Hz: jumps of two frames or more are followed at once, a smaller one by
    // a frame per refresh, and a backward wobble of less than a frame is held.
    const double p = 1.0 / 60;
    c = PictureCadence{};
    EXPECT_EQ(FrameForTime(c, 10 * 0.04 + 0.01, p, 25, 1, 0, false), 10);
    EXPECT_EQ(FrameForTime(c, 10 * 0.04 - 0.01, p, 25, 1, 0, false), 10) << "back by less than a frame holds";
    EXPECT_EQ(FrameForTime(c, 12 * 0.04 + 0.01, p, 25, 1, 0, false), 11) << "one ahead per refresh";
    EXPECT_EQ(FrameForTime(c, 12 * 0.04 + 0.01, p, 25, 1, 0, false), 12);
    EXPECT_EQ(FrameForTime(c, 20 * 0.04 + 0.01, p, 25, 1, 0, false), 20) << "a real jump";
    EXPECT_EQ(FrameForTime(c, 5 * 0.04 + 0.01, p, 25, 1, 0, false), 5) << "back by a frame or more";
}

// Where presents take longer than a refresh (software rendering) a picture is aimed at the middle
// of its time on screen: from its swap's return to the next one's. The earlier rule, a quarter of
// a present past the return, left pictures up to two frames behind the playhead as they went.
TEST(PicturePresentTiming, SlowPresentsAreAimedAtTheMiddleOfTheirTimeOnScreen)
{
    const double period = 1.0 / 60, frame = 0.04;
    PresentTiming t;
    double now = 100.0;
    // Presents within a refresh: the picture is seen at the next vsync.
    for (int i = 0; i < 6; i++, now += period) NotePresent(t, now, now + 0.005, period, true);
    EXPECT_DOUBLE_EQ(PictureSeenAt(t, now, now + period, frame), now + period);
    EXPECT_FALSE(PresentsPassFramesOver(t, frame));

    // Pass after pass, each present's picture appears 60 ms after its pass began and stays until
    // the next one's appears 60 ms later: aimed 30 ms into that stay. One present held up by other
    // work (200 ms) does not move the aim.
    for (int i = 0; i < 6; i++, now += 0.06) NotePresent(t, now, now + 0.06, period, true);
    EXPECT_NEAR(PictureSeenAt(t, now, now + period, frame), now + 0.09, 1e-9);
    EXPECT_TRUE(PresentsPassFramesOver(t, frame)) << "60 ms a picture passes 40 ms frames over";
    EXPECT_FALSE(PresentsPassFramesOver(t, 0.08));
    NotePresent(t, now, now + 0.2, period, true);
    now += 0.2;
    EXPECT_NEAR(PictureSeenAt(t, now, now + period, frame), now + 0.09, 1e-9);

    // A stay of more than two frames aims at most a frame past the appearance: a picture shown
    // two frames early is as wrong as one two frames late.
    for (int i = 0; i < 6; i++, now += 0.1) NotePresent(t, now, now + 0.1, period, true);
    EXPECT_NEAR(PictureSeenAt(t, now, now + period, frame), now + 0.1 + frame, 1e-9);

    // After a pause (an unchanged picture is not presented again) the stays start afresh, and the
    // slow presents of a stopped picture (a seek's decoding beside them) leave the time a present
    // takes while playing as it was: the first picture of playback is aimed at its appearance.
    now += 2.0;
    for (int i = 0; i < 3; i++, now += 2.0) NotePresent(t, now, now + 0.3, period, false);
    EXPECT_NEAR(PictureSeenAt(t, now, now + period, frame), now + 0.1, 1e-9);
    // Stopped pictures presented in quick succession (frame steps, a seek's early frame and then
    // its own) are no run of moving pictures either: counted as one, they aimed the first pictures
    // of the next playback three frames ahead of the playhead.
    for (int i = 0; i < 4; i++, now += 0.1) NotePresent(t, now, now + 0.09, period, false);
    EXPECT_NEAR(PictureSeenAt(t, now, now + period, frame), now + 0.1, 1e-9);
    // A playback's first picture starts a run afresh, not one reaching back to the stopped picture.
    NotePresent(t, now, now + 0.05, period, true);
    now += 0.05;
    NotePresent(t, now, now + 0.05, period, true);
    EXPECT_EQ(t.stayCount, 1);
}

// Whether playback must scale with the cheaper filter is known before it starts: a stopped
// picture's presents that take longer than a frame would pass frames over from the first picture
// of playback (the first playback of an output drew its first 0.3 s with nine taps a plane and
// fell four frames behind). A fast renderer, or a single slow present, changes nothing.
TEST(PicturePresentTiming, SlowStoppedPresentsPassFramesOverBeforePlaybackStarts)
{
    const double period = 1.0 / 60, frame = 0.04;
    struct Case { double first, rest; bool passesOver; } const cases[] = {
        {0.005, 0.005, false},  // within a refresh
        {0.030, 0.030, false},  // slower than a refresh, within a frame
        {0.060, 0.060, true},
        {0.300, 0.010, false},  // one present held up by other work
    };
    for (const Case& c : cases) {
        PresentTiming t;
        double now = 50.0;
        for (int i = 0; i < 5; i++, now += 1.0) NotePresent(t, now, now + (i == 0 ? c.first : c.rest), period, false);
        EXPECT_EQ(PresentsPassFramesOver(t, frame), c.passesOver) << c.first << " then " << c.rest << " s a present";
        EXPECT_DOUBLE_EQ(PictureSeenAt(t, now, now + period, frame), now + period) << "aimed by moving presents only";
    }
}

TEST(PictureColour, RowsForStudioAndFullRange)
{
    PictureFrameFormat f;
    f.matrix = 709;
    float r[4], g[4], b[4];
    BuildColourRows(f, r, g, b);
    EXPECT_NEAR(r[0], 1.1644, 5e-5);
    EXPECT_NEAR(r[1], 0.0, 1e-7);
    EXPECT_NEAR(r[2], 1.7927, 5e-5);
    EXPECT_NEAR(r[3], -0.9729, 5e-5);
    auto apply = [](const float* row, double y, double cb, double cr) { return row[0] * y + row[1] * cb + row[2] * cr + row[3]; };
    for (const float* row : {r, g, b}) {
        EXPECT_NEAR(apply(row, 16 / 255.0, 128 / 255.0, 128 / 255.0), 0.0, 1e-5) << "code 16 is black";
        EXPECT_NEAR(apply(row, 235 / 255.0, 128 / 255.0, 128 / 255.0), 1.0, 1e-5) << "code 235 is white";
    }
    // 10-bit full range BT.2020: mid grey stays grey and full white is 1.
    f.matrix = 2020;
    f.bitDepth = 10;
    f.fullRange = true;
    BuildColourRows(f, r, g, b);
    for (const float* row : {r, g, b}) {
        EXPECT_NEAR(apply(row, 1.0, 512 / 1023.0, 512 / 1023.0), 1.0, 1e-5);
        EXPECT_NEAR(apply(row, 0.0, 512 / 1023.0, 512 / 1023.0), 0.0, 1e-5);
    }
    EXPECT_EQ(ColourMatrixFor(2, 576), 601);
    EXPECT_EQ(ColourMatrixFor(2, 1080), 709);
    EXPECT_EQ(ColourMatrixFor(1, 480), 709);
    EXPECT_EQ(ColourMatrixFor(6, 1080), 601);
    EXPECT_EQ(ColourMatrixFor(9, 480), 2020);
}

TEST(PictureColour, LetterboxAndFilter)
{
    struct Case {
        const char* name;
        int texW, texH, cropW, cropH;
        double pixelAspect;
        int W, H, quality;
        float view[4];
        int filter;
    };
    const Case cases[] = {
        {"UHD on HD: box-down", 3840, 2160, 3840, 2160, 1.0, 1920, 1080, 0, {0, 0, 1920, 1080}, 3},
        {"UHD on 1920x1200: bars top and bottom", 3840, 2160, 3840, 2160, 1.0, 1920, 1200, 0, {0, 60, 1920, 1080}, 3},
        {"HD on HD: pixel for pixel", 1920, 1080, 1920, 1080, 1.0, 1920, 1080, 0, {0, 0, 1920, 1080}, 0},
        {"anamorphic 1440 fills 16:9", 1440, 1080, 1440, 1080, 4.0 / 3.0, 1920, 1080, 0, {0, 0, 1920, 1080}, 2},
        {"4:3 on 16:9: pillar bars, Draft bilinear", 640, 480, 640, 480, 1.0, 1280, 720, 1, {160, 0, 960, 720}, 1},
        {"coded 1088 cropped to 1080", 1920, 1088, 1920, 1080, 1.0, 1920, 1080, 0, {0, 0, 1920, 1080}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PictureFrameFormat f;
        f.layout = 2;
        f.textureWidth = k.texW, f.textureHeight = k.texH, f.cropWidth = k.cropW, f.cropHeight = k.cropH;
        f.chromaWidth = k.texW / 2, f.chromaHeight = k.texH / 2;
        f.pixelAspect = k.pixelAspect;
        PictureConstants c = ComputePictureConstants(f, k.W, k.H, k.quality);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.view[i], k.view[i]) << i;
        EXPECT_EQ(static_cast<int>(c.params[2]), k.filter);
        EXPECT_FLOAT_EQ(c.crop[1], static_cast<float>(k.cropH) / k.texH);
    }
    EXPECT_EQ(BlackPictureConstants().params[3], 1.0f);
}

TEST(PictureDecoderHelpers, SnapFrameRate)
{
    struct Case { double fps; int64_t num, den; };
    const Case cases[] = {{29.969, 30000, 1001}, {23.976, 24000, 1001}, {25.0, 25, 1},  {59.94, 60000, 1001},
                          {23.5, 23500, 1000},   {0.0, 24, 1},          {-3.0, 24, 1}, {120.0, 120, 1}};
    for (const auto& k : cases) {
        PictureRational r = SnapFrameRate(k.fps);
        EXPECT_EQ(r.num, k.num) << k.fps;
        EXPECT_EQ(r.den, k.den) << k.fps;
    }
}

TEST(PictureDecoderHelpers, PixelFormatsAcceptedAndRefused)
{
    PictureFrameFormat f;
    f.textureWidth = 1919, f.textureHeight = 1081;
    std::string error;
    ASSERT_TRUE(CheckPicturePixelFormat(AV_PIX_FMT_YUV420P10LE, f, error));
    EXPECT_EQ(f.layout, 2);
    EXPECT_EQ(f.bitDepth, 10);
    EXPECT_DOUBLE_EQ(f.sampleScale, 65535.0 / 1023.0);
    EXPECT_EQ(f.chromaWidth, 960) << "rounded up";
    EXPECT_EQ(f.chromaHeight, 541);
    ASSERT_TRUE(CheckPicturePixelFormat(AV_PIX_FMT_YUV444P, f, error));
    EXPECT_EQ(f.chromaWidth, 1919);
    EXPECT_EQ(f.sampleScale, 1.0);
    EXPECT_FALSE(CheckPicturePixelFormat(AV_PIX_FMT_NV12, f, error));
    EXPECT_EQ(error, "pixel format not supported by the output: nv12");
    EXPECT_FALSE(CheckPicturePixelFormat(AV_PIX_FMT_RGB24, f, error));
    EXPECT_EQ(error, "pixel format not supported by the output: rgb24");
    EXPECT_FALSE(CheckPicturePixelFormat(AV_PIX_FMT_YUV420P10BE, f, error));
    EXPECT_FALSE(CheckPicturePixelFormat(-5, f, error));
    EXPECT_EQ(error, "unknown pixel format");
}

TEST(PictureDecoderHelpers, SlotCountsAndDownscale)
{
    PictureFrameFormat f;
    f.layout = 1, f.textureWidth = 1920, f.textureHeight = 1080, f.bitDepth = 8;
    EXPECT_EQ(PictureSlotCount(f), 96);
    f.layout = 2, f.textureWidth = 3840, f.textureHeight = 2160, f.chromaWidth = 1920, f.chromaHeight = 1080, f.bitDepth = 10;
    EXPECT_EQ(PictureSlotCount(f), 16);
    f.textureWidth = 16384, f.textureHeight = 16384, f.chromaWidth = 8192, f.chromaHeight = 8192;
    EXPECT_EQ(PictureSlotCount(f), 12);

    // 3 x 3 plane, odd edges repeat the last column and row.
    const uint8_t plane8[] = {0, 4, 100, 0, 0, 0,  8, 8, 200, 0, 0, 0,  1, 3, 50, 0, 0, 0};
    std::vector<uint8_t> out;
    DownscaleHalf(plane8, 6, 3, 3, 1, 2, 2, out);
    EXPECT_EQ(out, (std::vector<uint8_t>{5, 150, 2, 50}));
    const uint16_t plane16[] = {1000, 1001, 1002, 1003};
    DownscaleHalf(reinterpret_cast<const uint8_t*>(plane16), 4, 2, 2, 2, 1, 1, out);
    uint16_t v;
    std::memcpy(&v, out.data(), 2);
    EXPECT_EQ(v, 1002) << "(4006 + 2) >> 2";
}

TEST(PictureDecoderHelpers, ContiguousFramesAhead)
{
    const double d = 0.04;
    std::vector<PictureFrameSlot> slots(6);
    double pts[] = {0.40, 0.44, 0.48, 0.60, 0.36, -1};
    int state[] = {2, 2, 2, 2, 2, 0};
    for (int i = 0; i < 6; ++i) slots[i].pts = pts[i], slots[i].state = state[i];
    EXPECT_DOUBLE_EQ(ContiguousFramesAhead(slots, 0.41, d), 0.48) << "run stops at the gap before 0.60";
    EXPECT_DOUBLE_EQ(ContiguousFramesAhead(slots, 0.62, d), 0.60);
    EXPECT_EQ(ContiguousFramesAhead(slots, 0.30, d), -1.0) << "nothing at the target";
    slots[1].state = 3;  // filled, on its way to the GPU: the decoder has it
    EXPECT_DOUBLE_EQ(ContiguousFramesAhead(slots, 0.41, d), 0.48);
    slots[1].state = 1;  // being filled breaks the run
    EXPECT_DOUBLE_EQ(ContiguousFramesAhead(slots, 0.41, d), 0.40);
    slots[1].state = 2;
    EXPECT_EQ(ContiguousFramesAhead(slots, 0.525, d), -1.0) << "0.48 is over, the frame under 0.525 is missing";

    // A variable rate: frames of 30 and 50 ms on a nominal 40 ms grid. The 50 ms frame is the
    // one under the target to its last millisecond, where the next one is stored.
    const double starts[] = {0.56, 0.59, 0.64, 0.67, 0.72, -1};
    for (int i = 0; i < 6; ++i) slots[i].pts = starts[i], slots[i].state = i < 5 ? 2 : 0;
    for (double t : {0.59, 0.62, 0.635, 0.6399, 0.65, 0.69})
        EXPECT_DOUBLE_EQ(ContiguousFramesAhead(slots, t, d), 0.72) << "at " << t;
    slots[2].state = 0;  // without 0.64 the 50 ms frame holds for a nominal frame only
    EXPECT_DOUBLE_EQ(ContiguousFramesAhead(slots, 0.62, d), 0.59);
    EXPECT_EQ(ContiguousFramesAhead(slots, 0.635, d), -1.0);
}

}  // namespace
