// The AAF reader on returned files made with the writer's object layer: the composition walk
// (positions, gains, channel groups, track names, start timecode) and the mob chains.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "aaf_read_fixture.h"
#include "interchange/aaf_reader.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

AafImportSession ReadBack(const fs::path& aaf, bool expectOk = true)
{
    AafImportSession s;
    EXPECT_EQ(ReadAAFSession(aaf.string(), (aaf.parent_path() / "extracted").string(), s), expectOk);
    return s;
}

bool HasMessage(const AafImportSession& s, const std::string& text)
{
    return std::count(s.messages.begin(), s.messages.end(), text) > 0;
}

int CountMessage(const AafImportSession& s, const std::string& text)
{
    return int(std::count(s.messages.begin(), s.messages.end(), text));
}

}  // namespace

// Sequences, transitions, fillers, nested gains and channel combiners on three sound tracks,
// with a timecode track between them that is not counted as a track.
TEST(AafReaderWalk, PositionsGainsGroupsAndTrackNames)
{
    fs::path dir = zktest::MakeScratchDir("aafwalk");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Walk.aaf").string()));
    b.Composition("Reel 3 Mix");
    AafMobId src = b.SourceMob("x.wav", {});
    auto master = [&](const std::string& name) { return b.ChainMob(name, src); };
    AafMobId a = master("A"), bb = master("B"), c = master("C");
    b.Track("Dialog", b.Sequence({b.Clip(a, 100), b.Transition(10), b.Clip(bb, 50), b.Filler(20), b.Clip(c, 30)}));
    b.TimecodeTrack(0, 25, false, 25, 1);
    b.Track("", b.Sequence({b.Filler(7), b.Gain(1, 2, b.Gain(3, 1, b.Clip(master("G"), 40)))}), 44100, 1);
    AafObject* left = b.Clip(master("L"), 60);
    AafObject* right = b.Gain(1, 4, b.Clip(master("R"), 60));  // a gain stage wrapping a channel
    AafObject* centre = b.Sequence({b.Filler(0), b.Clip(master("M"), 60)});
    b.Track("", b.Sequence({b.Combiner({left, right, b.Filler(60), centre}, 60), b.Combiner({b.Clip(master("L2"), 10)}, 10)}));
    ASSERT_TRUE(b.Save());

    AafImportSession s = ReadBack(dir / "Walk.aaf");
    EXPECT_EQ(s.sessionName, "Reel 3 Mix");
    EXPECT_EQ(s.sourcePath, (dir / "Walk.aaf").string());
    EXPECT_EQ(s.trackNames, (std::vector<std::string>{"Dialog", "Track 2", "Track 3"}));
    EXPECT_EQ(s.generatedTrackNames, (std::set<std::string>{"Track 2", "Track 3"}));

    struct Want {
        const char* clip;
        int32_t track;
        int64_t start, length;
        double gain, rate;
        int32_t channel;
        int64_t group;
    };
    const int64_t g3 = int64_t(3) << 32;
    const Want want[] = {
        {"A", 0, 0, 100, 1.0, 48000, -1, -1},   {"B", 0, 90, 50, 1.0, 48000, -1, -1},
        {"C", 0, 160, 30, 1.0, 48000, -1, -1},  {"G", 1, 7, 40, 1.5, 44100, -1, -1},
        {"L", 2, 0, 60, 1.0, 48000, 0, g3},     {"R", 2, 0, 60, 0.25, 48000, 1, g3},
        {"M", 2, 0, 60, 1.0, 48000, 3, g3},     {"L2", 2, 60, 10, 1.0, 48000, 0, g3 + 1},
    };
    ASSERT_EQ(s.clips.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const ImportedClip& c = s.clips[i];
        SCOPED_TRACE(want[i].clip);
        EXPECT_EQ(c.clipName, want[i].clip);
        EXPECT_EQ(c.trackIndex, want[i].track);
        EXPECT_EQ(c.trackName, s.trackNames[size_t(want[i].track)]);
        EXPECT_EQ(c.timelineStart, want[i].start);
        EXPECT_EQ(c.length, want[i].length);
        EXPECT_DOUBLE_EQ(c.gain, want[i].gain);
        EXPECT_DOUBLE_EQ(c.editRate, want[i].rate);
        EXPECT_EQ(c.channelIndex, want[i].channel);
        EXPECT_EQ(c.channelGroup, want[i].group);
        EXPECT_EQ(c.sourceName, "x.wav");
    }
}

// The start timecode: the first timecode track that gives a non-zero start wins.
TEST(AafReaderWalk, StartTimecodeFromTheTimecodeTrack)
{
    struct Tc {
        int64_t start;
        uint16_t fps;
        bool drop;
        int32_t num, den;
        bool inSequence;
    };
    struct Case {
        const char* name;
        std::vector<Tc> tracks;
        double seconds;
    };
    const Case cases[] = {
        {"pulled down by the slot's rate", {{108000, 30, false, 30000, 1001, false}}, 3603.6},
        {"whole rate", {{90000, 25, false, 25, 1, false}}, 3600.0},
        {"drop flag pulls down", {{108000, 30, true, 48000, 1, false}}, 3603.6},
        {"slot rate of samples is not a frame rate", {{108000, 30, false, 48000, 1, false}}, 3600.0},
        {"a pulled-down sample rate pulls down", {{86400, 24, false, 48000, 1001, false}}, 3603.6},
        {"pulled down at 24 frames", {{86400, 24, false, 24000, 1001, false}}, 3603.6},
        {"a pulled-down rate written as a decimal", {{432000, 120, false, 11988, 100, false}}, 3603.6},
        {"a decimal 23.976", {{86400, 24, false, 23976, 1000, false}}, 3603.6},
        {"a decimal near a whole rate is no pull-down", {{86400, 24, false, 23999, 1000, false}}, 3600.0},
        {"inside a sequence", {{90000, 25, false, 25, 1, true}}, 3600.0},
        {"a second track is ignored", {{90000, 25, false, 25, 1, false}, {48000, 24, false, 24, 1, false}}, 3600.0},
        {"a zero start lets a later track set it", {{0, 25, false, 25, 1, false}, {48000, 24, false, 24, 1, false}}, 2000.0},
        {"no frame rate", {{90000, 0, false, 25, 1, false}}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = zktest::MakeScratchDir("aaftc");
        aaffix::Builder b;
        ASSERT_TRUE(b.Open((dir / "Tc.aaf").string()));
        b.Composition("Tc");
        for (const Tc& t : c.tracks) b.TimecodeTrack(t.start, t.fps, t.drop, t.num, t.den, t.inSequence);
        ASSERT_TRUE(b.Save());
        AafImportSession s = ReadBack(dir / "Tc.aaf");
        EXPECT_NEAR(s.startSeconds, c.seconds, 1e-9);
        EXPECT_TRUE(s.trackNames.empty());
    }
}

TEST(AafReaderWalk, TheFirstTopLevelCompositionIsReadAndFailuresSayWhy)
{
    fs::path dir = zktest::MakeScratchDir("aaffirst");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Two.aaf").string()));
    AafMobId src = b.SourceMob("x.wav", {});
    // A master mob first: of two compositions marked top-level, the first of its kind is read.
    b.ChainMob("M", src);
    AafObject* first = b.Composition("First");
    AafObject* second = b.Composition("Second");
    b.Track("One", b.Clip(src, 10), 48000, 1, first);
    b.Track("Other", b.Clip(src, 10), 48000, 1, second);
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(dir / "Two.aaf");
    EXPECT_EQ(s.sessionName, "First");
    EXPECT_EQ(s.trackNames, std::vector<std::string>{"One"});

    // Not an AAF file: the message names the path.
    fs::path junk = dir / "junk.aaf";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a compound file", f);
    std::fclose(f);
    AafImportSession bad = ReadBack(junk, false);
    EXPECT_EQ(bad.sourcePath, junk.string());
    EXPECT_TRUE(HasMessage(bad, "could not open AAF: " + junk.string()));
    AafImportSession missing = ReadBack(dir / "missing.aaf", false);
    EXPECT_TRUE(HasMessage(missing, "could not open AAF: " + (dir / "missing.aaf").string()));

    // A file without a composition: false, no message, no clips.
    aaffix::Builder none;
    ASSERT_TRUE(none.Open((dir / "None.aaf").string()));
    none.SourceMob("x.wav", {});
    ASSERT_TRUE(none.Save());
    AafImportSession empty = ReadBack(dir / "None.aaf", false);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_TRUE(empty.clips.empty());
}

// Gain groups nested past the walk's depth are cut off there, without a crash.
TEST(AafReaderWalk, NestingIsCutAtSixtyFourLevels)
{
    fs::path dir = zktest::MakeScratchDir("aafdeep");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Deep.aaf").string()));
    b.Composition("Deep");
    AafMobId src = b.SourceMob("x.wav", {});
    auto nest = [&](int levels) {
        AafObject* seg = b.Clip(src, 10);
        for (int i = 0; i < levels; ++i) seg = b.Gain(1, 1, seg);
        return seg;
    };
    b.Track("Shallow", b.Sequence({nest(30)}));  // 62 levels: the clip is reached
    b.Track("Deep", b.Sequence({nest(70)}));     // cut off before the clip
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(dir / "Deep.aaf");
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].trackName, "Shallow");
    EXPECT_EQ(s.trackNames.size(), 2u);
}

// Names, offsets and the hop limit along the chain from a composition clip to its source mob.
TEST(AafReaderChains, NamesOffsetsAndLimits)
{
    fs::path dir = zktest::MakeScratchDir("aafchain");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Chains.aaf").string()));
    b.Composition("Chains");
    AafMobId door = b.SourceMob("Door.wav", {});
    auto chainOf = [&](int mobs, AafMobId target) {
        for (int i = 0; i < mobs; ++i) target = b.ChainMob(i == mobs - 1 ? "Top" : "", target);
        return target;
    };
    struct Case {
        const char* name;
        AafObject* clip;
        std::string clipName, sourceName, message;
        int64_t offset;
    };
    AafMobId tagged = b.ChainMob("Door ~ZK0123ABCD", door);
    AafMobId badTag = b.ChainMob("Door ~ZK0123ABCI", door);
    AafMobId printAfterName = b.ChainMob("Door", tagged);
    AafMobId badAfterName = b.ChainMob("Door", badTag);
    AafMobId offsets = b.ChainMob("Door", door, 480);
    AafMobId master = b.ChainMob("Door", door);
    AafMobId unnamedComposition;
    AafObject* emptySlotMob = b.NewMob("MasterMob", "Hollow", &unnamedComposition);
    AafAppendStrong(emptySlotMob, aafpid::kMobSlots, b.Slot(1, "", b.Sequence({b.Filler(10)})));
    AafMobId nested = b.ChainMob("Inner", door);
    AafMobId viaComposition = b.ChainMob("Outer", nested, 0, 1, "CompositionMob");
    std::vector<Case> cases = {
        {"master then source", b.Clip(master, 10), "Door", "Door.wav", "", 0},
        {"print reference further on", b.Clip(printAfterName, 10), "Door ~ZK0123ABCD", "Door.wav", "", 0},
        {"invalid print reference", b.Clip(badAfterName, 10), "Door", "Door.wav", "", 0},
        {"start times summed", b.Clip(offsets, 10, 1000), "Door", "Door.wav", "", 1480},
        {"seven mobs deep", b.Clip(chainOf(7, door), 10), "Top", "Door.wav", "", 0},
        {"eight mobs deep", b.Clip(chainOf(8, door), 10), "Top", "", "mob chain deeper than 8 hops - gave up", 0},
        {"mob outside the file", b.Clip(NewRandomMobId(), 10), "", "",
         "a clip references a mob outside this file - essence unresolved", 0},
        {"missing slot", b.Clip(master, 10, 0, 2), "Door", "", "mob chain broke at a missing slot", 0},
        {"no source clip", b.Clip(unnamedComposition, 10), "Hollow", "", "mob chain ended without a source clip", 0},
        {"first named mob", b.Clip(viaComposition, 10), "Outer", "Door.wav", "", 0},
    };
    AafObject* seq = b.Sequence({});
    for (const Case& c : cases) AafAppendStrong(seq, aafpid::kSequenceComponents, c.clip);
    b.Track("T", seq);
    ASSERT_TRUE(b.Save());

    AafImportSession s = ReadBack(dir / "Chains.aaf");
    ASSERT_EQ(s.clips.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(s.clips[i].clipName, cases[i].clipName);
        EXPECT_EQ(s.clips[i].sourceName, cases[i].sourceName);
        EXPECT_EQ(s.clips[i].sourceOffset, cases[i].offset);
        if (!cases[i].message.empty()) EXPECT_TRUE(HasMessage(s, cases[i].message));
    }
    EXPECT_EQ(CountMessage(s, "mob chain deeper than 8 hops - gave up"), 1);
}

// Which composition is the session: the one marked top-level (a Media Composer file stores its
// subclips first), else the longest with a message; never a subclip silently.
TEST(AafReaderWalk, TheTopLevelCompositionIsTheSession)
{
    fs::path dir = zktest::MakeScratchDir("aafwhich");
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked);
        aaffix::Builder b;
        const fs::path path = dir / (marked ? "Marked.aaf" : "Unmarked.aaf");
        ASSERT_TRUE(b.Open(path.string()));
        const AafMobId src = b.SourceMob("x.wav", {});
        AafObject* subclip = b.Composition("Door subclip", marked ? aafid::kUsageSubClip : AafAuid{});
        b.Track("A1", b.Sequence({b.Clip(b.ChainMob("Door", src), 100)}));
        AafObject* session = b.Composition("Reel 2", marked ? aafid::kUsageTopLevel : AafAuid{});
        b.Track("FX 1", b.Sequence({b.Filler(500), b.Clip(b.ChainMob("Rain", src), 900)}), 48000, 1, session);
        ASSERT_EQ(b.composition, subclip);
        ASSERT_TRUE(b.Save());
        AafImportSession s = ReadBack(path);
        EXPECT_EQ(s.sessionName, "Reel 2");
        ASSERT_EQ(s.clips.size(), 1u);
        EXPECT_EQ(s.clips[0].clipName, "Rain");
        EXPECT_EQ(HasMessage(s, "no composition is marked as the session - took the longest of 2 (\"Reel 2\")"), !marked);
    }
}

// Without a top-level mark, a composition that plays other compositions is the session even when
// one of the clips' own compositions is longer; the message says which was taken.
TEST(AafReaderWalk, UnmarkedSessionIsTheCompositionThatPlaysOthers)
{
    fs::path dir = zktest::MakeScratchDir("aafnested");
    aaffix::Builder b;
    const fs::path path = dir / "Nested.aaf";
    ASSERT_TRUE(b.Open(path.string()));
    const AafMobId src = b.SourceMob("x.wav", {});
    AafObject* clipComposition = b.Composition("Door clip", AafAuid{});
    b.Track("A1", b.Sequence({b.Clip(b.ChainMob("Door", src), 96000)}));
    AafMobId clipId;
    ASSERT_TRUE(AafGetMobId(clipComposition, aafpid::kMobId, &clipId));
    AafObject* session = b.Composition("Reel 5", AafAuid{});
    b.Track("FX 1", b.Sequence({b.Filler(500), b.Clip(clipId, 900)}), 48000, 1, session);
    b.Composition("Rain clip", AafAuid{});
    b.Track("A1", b.Sequence({b.Clip(b.ChainMob("Rain", src), 48000)}));
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(path);
    EXPECT_EQ(s.sessionName, "Reel 5");
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].timelineStart, 500);
    EXPECT_TRUE(HasMessage(s, "no composition is marked as the session - took the longest of 1 that play other "
                              "compositions (\"Reel 5\")"));
}

// A speed change plays more (or less) of its source than its place on the timeline: the clip takes
// the place, never the source's length, and the next clip starts where it should.
TEST(AafReaderWalk, ASpeedChangeKeepsItsPlace)
{
    fs::path dir = zktest::MakeScratchDir("aafwarp");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Warp.aaf").string()));
    b.Composition("Warps");
    const AafMobId src = b.SourceMob("x.wav", {});
    const AafAuid kWarpOp = MakeAuid(0x12345678, 0x0001, 0x0002, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08);
    b.WarpOperation(kWarpOp);
    b.Track("FX", b.Sequence({b.Group(kWarpOp, {b.Sequence({b.Clip(b.ChainMob("Faster", src), 121)})}, 100),
                              b.Group(kWarpOp, {b.Clip(b.ChainMob("Slower", src), 80)}, 100),
                              b.Clip(b.ChainMob("After", src), 50)}));
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(dir / "Warp.aaf");
    struct Want {
        const char* clip;
        int64_t start, length;
    };
    const Want want[] = {{"Faster", 0, 100}, {"Slower", 100, 100}, {"After", 200, 50}};
    ASSERT_EQ(s.clips.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].clip);
        EXPECT_EQ(s.clips[i].clipName, want[i].clip);
        EXPECT_EQ(s.clips[i].timelineStart, want[i].start);
        EXPECT_EQ(s.clips[i].length, want[i].length);
    }
}

// A clip's source offset is counted in its track's units: each start along the chain in the units
// of the slot that holds it, and a clip under a speed change in those of the slot it plays (its
// start is source time). A 25 fps track playing a 30 fps master clip from 6514 under a speed
// change starts 217.12 s into its source, not 260.56 s.
TEST(AafReaderWalk, SourceOffsetsCountEachStartAtItsOwnRate)
{
    fs::path dir = zktest::MakeScratchDir("aafrates");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Rates.aaf").string()));
    b.Composition("Rates");
    const AafMobId src = b.SourceMob("x.wav", {});
    const AafAuid kWarpOp = MakeAuid(0x12345678, 0x0001, 0x0002, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x09);
    b.WarpOperation(kWarpOp);
    const AafMobId master30 = b.ChainMob("Master 30", src, 0, 1, "MasterMob", 30, 1);
    b.Track("Picture rate",
            b.Sequence({b.Group(kWarpOp, {b.Clip(master30, 121, 6514)}, 100),
                        b.Group(kWarpOp, {b.Sequence({b.Clip(master30, 50, 300)})}, 40), b.Clip(master30, 50, 300)}),
            25, 1);
    // Sample-rate tracks: a master slot at picture rate whose own start is 10 frames.
    b.Track("Samples", b.Sequence({b.Clip(b.ChainMob("Master 25", src, 10, 1, "MasterMob", 25, 1), 100, 1000),
                                   b.Clip(b.ChainMob("Same rate", src, 480), 100, 1000)}));
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(dir / "Rates.aaf");
    struct Want {
        int64_t start, length, offset;
        double seconds;
    };
    const Want want[] = {
        {0, 100, 5428, 217.12},      // 6514 at 30 fps, in 25 fps units
        {100, 40, 250, 10.0},        // 300 at 30 fps under a speed change
        {140, 50, 300, 12.0},        // no speed change: the start counts at the track's rate
        {0, 100, 20200, 0.42083333}, // 1000 samples + 10 frames at 25 fps
        {100, 100, 1480, 0.03083333},
    };
    ASSERT_EQ(s.clips.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.clips[i].timelineStart, want[i].start);
        EXPECT_EQ(s.clips[i].length, want[i].length);
        EXPECT_EQ(s.clips[i].sourceOffset, want[i].offset);
        EXPECT_NEAR(double(s.clips[i].sourceOffset) / s.clips[i].editRate, want[i].seconds, 1e-6);
    }
}

// Gain comes only from the amplitude of gain operations: a pan value or a speed ratio is no gain,
// a flat level written as a varying value is one, and a speed change says it is not supported.
TEST(AafReaderWalk, GainOnlyFromGainOperations)
{
    fs::path dir = zktest::MakeScratchDir("aafgain");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Gain.aaf").string()));
    b.Composition("Gains");
    const AafMobId src = b.SourceMob("x.wav", {});
    const AafAuid kPan = MakeAuid(0xE4962322, 0x2267, 0x11D3, 0x8A, 0x4C, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);
    const AafAuid kPanOp = MakeAuid(0x9D2EA893, 0x0968, 0x11D3, 0x8A, 0x38, 0x00, 0x50, 0x04, 0x0E, 0xF7, 0xD2);
    const AafAuid kWarpOp = MakeAuid(0x12345678, 0x0001, 0x0002, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08);
    auto constant = [&](const AafAuid& parameter, int32_t num, int32_t den) {
        AafObject* p = NewAafObject(b.Doc(), "ConstantValue");
        AafSetAuid(p, aafpid::kParameterDefinition, parameter);
        AafSetIndirect(p, aafpid::kConstantValueValue, aafid::kTypeRational, AafRationalBytes(num, den));
        return p;
    };
    auto varying = [&](std::vector<std::pair<int32_t, int32_t>> points) {
        AafObject* p = NewAafObject(b.Doc(), "VaryingValue");
        AafSetAuid(p, aafpid::kParameterDefinition, aafid::kParamAmplitude);
        p->Slot(aafpid::kVaryingPoints, AafStoredForm::StrongVector);
        for (size_t i = 0; i < points.size(); ++i) {
            AafObject* cp = NewAafObject(b.Doc(), "ControlPoint");
            AafSetRational(cp, aafpid::kControlPointTime, int32_t(i), int32_t(points.size() - 1));
            AafSetIndirect(cp, aafpid::kControlPointValue, aafid::kTypeRational,
                           AafRationalBytes(points[i].first, points[i].second));
            AafAppendStrong(p, aafpid::kVaryingPoints, cp);
        }
        return p;
    };
    auto group = [&](const AafAuid& op, AafObject* parameter, const std::string& clip) {
        AafObject* g = b.Group(op, {b.Clip(b.ChainMob(clip, src), 100)}, 100);
        AafAppendStrong(g, aafpid::kOpGroupParameters, parameter);
        return g;
    };
    // A speed change: its definition is marked as a time warp.
    AafSetString(b.WarpOperation(kWarpOp), aafpid::kDefName, "Audio Warp");
    struct Case {
        const char* clip;
        AafObject* segment;
        double gain;
    };
    const Case cases[] = {
        {"pan", group(kPanOp, constant(kPan, 1, 4), "pan"), 1.0},
        {"warp", group(kWarpOp, constant(kPan, 5, 6), "warp"), 1.0},
        {"amplitude", group(aafid::kOpMonoAudioGain, constant(aafid::kParamAmplitude, 1, 2), "amplitude"), 0.5},
        {"other parameter of a gain", group(aafid::kOpMonoAudioGain, constant(kPan, 1, 4), "other parameter of a gain"), 1.0},
        {"flat varying", group(aafid::kOpMonoAudioGain, varying({{1, 2}, {1, 2}}), "flat varying"), 0.5},
        {"moving varying", group(aafid::kOpMonoAudioGain, varying({{1, 2}, {1, 1}}), "moving varying"), 1.0},
    };
    std::vector<AafObject*> parts;
    for (const Case& c : cases) parts.push_back(c.segment);
    b.Track("FX", b.Sequence(parts));
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(dir / "Gain.aaf");
    ASSERT_EQ(s.clips.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].clip);
        EXPECT_EQ(s.clips[i].clipName, cases[i].clip);
        EXPECT_DOUBLE_EQ(s.clips[i].gain, cases[i].gain);
    }
    EXPECT_TRUE(HasMessage(s, "a speed change on \"FX\" at 100 is not supported - the clip is placed with its length on "
                              "the timeline, unstretched"));
}

// A muted clip is a selector whose selected segment is silence: it is kept, muted.
TEST(AafReaderWalk, MutedClipsAreKeptMuted)
{
    fs::path dir = zktest::MakeScratchDir("aafmuted");
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Muted.aaf").string()));
    b.Composition("Mutes");
    const AafMobId src = b.SourceMob("x.wav", {});
    auto selector = [&](AafObject* selected, AafObject* alternate) {
        AafObject* sel = NewAafComponent(b.w, "Selector", 100);
        AafSetStrongRef(sel, aafpid::kSelectorSelected, selected);
        sel->Slot(aafpid::kSelectorAlternates, AafStoredForm::StrongVector);
        AafAppendStrong(sel, aafpid::kSelectorAlternates, alternate);
        return sel;
    };
    b.Track("FX", b.Sequence({selector(b.Filler(100), b.Clip(b.ChainMob("Muted", src), 100)),
                              selector(b.Clip(b.ChainMob("Playing", src), 100), b.Filler(100))}));
    ASSERT_TRUE(b.Save());
    AafImportSession s = ReadBack(dir / "Muted.aaf");
    ASSERT_EQ(s.clips.size(), 2u);
    EXPECT_EQ(s.clips[0].clipName, "Muted");
    EXPECT_TRUE(s.clips[0].muted);
    EXPECT_EQ(s.clips[0].timelineStart, 0);
    EXPECT_EQ(s.clips[1].clipName, "Playing");
    EXPECT_FALSE(s.clips[1].muted);
    EXPECT_EQ(s.clips[1].timelineStart, 100);
}

// A stream the file cannot give whole (its sector chain broken) fails the read with a message
// naming it, instead of coming back "ok" with part of the session missing.
TEST(AafReaderWalk, ADamagedStreamFailsTheRead)
{
    fs::path dir = zktest::MakeScratchDir("aafdamaged");
    aaffix::Builder b;
    const fs::path path = dir / "Damaged.aaf";
    ASSERT_TRUE(b.Open(path.string()));
    b.Composition("Damaged");
    const AafMobId src = b.SourceMob("x.wav", {});
    b.Track("A", b.Sequence({b.Clip(b.ChainMob("One", src), 100), b.Clip(b.ChainMob("Two", src), 100)}));
    ASSERT_TRUE(b.Save());
    ASSERT_EQ(ReadBack(path).clips.size(), 2u);

    // The last "properties" stream of the directory points past its sector table.
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::u16string name = u"properties";
    size_t last = 0;
    for (size_t at = 512; at + 128 <= bytes.size(); at += 128) {
        bool same = bytes[at + 64] == (name.size() + 1) * 2 && bytes[at + 66] == 2;
        for (size_t i = 0; same && i < name.size(); ++i) same = bytes[at + 2 * i] == name[i] && bytes[at + 2 * i + 1] == 0;
        if (same) last = at;
    }
    ASSERT_NE(last, 0u);
    for (int i = 0; i < 4; ++i) bytes[last + 116 + size_t(i)] = 0xF0;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    AafImportSession s = ReadBack(path, false);
    EXPECT_TRUE(s.clips.empty());
    EXPECT_TRUE(HasMessage(s, "could not open AAF: damaged file: the stream \"properties\" could not be read"));
}

// An object the reader cannot read (its class id or its list's index damaged) is left out with a
// message naming its place in the file, never dropped without a word.
TEST(AafReaderWalk, ALeftOutObjectIsNamed)
{
    // The directory entry of the storage or stream named exactly so, patched in place.
    auto patchEntry = [](std::vector<uint8_t>& bytes, const std::u16string& name, auto&& patch) {
        for (size_t at = 512; at + 128 <= bytes.size(); at += 128) {
            bool same = bytes[at + 64] == (name.size() + 1) * 2;
            for (size_t i = 0; same && i < name.size(); ++i) same = bytes[at + 2 * i] == name[i] && bytes[at + 2 * i + 1] == 0;
            if (same) return patch(&bytes[at]), true;
        }
        return false;
    };
    struct Case {
        const char* name;
        std::u16string entry;
        std::function<void(uint8_t*)> patch;
        size_t clips;
        std::string message;
    };
    const Case cases[] = {
        {"a clip's class id", u"Components-1001{1}", [](uint8_t* e) { std::fill(e + 80, e + 96, uint8_t(0xEE)); }, 1,
         "\"Header-2/Content-3b03/Mobs-1901{0}/Slots-4403{0}/Segment-4803/Components-1001{1}\" has a class the file "
         "does not define (eeeeeeee-eeee-eeee-eeeeeeeeeeeeeeee)"},
        {"the clip list's index is missing", u"Components-1001 index", [](uint8_t* e) { e[0] = 'X'; }, 0,
         "\"Header-2/Content-3b03/Mobs-1901{0}/Slots-4403{0}/Segment-4803\" has no \"Components-1001 index\" - all "
         "of Components-1001 left out"},
        {"the clip list's index is cut short", u"Components-1001 index", [](uint8_t* e) { e[120] = 16; }, 1,
         "\"Header-2/Content-3b03/Mobs-1901{0}/Slots-4403{0}/Segment-4803\" has a damaged \"Components-1001 index\" - "
         "1 of 2 left out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = zktest::MakeScratchDir("aafleftout");
        aaffix::Builder b;
        const fs::path path = dir / "LeftOut.aaf";
        ASSERT_TRUE(b.Open(path.string()));
        b.Composition("Reel 6");
        const AafMobId src = b.SourceMob("x.wav", {});
        b.Track("A", b.Sequence({b.Clip(b.ChainMob("One", src), 100), b.Clip(b.ChainMob("Two", src), 100)}));
        ASSERT_TRUE(b.Save());
        std::vector<uint8_t> bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_TRUE(patchEntry(bytes, c.entry, c.patch));
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        AafImportSession s = ReadBack(path);
        EXPECT_EQ(s.clips.size(), c.clips);
        EXPECT_TRUE(HasMessage(s, "damaged file: " + c.message)) << ::testing::PrintToString(s.messages);
    }
}
