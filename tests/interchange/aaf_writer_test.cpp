// The AAF writer, read back through our own reader. The composition table is also written out
// for the independent structure check (aaf_structure_check.py) when ZK_AAF_CHECK_DIR is set.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "aaf_test_util.h"
#include "base/atomic_file.h"
#include "interchange/aaf_writer.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Positions and lengths are in samples. The tests fill this by position, so {0, 1000, 0, 0, 480}
// is a clip at 0 with offset 0 on track 0 and a fade-in of 480.
struct Clip {
    int64_t start, length, offset = 0;
    int32_t track = 0, fadeIn = 0, fadeOut = 0;
    std::string essence = "";  // default: its own file
};

// The request holds parallel arrays, so each clip adds one entry to each of them, at the same
// index. Only paths are formed: no folder and no audio file is created, and the writer has to
// manage without the audio.
AafWriteRequest MakeRequest(const fs::path& dir, const std::vector<Clip>& clips)
{
    AafWriteRequest r;
    r.aafPath = (dir / "Session.aaf").string();
    for (size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        r.essencePaths.push_back((dir / "Audio Files" / (c.essence.empty() ? "c" + std::to_string(i) + ".wav" : c.essence)).string());
        r.sourceNames.push_back("c" + std::to_string(i));
        r.clipStarts.push_back(c.start);
        r.clipLengths.push_back(c.length);
        r.clipSourceOffsets.push_back(c.offset);
        // The file extends 1000 samples past the part the clip uses, so a clip is not cut for lack
        // of source material.
        r.essenceLengths.push_back(c.offset + c.length + 1000);
        r.clipTracks.push_back(c.track);
        r.fadeInLengths.push_back(c.fadeIn);
        r.fadeOutLengths.push_back(c.fadeOut);
    }
    return r;
}

// Failures are recorded with EXPECT, so the function still returns whatever could be described and
// the caller's comparison shows the difference. By default clips naming the same file share their
// source mobs; passing false gives each clip its own.
std::vector<std::string> WriteAndDescribe(const AafWriteRequest& r, bool shared = true)
{
    EXPECT_TRUE(shared ? WriteAAFSharedSources(r) : WriteAAF(r));
    AafFile file;
    std::string error;
    EXPECT_TRUE(OpenAafFile(r.aafPath, &file, &error)) << error;
    return aaftest::DescribeComposition(file.doc);
}

// Keeps a copy and the expected lines for the independent check.
void KeepForStructureCheck(const std::string& name, const AafWriteRequest& r, const std::vector<std::string>& expected)
{
    // Without the variable, or with an empty one, the ordinary test run leaves no extra files.
    const char* dir = std::getenv("ZK_AAF_CHECK_DIR");
    if (!dir || !*dir) return;
    fs::copy_file(r.aafPath, fs::path(dir) / (name + ".aaf"), fs::copy_options::overwrite_existing);
    std::ofstream out(fs::path(dir) / (name + ".expect"));
    for (const std::string& line : expected) out << line << "\n";
}

}  // namespace

// One table of layouts: fades, crossfades, overlaps, negative starts and empty tracks, each with
// the clip staying at its timeline position.
TEST(AafComposition, TrackLayoutsKeepEveryClipAtItsPosition)
{
    struct Case {
        const char* name;
        std::vector<Clip> clips;
        std::string track;
        int32_t trims = 0, drops = 0;
    };
    // A transition overlaps the pieces on both sides, so its length is subtracted when positions
    // are added up. In "fade_out_then_gap" 1000 - 200 + 200 + 1000 puts c1 at 2000, its start. In
    // "crossfade" 1000 - 200 gives 800. In "crossfade_shortened_by_fade_in" 500 - 500 + 1000 - 500
    // gives 500, which is the second clip's start of 200 plus the 300 samples trimmed from its
    // head. A filler stands before a fade-in and after a fade-out to give the transition something
    // to overlap.
    const Case cases[] = {
        {"fade_in_at_start", {{0, 1000, 0, 0, 480}}, "F480 T480/0 c0@0+1000"},
        {"fade_out_then_gap", {{0, 1000, 0, 0, 0, 200}, {2000, 500}}, "c0@0+1000 T200/200 F200 F1000 c1@0+500"},
        {"crossfade", {{0, 1000}, {800, 1000}}, "c0@0+1000 T200/100 c1@0+1000"},
        {"same_start_trimmed", {{0, 1000}, {0, 1500}}, "c0@0+1000 c1@1000+500", 1},
        {"covered_clip_dropped", {{0, 1000}, {100, 300}}, "c0@0+1000", 0, 1},
        {"fade_cut_to_half", {{0, 100, 0, 0, 80}}, "F50 T50/0 c0@0+100"},
        {"negative_start", {{-100, 1000, 0}}, "c0@100+900"},
        // The first clip's fade-in leaves only 500 samples for the crossfade: the second clip
        // loses 300 samples of its head and still sounds at its own time.
        {"crossfade_shortened_by_fade_in", {{0, 1000, 0, 0, 900}, {200, 1000}}, "F500 T500/0 c0@0+1000 T500/250 c1@300+700", 1},
        {"source_offset", {{1000, 500, 48000}}, "F1000 c0@48000+500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = zktest::MakeScratchDir(c.name);
        fs::create_directories(dir / "Audio Files");
        AafWriteRequest r = MakeRequest(dir, c.clips);
        r.trackNames = {"FX"};
        // The counters are global and keep growing from write to write, so they are read before
        // the write and only the difference is compared.
        int32_t trims = AafOverlapTrimCount.load(), drops = AafOverlapDropCount.load();
        std::vector<std::string> expected = {"100 TC", "1 FX: " + c.track};
        EXPECT_EQ(WriteAndDescribe(r), expected);
        EXPECT_EQ(AafOverlapTrimCount.load() - trims, c.trims);
        EXPECT_EQ(AafOverlapDropCount.load() - drops, c.drops);
        KeepForStructureCheck(c.name, r, expected);
    }
}

TEST(AafComposition, TracksAreNamedNumberedAndFilled)
{
    fs::path dir = zktest::MakeScratchDir("tracks");
    // Tracks are given by zero-based index. Slots are numbered without gaps in track order, while
    // a track without a name is called after its index plus one: index 4 becomes slot 2, "Track
    // 5". The unused tracks between them are not written.
    AafWriteRequest r = MakeRequest(dir, {{0, 1000, 0, 4}, {500, 200, 0, 7}});
    r.trackNames = {"Dialog"};  // named, no clips
    // The empty "Dialog" track is filled up to the end of the session at 1000. "Track 8" ends with
    // its clip at 700 and gets no filler after it.
    std::vector<std::string> expected = {"100 TC", "1 Dialog: F1000", "2 Track 5: c0@0+1000", "3 Track 8: F500 c1@0+200"};
    EXPECT_EQ(WriteAndDescribe(r, false), expected);
    KeepForStructureCheck("named_and_sparse_tracks", r, expected);

    // No clips at all: a one-second filler per named track and a one-minute timecode track (counted
    // in frames at the timecode's own rate).
    AafWriteRequest empty = MakeRequest(zktest::MakeScratchDir("empty"), {});
    empty.trackNames = {"A"};
    empty.markers = {{100, "start"}};
    EXPECT_EQ(WriteAndDescribe(empty, false), (std::vector<std::string>{"100 TC", "1 A: F48000", "101 events: 100:start"}));
    AafFile file;
    ASSERT_TRUE(OpenAafFile(empty.aafPath, &file, nullptr));
    int64_t tcLength = 0;
    AafObject* tcSlot = AafGetStrongList(aaftest::FirstComposition(file.doc), aafpid::kMobSlots)[0];
    AafGetInt(AafGetStrong(tcSlot, aafpid::kSlotSegment), aafpid::kComponentLength, &tcLength);
    EXPECT_EQ(tcLength, 24 * 60);
}

TEST(AafComposition, SlotIdentifiersNeverRepeatTheTimecodeTrack)
{
    std::vector<Clip> clips;
    // One clip on each of 100 tracks pushes the slot numbers up to 100, the identifier the
    // timecode slot already has.
    for (int t = 0; t < 100; ++t) clips.push_back({0, 100, 0, t});
    AafWriteRequest r = MakeRequest(zktest::MakeScratchDir("hundred"), clips);
    r.markers = {{0, "m"}};
    std::vector<std::string> lines = WriteAndDescribe(r, false);
    // One timecode slot, 100 tracks and the marker slot. The timecode comes first, so line n holds
    // track n, and the size is asserted because the lines are indexed below.
    ASSERT_EQ(lines.size(), 102u);
    EXPECT_EQ(lines[99].substr(0, 3), "99 ");
    EXPECT_EQ(lines[100].substr(0, 4), "101 ");  // 100 is skipped
    EXPECT_EQ(lines[101], "102 events: 0:m");    // the largest identifier + 1
}

TEST(AafComposition, GainAndAutomationWrapTheClip)
{
    struct Case { const char* name; float gain; bool envelope; std::string track; };
    // Gains are fractions over 85899345: 0.5 gives 42949672.5, rounded up to 42949673. The gain is
    // capped at 25, where the numerator 2147483625 still fits a signed 32-bit integer. A gain very
    // close to one, a negative one and a NaN leave the clip without a group, and an envelope at
    // unity gain produces only the varying parameter.
    const Case cases[] = {
        {"gain_half", 0.5f, false, "G=42949673/85899345(c0@0+1000)"},
        {"gain_near_unity", 1.0005f, false, "c0@0+1000"},
        {"envelope_only", 1.0f, true, "G~64(c0@0+1000)"},
        {"gain_capped", 40.0f, false, "G=2147483625/85899345(c0@0+1000)"},
        {"gain_negative", -2.0f, false, "c0@0+1000"},
        {"gain_nan", std::nanf(""), false, "c0@0+1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AafWriteRequest r = MakeRequest(zktest::MakeScratchDir(c.name), {{0, 1000}});
        r.trackNames = {"FX"};
        r.clipGains = {c.gain};
        if (c.envelope) {
            r.volumeEnvelopes.resize(1);
            r.volumeEnvelopes[0].enabled = true;
            for (int i = 0; i < 64; ++i) r.volumeEnvelopes[0].points[i] = 0.5f;
        }
        std::vector<std::string> expected = {"100 TC", "1 FX: " + c.track};
        EXPECT_EQ(WriteAndDescribe(r, false), expected);
        KeepForStructureCheck(c.name, r, expected);
    }
    // A clip beyond the arrays is neither wrapped nor counted as a gain.
    AafWriteRequest r = MakeRequest(zktest::MakeScratchDir("beyond"), {{0, 1000}, {2000, 100}});
    // One gain for two clips: the arrays may be shorter than the clip list, and a clip past their
    // end counts as having no gain.
    r.clipGains = {0.5f};
    WriteAndDescribe(r, false);
    // These globals describe the latest write only. The writes in the loop above would otherwise
    // have added to them.
    EXPECT_EQ(AafSummarySegments, 2);
    EXPECT_EQ(AafSummaryWithGain, 1);
    EXPECT_EQ(AafSummaryWrapped, 1);
}

TEST(AafComposition, EnvelopePointsAreMilliGainAtSixtyThirds)
{
    AafWriteRequest r = MakeRequest(zktest::MakeScratchDir("points"), {{0, 630}});
    r.volumeEnvelopes.resize(1);
    r.volumeEnvelopes[0].enabled = true;
    // A straight ramp from 0 to 1, so that each point has its own value and a shifted or reversed
    // order would show.
    for (int i = 0; i < 64; ++i) r.volumeEnvelopes[0].points[i] = float(i) / 63.0f;
    ASSERT_TRUE(WriteAAF(r));
    AafFile file;
    ASSERT_TRUE(OpenAafFile(r.aafPath, &file, nullptr));
    // Slot 0 is the timecode, so the first audio track is slot 1. Its clip starts at 0 without a
    // fade, which makes the gain group the first component with no filler before it.
    AafObject* slot = AafGetStrongList(aaftest::FirstComposition(file.doc), aafpid::kMobSlots)[1];
    AafObject* outer = AafGetStrongList(AafGetStrong(slot, aafpid::kSlotSegment), aafpid::kSequenceComponents)[0];
    AafObject* varying = AafGetStrongList(outer, aafpid::kOpGroupParameters)[0];
    AafAuid interp;
    ASSERT_TRUE(AafGetWeakKey(varying, aafpid::kVaryingInterpolation, &interp));
    EXPECT_EQ(interp, aafid::kInterpLinear);
    const auto& points = AafGetStrongList(varying, aafpid::kVaryingPoints);
    ASSERT_EQ(points.size(), 64u);
    // Both ends and one point between them. Times are fractions of the clip, i/63, so they do not
    // depend on its 630 samples. Point 21 has gain 1/3 and is stored as 333, point 63 as 1000.
    for (int i : {0, 21, 63}) {
        int32_t num, den;
        ASSERT_TRUE(AafGetRational(points[size_t(i)], aafpid::kControlPointTime, &num, &den));
        EXPECT_EQ(num, i);
        EXPECT_EQ(den, 63);
        AafAuid type;
        std::vector<uint8_t> v;
        ASSERT_TRUE(AafGetIndirect(points[size_t(i)], aafpid::kControlPointValue, &type, &v, nullptr));
        EXPECT_EQ(type, aafid::kTypeRational);
        // The value is a rational of two little-endian 32-bit integers, and the first four bytes
        // are its numerator.
        int32_t value = int32_t(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24);
        EXPECT_EQ(value, int32_t(float(i) / 63.0f * 1000.0f + 0.5f));
    }
}

TEST(AafComposition, MultichannelGroupsCombineTheirChannels)
{
    // The pairs give a track and its channel count: track 0 has two channels, track 1 has four.
    // Clips with the same group key form one combiner. Clips 0 and 1 both ask for channel 0, so
    // the second moves to the free channel 1. Clip 2 sits alone on channel 2 of four, and fillers
    // of its length, 500, take the other inputs.
    AafMultichannelPlan plan;
    plan.combineTracks = true;
    plan.trackChannels = {{0, 2}, {1, 4}};
    plan.groupKeys = {7, 7, 9};
    plan.channelIndices = {0, 0, 2};  // the second clip claims a taken channel
    AafWriteRequest r = MakeRequest(zktest::MakeScratchDir("multi"), {{0, 1000, 0, 0}, {0, 1000, 0, 0}, {0, 500, 0, 1}});
    // The request keeps only a pointer, so the plan has to stay alive until the write is done.
    r.multichannel = &plan;
    std::vector<std::string> expected = {"100 TC", "1 Track 1: M[c0@0+1000,c1@0+1000]", "2 Track 2: M[F500,F500,c2@0+500,F500]"};
    EXPECT_EQ(WriteAndDescribe(r, false), expected);
    KeepForStructureCheck("multichannel", r, expected);

    AafFile file;
    ASSERT_TRUE(OpenAafFile(r.aafPath, &file, nullptr));
    const auto& slots = AafGetStrongList(aaftest::FirstComposition(file.doc), aafpid::kMobSlots);
    // Attributes are stored under a property id that is assigned per file from 0x8000 upwards, so
    // they are found by that range and not by a fixed id. Only the first byte of each value is
    // shown, which is enough for the small numbers expected here, and -1 stands for an empty
    // value.
    auto attributes = [&](const AafObject* obj) {
        std::string out;
        for (const AafProperty& p : obj->properties)
            if (p.pid >= 0x8000)
                for (const AafObject* tv : p.objects) {
                    AafAuid type;
                    std::vector<uint8_t> v;
                    AafGetIndirect(tv, aafpid::kTaggedValue, &type, &v, nullptr);
                    out += AafString(tv, aafpid::kTaggedName) + "=" + std::to_string(v.empty() ? -1 : v[0]);
                }
        return out;
    };
    EXPECT_EQ(attributes(slots[1]), "_TRACK_FORMAT=2");
    EXPECT_EQ(attributes(slots[2]), "");  // 4 channels: no format of its own
    AafObject* combiner = AafGetStrongList(AafGetStrong(slots[1], aafpid::kSlotSegment), aafpid::kSequenceComponents)[0];
    EXPECT_EQ(attributes(combiner), "_IGNORE_TRACKING=0");
}

TEST(AafMarkers, SortedNonNegativeAndAfterTheLastSlot)
{
    AafWriteRequest r = MakeRequest(zktest::MakeScratchDir("markers"), {{0, 1000}});
    // Covers a negative position, which is dropped, two markers at 100, which keep their given
    // order, an empty comment and a character above U+FFFF. After sorting the positions are 0, 7,
    // 100, 100 and 500.
    r.markers = {{500, "b"}, {-1, "neg"}, {100, "a"}, {100, "a2"}, {0, ""}, {7, "Tr\xC3\xA4ne \xF0\x9F\x94\x8A"}};
    std::vector<std::string> expected = {"100 TC", "1 Track 1: c0@0+1000",
                                         "101 events: 0: 7:Tr\xC3\xA4ne \xF0\x9F\x94\x8A 100:a 100:a2 500:b"};
    EXPECT_EQ(WriteAndDescribe(r, false), expected);
    KeepForStructureCheck("markers", r, expected);

    // Every marker negative: the event track is still written, empty.
    AafWriteRequest none = MakeRequest(zktest::MakeScratchDir("negative"), {{0, 10}});
    none.markers = {{-5, "x"}};
    EXPECT_EQ(WriteAndDescribe(none, false).back(), "101 events:");
}

TEST(AafSourceMobs, SharedEssenceNamesOnePairOfMobs)
{
    fs::path dir = zktest::MakeScratchDir("shared");
    AafWriteRequest r = MakeRequest(dir, {{0, 100, 0, 0, 0, 0, "same.wav"}, {200, 100, 50, 0, 0, 0, "same.wav"}});
    // Both clips use one file but have different names. When they share mobs the first clip's name
    // is used for both.
    r.sourceNames = {"First", "Second"};
    // Opens the file anew on each call, because the test writes to the same path twice and needs
    // the counts of the latest write.
    auto count = [&](const char* cls) {
        AafFile file;
        EXPECT_TRUE(OpenAafFile(r.aafPath, &file, nullptr));
        int k = 0;
        for (AafObject* mob : AafMobs(file.doc)) k += AafIsA(mob, cls) ? 1 : 0;
        return k;
    };
    ASSERT_TRUE(WriteAAFSharedSources(r));
    EXPECT_EQ(count("MasterMob"), 1);
    EXPECT_EQ(count("SourceMob"), 1);
    {
        AafFile file;
        ASSERT_TRUE(OpenAafFile(r.aafPath, &file, nullptr));
        // The second clip starts at 200: 100 samples of clip, then 100 of filler. Its own source
        // offset of 50 is kept although the mob is shared.
        EXPECT_EQ(aaftest::DescribeComposition(file.doc)[1], "1 Track 1: First@0+100 F100 First@50+100");
    }
    ASSERT_TRUE(WriteAAF(r));
    EXPECT_EQ(count("MasterMob"), 2);
    EXPECT_EQ(count("SourceMob"), 2);
}

TEST(AafSourceMobs, FileMobDescribesAndLocatesTheEssence)
{
    fs::path dir = zktest::MakeScratchDir("desc");
    AafWriteRequest r = MakeRequest(dir, {{0, 100}});
    r.sourceNames = {"Door Slam \xF0\x9F\x9A\xAA"};
    // Replaces the 1100 samples MakeRequest would give. The summary has to describe the whole
    // file, 1000 samples, and not the 100 the clip uses.
    r.essenceLengths = {1000};
    ASSERT_TRUE(WriteAAF(r));
    AafFile file;
    ASSERT_TRUE(OpenAafFile(r.aafPath, &file, nullptr));
    AafObject* fileMob = nullptr;
    for (AafObject* mob : AafMobs(file.doc))
        if (AafIsA(mob, "SourceMob")) fileMob = mob;
    ASSERT_NE(fileMob, nullptr);
    EXPECT_EQ(AafString(fileMob, aafpid::kMobName), "Door Slam \xF0\x9F\x9A\xAA");  // kept above U+FFFF
    AafObject* desc = AafGetStrong(fileMob, aafpid::kSourceMobDescriptor);
    EXPECT_TRUE(AafIsA(desc, "WAVEDescriptor"));
    std::vector<uint8_t> summary;
    ASSERT_TRUE(AafGetBytes(desc, aafpid::kWaveSummary, &summary));
    EXPECT_EQ(summary, AafWaveSummary(1000, 48000));
    // One locator, the absolute file URL, as editors write it (a second one is an error to readers).
    const std::vector<AafObject*>& locators = AafGetStrongList(desc, aafpid::kDescriptorLocators);
    ASSERT_EQ(locators.size(), 1u);
    EXPECT_EQ(AafString(locators[0], aafpid::kLocatorUrl), AAFAbsoluteFileURL((dir / "Audio Files" / "c0.wav").string()));
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix.
    EXPECT_EQ(AafString(locators[0], aafpid::kLocatorUrl).rfind("file:///", 0), 0u);
    EXPECT_NE(AafString(locators[0], aafpid::kLocatorUrl).find("/Audio%20Files/c0.wav"), std::string::npos);
    // The file mob's slot ends the chain with a nil reference; the master mob points at it.
    AafObject* ending = AafGetStrong(AafGetStrongList(fileMob, aafpid::kMobSlots)[0], aafpid::kSlotSegment);
    AafMobId nil;
    ASSERT_TRUE(AafGetMobId(ending, aafpid::kSourceId, &nil));
    EXPECT_TRUE(nil.IsNil());
}

TEST(AafSourceMobs, WaveSummaryAndLocatorText)
{
    std::vector<uint8_t> s = AafWaveSummary(0, 48000);
    ASSERT_EQ(s.size(), 44u);
    EXPECT_EQ(std::string(s.begin(), s.begin() + 4), "RIFF");
    // The size field at byte 4 leaves out itself and the four bytes before it, so a 44-byte header
    // with no audio gives 36.
    EXPECT_EQ(s[4], 36);     // data size 0 + 36
    EXPECT_EQ(s[34], 24);    // bits
    EXPECT_EQ(s[32], 3);     // block align
    // 2000000000 samples of three bytes are 6000000000 bytes, more than the 4294967295 the field
    // can hold.
    s = AafWaveSummary(int64_t(2000000000), 96000);  // data size capped at 32 bits
    EXPECT_EQ(uint32_t(s[40] | s[41] << 8 | s[42] << 16 | uint32_t(s[43]) << 24), 0xFFFFFFFFu);

    struct Case { const char* essence; const char* aaf; const char* url; };
    // When the audio lies below the folder of the AAF file, the result is the path from that
    // folder, with backslashes turned into slashes. The folder comparison is by exact case. With
    // no AAF path there is nothing to compare, so the name alone is returned.
    const Case cases[] = {
        {"D:\\Out\\Reel 1\\Audio Files\\Door Slam-t000012500.L.wav", "D:\\Out\\Reel 1\\Reel 1.aaf",
         "Audio%20Files/Door%20Slam-t000012500.L.wav"},
        {"/mnt/other/x y.wav", "/out/s.aaf", "x%20y.wav"},               // elsewhere: the name only
        {"/Out/a/x.wav", "/out/a/s.aaf", "x.wav"},                       // case differs: the name only
        {"/o/caf\xC3\xA9+%:.wav", "/o/s.aaf", "caf%C3%A9%2B%25%3A.wav"}, // every other byte encoded
        {"x.wav", "", "x.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(AAFFileURL(c.essence, c.aaf), c.url) << c.essence;
}

TEST(AafWriterLifecycle, FailuresReturnFalseAndKeepWhatWasThere)
{
    // The writer reports failures on standard output. The capture covers both failing writes and
    // has to be ended before the log can be examined.
    testing::internal::CaptureStdout();
    AafWriteRequest missing = MakeRequest(zktest::MakeScratchDir("m") / "no such folder", {{0, 100}});
    EXPECT_FALSE(WriteAAF(missing));
    EXPECT_FALSE(fs::exists(missing.aafPath));
    // The target is a folder: the save fails, is logged, and everything is released.
    fs::path dir = zktest::MakeScratchDir("blocked");
    AafWriteRequest blocked = MakeRequest(dir, {{0, 100}});
    fs::create_directories(blocked.aafPath);
    // The folder inside makes the target non-empty, so it can neither be replaced by a file nor
    // removed as an empty directory. It also shows afterwards that the contents were left alone.
    fs::create_directories(fs::path(blocked.aafPath) / "keep");
    EXPECT_FALSE(WriteAAF(blocked));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[AAF] OpenNewModifyEx FAILED hr=0x80070003"), std::string::npos) << log;
    EXPECT_NE(log.find("[AAF] Save FAILED"), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(fs::path(blocked.aafPath) / "keep"));
    // Leftover temporaries are cleaned up.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(e.path().filename(), "Session.aaf");

    // A second write after failures works, and the writer reloads nothing.
    AafWriteRequest ok = MakeRequest(zktest::MakeScratchDir("ok"), {{0, 100}});
    EXPECT_TRUE(WriteAAF(ok));
}

// An export killed while it wrote its session left "<session>.aaf.tmp<n>_<n>" behind: the next
// export into the folder, under whatever name, removes it, and nothing else: not a temporary
// another export is writing now (it holds it), not one just made, not names of any other pattern.
TEST(AafWriterLifecycle, ANextExportRemovesTheTemporariesOfKilledOnes)
{
    const fs::path dir = zktest::MakeScratchDir("aaf-temps");
    auto make = [&](const std::string& name, int ageSeconds) {
        std::ofstream(dir / name) << "left";
        // The stream in the statement before is a temporary and is closed by now. Closing it later
        // could set the file's time again and undo the chosen age.
        fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    };
    make("Reel 1.aaf.tmp12_3", 3600);            // a killed export of another session
    make("Session.aaf.tmp7_1", 3600);            // and one of this session
    make("Reel 2.AAF.tmp4_2", 3600);
    make("Reel 3.aaf.tmp9_9", 0);                // brand new: its writer may not hold it yet
    make("Notes.aaf.tmp", 3600);                 // not a temporary's name
    make("Reel 1.aaf.tmp12_3x", 3600);
    make("Mix.wav.tmp1_1", 3600);                // another writer's (it cleans its own)
    TempFile live;                               // an export writing now
    ASSERT_TRUE(CreateTempFile((dir / "Reel 4.aaf").string(), live));
    // Given the age of an abandoned file, this one can be spared only because it is still held
    // open, not because it is new.
    fs::last_write_time(live.path, fs::file_time_type::clock::now() - std::chrono::seconds(3600));

    AafWriteRequest r = MakeRequest(dir, {{0, 100}});
    ASSERT_TRUE(WriteAAF(r));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) left.insert(e.path().filename().string());
    // The three old temporaries of AAF sessions are gone, including the one spelled ".AAF", so the
    // extension is matched without regard to case. The set is compared whole, so a file removed by
    // mistake and a leftover of this export would both show.
    EXPECT_EQ(left, (std::set<std::string>{"Session.aaf", "Reel 3.aaf.tmp9_9", "Notes.aaf.tmp", "Reel 1.aaf.tmp12_3x",
                                           "Mix.wav.tmp1_1", fs::path(live.path).filename().string()}));
    // The held temporary is released only after the comparison; until then it has to count as in
    // use.
    DiscardTempFile(live);
}
