// A whole build and render without a window: a generated library of real sound files, events of
// several shapes and a locked event holding layers of every processing mode and Alloy algorithm.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <thread>

#include "model/busy_work.h"
#include "audio/mix_engine.h"
#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/document_fixture.h"
#include "model/project.h"
#include "render/build_job.h"
#include "render/cache_integrity.h"
#include "render/layer_chain.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"

using zkrender::WriteFloatWav;

namespace {

constexpr int kSourceRate = 44100;

// Builds a repeatable test signal: the same file index, channel and frame always give the same
// sample. The pitch separates files and channels, so n = 3 with c = 1 gives 440 + 13 = 453 Hz. The
// envelope stays between 0.1 and 0.7 and the tone plus noise within 0.7, so a sample never exceeds
// 0.49 in size and cannot clip.
std::function<float(int, long)> Source(int n)
{
    return [n](int c, long i) {
        const float hz = 110.0f * (float)(n + 1) + 13.0f * (float)c;
        // The cast comes before the multiplication because unsigned overflow wraps by definition,
        // while a signed product could overflow. Mixing in n and c gives files and channels
        // different noise.
        uint32_t h = (uint32_t)i * 2654435761u ^ (uint32_t)(n * 977 + c);
        h ^= h >> 15;
        const float noise = (float)(h & 0xFFFF) / 65536.0f - 0.5f;
        const float env = 0.4f + 0.3f * std::sin((float)i / (float)kSourceRate * (1.3f + n));
        return env * (0.6f * std::sin(2.0f * (float)M_PI * hz * (float)i / kSourceRate) + 0.2f * noise);
    };
}

// Each test starts from the same document, library and seed. SetUp also serves as a reset in the
// middle of a test, so whatever a build changes and a later build depends on has to be set back
// there.
class HeadlessBuild : public ::testing::Test {
protected:
    std::vector<std::string> files;
    // Read when the fixture is constructed, before SetUp replaces the clock. A second SetUp call
    // therefore does not overwrite it with the fixed clock, and TearDown restores the real one.
    uint32_t (*savedClock)() = buildSeedClock;

    void SetUp() override
    {
        // A fixed build seed: two builds of one project choose the same sounds.
        buildSeedClock = [] { return 12345u; };
        // Fill picks also draw on the new layer's uid: both builds start from the same uid.
        NextLayerUid = 1000;
        zktest::ResetDocument();
        // Fill picks and support layers also follow the project's pick counter and build
        // generation, which a rebuild advances on purpose: both builds start from the same values.
        activeProject.fillPickCount = 0;
        activeProject.buildGeneration = 0;
        // Both caches start empty on each call, so the second build of a comparison does not begin
        // with results left by the first.
        EmptySourceCache();
        EmptyAlloyResultCache();
        SoundLibrary library = zktest::MakeBuildLibrary(8, "/unused");
        for (int i = 0; i < 8; i++) {
            // Channels alternate between mono and stereo and lengths cycle through 1 to 4 seconds.
            // File 5, for example, is stereo, 2 seconds long and 88200 frames.
            const int channels = 1 + i % 2;
            const float seconds = 1.0f + (float)(i % 4);
            const std::string path =
                WriteFloatWav("lib_" + std::to_string(i) + ".wav", channels, kSourceRate, (long)(seconds * kSourceRate), Source(i));
            // A second SetUp appends eight more paths, but the lookups below use indices 0 to 5
            // and so still find the first eight entries.
            files.push_back(path);
            // The generated library entry is overwritten with the facts of the file just written,
            // so path, channels, length and rate agree with what is on disk.
            LibraryFile& f = library.files[i];
            f.path = path;
            f.channels = channels;
            f.duration = seconds;
            f.sampleRate = (float)kSourceRate;
        }
        libraryManager.libraries = {library};
        // Differs from the files' 44100 Hz on purpose of coverage: one second is 44100 frames in a
        // source and 48000 in the project.
        appState.projectSampleRate = 48000;
        Project& p = activeProject;
        p.trackLayout.busCount = 2;
        p.events.push_back(zktest::MakeBuildEvent(ShapeType_Spot, 0.5f, 1.0f, 0.3f, 0.6f));
        p.events.push_back(zktest::MakeBuildEvent(ShapeType_Spot, 2.0f, 1.5f, 0.7f, 0.8f));
        p.events.push_back(zktest::MakeBuildEvent(ShapeType_Fill, 3.0f, 4.0f, 0.5f, 0.5f));
        p.events.push_back(zktest::MakeBuildEvent(ShapeType_Bloom, 6.0f, 2.0f, 0.4f, 0.7f));
        // A locked event whose layers show every processing mode and Alloy algorithm.
        p.events.push_back(zktest::MakeBuildEvent(ShapeType_Spot, 9.0f, 2.0f, 0.5f, 0.5f));
        p.events.back().locked = 1;
        // Taken right after the push, so it is the index of the locked event: 4, behind the four
        // unlocked ones.
        const int locked = (int)p.events.size() - 1;
        // Only mode 3 is repeated, once for each algorithm 0 to 3; the other modes keep algorithm
        // 0. That makes eight layers.
        struct Mode {
            int procMode, algo;
        } modes[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {7, 0}};
        float t = 9.0f;
        for (const Mode& m : modes) {
            Layer layer;
            layer.eventIdx = locked;
            // Mode 1 reads the one-second mono file, the others the four-second stereo file, where
            // offset 0.1 plus 0.6 seconds stays well inside the source.
            layer.filepath = files[m.procMode == 1 ? 0 : 3];
            layer.sourceOffset = m.procMode == 1 ? 0.0f : 0.1f;  // fills count chunks from the file's start
            layer.sourceDuration = 0.6f;
            layer.startTime = t;
            // Mode 1 lasts 1.5 seconds on the timeline from only 0.6 seconds of source, so its
            // audio has to cover more time than the source range holds.
            layer.duration = m.procMode == 1 ? 1.5f : 0.6f;
            layer.procMode = m.procMode;
            layer.alloyAlgo = m.algo;
            layer.fmt = m.procMode % 2;
            layer.weight = 0.5f;
            // Mode 3 takes three further sources beside the layer's own file. They mix stereo (1
            // and 5) with mono (2).
            if (m.procMode == 3) {
                layer.alloyMid = {files[1], "", 0.0f, 1.0f, ""};
                layer.alloyHigh = {files[2], "", 0.0f, 1.0f, ""};
                layer.alloyEnv = {files[5], "", 0.0f, 1.0f, ""};
            }
            p.layers.push_back(layer);
            // Starts run from 9.0 to about 9.7 in steps of 0.1, so the layers overlap and are
            // added in time order.
            t += 0.1f;
        }
    }
    void TearDown() override
    {
        // Environment variables belong to the whole process, so they would carry over into later
        // tests. TearDown also runs after a failed ASSERT has ended a test early.
        unsetenv("ZK_SINGLE_PASS");
        unsetenv("ZK_RENDER_TIMING");
        buildSeedClock = savedClock;
        libraryManager.libraries.clear();
        zktest::ResetDocument();
    }

    // The live voices' audio and gains, in voice order.
    struct VoiceImage {
        VoiceChannel left, right;
        float gain, normGain;
        int32_t layerIndex;
        // Compares member by member with no tolerance: a single differing sample or gain makes two
        // images unequal.
        bool operator==(const VoiceImage&) const = default;
    };
    static std::vector<VoiceImage> Voices()
    {
        std::vector<VoiceImage> out;
        for (const MixVoice& v : liveMixEngine.voices)
            out.push_back({v.samples, v.samplesRight, v.gain, v.normGain, v.layerIndex});
        return out;
    }

    // Holds after every kind of job here, full, cancelled or incremental: voices and layers match,
    // the engine is marked ready and its published count equals the real one.
    void ExpectConsistent()
    {
        const Project& p = activeProject;
        EXPECT_TRUE(CheckVoicesMatchLayers(liveMixEngine, p.layers, p.events.size(), nullptr));
        EXPECT_TRUE(liveMixEngine.voicesReady.load());
        EXPECT_EQ(liveMixEngine.voiceCount.load(), (int32_t)liveMixEngine.voices.size());
        for (const Layer& l : p.layers) {
            EXPECT_GE(l.track, 0) << "repacked";
            EXPECT_EQ(l.auxFlag1, 0) << l.filepath;  // every source read: no placeholders
        }
        // Starting at 1 keeps i - 1 valid and skips the loop for an empty or single-layer list.
        // Layers with equal start times pass.
        for (size_t i = 1; i < p.layers.size(); i++) EXPECT_LE(p.layers[i - 1].startTime, p.layers[i].startTime);
    }
};

TEST_F(HeadlessBuild, EveryLayerGetsAVoiceAndBothPassModesAgree)
{
    BuildJob job;
    job.kind = 1;
    job.fullRender = true;
    BusyWorkState busy;
    BuildJobOutcome outcome;
    setenv("ZK_RENDER_TIMING", "1", 1);
    // GoogleTest allows one stderr capture at a time, so each must be collected before the next
    // begins.
    testing::internal::CaptureStderr();
    RunBuildJob(activeProject, libraryManager.libraries, job, busy, outcome);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.completed.load());
    ExpectConsistent();
    const size_t layerCount = activeProject.layers.size();
    // SetUp supplies eight layers. With those kept, more than 12 means the build itself added at
    // least five.
    EXPECT_GT(layerCount, 12u);
    EXPECT_EQ(liveMixEngine.voices.size(), layerCount);
    // The times vary from run to run and match any digits, while the block count must be exact. A
    // search is used because other output may surround the line.
    const std::regex line("\\[RenderTiming\\] double-pass \\| stream\\(render\\+cache\\)=\\d+ms  postproc=\\d+ms  "
                          "rebuild=\\d+ms  TOTAL=\\d+ms  \\(" + std::to_string(layerCount) + " blocks\\)\n");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    const auto doublePass = Voices();
    // Copied before SetUp resets the document, which would discard the first build's layers.
    const std::vector<Layer> layersAfterDouble = activeProject.layers;

    // The same build in a single pass: the layers come out the same and so do the voices.
    SetUp();
    setenv("ZK_SINGLE_PASS", "1", 1);
    testing::internal::CaptureStderr();
    RunBuildJob(activeProject, libraryManager.libraries, job, busy, outcome);
    const std::string single = testing::internal::GetCapturedStderr();
    EXPECT_NE(single.find("[RenderTiming] SINGLE-PASS | stream(render)="), std::string::npos) << single;
    ExpectConsistent();
    // An ASSERT, because the loop below indexes both lists by the first build's count.
    ASSERT_EQ(activeProject.layers.size(), layersAfterDouble.size());
    for (size_t i = 0; i < layerCount; i++) {
        EXPECT_EQ(activeProject.layers[i].filepath, layersAfterDouble[i].filepath) << i;
        EXPECT_EQ(activeProject.layers[i].startTime, layersAfterDouble[i].startTime) << i;
    }
    const auto singlePass = Voices();
    ASSERT_EQ(singlePass.size(), doublePass.size());
    for (size_t i = 0; i < singlePass.size(); i++)
        EXPECT_TRUE(singlePass[i] == doublePass[i]) << "voice " << i;
}

TEST_F(HeadlessBuild, CancelBetweenEventsStillLeavesARenderedTimeline)
{
    BuildJob job;
    job.kind = 1;
    job.fullRender = true;
    BusyWorkState busy;
    BuildJobOutcome outcome;
    // Waits until one event is counted, so the cancel arrives during the build and not before it.
    // The thread ends only once that count reaches 1, and it uses busy by reference, so it must be
    // joined before busy goes out of scope.
    std::thread canceller([&] {
        while (busy.eventsDone.load() < 1) std::this_thread::yield();
        busy.cancelRequested.store(true);
    });
    RunBuildJob(activeProject, libraryManager.libraries, job, busy, outcome);
    canceller.join();
    EXPECT_FALSE(outcome.completed.load());
    // Four events are unlocked, so fewer than four built shows that the cancel cut the build
    // short.
    EXPECT_LT(outcome.Built().size(), 4u);
    EXPECT_FALSE(busy.cancelRequested.load());  // cleared before the cache rebuild
    ExpectConsistent();
    EXPECT_EQ(liveMixEngine.voices.size(), activeProject.layers.size());
}

TEST_F(HeadlessBuild, IncrementalJobRerendersOnlyItsEvents)
{
    // The full build comes first so that the incremental job has existing voices to leave alone.
    BuildJob full;
    full.kind = 1;
    full.fullRender = true;
    BusyWorkState busy;
    BuildJobOutcome outcome;
    RunBuildJob(activeProject, libraryManager.libraries, full, busy, outcome);
    ExpectConsistent();
    // Layer uids of every voice outside event 1, the one valid event the incremental job names.
    std::vector<uint32_t> others;
    for (const MixVoice& v : liveMixEngine.voices)
        if (v.eventIndex != 1) others.push_back(v.layerUid);

    BuildJob incremental;
    incremental.kind = 4;
    incremental.events = {1, 42};  // an index past the end is skipped but counted
    setenv("ZK_RENDER_TIMING", "1", 1);
    testing::internal::CaptureStderr();
    RunBuildJob(activeProject, libraryManager.libraries, incremental, busy, outcome);
    const std::string log = testing::internal::GetCapturedStderr();
    // The count is 2 although only event 1 exists, since index 42 is included in it.
    EXPECT_NE(log.find("[RenderTiming] INCREMENTAL | 2 event(s) re-rendered, " +
                       std::to_string(activeProject.layers.size()) + " total blocks, TOTAL="),
              std::string::npos)
        << log;
    ExpectConsistent();
    std::vector<uint32_t> othersAfter;
    for (const MixVoice& v : liveMixEngine.voices)
        if (v.eventIndex != 1) othersAfter.push_back(v.layerUid);
    // Sorted because only membership matters, not voice order. Equal lists mean no other event's
    // voice was lost, added or given a new uid.
    std::sort(others.begin(), others.end());
    std::sort(othersAfter.begin(), othersAfter.end());
    EXPECT_EQ(others, othersAfter);
}

}  // namespace
