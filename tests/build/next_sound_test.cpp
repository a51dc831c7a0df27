/*
 * Exercises how a layer changes its sound: stepping through the recorded choices, and asking
 * NextSoundForLayer for a new one from the libraries. The history tests work on a bare Layer,
 * where candidates holds the recorded sounds and candidateIdx tells which one is shown, -1 meaning
 * the live choice. The request tests build a one-event project and check which file is picked, how
 * it is placed and what the history keeps. The last test runs requests against a reader on another
 * thread, with the project's layersLock between them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>

#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "build/build_settings.h"
#include "build/next_sound.h"
#include "model/project.h"

namespace {

using zktest::MakeBuildEvent;

LayerCandidate Entry(const std::string& name)
{
    LayerCandidate c;
    c.name = name;
    c.filepath = "/h/" + name + ".wav";
    return c;
}

// The live sound is deliberately not among the entries e0, e1 and so on, so the first step back
// has to record it before it can show an older one.
Layer LayerWithHistory(int entries)
{
    Layer l;
    l.name = "live";
    l.filepath = "/h/live.wav";
    for (int k = 0; k < entries; ++k) l.candidates.push_back(Entry("e" + std::to_string(k)));
    return l;
}

TEST(VariationHistory, WalkBackAndForth)
{
    Layer l = LayerWithHistory(3);
    ASSERT_TRUE(ShowPreviousSound(l));  // records the live choice as entry 3, shows entry 2
    EXPECT_EQ(l.candidates.size(), 4u);
    EXPECT_EQ(l.candidateIdx, 2);
    EXPECT_EQ(l.name, "e2");
    ASSERT_TRUE(ShowPreviousSound(l));
    EXPECT_EQ(l.candidateIdx, 1);
    ASSERT_TRUE(ShowNextRecordedSound(l));
    EXPECT_EQ(l.candidateIdx, 2);
    ASSERT_TRUE(ShowNextRecordedSound(l));
    EXPECT_EQ(l.candidateIdx, 3);
    EXPECT_EQ(l.name, "live");
    EXPECT_FALSE(ShowNextRecordedSound(l)) << "past the last entry the tab asks for a new sound";
    // The live choice is already the last entry, so the count stays at 4 and only the index goes
    // back to -1.
    TrimVariationHistory(l);  // what the new-sound request does first
    EXPECT_EQ(l.candidates.size(), 4u);
    EXPECT_EQ(l.candidates.back().name, "live");
    EXPECT_EQ(l.candidateIdx, -1);

    // A layer without history has nothing to go back to, and the refused step must not record
    // anything.
    Layer fresh;
    EXPECT_FALSE(ShowPreviousSound(fresh));
    EXPECT_TRUE(fresh.candidates.empty());
}

TEST(VariationHistory, TwentyEntriesDropTheOldest)
{
    // Recording the live choice would make 21 entries, so e0 goes and the rest move down by one:
    // e1 is now at 0, e19 at 18 and the live sound at 19. The shown index has to follow that move,
    // or it would point at the live sound instead of e19.
    Layer l = LayerWithHistory(20);
    ASSERT_TRUE(ShowPreviousSound(l));
    ASSERT_EQ(l.candidates.size(), 20u);
    EXPECT_EQ(l.candidates.front().name, "e1");
    EXPECT_EQ(l.candidates[19].name, "live");
    EXPECT_EQ(l.candidateIdx, 18);
    EXPECT_EQ(l.name, "e19");
}

// Fill chunks belong to one stretch of one file. The same path and offset keep them, while moving
// the offset from 1 to 2 clears them although the file is the same. Applying a variation also
// unmutes the layer.
TEST(VariationHistory, ApplyKeepsChunksOnlyForTheSameSection)
{
    Layer l;
    l.filepath = "/a.wav";
    l.sourceOffset = 1.0f;
    l.muted = 1;
    l.fillChunks = {{0, 10, 2}};
    LayerCandidate same;
    same.filepath = "/a.wav";
    same.sourceOffset = 1.0f;
    ApplyVariation(l, same);
    EXPECT_EQ(l.fillChunks.size(), 1u);
    EXPECT_FALSE(l.muted);
    LayerCandidate other = same;
    other.sourceOffset = 2.0f;
    ApplyVariation(l, other);
    EXPECT_TRUE(l.fillChunks.empty());
}

class NextSound : public ::testing::Test {
protected:
    static uint32_t Clock() { return 99u; }
    // A fixed seed makes the picks repeatable from run to run. The clock is a global, so TearDown
    // has to put the old one back for later tests.
    void SetUp() override { buildSeedClock = Clock; }
    void TearDown() override
    {
        buildSeedClock = savedClock;
        extendShortSources = savedExtend;
    }

    // The files share keywords, weight and bands, so only the name, the duration and the group can
    // tell them apart. Files with the same nonzero group are channels of one recording.
    static LibraryFile File(const std::string& name, float duration, uint64_t group = 0)
    {
        LibraryFile f;
        f.name = name;
        f.path = "/next/" + name + ".wav";
        f.keywords = "door";
        f.weight = 0.5f;
        f.duration = duration;
        f.channels = 1;
        f.sampleRate = 48000.0f;
        f.multiMonoGroup = group;
        for (int b = 0; b < 5; ++b) f.bands[b] = 0.2f;
        return f;
    }

    // One event with one layer playing `path`.
    static void OneLayer(Project& p, int shape, float duration, const std::string& path)
    {
        p.events.push_back(MakeBuildEvent(shape, 1.0f, duration, 0.5f, 0.8f));
        Layer l;
        l.eventIdx = 0;
        l.name = "old";
        l.filepath = path;
        l.startTime = 1.0f;
        l.duration = duration;
        l.weight = 0.5f;
        l.procMode = 2;
        p.layers.push_back(l);
    }

    // Member initialisers run before SetUp, so these hold the values from before the test changed
    // them.
    uint32_t (*savedClock)() = buildSeedClock;
    bool savedExtend = extendShortSources;
};

TEST_F(NextSound, RefusalsAndEmptyLibraries)
{
    Project p;
    OneLayer(p, ShapeType_Spot, 1.0f, "/next/own.wav");
    const std::vector<SoundLibrary> none;
    EXPECT_FALSE(NextSoundForLayer(p, 0, none));
    EXPECT_EQ(p.layers[0].candidates.size(), 1u) << "the live choice is recorded even without a sound";
    EXPECT_EQ(p.layers[0].candidateIdx, -1);
    EXPECT_EQ(p.layers[0].filepath, "/next/own.wav");

    EXPECT_FALSE(NextSoundForLayer(p, 5, none));
    // An Alloy layer is refused before its live choice is recorded, unlike the request with no
    // libraries above.
    p.layers[0].procMode = 3;
    EXPECT_FALSE(NextSoundForLayer(p, 0, none));
    EXPECT_EQ(p.layers[0].candidates.size(), 1u) << "an Alloy layer is left alone";
}

// The path can't show that a pick took place, since it is the same before and after. The name
// changing from "old" to "own", the cleared mute and the one history entry do.
TEST_F(NextSound, OwnFileIsPickedWhenItIsTheOnlyOne)
{
    SoundLibrary lib;
    lib.files = {File("own", 3.0f)};
    Project p;
    OneLayer(p, ShapeType_Spot, 1.0f, lib.files[0].path);
    p.layers[0].muted = 1;
    ASSERT_TRUE(NextSoundForLayer(p, 0, {lib}));
    EXPECT_EQ(p.layers[0].filepath, lib.files[0].path);
    EXPECT_EQ(p.layers[0].name, "own");
    EXPECT_FALSE(p.layers[0].muted);
    EXPECT_EQ(p.layers[0].candidates.size(), 1u);
}

TEST_F(NextSound, NeverAnotherLayersFileOrItsSiblings)
{
    SoundLibrary lib;
    lib.files = {File("own", 3.0f), File("otherL", 3.0f, 77), File("otherR", 3.0f, 77), File("free", 3.0f)};
    Project p;
    OneLayer(p, ShapeType_Spot, 1.0f, lib.files[0].path);
    // The copy belongs to the same event and plays otherL. That also rules out otherR, which
    // shares group 77, and leaves only "own" and "free" to pick from.
    Layer other = p.layers[0];
    other.filepath = lib.files[1].path;
    p.layers.push_back(other);
    for (int k = 0; k < 12; ++k) {
        ASSERT_TRUE(NextSoundForLayer(p, 0, {lib}));
        EXPECT_NE(p.layers[0].filepath, lib.files[1].path);
        EXPECT_NE(p.layers[0].filepath, lib.files[2].path);
    }
    // Each request records the sound it replaces, and 12 is still below the limit of 20 entries.
    EXPECT_EQ(p.layers[0].candidates.size(), 12u);
}

TEST_F(NextSound, ContourKeepsItsWindowAndBloomLoopsShortFiles)
{
    SoundLibrary longFiles;
    longFiles.files = {File("long", 10.0f)};
    Project contour;
    OneLayer(contour, ShapeType_Contour, 4.0f, "/next/old.wav");
    // The layer covers only 2 s to 3 s of an event running from 1 s to 5 s. A new sound must keep
    // that start and may last from 1 to 1.8 s, although the file offers 10 s.
    contour.layers[0].startTime = 2.0f;
    contour.layers[0].duration = 1.0f;
    ASSERT_TRUE(NextSoundForLayer(contour, 0, {longFiles}));
    EXPECT_FLOAT_EQ(contour.layers[0].startTime, 2.0f);
    EXPECT_GE(contour.layers[0].duration, 1.0f - 1e-5f);
    EXPECT_LE(contour.layers[0].duration, 1.8f + 1e-5f);

    SoundLibrary shortFiles;
    shortFiles.files = {File("short", 1.5f)};
    // The 1.5 s file can't fill the 6 s event in one pass, so with this setting on the layer loops
    // the whole file from offset 0 and still covers the event.
    extendShortSources = true;
    Project bloom;
    OneLayer(bloom, ShapeType_Bloom, 6.0f, "/next/old.wav");
    ASSERT_TRUE(NextSoundForLayer(bloom, 0, {shortFiles}));
    const Layer& l = bloom.layers[0];
    EXPECT_EQ(l.procMode, 1);
    EXPECT_TRUE(l.fillLoop);
    EXPECT_FLOAT_EQ(l.startTime, 1.0f);
    EXPECT_FLOAT_EQ(l.duration, 6.0f);
    EXPECT_FLOAT_EQ(l.sourceOffset, 0.0f);
    EXPECT_FLOAT_EQ(l.sourceDuration, 1.5f);
}

TEST_F(NextSound, RepeatedRequestsNeverDriftThePitch)
{
    SoundLibrary lib;
    lib.files = {File("a", 3.0f), File("b", 3.0f), File("c", 3.0f)};
    Project p;
    OneLayer(p, ShapeType_Spot, 1.0f, lib.files[0].path);
    p.events[0].pitchVariation = 0.5f;
    p.layers[0].pitchShift = 2.0f;  // a user shift of 2 with no variation yet
    for (int k = 0; k < 30; ++k) {
        ASSERT_TRUE(NextSoundForLayer(p, 0, {lib}));
        // pitchShift holds the user's shift plus the variation. Each request has to take the old
        // variation out before adding a new one, or 30 requests would pile up; the difference
        // therefore stays at the user's 2.
        EXPECT_NEAR(p.layers[0].pitchShift - p.layers[0].pitchVarShift, 2.0f, 1e-4);
        EXPECT_LE(std::fabs(p.layers[0].pitchVarShift), 12.0f + 1e-4);
    }
}

// The empty subclass keeps the fixture's clock and gives the threaded test a suite name of its
// own, so it can be selected by itself.
class NextSoundRace : public NextSound {};

TEST_F(NextSoundRace, WriterAgainstTryLockingReader)
{
    // The timeline try-locks the layers while the busy worker writes the layer's new sound.
    SoundLibrary lib;
    for (int k = 0; k < 10; ++k) lib.files.push_back(File("f" + std::to_string(k), 2.0f + (float)k));
    Project p;
    OneLayer(p, ShapeType_Spot, 1.0f, lib.files[0].path);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        size_t seen = 0;
        while (!done.load()) {
            // The test takes no lock around NextSoundForLayer, so the request itself must hold
            // layersLock while it writes. The reader never waits for it: a failed try just goes
            // round again and isn't counted.
            std::unique_lock<std::recursive_mutex> lock(p.layersLock, std::try_to_lock);
            if (!lock.owns_lock()) continue;
            seen += p.layers[0].filepath.size() + p.layers[0].candidates.size();
            reads++;
        }
        EXPECT_GT(seen, 0u);
    });
    const std::vector<SoundLibrary> libs{lib};
    // At least 50 requests run, enough to fill the history to its 20 entries. The loop then goes
    // on until the reader got in 100 times, with a cap so that a starved reader can't keep the
    // test running forever.
    for (int k = 0; k < 50 || (reads.load() < 100 && k < 100000); ++k) NextSoundForLayer(p, 0, libs);
    // The reader loops until it sees this flag, so it must be set before the join.
    done = true;
    reader.join();
    EXPECT_EQ(p.layers[0].candidates.size(), 20u);
}

}  // namespace
