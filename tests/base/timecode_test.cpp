/*
 * Checks timecode arithmetic against fixed labels, against FFmpeg's own labels and by parsing
 * labels back. A TimecodeBase, made from a rate and a drop-frame wish, decides how frames are
 * numbered and how many make a day. Frame counts are the common form, and labels, seconds and
 * samples are converted to or from them. Formatting wraps at 24 hours, so negative counts and
 * counts past midnight are valid input, while a parsed label gives a frame inside the day.
 */
#include "base/timecode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/timecode.h>
}

namespace {

std::string Label(int64_t frames, TimecodeBase base)
{
    char buf[32];
    FormatTimecode(frames, base, buf, sizeof(buf));
    return buf;
}

// FFmpeg's label of a frame number that already lies inside the day.
std::string FfmpegLabel(int64_t frames, TimecodeBase base)
{
    AVTimecode tc = {};
    // The rate is passed as an exact fraction: fps 30 with pulldown becomes 30000/1001, about
    // 29.97.
    AVRational rate = base.pulldown ? AVRational{base.fps * 1000, 1001} : AVRational{base.fps, 1};
    // The 24-hour flag makes FFmpeg wrap its hours too, so counts of more than one day can be
    // compared.
    int flags = AV_TIMECODE_FLAG_24HOURSMAX | (base.dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0);
    EXPECT_EQ(av_timecode_init(&tc, rate, flags, 0, nullptr), 0);
    char buf[AV_TIMECODE_STR_SIZE];
    // The cast to int loses nothing: counts passed here stay below three days, at most 3 * 5184000
    // = 15552000 frames at 60 fps.
    return av_timecode_make_string(&tc, buf, int(frames));
}

struct RateCase {
    double rate;
    bool drop;
};

const RateCase kRates[] = {
    {24, false},    {25, false},    {30, false},   {50, false},   {60, false},
    {23.976, false}, {29.97, false}, {29.97, true}, {59.94, false}, {59.94, true},
};

}  // namespace

TEST(Timecode, MakeTimecodeBase)
{
    struct Case { double rate; bool drop; int fps; int pulldown; int dropFrame; };
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative and non-finite rates fall back to 24 without pulldown. Other rates are
    // rounded to whole frames with a minimum of 1, so 29.97 becomes 30 with pulldown set. Asking
    // for drop-frame is only a wish: in this table just 29.97 and 59.94 get it.
    const Case cases[] = {
        {0, false, 24, 0, 0},
        {-5, true, 24, 0, 0},
        {inf, true, 24, 0, 0},
        {std::nan(""), true, 24, 0, 0},
        {0.3, false, 1, 1, 0},
        {29.97, true, 30, 1, 1},
        {30000.0 / 1001.0, false, 30, 1, 0},
        {59.94, true, 60, 1, 1},
        {23.976, true, 24, 1, 0},  // pulldown, but never drop-frame
        {25, true, 25, 0, 0},      // drop-frame refused
        {30, true, 30, 0, 0},      // drop-frame needs pulldown
        {1e300, false, 1000000, 1, 0},  // capped
    };
    for (const Case& c : cases) {
        TimecodeBase b = MakeTimecodeBase(c.rate, c.drop);
        EXPECT_EQ(b.fps, c.fps) << c.rate;
        EXPECT_EQ(b.pulldown, c.pulldown) << c.rate;
        EXPECT_EQ(b.dropFrame, c.dropFrame) << c.rate;
    }
}

TEST(Timecode, KnownLabels)
{
    const TimecodeBase df30 = MakeTimecodeBase(29.97, true);
    const TimecodeBase ndf30 = MakeTimecodeBase(29.97, false);
    const TimecodeBase df60 = MakeTimecodeBase(59.94, true);
    const TimecodeBase fps30 = MakeTimecodeBase(30, false);
    struct Case { int64_t frames; TimecodeBase base; const char* label; };
    // Drop-frame at 29.97 skips the labels ;00 and ;01 in each minute except every tenth, so ten
    // minutes hold 18000 - 18 = 17982 frames, an hour 107892 and a day 2589408. At 59.94 four
    // labels are skipped. Without drop-frame, frame 107892 is 108 short of 108000, which is 3
    // seconds and 18 frames: 00:59:56:12.
    const Case cases[] = {
        {1800, df30, "00:01:00;02"},
        {17982, df30, "00:10:00;00"},
        {107892, df30, "01:00:00;00"},
        {107892, ndf30, "00:59:56:12"},
        {-1, df30, "23:59:59;29"},
        {2589408, df30, "00:00:00;00"},
        {3600, df60, "00:01:00;04"},
        {35964, df60, "00:10:00;00"},
        {-1, fps30, "23:59:59:29"},
        {2592000, fps30, "00:00:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Label(c.frames, c.base), c.label) << c.frames;

    // 3600 * 30000 / 1001 is about 107892.1, which rounds to the frame labelled 01:00:00;00.
    EXPECT_EQ(SecondsToFrames(3600, df30), 107892);
    EXPECT_EQ(FramesPerDay(df30), 2589408);
    EXPECT_EQ(FramesPerDay(df60), 5178816);
    EXPECT_EQ(TimecodeToFrames(0, 1, 0, 2, df30), 1800);
}

// Every rate against libavutil: the frames that matter, the day's edges, negative counts (compared
// with FFmpeg's label of the same frame counted back from midnight), counts past 24 hours, and
// a sweep through the day. Each label must also parse back to its frame.
TEST(Timecode, LabelsMatchFfmpegAcrossRates)
{
    for (const RateCase& rc : kRates) {
        const TimecodeBase base = MakeTimecodeBase(rc.rate, rc.drop);
        const int64_t day = FramesPerDay(base);
        // The fixed numbers lie around drop-frame borders at 30 fps: 1800 begins the first minute
        // that skips labels, 17982 the first tenth minute and 107892 the first hour.
        std::vector<int64_t> frames = {0, 1, base.fps - 1, base.fps, 1799, 1800, 1801, 17981, 17982, 17983,
                                       107891, 107892, 107893, day - 1, day, day + 1, 3 * day + 123,
                                       -1, -1800, -17982, -day - 7};
        // 997 is prime and shares no factor with the frame rates, so the sweep lands on changing
        // positions within the second.
        for (int64_t f = 0; f < day; f += 997) frames.push_back(f);
        for (int64_t f : frames) {
            // In C++ the remainder takes the sign of the left side, so the day is added before the
            // second %: -1 becomes day - 1.
            int64_t inDay = ((f % day) + day) % day;
            std::string ours = Label(f, base);
            ASSERT_EQ(ours, FfmpegLabel(inDay, base)) << rc.rate << (rc.drop ? " DF" : "") << " frame " << f;
            if (f >= 0 && f < 3 * day) ASSERT_EQ(ours, FfmpegLabel(f, base)) << "wrap at " << f;
            int64_t parsed = -1;
            ASSERT_TRUE(ParseTimecode(ours.c_str(), base, &parsed)) << ours;
            ASSERT_EQ(parsed, inDay) << ours;
        }
    }
}

TEST(Timecode, ParseTimecode)
{
    const TimecodeBase df30 = MakeTimecodeBase(29.97, true);
    const TimecodeBase fps25 = MakeTimecodeBase(25, false);
    struct Case { const char* text; TimecodeBase base; bool ok; int64_t frames; bool semicolon; };
    // Fields above their range are clamped and not carried over: 00:75:99:40 at 25 fps reads as
    // 00:59:59:24. A missing or empty frame field counts as 0, but an empty field before it fails.
    // Blanks are ignored even between digits, and a dot separates like a colon.
    const Case cases[] = {
        {"00:01:00;00", df30, true, 1800, true},        // dropped label ;00 moves to ;02
        {"00:01:00:01", df30, true, 1800, false},       // the base decides the numbering
        {"00:10:00;00", df30, true, 17982, true},       // tenth minute keeps ;00
        {"25:00:00:00", fps25, true, 23 * 3600 * 25, false},
        {"00:75:99:40", fps25, true, (59 * 60 + 59) * 25 + 24, false},
        {"01:02:03:", fps25, true, (3600 + 120 + 3) * 25, false},
        {"01:02:03", fps25, true, (3600 + 120 + 3) * 25, false},
        {" 01 : 0 2:03.1\r\n", fps25, true, (3600 + 120 + 3) * 25 + 1, false},
        {"01:02", fps25, false, 0, false},
        {"01:02:03:04:05", fps25, false, 0, false},
        {"01::03:04", fps25, false, 0, false},
        {":01:02:03", fps25, false, 0, false},
        {"01:02:0a:04", fps25, false, 0, false},
        {"-01:02:03:04", fps25, false, 0, false},
        {"1000000:00:00", fps25, false, 0, false},  // a digit added to a field above 99,999
        {"", fps25, false, 0, false},
    };
    for (const Case& c : cases) {
        int64_t frames = -1;
        // Starts as the opposite of the expected flag, so a flag that is never written fails the
        // check.
        bool semicolon = !c.semicolon;
        EXPECT_EQ(ParseTimecode(c.text, c.base, &frames, &semicolon), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(frames, c.frames) << c.text;
        EXPECT_EQ(semicolon, c.semicolon) << c.text;
    }
    int64_t frames = 0;
    EXPECT_FALSE(ParseTimecode(nullptr, fps25, &frames));
}

TEST(Timecode, SecondsFramesAndSamples)
{
    const TimecodeBase df30 = MakeTimecodeBase(29.97, true);
    const TimecodeBase fps25 = MakeTimecodeBase(25, false);
    const TimecodeBase fps24 = MakeTimecodeBase(24, false);
    EXPECT_EQ(SecondsToFrames(1, df30), 30);
    // Infinity and NaN give 0, whereas a finite value that is too large, as 1e300 below, is held
    // at the int64 maximum.
    EXPECT_EQ(SecondsToFrames(std::numeric_limits<double>::infinity(), df30), 0);
    EXPECT_EQ(SecondsToFrames(std::nan(""), df30), 0);
    EXPECT_EQ(SecondsToFrames(1.02, fps25), 26);   // 25.5 rounds away from zero
    EXPECT_EQ(SecondsToFrames(-1.02, fps25), -26);
    EXPECT_EQ(SecondsToFrames(1e300, fps25), std::numeric_limits<int64_t>::max());
    EXPECT_DOUBLE_EQ(FramesToSeconds(30, df30), 1.001);
    EXPECT_DOUBLE_EQ(FramesToSeconds(-50, fps25), -2.0);

    // 30 frames last 30 * 1001 / 30000 = 1.001 s, which is 48048 samples at 48000.
    EXPECT_EQ(FramesToSamples(30, df30, 48000), 48048);
    EXPECT_EQ(FramesToSamples(-30, df30, 48000), -48048);
    EXPECT_EQ(FramesToSamples(1, fps24, 44100), 1838);    // 1837.5 rounds up
    EXPECT_EQ(FramesToSamples(-1, fps24, 44100), -1838);  // and away from zero below 0
    // Long counts stay exact (the product passes 64 bits before the division).
    EXPECT_EQ(FramesToSamples(int64_t(1) << 45, df30, 192000), 225405161349893325ll);
}

// The conversion carries the label from one rate to the other, not the moment in time: 01:00:00
// stays the label while the value goes from 3600 to 107892 * 1001 / 30000 = 3599.9964 seconds.
TEST(Timecode, StartTimecodeSecondsAndConversion)
{
    const TimecodeBase df30 = MakeTimecodeBase(29.97, true);
    const TimecodeBase fps25 = MakeTimecodeBase(25, false);
    const TimecodeBase fps24 = MakeTimecodeBase(24, false);
    // The stored form reads the label as a time.
    EXPECT_DOUBLE_EQ(FramesToTimecodeSeconds(107892, df30, 0), 3600.0);
    // Frame 1800 has the label 00:01:00;02, read as 60 seconds plus 2 frames at the given rate,
    // about 60.067. Its real time is 1800 * 1001 / 30000 = 60.06.
    EXPECT_DOUBLE_EQ(FramesToTimecodeSeconds(1800, df30, 29.97), 60.0 + 2 / 29.97);

    // 01:00:00:00 at 25 fps is 01:00:00;00 at 29.97 drop-frame.
    EXPECT_DOUBLE_EQ(ConvertTimecodeSeconds(3600, fps25, df30), 107892.0 * 1001 / 30000);
    // Frames above the target's range are clamped: 00:00:01:24 at 25 -> 00:00:01:23 at 24.
    EXPECT_DOUBLE_EQ(ConvertTimecodeSeconds(1 + 24 / 25.0, fps25, fps24), 1 + 23 / 24.0);
    // A label that drop-frame skips moves to the first valid one: 00:01:00:00 -> 00:01:00;02.
    EXPECT_DOUBLE_EQ(ConvertTimecodeSeconds(60, fps25, df30), FramesToSeconds(1800, df30));
}

TEST(Timecode, FormatIntoSmallBuffer)
{
    const TimecodeBase df30 = MakeTimecodeBase(29.97, true);
    // Six bytes hold five characters and the 0, so the label is cut and still terminated; a size
    // of 1 leaves room for the 0 alone.
    char buf[6];
    memset(buf, 'x', sizeof(buf));
    FormatTimecode(1800, df30, buf, sizeof(buf));
    EXPECT_STREQ(buf, "00:01");
    char one[1] = {'x'};
    FormatTimecode(1800, df30, one, 1);
    EXPECT_EQ(one[0], 0);

    char full[32];
    // Takes seconds and a plain rate: 3600 s becomes frame 107892, whose label is then written.
    FormatSecondsAsTimecode(3600, 29.97, true, full, sizeof(full));
    EXPECT_STREQ(full, "01:00:00;00");
}
