/*
 * Builds layers from single Clip and Bed events in the shared document and checks what each build
 * makes, keeps and reports. A Clip yields one layer, a Bed one layer per file, and a rebuild
 * matches the layers already there so that their uids and user settings survive. Building many
 * Beds in one call has to equal building them one by one, and reverting a bounced Clip puts its
 * source events back, building some at once and requesting a build for the rest. The remaining
 * tests cover two lookups that remember their answer per path, the channel count and the delivered
 * manifest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/text_utils.h"
#include "build/single_event_builds.h"
#include "ledger/provenance_blocks.h"
#include "ledger/provenance_switches.h"
#include "model/file_registry.h"
#include "model/document_fixture.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

constexpr int kRate = 8000;

std::string WriteFile(const std::filesystem::path& dir, const std::string& name, double seconds, int channels = 1)
{
    zktest::SoundSpec spec;
    spec.channels = channels;
    spec.rate = kRate;
    spec.frames = (long)(seconds * kRate);
    spec.sample = zktest::Sine(220.0, kRate, 0.3);
    const std::string path = (dir / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

Event ClipEvent(const std::string& path, float time)
{
    Event e;
    e.shape = ShapeType_Clip;
    e.time = time;
    // A Clip build works out the length from the file and the clip settings; these 3 s show up in
    // the layer only when the file can't be read.
    e.duration = 3.0f;
    for (float& v : e.intensity) v = 1.0f;
    CopyUtf8ToFixed(e.pinnedFile, path);
    e.hasPinnedFile = 1;
    return e;
}

// The tests share one global document, so it is reset before each test and again afterwards,
// leaving no events, layers or requests behind for other tests in the same program.
class SingleEventBuilds : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetDocument();
        dir = zktest::MakeScratchDir("single");
    }
    void TearDown() override { zktest::ResetDocument(); }
    std::filesystem::path dir;
};

TEST_F(SingleEventBuilds, ClipLengthsFadesAndFormats)
{
    const std::string tenSeconds = WriteFile(dir, "ten.wav", 10.0);
    const std::string short5ch = WriteFile(dir, "short.wav", 0.2, 6);
    // -1 asks for an automatic fade or the file's own format, and a length of 0 takes what the
    // file has left. The first clip has 10 - 2 = 8 s left but gets 5 s, from 25 s to the project
    // end at 30 s. Automatic fades are 0.01 s and 0.05 s; on the 0.2 s file they shrink to 0.004 s
    // and 0.01 s, 2 % and 5 % of its length. Six channels give fmt 1 unless the override forces
    // mono.
    const struct Case {
        const char* what;
        std::string path;
        float time, offset, length, fadeIn, fadeOut;
        int8_t fmtOverride;
        float duration, fadeInAfter, fadeOutAfter;
        int fmt;
    } cases[] = {
        {"capped at the project end", tenSeconds, 25.0f, 2.0f, 0.0f, -1, -1, -1, 5.0f, 0.01f, 0.05f, 0},
        {"clip length from the event", tenSeconds, 0.0f, 2.0f, 3.0f, -1, -1, -1, 3.0f, 0.01f, 0.05f, 0},
        {"short file, automatic fades, six channels", short5ch, 0.0f, 0.0f, 0.0f, -1, -1, -1, 0.2f, 0.004f, 0.01f, 1},
        {"forced mono, given fades", short5ch, 0.0f, 0.0f, 0.0f, 0.05f, 0.07f, 0, 0.2f, 0.05f, 0.07f, 0},
        {"forced stereo", tenSeconds, 0.0f, 0.0f, 1.0f, -1, -1, 1, 1.0f, 0.01f, 0.05f, 1},
    };
    for (const Case& c : cases) {
        zktest::ResetDocument();
        Project& p = activeProject;
        Event e = ClipEvent(c.path, c.time);
        e.clipSourceOffset = c.offset;
        e.clipSourceDuration = c.length;
        e.clipFadeIn = c.fadeIn;
        e.clipFadeOut = c.fadeOut;
        e.fmtOverride = c.fmtOverride;
        p.events.push_back(e);
        ASSERT_TRUE(BuildClipEvent(p, 0)) << c.what;
        ASSERT_EQ(p.layers.size(), 1u) << c.what;
        const Layer& l = p.layers[0];
        EXPECT_NEAR(l.duration, c.duration, 1e-4f) << c.what;
        EXPECT_NEAR(l.sourceDuration, c.duration, 1e-4f) << c.what;
        EXPECT_FLOAT_EQ(l.sourceOffset, c.offset) << c.what;
        EXPECT_FLOAT_EQ(l.startTime, c.time) << c.what;
        EXPECT_NEAR(l.fadeIn, c.fadeInAfter, 1e-5f) << c.what;
        EXPECT_NEAR(l.fadeOut, c.fadeOutAfter, 1e-5f) << c.what;
        EXPECT_EQ(l.fmt, c.fmt) << c.what;
        EXPECT_EQ(l.procMode, 2) << c.what;
        EXPECT_FALSE(l.auxFlag1) << c.what;
    }
}

TEST_F(SingleEventBuilds, ClipRebuildReportsChangesAndKeepsWhatTheUserSet)
{
    Project& p = activeProject;
    const std::string path = WriteFile(dir, "clip.wav", 2.0);
    p.events.push_back(ClipEvent(path, 1.0f));
    p.events.push_back(ClipEvent("", 0.0f));
    p.events.push_back(ClipEvent(path, 0.0f));
    p.events[2].shape = ShapeType_Spot;
    EXPECT_FALSE(BuildClipEvent(p, 1));  // no file
    EXPECT_FALSE(BuildClipEvent(p, 2));  // not a Clip
    // Index 7 lies past the three events and has to be refused, not read.
    EXPECT_FALSE(BuildClipEvent(p, 7));
    EXPECT_TRUE(p.layers.empty());

    // Taken before two builds that may move it only once: the second finds nothing to change, so
    // whoever watches the generation is not told of a change that did not happen.
    const uint32_t generation = p.buildGeneration.load();
    EXPECT_TRUE(BuildClipEvent(p, 0));
    p.hasBuiltSound = 0;
    EXPECT_FALSE(BuildClipEvent(p, 0));  // nothing changed
    EXPECT_EQ(p.hasBuiltSound, 1);       // but the built flag is set all the same
    EXPECT_EQ(p.buildGeneration.load(), generation + 1);

    // A rebuild reuses the layer it finds, so the uid stays valid for anything that refers to it,
    // and volume and mute come through with it.
    const uint32_t uid = p.layers[0].uid;
    p.layers[0].userVolume = 0.5f;
    p.layers[0].muted = 1;
    p.layers[0].pitchShift = 3.0f;
    p.events[0].clipFadeIn = 0.2f;
    EXPECT_TRUE(BuildClipEvent(p, 0));
    ASSERT_EQ(p.layers.size(), 1u);
    EXPECT_EQ(p.layers[0].uid, uid);
    EXPECT_EQ(p.layers[0].userVolume, 0.5f);
    EXPECT_EQ(p.layers[0].muted, 1);
    EXPECT_EQ(p.layers[0].pitchShift, 0.0f);  // processing returns to its default
    EXPECT_FLOAT_EQ(p.layers[0].fadeIn, 0.2f);
}

TEST_F(SingleEventBuilds, MissingClipFileIsAPlaceholderUntilItCanBeRead)
{
    Project& p = activeProject;
    const std::string path = (dir / "later.wav").string();
    p.events.push_back(ClipEvent(path, 1.0f));
    ASSERT_TRUE(BuildClipEvent(p, 0));
    const Layer& l = p.layers[0];
    EXPECT_EQ(l.name, "[Missing] later.wav");
    EXPECT_TRUE(l.auxFlag1);
    EXPECT_FLOAT_EQ(l.duration, 3.0f);
    EXPECT_FLOAT_EQ(l.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(l.fadeOut, 0.05f);

    // The failed read must not be remembered for the path: once the file exists, the same event
    // gets a real layer of 1 s in place of the 3 s placeholder.
    WriteFile(dir, "later.wav", 1.0);
    EXPECT_TRUE(BuildClipEvent(p, 0));
    EXPECT_EQ(p.layers[0].name, "later.wav");
    EXPECT_FALSE(p.layers[0].auxFlag1);
    EXPECT_NEAR(p.layers[0].duration, 1.0f, 1e-4f);
}

TEST_F(SingleEventBuilds, RelinkedClipPathThatDoesNotFitKeepsTheOldPath)
{
    Project& p = activeProject;
    std::filesystem::path deep = dir;
    // Three folder names of 200 characters add 603 with their separators, enough to pass the 511
    // checked below, while each single name stays within what common file systems allow.
    for (char c : std::string("abc")) deep /= std::string(200, c);
    std::filesystem::create_directories(deep);
    const std::string moved = WriteFile(deep, "moved.wav", 1.0);
    ASSERT_GT(moved.size(), 511u);
    const std::string old = (dir / "old.wav").string();
    RegisterFile(GetFileRegistry(), {"00112233445566aa", moved, 0, 0});

    Event e = ClipEvent(old, 0.0f);
    e.pinnedFileId = "00112233445566aa";
    p.events.push_back(e);
    // The id leads to the moved file, but its path is too long for the event's fixed buffer, so
    // event and layer both stay with the old path, even though old.wav is never written.
    BuildClipEvent(p, 0);
    EXPECT_EQ(std::string(p.events[0].pinnedFile), old);  // never a cut path that names another file
    EXPECT_EQ(p.layers[0].filepath, old);

    // A location that fits is written back and built from.
    const std::string near = WriteFile(dir, "near.wav", 1.0);
    RegisterFile(GetFileRegistry(), {"00112233445566bb", near, 0, 0});
    p.events[0].pinnedFileId = "00112233445566bb";
    BuildClipEvent(p, 0);
    EXPECT_EQ(std::string(p.events[0].pinnedFile), near);
    EXPECT_EQ(p.layers[0].filepath, near);
    EXPECT_FALSE(p.layers[0].auxFlag1);
}

Event BedEvent(std::vector<std::string> files)
{
    Event e;
    e.shape = ShapeType_Bed;
    e.time = 2.0f;
    e.duration = 4.0f;
    e.pinnedFiles = std::move(files);
    return e;
}

TEST_F(SingleEventBuilds, BedFollowsItsFilesKeepingLayers)
{
    Project& p = activeProject;
    const std::string a = WriteFile(dir, "a.wav", 1.0, 2), b = WriteFile(dir, "b.wav", 1.0);
    p.events.push_back(BedEvent({b, a}));
    ASSERT_TRUE(RebuildEventLayers(p, 0));
    ASSERT_EQ(p.layers.size(), 2u);
    EXPECT_EQ(p.layers[0].filepath, b);
    EXPECT_EQ(p.layers[1].fmt, 1);  // a is stereo
    EXPECT_EQ(p.layers[0].procMode, 1);
    EXPECT_FALSE(RebuildEventLayers(p, 0));  // nothing to do
    const uint32_t uidA = p.layers[1].uid, uidB = p.layers[0].uid;

    // Layers are matched to files by path and then put in file order, so the two uids change
    // places and no layer is made anew.
    p.events[0].pinnedFiles = {a, b};  // the layers are in the order B, A
    EXPECT_TRUE(RebuildEventLayers(p, 0));
    ASSERT_EQ(p.layers.size(), 2u);
    EXPECT_EQ(p.layers[0].uid, uidA);
    EXPECT_EQ(p.layers[1].uid, uidB);

    p.events[0].pinnedFiles = {a};
    p.layers[0].userVolume = 0.25f;
    EXPECT_TRUE(RebuildEventLayers(p, 0));
    ASSERT_EQ(p.layers.size(), 1u);
    EXPECT_EQ(p.layers[0].uid, uidA);
    EXPECT_EQ(p.layers[0].userVolume, 0.25f);
    // The per-file lists follow the file list: one id for the one file left, and -1 as the weight
    // of a file that was given none.
    EXPECT_EQ(p.events[0].pinnedFileIds.size(), 1u);
    EXPECT_EQ(p.events[0].bedLayerWeight[0], -1.0f);

    // A bed file that does not open still gets its layer, in mono whatever the override says.
    p.events[0].fmtOverride = 1;
    p.events[0].pinnedFiles = {a, (dir / "gone.wav").string()};
    EXPECT_TRUE(RebuildEventLayers(p, 0));
    ASSERT_EQ(p.layers.size(), 2u);
    EXPECT_EQ(p.layers[1].filepath, p.events[0].pinnedFiles[1]);
    EXPECT_EQ(p.layers[1].fmt, 0);
}

TEST_F(SingleEventBuilds, BedLengthAndFadesFollowTheSceneLink)
{
    Project& p = activeProject;
    p.fps = 24.0f;
    const std::string a = WriteFile(dir, "a.wav", 1.0);
    // A linked Bed fades over its 12 frames at 24 fps, 12 / 24 = 0.5 s; an unlinked one ignores
    // them and fades over a single frame, about 0.042 s. In both cases the layer outlasts the
    // event's 4 s by one fade, ending up 4.5 s or about 4.042 s long.
    const struct {
        int32_t sceneLink;
        float expectedFade;
    } cases[] = {{0, 0.5f}, {-1, 1.0f / 24.0f}};
    for (const auto& c : cases) {
        p.layers.clear();
        p.events = {BedEvent({a})};
        p.events[0].sceneLink = c.sceneLink;
        p.events[0].sceneCrossfade = 12;
        p.events[0].bedLayerLoop = {1};
        p.events[0].bedLayerWeight = {0.8f};
        ASSERT_TRUE(RebuildEventLayers(p, 0));
        const Layer& l = p.layers[0];
        EXPECT_FLOAT_EQ(l.startTime, 2.0f);
        EXPECT_NEAR(l.duration, 4.0f + c.expectedFade, 1e-5f);
        EXPECT_NEAR(l.fadeIn, c.expectedFade, 1e-5f);
        EXPECT_NEAR(l.fadeOut, c.expectedFade, 1e-5f);
        EXPECT_TRUE(l.fillLoop);
        EXPECT_FLOAT_EQ(l.weight, 0.8f);
    }
}

// A refresh of many Beds at once gives the list the one-event rebuild gives event by event: the
// same layers in the same order, each one kept or made the same way. Seeded projects mix Beds whose
// files were dropped, reordered or added with other events' layers in between.
TEST_F(SingleEventBuilds, ManyBedsAtOnceMatchOneAtATime)
{
    const std::vector<std::string> files = {WriteFile(dir, "a.wav", 0.5, 2), WriteFile(dir, "b.wav", 0.5),
                                            WriteFile(dir, "c.wav", 0.5), (dir / "gone.wav").string()};
    // Makes the whole project from the seed alone, so two calls with one seed give both ways of
    // rebuilding the same start. The order of the random calls is part of this: adding or moving
    // one gives other projects for the same seeds.
    const auto build = [&](uint32_t seed) {
        Project& p = activeProject;
        p.events.clear();
        p.layers.clear();
        std::mt19937 rng(seed);
        const auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        const int eventCount = 3 + pick(10);
        for (int i = 0; i < eventCount; ++i) {
            std::vector<std::string> bed = files;
            std::shuffle(bed.begin(), bed.end(), rng);
            // Keeps 0 to 4 of the shuffled files, so a Bed may have none at all, or may hold the
            // file that does not exist.
            bed.resize(size_t(pick(5)));
            Event e = BedEvent(bed);
            e.shape = pick(4) == 0 ? ShapeType_Clip : ShapeType_Bed;
            e.time = float(pick(20));
            e.sceneLink = pick(3) == 0 ? 0 : -1;
            e.sceneCrossfade = pick(5);
            e.bedLayerLoop.assign(bed.size(), uint8_t(pick(2)));
            p.events.push_back(e);
        }
        // Layers as an earlier build left them: files the event may no longer have, in any order.
        for (int x = pick(30); x-- > 0;) {
            Layer l;
            // The event is picked without regard to its shape or files, so the leftovers can
            // include layers of dropped files, several layers for one file and layers of Clips.
            l.eventIdx = pick(eventCount);
            l.filepath = files[size_t(pick(4))];
            l.startTime = float(pick(20));
            l.duration = float(1 + pick(4));
            l.userVolume = float(x);  // who the layer is
            p.layers.push_back(l);
        }
    };
    const auto snapshot = [] {
        std::vector<std::string> rows;
        for (const Layer& l : activeProject.layers) {
            char row[512];
            std::snprintf(row, sizeof row, "%d %s v%g s%g d%g loop%d w%g f%g/%g fmt%d", l.eventIdx, l.filepath.c_str(),
                          l.userVolume, l.startTime, l.duration, int(l.fillLoop), l.weight, l.fadeIn, l.fadeOut,
                          l.fmt);
            rows.push_back(row);
        }
        return rows;
    };
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        build(seed);
        std::vector<int32_t> all;
        bool oneByOne = false;
        for (int32_t i = 0; i < int32_t(activeProject.events.size()); ++i) {
            all.push_back(i);
            // The call stands before || so that it runs for each event; the other way round, the
            // first change would skip all the rebuilds after it.
            oneByOne = RebuildEventLayers(activeProject, i) || oneByOne;
        }
        const std::vector<std::string> expected = snapshot();
        build(seed);
        all.push_back(all.front());  // an event listed twice is refreshed once
        EXPECT_EQ(RebuildBedEventsLayers(activeProject, all), oneByOne);
        EXPECT_EQ(snapshot(), expected);
        EXPECT_FALSE(RebuildBedEventsLayers(activeProject, all)) << "nothing left to do";
    }
}

TEST_F(SingleEventBuilds, RevertToRecipeBuildsClipsAndBedsAndAsksForTheRest)
{
    Project& p = activeProject;
    const std::string clipFile = WriteFile(dir, "inner.wav", 1.5);
    const std::string bedFile = WriteFile(dir, "bed.wav", 1.0);
    Event other;
    other.time = 20.0f;
    p.events.push_back(other);  // event 0 stays
    // The bounced Clip starts at 10 s and its sources hold times relative to it, so the inner Clip
    // at 0.5 s has to come back at 10.5 s.
    Event bounced = ClipEvent(WriteFile(dir, "bounce.wav", 3.0), 10.0f);
    Event innerClip = ClipEvent(clipFile, 0.5f);
    Event innerBed = BedEvent({bedFile});
    innerBed.time = 1.0f;
    Event innerSpot;
    innerSpot.time = 2.0f;
    bounced.bounceSource = {innerClip, innerBed, innerSpot};
    p.events.push_back(bounced);
    // Gives the bounce a layer of its own first; without it, the count of 0 further down would not
    // show that the revert removes that layer.
    ASSERT_TRUE(BuildClipEvent(p, 1));

    RevertClipToRecipe(1);
    ASSERT_EQ(p.events.size(), 4u);
    EXPECT_EQ(p.events[1].shape, ShapeType_Clip);
    EXPECT_FLOAT_EQ(p.events[1].time, 10.5f);
    EXPECT_NEAR(p.events[1].duration, 1.5f, 1e-4f);  // the clip's length
    EXPECT_EQ(p.events[2].shape, ShapeType_Bed);
    EXPECT_EQ(p.events[3].shape, ShapeType_Spot);
    int clipLayers = 0, bedLayers = 0, bounceLayers = 0;
    for (const Layer& l : p.layers) {
        clipLayers += l.eventIdx == 1;
        bedLayers += l.eventIdx == 2;
        bounceLayers += l.filepath.find("bounce.wav") != std::string::npos;
    }
    EXPECT_EQ(clipLayers, 1);
    EXPECT_EQ(bedLayers, 1);
    EXPECT_EQ(bounceLayers, 0);
    // The three sources replaced event 1 and now stand at 1, 2 and 3. The Clip and the Bed were
    // built during the revert, so only the Spot, event 3, is left to request.
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_ListedEvents);
    EXPECT_EQ(appState.buildRequest.events, std::vector<int32_t>{3});
    EXPECT_EQ(appState.selection, (std::set<int32_t>{1, 2, 3}));
    EXPECT_EQ(appState.selectedEvent, 1);

    // A clip without provenance: nothing happens.
    appState.buildRequest = BuildRequest();
    // Event 1 is now the inner Clip, which has no sources of its own.
    RevertClipToRecipe(1);
    EXPECT_EQ(p.events.size(), 4u);
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_None);

    // Sources that are all built at once leave a build the user already asked for in place.
    Event onlyImmediate = ClipEvent(WriteFile(dir, "bounce2.wav", 3.0), 30.0f);
    onlyImmediate.bounceSource = {innerClip, innerBed};
    p.events.push_back(onlyImmediate);
    appState.buildRequest.kind = BuildRequest_BuildAll;
    // Event 4 gives way to its two sources, 5 - 1 + 2 = 6 events. Neither needs a build pass, and
    // writing an empty request here would lose the pending one.
    RevertClipToRecipe(4);
    EXPECT_EQ(p.events.size(), 6u);
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_BuildAll);
}

TEST(BuildRace, ChannelCountFromSeveralThreads)
{
    const std::filesystem::path dir = zktest::MakeScratchDir("channels");
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) paths.push_back(WriteFile(dir, "f" + std::to_string(i) + ".wav", 0.1, 1 + i % 3));
    paths.push_back((dir / "missing.wav").string());
    std::vector<std::thread> threads;
    // Sized before the threads start, with one list for each, so they can append without a lock
    // and meet only in the channel count lookup.
    std::vector<std::vector<int>> seen(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (const std::string& path : paths) seen[t].push_back(ChannelCountCached(path));
        });
    for (std::thread& t : threads) t.join();
    for (const auto& s : seen)
        for (size_t k = 0; k < s.size(); ++k) {
            // Each round appends seven answers in path order, so k % 7 gives the file: k = 9 is
            // file 2, written with 1 + 2 % 3 = 3 channels. Index 6 is the missing file, which has
            // to give 0.
            const size_t file = k % paths.size();
            EXPECT_EQ(s[k], file == 6 ? 0 : 1 + (int)file % 3);
        }
    EXPECT_EQ(ChannelCountCached(""), 0);
}

}  // namespace

namespace {

TEST_F(SingleEventBuilds, DeliveredManifestOfAClipIsAskedOncePerPath)
{
    Event spot;
    spot.time = 0.0f;
    Layer layer;
    layer.eventIdx = 0;
    layer.filepath = "/sounds/hit.wav";
    layer.duration = 1.0f;
    // The switch is global. It is put back before the ASSERT, which ends the test on failure and
    // would otherwise leave the changed value to later tests.
    const bool embed = embedProvenanceBlocks;
    embedProvenanceBlocks = true;
    const std::string manifest = BuildManifestBlock({spot}, {layer}, 0.0f, "print-1", {0});
    embedProvenanceBlocks = embed;
    ASSERT_FALSE(manifest.empty());
    const std::string delivered = (dir / "delivered.wav").string();
    zktest::WriteWavWithIxml(delivered, "<BWFXML>" + manifest + "</BWFXML>", 4800);
    const std::string plain = WriteFile(dir, "plain.wav", 0.5);

    EXPECT_TRUE(ClipHasDeliveredManifest(ClipEvent(delivered, 0.0f)));
    EXPECT_FALSE(ClipHasDeliveredManifest(ClipEvent(plain, 0.0f)));
    // The same path was just answered with true, so a false here shows that the shape is checked
    // apart from the remembered answer.
    Event notClip = ClipEvent(delivered, 0.0f);
    notClip.shape = ShapeType_Spot;
    EXPECT_FALSE(ClipHasDeliveredManifest(notClip));
    // A file delivered later under a path already asked about keeps its first answer.
    zktest::WriteWavWithIxml(plain, "<BWFXML>" + manifest + "</BWFXML>", 4800);
    EXPECT_FALSE(ClipHasDeliveredManifest(ClipEvent(plain, 0.0f)));
}

}  // namespace
