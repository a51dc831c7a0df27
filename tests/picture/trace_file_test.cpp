/*
 * Writes sample traces to scratch files, reads them back and compares the two, with python3 as an
 * independent judge of the JSON. The checks hold both directions to a contract: a failed read
 * returns false and leaves the caller's trace as it was, and a failed write leaves the earlier
 * file in place. Several tests edit or replace the text between writing and reading, to show how
 * the reader treats input the writer would not produce.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cfloat>
#include <cstdlib>
#include <limits>
#include <fstream>

#include "picture/trace_file.h"
#include "support/test_env.h"

namespace {

// Many values are binary fractions such as 0.046875, which a float holds exactly, so a difference
// after reading comes from the decimals in the file. rawMotion, brightnessDelta and suggestedShape
// are left unset on purpose for the tests that look at what the reader puts there.
TraceAnalysis SampleTrace(size_t frames, size_t events)
{
    TraceAnalysis t;
    t.valid = 1;
    t.analysisFps = 10.0f;
    t.durationSec = float(frames) / 10.0f;
    t.numFrames = int32_t(frames);
    t.maxComposite = 0.8f;
    for (size_t i = 0; i < frames; i++) {
        TraceFrame f;
        f.time = float(i) / 10.0f;
        f.brightness = 0.1f + 0.001f * float(i);
        f.motion = 0.25f;
        f.cameraMotion = 0.125f;
        f.foregroundMass = 0.5f;
        f.panX = -0.25f;
        f.panY = 0.75f;
        f.spatialSpread = 0.375f;
        f.impact = float(i % 3) * 0.25f;
        f.flow = 0.0625f;
        // Cycles through 0, 0.2, 0.4, 0.6 and 0.8, so five or more frames reach the maxComposite
        // set above.
        f.composite = 0.8f * float(i % 5) / 4.0f;
        f.adaptiveThr = 0.03125f;
        f.accentThr = 0.046875f;
        f.localMotionPeak = 0.5f;
        f.histogramDiff = 0.015625f;
        f.colorTemp = -0.5f;
        f.saturation = 0.625f;
        t.frames.push_back(f);
    }
    for (size_t i = 0; i < events; i++) {
        TraceEvent e;
        // Event times do not depend on the frame count: SampleTrace(4, 2) lasts 0.4 s but has
        // events at 0.4 and 1.4 s.
        e.time = 0.4f + float(i);
        e.type = int32_t(i % 3);
        e.traceLayer = int32_t(i % 2);
        e.intensity = 0.75f;
        e.confidence = 0.5f;
        e.suggestedDuration = 1.25f;
        e.depthSalience = 0.5f;
        e.shotIndex = 2;
        t.events.push_back(e);
    }
    return t;
}

// Judges by the exit status alone, so a machine without python3 gives false as well.
bool JsonToolAccepts(const std::filesystem::path& file)
{
    const std::string cmd = "python3 -m json.tool '" + file.string() + "' > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(TraceFile, WritesValidJsonWithCrLfAndReadsTheCurvesBack)
{
    const auto dir = zktest::MakeScratchDir("trace");
    const auto file = dir / "clip_trace.zktrace";
    const TraceAnalysis written = SampleTrace(30, 3);
    TraceSourceInfo source;
    source.appVersion = "2026.10";
    source.sourceFps = 25.0f;
    // JSON strings must escape quotes, backslashes and control characters below 0x20; the bytes of
    // the accented letter are valid UTF-8 and may stand as they are.
    for (const char* path : {"/v/a \"quoted\" clip.mov", "C:\\media\\back\\slash.mov", "/v/tab\there.mov",
                             "/v/line\nbreak.mov", "/v/bell\x07.mov", "/v/caf\xc3\xa9.mov"}) {
        source.path = path;
        ASSERT_TRUE(WriteTraceFile(file.string(), written, TraceParams(), source)) << path;
        EXPECT_TRUE(JsonToolAccepts(file)) << path;
    }
    // Holds the file of the last path, since each round writes over the one before.
    const std::string bytes = zktest::ReadText(file);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(bytes.rfind("{\r\n  \"zktrace_version\": 1,\r\n", 0), 0u);
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
    EXPECT_NE(bytes.find("\"timecode\": \"00:00:00:10\""), std::string::npos);  // 0.4 s at 25 fps

    TraceAnalysis read;
    ASSERT_TRUE(ReadTraceFile(file.string(), read));
    EXPECT_EQ(read.valid, 1);
    ASSERT_EQ(read.frames.size(), written.frames.size());
    EXPECT_EQ(read.numFrames, 30);
    EXPECT_FLOAT_EQ(read.analysisFps, 10.0f);
    EXPECT_FLOAT_EQ(read.maxComposite, 0.8f);
    for (size_t i = 0; i < read.frames.size(); i++) {
        const TraceFrame& a = written.frames[i];
        const TraceFrame& b = read.frames[i];
        // The tolerances equal the largest rounding error at three, four and five decimals. At
        // four, 0.015625 would become 0.0156, which is off by 0.000025.
        EXPECT_NEAR(b.time, a.time, 0.0005) << i;
        EXPECT_NEAR(b.brightness, a.brightness, 0.00005) << i;
        EXPECT_NEAR(b.composite, a.composite, 0.000005) << i;
        EXPECT_NEAR(b.adaptiveThr, a.adaptiveThr, 0.000005) << i;
        EXPECT_NEAR(b.accentThr, a.accentThr, 0.000005) << i;
        EXPECT_NEAR(b.panY, a.panY, 0.0005) << i;
        EXPECT_NEAR(b.saturation, a.saturation, 0.0005) << i;
        EXPECT_NEAR(b.histogramDiff, a.histogramDiff, 0.00005) << i;
        EXPECT_EQ(b.rawMotion, 0.0f);
        // Compared with the brightness values as read, not as written, because the reader works
        // the delta out from neighbouring rows that are already rounded.
        if (i) EXPECT_NEAR(b.brightnessDelta, b.brightness - read.frames[i - 1].brightness, 1e-6);
    }
    ASSERT_EQ(read.events.size(), 3u);
    // SampleTrace sets no shape, yet types 0, 1 and 2 come back with shapes 0, 1 and 3: shape and
    // type are not the same number.
    const int expectedType[3] = {0, 1, 2}, expectedShape[3] = {0, 1, 3};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(read.events[i].type, expectedType[i]);
        EXPECT_EQ(read.events[i].suggestedShape, expectedShape[i]);
        EXPECT_EQ(read.events[i].traceLayer, int32_t(i % 2));
        EXPECT_FLOAT_EQ(read.events[i].suggestedDuration, 1.25f);
        EXPECT_EQ(read.events[i].shotIndex, 2);
        EXPECT_EQ(read.events[i].accepted, 1);
        EXPECT_GE(read.events[i].sliceHeight, 0.0f);
    }
}

// Values beyond float range or NaN (an analysis gone wild) are written as the largest finite
// value of their sign, or 0: the file stays JSON and reads back whole.
TEST(TraceFile, ValuesBeyondFloatRangeAreWrittenFiniteAndReadBack)
{
    const auto file = zktest::MakeScratchDir("trace") / "wild.zktrace";
    TraceAnalysis t = SampleTrace(4, 2);
    const float inf = std::numeric_limits<float>::infinity();
    t.maxComposite = inf;
    t.frames[1].impact = inf;
    t.frames[2].flow = -inf;
    t.frames[3].motion = std::numeric_limits<float>::quiet_NaN();
    t.events[1].intensity = inf;
    ASSERT_TRUE(WriteTraceFile(file.string(), t, TraceParams(), TraceSourceInfo()));
    EXPECT_TRUE(JsonToolAccepts(file));
    TraceAnalysis read;
    ASSERT_TRUE(ReadTraceFile(file.string(), read));
    ASSERT_EQ(read.frames.size(), 4u);
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(read.maxComposite, FLT_MAX);
    EXPECT_EQ(read.frames[1].impact, FLT_MAX);
    EXPECT_EQ(read.frames[2].flow, -FLT_MAX);
    EXPECT_EQ(read.frames[3].motion, 0.0f);
    EXPECT_EQ(read.events[1].intensity, FLT_MAX);

    // Finite numbers beyond float range, as another tool may write them, read as the writer's
    // largest value of their sign, never as infinity.
    std::string wider = zktest::ReadText(file);
    // FLT_MAX written out in full as 39 digits, without an exponent.
    const std::string largest = "340282346638528859811704183484516925440";
    ASSERT_NE(wider.find(largest), std::string::npos) << wider;
    // Puts 6e60 in place of the digits, beyond float's 3.4e38 but well within a double. A minus
    // sign in front is not part of the match and stays, so flow remains negative.
    for (size_t at = wider.find(largest); at != std::string::npos; at = wider.find(largest, at))
        wider.replace(at, largest.size(), "6" + std::string(60, '0'));
    // The temporary stream is closed at the end of this statement, so the read that follows finds
    // the whole text on disk.
    std::ofstream(file, std::ios::binary) << wider;
    TraceAnalysis widened;
    ASSERT_TRUE(ReadTraceFile(file.string(), widened));
    EXPECT_EQ(widened.maxComposite, FLT_MAX);
    EXPECT_EQ(widened.frames[1].impact, FLT_MAX);
    EXPECT_EQ(widened.frames[2].flow, -FLT_MAX);
    EXPECT_EQ(widened.events[1].intensity, FLT_MAX);

    // A file cut by a syntax error (as older writers left it) is refused, not read in part.
    std::string bytes = zktest::ReadText(file);
    const size_t at = bytes.find("\"events\"");
    ASSERT_NE(at, std::string::npos);
    // The first ] after the key closes the first row, and the text goes in one character before
    // it: a row ending in 0.5] would end in 0.,inf5]. The events that follow remain well formed,
    // so a reader that kept what it could would still find them.
    bytes.insert(bytes.find(']', bytes.find("\"frames\"")) - 1, ",inf");
    std::ofstream(file, std::ios::binary) << bytes;
    // One frame here against four in the file, so the count below tells an untouched trace from a
    // partly read one.
    TraceAnalysis kept = SampleTrace(1, 1);
    EXPECT_FALSE(ReadTraceFile(file.string(), kept));
    EXPECT_EQ(kept.frames.size(), 1u);
}

TEST(TraceFile, EmptyEventListAndMissingRate)
{
    const auto file = zktest::MakeScratchDir("trace") / "t.zktrace";
    TraceAnalysis t = SampleTrace(5, 0);
    t.analysisFps = 0.0f;  // the reader derives it from the first two frame times
    ASSERT_TRUE(WriteTraceFile(file.string(), t, TraceParams(), TraceSourceInfo()));
    const std::string bytes = zktest::ReadText(file);
    EXPECT_NE(bytes.find("  \"events\": [\r\n  ]\r\n}\r\n"), std::string::npos);
    TraceAnalysis read;
    ASSERT_TRUE(ReadTraceFile(file.string(), read));
    // The first two frame times are 0 and 0.1 s, and 1 / 0.1 gives 10.
    EXPECT_NEAR(read.analysisFps, 10.0f, 0.01f);
}

TEST(TraceFile, FailedReadsLeaveTheCurrentTraceAlone)
{
    const auto dir = zktest::MakeScratchDir("trace");
    const TraceAnalysis current = SampleTrace(4, 2);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"not JSON", "hello"},
        {"no frames member", "{\"events\": []}"},
        {"frames and events both empty", "{\"frames\": [], \"events\": []}"},
        {"an array root", "[1, 2]"},
    };
    for (const Case& c : cases) {
        const auto file = dir / "bad.zktrace";
        std::ofstream(file, std::ios::binary) << c.text;
        // A fresh copy for each case, so damage done by one cannot show up under the name of
        // another.
        TraceAnalysis t = current;
        EXPECT_FALSE(ReadTraceFile(file.string(), t)) << c.name;
        EXPECT_EQ(t.frames.size(), 4u) << c.name;
        EXPECT_EQ(t.events.size(), 2u) << c.name;
        EXPECT_EQ(t.valid, 1) << c.name;
    }
    TraceAnalysis t = current;
    EXPECT_FALSE(ReadTraceFile((dir / "missing.zktrace").string(), t));
    EXPECT_EQ(t.frames.size(), 4u);

    // A file claiming more frames than it holds counts the rows.
    const auto file = dir / "count.zktrace";
    std::ofstream(file, std::ios::binary) << "{\"analysis\": {\"numFrames\": 99999, \"analysisFps\": 10}, "
                                             "\"frames\": [[0, 0.5], [0.1, 0.6]], \"events\": [{\"time\": 0.1}]}";
    // t still holds the sample's four frames and two events, so a successful read must replace
    // them. The old events had shotIndex 2; the -1 below is therefore the default for a missing
    // member, not a leftover.
    ASSERT_TRUE(ReadTraceFile(file.string(), t));
    EXPECT_EQ(t.numFrames, 2);
    EXPECT_EQ(t.events[0].confidence, 0.5f);
    EXPECT_EQ(t.events[0].shotIndex, -1);
}

TEST(TraceFile, FullDiskKeepsThePreviousFile)
{
    const auto file = zktest::MakeScratchDir("trace") / "keep.zktrace";
    ASSERT_TRUE(WriteTraceFile(file.string(), SampleTrace(3, 1), TraceParams(), TraceSourceInfo()));
    const std::string before = zktest::ReadText(file);

    // A file-size limit makes the writes fail the way a full disk does.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    struct sigaction ignore {}, previous {};
    // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call itself fails and the writer can report it.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit tight = old;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lowered hard limit.
    tight.rlim_cur = 2048;
    setrlimit(RLIMIT_FSIZE, &tight);
    // 400 frame rows need far more than 2048 bytes, so the limit is hit partway through the write.
    const bool ok = WriteTraceFile(file.string(), SampleTrace(400, 50), TraceParams(), TraceSourceInfo());
    // The limit and the signal action apply to the whole process, so both are put back before any
    // check can end the test early.
    setrlimit(RLIMIT_FSIZE, &old);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(ok);
    EXPECT_EQ(zktest::ReadText(file), before);
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_EQ(entry.path().filename(), "keep.zktrace");  // no temporary left behind
}

TEST(TraceFile, RefusesFilesAboveTheSizeLimit)
{
    const auto file = zktest::MakeScratchDir("trace") / "huge.zktrace";
    {
        // The inner scope closes the stream, so its text is on disk before the file is stretched.
        std::ofstream out(file, std::ios::binary);
        out << "{\"frames\": [], \"events\": [{\"time\": 1}]}";
    }
    // One byte past the largest size allowed. The added length reads as zeros and, where the file
    // system supports holes, takes up almost no disk space.
    std::filesystem::resize_file(file, kMaxTraceFileBytes + 1);  // sparse
    TraceAnalysis t;
    EXPECT_FALSE(ReadTraceFile(file.string(), t));
}
