// Pro Tools session texts, written by the tests in the export's layout (spaced and plain titles,
// LF and CR LF lines), read into a returned session.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "interchange/session_text.h"
#include "session_text_fixture.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The listing of a returned mix: two tracks with stereo, mono and fade rows and rows that do
// not read; a track name outside the listing; markers after it.
std::vector<std::string> MixLines(bool spaced)
{
    using sessiontext::Title;
    return {
        "SESSION NAME:\tReel 1 Mix",
        "SAMPLE RATE:\t48000.000000",
        "BIT DEPTH:\t24-bit",
        "SESSION START TIMECODE:\t00:59:50:00",
        "TIMECODE FORMAT:\t25 Frame",
        "# OF AUDIO TRACKS:\t2",
        "",
        Title("PLUG-INS LISTING", spaced),
        "MANUFACTURER            \tPLUG-IN NAME",
        "TRACK NAME:\tNot A Track",
        "",
        Title("TRACK LISTING", spaced),
        "TRACK NAME:\tDialog",
        "COMMENTS:\t",
        "USER DELAY:\t0 Samples",
        "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE",
        "1       \t1       \tDoor Slam        \t01:00:00:00   \t01:00:02:00   \t00:00:02:00   \tUnmuted",
        "1       \t2       \t(fade in)        \t01:00:04:00   \t01:00:05:00   \t00:00:01:00   \tUnmuted",
        "1       \t3       \tSteps            \t01:00:05:00   \t01:00:04:00   \t00:00:01:12   \tUnmuted",
        "1       \t4       \tBroken end       \t01:00:09:00   \tlater         \tsoon          \tUnmuted",
        "1       \t5       \tIn samples       \t172800000     \t172896000     \t96000         \tUnmuted",
        "1       \t6       \t                 \t01:00:10:00   \t01:00:11:00   \t00:00:01:00   \tUnmuted",
        "1       \t7       \tToo few          \t01:00:10:00",
        "2       \t1       \tDoor Slam        \t01:00:00:00   \t01:00:02:00   \t00:00:02:00   \tUnmuted",
        "",
        "TRACK NAME:\tFX",
        "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE",
        "1       \t1       \tWhoosh           \t01:00:01:00   \t01:00:03:00   \t00:00:02:00",
        "2       \t1       \tWhoosh           \t01:00:01:00   \t01:00:03:00   \t00:00:02:00",
        "1       \t2       \tHit              \t01:00:03:00   \t01:00:03:10   \t00:00:00:10",
        "",
        Title("MARKERS LISTING", spaced),
        "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME    \tTRACK NAME    \tTRACK TYPE    \tCOMMENTS",
        "1   \t01:00:00:00  \t172800000         \tSamples  \tStart   \tMarkers       \tRuler         \t",
        "TRACK NAME:\tAfter The Listing",
    };
}

}  // namespace

TEST(SessionText, TrackListingInEveryLayout)
{
    for (bool spaced : {true, false})
        for (bool crlf : {false, true}) {
            SCOPED_TRACE(std::string(spaced ? "spaced" : "plain") + (crlf ? " CR LF" : " LF"));
            fs::path path = sessiontext::Write(zktest::MakeScratchDir("st"), MixLines(spaced), crlf);
            AafImportSession s;
            ASSERT_TRUE(ReadSessionInfoText(path.string(), s));
            EXPECT_EQ(s.sourcePath, path.string());
            EXPECT_EQ(s.sessionName, "Reel 1 Mix");
            EXPECT_DOUBLE_EQ(s.startSeconds, 3590.0);
            EXPECT_EQ(s.trackNames, (std::vector<std::string>{"Dialog", "FX"}));
            EXPECT_TRUE(s.generatedTrackNames.empty());
            struct Want {
                const char* name;
                int32_t track, channel;
                int64_t group, start, length;
            };
            // Timecode positions count from the session's start (00:59:50:00); samples are
            // counted from it already.
            const int64_t hour = 10 * 48000;
            // Group numbers run through the file as groups are first met (skipped rows make
            // none); a group of one row is no group.
            const Want want[] = {
                {"Door Slam", 0, 0, 1, hour, 96000},
                {"Steps", 0, -1, -1, hour + 5 * 48000, 71040},  // the duration column: 1 s 12 frames
                {"Broken end", 0, -1, -1, hour + 9 * 48000, 0},
                {"In samples", 0, -1, -1, 172800000, 96000},
                {"Door Slam", 0, 1, 1, hour, 96000},
                {"Whoosh", 1, 0, 5, hour + 48000, 96000},
                {"Whoosh", 1, 1, 5, hour + 48000, 96000},
                {"Hit", 1, -1, -1, hour + 3 * 48000, 19200},
            };
            ASSERT_EQ(s.clips.size(), std::size(want));
            for (size_t i = 0; i < std::size(want); ++i) {
                const ImportedClip& c = s.clips[i];
                SCOPED_TRACE(i);
                EXPECT_EQ(c.clipName, want[i].name);
                EXPECT_EQ(c.sourceName, want[i].name);
                EXPECT_EQ(c.trackIndex, want[i].track);
                EXPECT_EQ(c.trackName, s.trackNames[size_t(want[i].track)]);
                EXPECT_EQ(c.channelIndex, want[i].channel);
                EXPECT_EQ(c.channelGroup, want[i].group);
                EXPECT_EQ(c.timelineStart, want[i].start);
                EXPECT_EQ(c.length, want[i].length);
                EXPECT_DOUBLE_EQ(c.editRate, 48000.0);
                EXPECT_EQ(c.mediaPath, "");
            }
            EXPECT_EQ(s.messages, std::vector<std::string>{"session info: 2 track(s), 8 clip(s), 25 fps"});
        }
}

TEST(SessionText, DropFrameTimecode)
{
    const std::vector<std::string> lines = {
        "SESSION NAME:\tDF",
        "SAMPLE RATE:\t48000",
        "TIMECODE FORMAT:\t29.97 Drop Frame",
        "T R A C K  L I S T I N G",
        "TRACK NAME:\tA",
        "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION",
        "1\t1\tTen\t00:10:00;00\t00:10:01;00\t00:00:01;00",
        "1\t2\tOne\t00:01:00;00\t00:01:01;00\t00:00:01;00",
    };
    fs::path path = sessiontext::Write(zktest::MakeScratchDir("stdf"), lines, false);
    AafImportSession s;
    ASSERT_TRUE(ReadSessionInfoText(path.string(), s));
    ASSERT_EQ(s.clips.size(), 2u);
    // 17982 and 1798 frames at 30000/1001.
    EXPECT_EQ(s.clips[0].timelineStart, std::llround(17982.0 * 1001.0 / 30000.0 * 48000.0));
    EXPECT_EQ(s.clips[1].timelineStart, std::llround(1798.0 * 1001.0 / 30000.0 * 48000.0));
    EXPECT_EQ(s.messages.back(), "session info: 1 track(s), 2 clip(s), 29.97 fps DF");

    struct Case {
        const char* format;
        const char* start;  // session start timecode
        bool df;
    };
    const Case cases[] = {
        {"29.97 Non-Drop Frame", "01:00:00:00", false},
        {"29.97 non drop", "01:00:00:00", false},
        {"29.97 NONDROP", "01:00:00:00", false},
        {"29.97 Frame", "01:00:00;00", true},  // a semicolon in the start timecode says drop-frame
        {"25 Drop Frame", "01:00:00:00", false},
        {"30 Drop", "01:00:00:00", false},  // drop-frame needs a 1000/1001 rate
        {"59.94 Drop", "01:00:00:00", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        fs::path p = sessiontext::Write(zktest::MakeScratchDir("stdf"),
                                        {"SESSION NAME:\tX", std::string("TIMECODE FORMAT:\t") + c.format,
                                         std::string("SESSION START TIMECODE:\t") + c.start},
                                        false);
        AafImportSession t;
        ASSERT_TRUE(ReadSessionInfoText(p.string(), t));
        EXPECT_EQ(t.messages.back().size() >= 3 && t.messages.back().compare(t.messages.back().size() - 3, 3, " DF") == 0, c.df)
            << t.messages.back();
    }
    EXPECT_TRUE(IsDropFrameText("DROP"));
    EXPECT_FALSE(IsDropFrameText("DRP"));
}

TEST(SessionText, MissingPartsAndTimecodes)
{
    fs::path dir = zktest::MakeScratchDir("stmissing");
    AafImportSession none;
    EXPECT_FALSE(ReadSessionInfoText((dir / "absent.txt").string(), none));
    EXPECT_EQ(none.sourcePath, (dir / "absent.txt").string());

    // A listing without a session name: false, no summary, what was read stays.
    AafImportSession nameless;
    EXPECT_FALSE(ReadSessionInfoText(sessiontext::Write(dir, {"TRACK LISTING", "TRACK NAME:\tA", "CHANNEL\tEVENT",
                                                              "1\t1\tX\t00:00:01:00\t00:00:02:00\t00:00:01:00"}, false)
                                         .string(),
                                     nameless));
    EXPECT_EQ(nameless.trackNames, std::vector<std::string>{"A"});
    EXPECT_EQ(nameless.clips.size(), 1u);
    EXPECT_TRUE(nameless.messages.empty());

    // A name alone: true without clips. A zero sample rate reads as 48000, an unreadable start
    // timecode leaves the start as it was.
    AafImportSession bare;
    bare.startSeconds = 12.0;
    EXPECT_TRUE(ReadSessionInfoText(sessiontext::Write(dir, {"SESSION NAME:\tOnly", "SAMPLE RATE:\t0",
                                                             "SESSION START TIMECODE:\tsoon", "TRACK LISTING",
                                                             "TRACK NAME:\tA", "CHANNEL",
                                                             "1\t1\tX\t00:00:01:00\t00:00:02:00\t00:00:01:00"}, true)
                                        .string(),
                                    bare));
    EXPECT_DOUBLE_EQ(bare.startSeconds, 12.0);
    ASSERT_EQ(bare.clips.size(), 1u);
    EXPECT_DOUBLE_EQ(bare.clips[0].editRate, 48000.0);
    EXPECT_EQ(bare.clips[0].timelineStart, 48000);

    struct Tc {
        const char* text;
        double fps;
        bool drop;
        double seconds;
    };
    const Tc tcs[] = {
        {"01:00:10:12", 24, false, 3610.5}, {" 1:0:10;12 ", 24, false, 3610.5}, {"00:00:01:00", 23.976, false, 1.001},
        {"00:00:10", 24, false, -1.0},      {"172800000", 24, false, -1.0},     {"", 25, false, -1.0},
        {"00:01:00;02", 59.94, true, 3598.0 * 1001.0 / 60000.0},
    };
    for (const Tc& t : tcs) {
        SCOPED_TRACE(t.text);
        EXPECT_NEAR(SessionTimecodeToSeconds(t.text, MakeTimecodeBase(t.fps, t.drop)), t.seconds, 1e-9);
    }
}

// The same session exported in every time format Pro Tools offers: one clip 4.17 s after a start
// of 01:00:00:00, muted on the second row. Samples, Min:Secs and Feet+Frames count from the start,
// timecode labels are absolute; bars and beats need a tempo map the text does not give.
TEST(SessionText, ClipPositionsInEveryTimeFormat)
{
    struct Case {
        const char* format;
        const char* start;
        const char* end;
        int64_t timelineStart, length;
    };
    const Case cases[] = {
        {"Timecode", "01:00:04:04", "01:00:05:04", 199680, 48000},  // 4 s 4 frames at 25 fps
        {"Timecode with subframes", "01:00:04:04.50", "01:00:05:04.75", 199680 + 960, 48480},  // hundredths of a frame
        {"Samples", "200160", "248160", 200160, 48000},
        {"Min:Secs", "0:04.170", "0:05.170", 200160, 48000},
        {"Feet+Frames", "6+08.25", "7+08.25", std::llround(104.25 / 25.0 * 48000), 30720},  // 16 frames a foot
    };
    const fs::path dir = zktest::MakeScratchDir("stformats");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<std::string> lines = {
            "SESSION NAME:\tReel 4", "SAMPLE RATE:\t48000.000000", "SESSION START TIMECODE:\t01:00:00:00",
            "TIMECODE FORMAT:\t25 Frame", "", "T R A C K  L I S T I N G", "TRACK NAME:\tFX 1",
            "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE",
            std::string("1\t1\tDoor\t") + c.start + "\t" + c.end + "\t\tUnmuted",
            std::string("1\t2\tDoor muted\t") + c.start + "\t" + c.end + "\t\tMuted"};
        AafImportSession s;
        ASSERT_TRUE(ReadSessionInfoText(sessiontext::Write(dir, lines, true, std::string(c.format).replace(3, 1, "_") + ".txt")
                                            .string(),
                                        s));
        ASSERT_EQ(s.clips.size(), 2u);
        EXPECT_EQ(s.clips[0].timelineStart, c.timelineStart);
        EXPECT_EQ(s.clips[0].length, c.length);
        EXPECT_FALSE(s.clips[0].muted);
        EXPECT_TRUE(s.clips[1].muted);
        EXPECT_DOUBLE_EQ(s.startSeconds, 3600.0);
    }

    // Bars and beats: no clip is guessed at; the message names the clips that could not be placed.
    AafImportSession bars;
    ASSERT_TRUE(ReadSessionInfoText(sessiontext::Write(dir, {"SESSION NAME:\tBars", "TRACK LISTING", "TRACK NAME:\tA",
                                                             "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE",
                                                             "1\t1\tKick\t3| 1| 000\t3| 2| 000\t0| 1| 000\tUnmuted",
                                                             "1\t2\tSnare\t3| 2| 000\t3| 3| 000\t0| 1| 000\tUnmuted"},
                                                       false, "Bars.txt")
                                        .string(),
                                    bars));
    EXPECT_TRUE(bars.clips.empty());
    EXPECT_EQ(bars.messages.front(), "clips in bars and beats cannot be placed without the session's tempo map: Kick, Snare");

    // A MacRoman ("TextEdit") text reads as UTF-8.
    const std::string macRoman = "1\t1\tCaf\x8E cr\x8Fme\t00:00:01:00\t00:00:02:00\t00:00:01:00\tUnmuted";
    AafImportSession mac;
    ASSERT_TRUE(ReadSessionInfoText(sessiontext::Write(dir, {"SESSION NAME:\tMac", "TRACK LISTING", "TRACK NAME:\tA",
                                                             "CHANNEL\tEVENT", macRoman},
                                                       false, "Mac.txt")
                                        .string(),
                                    mac));
    ASSERT_EQ(mac.clips.size(), 1u);
    EXPECT_EQ(mac.clips[0].clipName, "Caf\xC3\xA9 cr\xC3\xA8me");

    // However many digits a number has, it clamps instead of overflowing.
    size_t at = 0;
    int64_t v = 0;
    ASSERT_TRUE(ScanSessionNumber("99999999999999999999", &at, INT64_MAX, &v));
    EXPECT_EQ(v, INT64_MAX);
}

// One clip of a 23.976 session that starts three minutes before midnight, in every time format:
// film frames run 24 to the real second (no pull-down), and a timecode label after midnight lies
// after the start, not a day before it.
TEST(SessionText, PulledDownFilmFramesAndSessionsPastMidnight)
{
    struct Case {
        const char* format;
        const char* start;
        int64_t timelineStart;
    };
    const int64_t afterMidnight = std::llround(185.0 * 1.001 * 48000.0);  // 3 min 5 s of 23.976 labels
    const Case cases[] = {
        {"Samples", "1201200", 1201200},
        {"Min:Secs", "0:25.025", 1201200},
        {"Feet+Frames", "37+08.60", 1201200},  // 600.6 film frames at 24 a second
        {"Timecode", "23:57:25:00", 1201200},
        {"Timecode after midnight", "00:00:05:00", afterMidnight},
    };
    const fs::path dir = zktest::MakeScratchDir("stfilm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::vector<std::string> lines = {
            "SESSION NAME:\tNight", "SAMPLE RATE:\t48000.000000", "SESSION START TIMECODE:\t23:57:00:00",
            "TIMECODE FORMAT:\t23.976 Frame", "T R A C K  L I S T I N G", "TRACK NAME:\tFX",
            "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE",
            std::string("1\t1\tDoor\t") + c.start + "\t\t\tUnmuted"};
        AafImportSession s;
        ASSERT_TRUE(ReadSessionInfoText(sessiontext::Write(dir, lines, false).string(), s));
        ASSERT_EQ(s.clips.size(), 1u);
        EXPECT_EQ(s.clips[0].timelineStart, c.timelineStart);
    }
    // A day of labels under each base: 24 hours of frames, pulled down or not, less the dropped ones.
    EXPECT_DOUBLE_EQ(SessionDaySeconds(MakeTimecodeBase(25.0, false)), 86400.0);
    EXPECT_DOUBLE_EQ(SessionDaySeconds(MakeTimecodeBase(23.976, false)), 86486.4);
    EXPECT_NEAR(SessionDaySeconds(MakeTimecodeBase(29.97, true)), 86399.9136, 1e-9);
}
