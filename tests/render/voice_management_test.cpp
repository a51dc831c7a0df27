/*
 * Checks that an engine's rendered voices stay in step with a project's layers and events through
 * deletion, undo, layer moves, normalisation, preview, release around the playhead and stopped
 * renders. Most tests fill a project and an engine with MakeSession, change one of them, call the
 * function under test and compare voices with layers by uid, index and gain. Others build voices
 * by hand where no audio is needed. The engines are local except in two tests that use the live
 * engine with the shared activeProject and appState; these reset the document before and after, so
 * nothing carries over to the next test.
 */
#include "session/voice_management.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "audio/voice_residency.h"
#include "model/app_state.h"
#include "model/document_fixture.h"
#include "model/event.h"
#include "model/project.h"
#include "render/cache_integrity.h"
#include "render/layer_render.h"
#include "render/render_job.h"
#include "render/render_fixtures.h"

using zkrender::WriteFloatWav;

namespace {

constexpr int kRate = 48000;

// The static local writes the file on the first call only, so the layers of each session share one
// source. It holds half a second, longer than the 0.25 s a layer takes.
const std::string& PeakFile()
{
    // Quiet throughout with one sample at 0.8: the render trims the voice's gain to 0.625.
    static const std::string path = WriteFloatWav("vm_peak.wav", 1, kRate, kRate / 2, [](int, long i) {
        // Frame 1000 lies about 21 ms in, inside the 0.25 s a layer uses, so each voice meets the
        // peak. The trim brings it to 0.8 * 0.625 = 0.5.
        return i == 1000 ? 0.8f : 0.2f * std::sin(i * 0.02f);
    });
    return path;
}

// A project of n events with one layer each (layer i on event i at time i), a bus target and the
// layers rendered into engine in order.
void MakeSession(Project& project, MixEngine& engine, int n, bool render = true)
{
    // Events and layers are both replaced, so a project used before starts again with exactly n of
    // each.
    project.events.assign(n, Event{});
    project.layers.clear();
    project.trackLayout.busCount = 1;
    for (int i = 0; i < n; i++) {
        project.events[i].time = (float)i;
        Layer layer;
        layer.filepath = PeakFile();
        layer.sourceDuration = 0.25f;
        layer.duration = 0.25f;
        layer.startTime = (float)i;
        layer.eventIdx = i;
        layer.weight = 0.5f;
        project.layers.push_back(layer);
    }
    // With render false the caller can still change the layers' times before rendering them
    // itself. The null pointer means that no cancel flag can stop this render.
    if (render) RebuildRenderCacheOf(engine, project, kRate, false, nullptr);
}

// The uids come in engine order, so comparing the result checks the order of the voices as well as
// which ones exist.
std::vector<uint32_t> VoiceUids(const MixEngine& engine)
{
    std::vector<uint32_t> uids;
    for (const MixVoice& v : engine.voices) uids.push_back(v.layerUid);
    return uids;
}

}  // namespace

// Voices of deleted events go, and later ones move down by the number of deleted events before
// them. With 2 and 5 deleted, voices 0, 1, 3, 4 become 0, 1, 2, 3. The voice set to 9 survives
// even when event 6 is deleted, because the match is on the voice's own index.
TEST(VoiceManagement, DeletingEventsDropsTheirVoicesAndRenumbers)
{
    struct Case {
        const char* name;
        std::vector<int32_t> deleted;
        std::vector<int32_t> expectedEvents;  // the voices' event indices afterwards
    } cases[] = {
        {"nothing deleted", {}, {0, 1, 2, 3, 4, 5, 9}},
        {"2 and 5 of 7", {2, 5}, {0, 1, 2, 3, 9}},
        {"first and last", {0, 6}, {0, 1, 2, 3, 4, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<MixEngine>();
        Project project;
        MakeSession(project, *engine, 7);
        engine->voices[6].eventIndex = 9;  // beyond the old count: kept as it is
        // Only the layers are taken out here. They keep their old eventIdx and project.events
        // keeps seven entries, so the renumbering checked below is that of the voices alone.
        std::vector<Layer> kept;
        for (const Layer& l : project.layers)
            if (std::find(c.deleted.begin(), c.deleted.end(), l.eventIdx) == c.deleted.end()) kept.push_back(l);
        project.layers = kept;
        // The deleted indices and the count 7 both refer to the numbering before the deletion.
        RefreshEventVoicesOf(*engine, project, c.deleted, 7);
        std::vector<int32_t> events;
        for (const MixVoice& v : engine->voices) events.push_back(v.eventIndex);
        EXPECT_EQ(events, c.expectedEvents);
        // The atomic count and the fade-in list run parallel to the voices and have to shrink with
        // them.
        EXPECT_EQ(engine->voiceCount.load(), (int32_t)c.expectedEvents.size());
        EXPECT_EQ(engine->voiceFadeIn.size(), c.expectedEvents.size());
        for (const MixVoice& v : engine->voices) {
            if (v.eventIndex == 9) continue;  // its layer (event 6) may be gone
            // Removing layers shifts the later ones, so each index must be looked up again: with 2
            // and 5 deleted, the layer that was at 3 is now at 2.
            ASSERT_GE(v.layerIndex, 0);
            EXPECT_EQ(project.layers[v.layerIndex].uid, v.layerUid);
        }
        EXPECT_TRUE(engine->voicesReady.load());
    }
}

TEST(VoiceManagement, UndoRendersMissingEventsOneByOneOrRebuildsEverything)
{
    // 12 events: 10 events without voices are rendered event by event (appended after the kept
    // voices); 11 exceed max(12 / 4, 10) and rebuild the whole cache in layer order.
    for (int missing : {10, 11}) {
        SCOPED_TRACE(missing);
        auto engine = std::make_unique<MixEngine>();
        Project project;
        MakeSession(project, *engine, 12);
        // Declared outside the locked block, so whatever it holds is destroyed only after the
        // mutex is released.
        RemovedVoices removed;
        {
            std::lock_guard<std::mutex> lock(engine->mutex);
            // Drops the voices of events 0 to missing - 1, leaving two voices in the first round
            // and one in the second.
            removed = CompactVoices(*engine, [&](const MixVoice& v) { return v.eventIndex < missing; });
        }
        RebuildVoicesFromEventsOf(*engine, project, kRate, 3.5f);
        ASSERT_EQ(engine->voices.size(), 12u);
        std::vector<uint32_t> expected;
        if (missing == 10) {
            // The order shows which path ran: the kept voices 10 and 11 stay in front and the
            // rendered ones follow. A full rebuild would put layer 0 first.
            expected = {project.layers[10].uid, project.layers[11].uid};
            for (int i = 0; i < 10; i++) expected.push_back(project.layers[i].uid);
        } else {
            for (const Layer& l : project.layers) expected.push_back(l.uid);
        }
        EXPECT_EQ(VoiceUids(*engine), expected);
        EXPECT_TRUE(CheckVoicesMatchLayers(*engine, project.layers, project.events.size(), nullptr));
        // The rebuild also places the playhead: 3.5 s at 48000 Hz is frame 168000, set both as the
        // position and as the pending seek.
        EXPECT_EQ(engine->playPosition.load(), (int64_t)(3.5 * kRate));
        EXPECT_EQ(engine->pendingSeek.load(), (int64_t)(3.5 * kRate));
    }
}

TEST(VoiceManagement, UndoKeepsTheRenderedLoudness)
{
    auto engine = std::make_unique<MixEngine>();
    Project project;
    MakeSession(project, *engine, 3);
    std::vector<float> before;
    // The product is what counts for loudness, so gain and normGain are compared together and not
    // one by one.
    for (const MixVoice& v : engine->voices) before.push_back(v.gain * v.normGain);
    EXPECT_NEAR(engine->voices[0].baseGain, 0.625f, 1e-5f);

    // Undo moved a layer and muted another event; the voices follow, the loudness does not change.
    project.layers[1].startTime = 7.0f;
    // Event 2 is muted while layer 1 has moved, so the two changes land on different voices and
    // can be told apart below.
    project.events[2].muted = 1;
    RebuildVoicesFromEventsOf(*engine, project, kRate, 0.0f);
    ASSERT_EQ(engine->voices.size(), 3u);
    for (size_t i = 0; i < 3; i++) EXPECT_NEAR(engine->voices[i].gain * engine->voices[i].normGain, before[i], 1e-5f) << i;
    EXPECT_EQ(engine->voices[1].startTime.load(), 7.0f);
    EXPECT_EQ(engine->voices[2].muted, 1);
}

TEST(VoiceManagement, VoicesFollowLayersWhenTheLayerVectorGrows)
{
    auto engine = std::make_unique<MixEngine>();
    Project project;
    MakeSession(project, *engine, 4);
    // Growing the vector moves every layer; voices refer to layers by uid and index only.
    for (int i = 0; i < 200; i++) {
        // Each sketch goes in at the front, so the four real layers end at indices 200 to 203
        // while their uids stay the same. A voice that kept its old index would now point at a
        // sketch.
        Layer extra;
        extra.eventIdx = 0;  // a sketch layer: no voice, not an orphan
        project.layers.insert(project.layers.begin(), extra);
    }
    RebuildVoicesFromEventsOf(*engine, project, kRate, 0.0f);
    ASSERT_EQ(engine->voices.size(), 4u);
    for (const MixVoice& v : engine->voices) EXPECT_EQ(project.layers[v.layerIndex].uid, v.layerUid);
    EXPECT_TRUE(CheckVoicesMatchLayers(*engine, project.layers, project.events.size(), nullptr));
}

// The pad's x = 1 is fully to the side (a quarter turn, rear 0.5) and y = -1 is straight behind
// (half a turn, rear 1). Without manual panning the pad values are ignored and the position is not
// marked explicit.
TEST(VoiceManagement, PositionsFromThePanPad)
{
    struct Case {
        uint8_t manual;
        float x, y;
        // NAN as azimuth means that the case does not check it.
        float azimuth, distance, rear;
        uint8_t explicitPosition;
    } cases[] = {
        {1, 1.0f, 0.0f, -(float)M_PI / 2, 1.0f, 0.5f, 1},
        {1, 0.0f, -1.0f, (float)M_PI, 1.0f, 1.0f, 1},
        {0, 1.0f, 0.0f, NAN, 1.0f, 0.0f, 0},
    };
    for (const Case& c : cases) {
        auto engine = std::make_unique<MixEngine>();
        engine->voices.resize(2);
        engine->voices[0].eventIndex = 0;
        engine->voices[1].eventIndex = 1;
        engine->voices[1].azimuth = 0.25f;
        Event e;
        e.panManual = c.manual;
        e.panX = c.x;
        e.panY = c.y;
        SetEventVoicePositions(*engine, 0, &e, 1);
        const MixVoice& v = engine->voices[0];
        // Compared by magnitude, since pi and -pi are the same direction.
        if (!std::isnan(c.azimuth)) EXPECT_NEAR(std::fabs(v.azimuth), std::fabs(c.azimuth), 1e-5f);
        EXPECT_NEAR(v.distance, c.distance, 1e-6f);
        EXPECT_NEAR(v.rearAmount, c.rear, 1e-6f);
        EXPECT_EQ(v.explicitPosition, c.explicitPosition);
        EXPECT_EQ(engine->voices[1].azimuth, 0.25f);  // another event's voice is untouched
    }
}

// The gain is the distance to the target, limited to +18 dB and to what lifts the peak to 0.891.
// From -63 to -23 is 40 dB, so the limit gives about 7.94; a peak of 0.01 reaches only 0.08 with
// it, but a peak of 0.5 allows no more than 1.78.
TEST(VoiceManagement, MixerStripsNormaliseToTheBusTarget)
{
    struct Case {
        const char* name;
        uint8_t normalise;
        float loudness, peak;
        float expected;
    } cases[] = {
        {"too quiet to measure", 1, -95.0f, 0.1f, 1.0f},
        {"40 dB below: +18 dB", 1, -63.0f, 0.01f, std::pow(10.0f, 18.0f / 20.0f)},
        {"40 dB below, the peak allows less", 1, -63.0f, 0.5f, 0.891f / 0.5f},
        {"normalisation off", 0, -40.0f, 0.1f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto engine = std::make_unique<MixEngine>();
        engine->normaliseToTargets = c.normalise;
        engine->busTargetLufs[2] = -23.0f;
        std::vector<Layer> layers(1);
        // The layer's group selects the bus, so it must match the index of the target set above.
        layers[0].group = 2;
        layers[0].track = 5;
        engine->voices.resize(1);
        MixVoice& v = engine->voices[0];
        v.layerUid = layers[0].uid;
        v.frameCount = 100;
        v.samples.assign(100, 0.0f);
        // Loudness and peak are set by hand, so the silent samples have no part in the expected
        // gain.
        v.loudness = c.loudness;
        v.peak = c.peak;
        SyncMixerStrips(*engine, layers);
        EXPECT_NEAR(engine->voices[0].normGain, c.expected, 1e-4f);
        // The gain is written back to the layer as well as to the voice, and both must agree.
        EXPECT_NEAR(layers[0].normGain, c.expected, 1e-4f);
        EXPECT_EQ(engine->voices[0].bus, 2);
        EXPECT_EQ(engine->voices[0].track, 5);
    }
}

TEST(VoiceManagement, DeliveryPreviewMarksTheVoicesItReplaces)
{
    auto engine = std::make_unique<MixEngine>();
    engine->voices.resize(3);
    engine->voices[0].layerIndex = 0;
    engine->voices[1].layerIndex = 2;
    engine->voices[2].layerIndex = 7;  // beyond the flags
    std::vector<MixVoice> preview(1);
    // The last list holds one flag per layer, not per voice. Voice 1 plays layer 2, whose flag is
    // 1, so it alone is marked; index 7 has no flag and counts as not replaced.
    InstallTrackLayout(*engine, preview, {0.1f}, {0.2f}, {0, 0, 1});
    EXPECT_TRUE(preview.empty());
    EXPECT_EQ(engine->foldPreviewVoices.size(), 1u);
    EXPECT_EQ(engine->voiceReplaced, (std::vector<uint8_t>{0, 1, 0}));
    EXPECT_EQ(engine->foldPreviewActive, 1);
    std::lock_guard<std::mutex> lock(engine->mutex);
    EXPECT_EQ(ClearMixVoices(*engine).size(), 1u);  // handed back to be freed outside the lock
    EXPECT_TRUE(engine->foldPreviewVoices.empty());
    EXPECT_EQ(engine->foldPreviewActive, 0);
}

TEST(RenderCache, IntegrityNamesTheFirstBadVoiceAndCountsOrphans)
{
    auto engine = std::make_unique<MixEngine>();
    Project project;
    MakeSession(project, *engine, 3);
    std::atomic<uint8_t> deferred{0};
    EXPECT_TRUE(CheckVoicesMatchLayers(*engine, project.layers, 3, &deferred));

    Layer sketch;  // no file, no placeholder: never a voice, never an orphan
    project.layers.push_back(sketch);
    EXPECT_TRUE(CheckVoicesMatchLayers(*engine, project.layers, 3, &deferred));
    EXPECT_EQ(deferred.load(), 0);

    // No layer has this uid, so the check fails at voice 0 and raises the deferred flag.
    engine->voices[0].layerUid = 12345678;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckVoicesMatchLayers(*engine, project.layers, 3, &deferred));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Cache] Integrity check failed at block 0, deferring rebuild\n");
    EXPECT_EQ(deferred.load(), 1);

    // The flag is lowered by hand so that the next check has to raise it itself.
    deferred = 0;
    engine->voices[0].layerUid = project.layers[0].uid;
    // Layers 1 and 2 lose their voices. The sketch has none either but is not counted, hence two
    // orphans and not three.
    engine->voices.resize(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(CheckVoicesMatchLayers(*engine, project.layers, 3, &deferred));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Cache] 2 orphaned results, deferring rebuild\n");
    EXPECT_EQ(deferred.load(), 1);

    // Rendering an empty project clears the voice left from above and still ends with the voices
    // marked ready.
    Project empty;
    RebuildRenderCacheOf(*engine, empty, kRate, false, nullptr);
    EXPECT_TRUE(engine->voices.empty());
    EXPECT_TRUE(engine->voicesReady.load());
    EXPECT_TRUE(CheckVoicesMatchLayers(*engine, empty.layers, 0, nullptr));
}

TEST(VoiceResidency, ReleasesFarVoicesAndRestoresSixNearestPerPass)
{
    auto engine = std::make_unique<MixEngine>();
    Project project;
    MakeSession(project, *engine, 3, false);
    // Spans relative to a playhead at 100 s.
    struct Span {
        // The spans end 40, 30 and 25 s before the playhead. The first two are released and the
        // last stays, so the end of a span decides, not its start.
        float start, duration;
        bool resident;
    } spans[] = {{40.0f, 20.0f, false}, {50.0f, 20.0f, false}, {60.0f, 15.0f, true}};
    for (int i = 0; i < 3; i++) {
        project.layers[i].startTime = spans[i].start;
        project.layers[i].duration = spans[i].duration;
        project.layers[i].sourceDuration = 0.25f;
    }
    RebuildRenderCacheOf(*engine, project, kRate, false, nullptr);
    engine->playPosition = (int64_t)100 * kRate;
    UpdateVoiceResidency(*engine, project.layers, 3);
    WaitForVoiceWindows(*engine);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(engine->voices[i].evicted, spans[i].resident ? 0 : 1) << i;
        EXPECT_EQ(engine->voices[i].samples.empty(), !spans[i].resident) << i;
    }

    // Twelve released voices come back into the window: six at a time on the engine's worker,
    // nearest first (each pass below is followed by the worker's time to render what it asked).
    auto twelve = std::make_unique<MixEngine>();
    Project p12;
    MakeSession(p12, *twelve, 12, false);
    // 7 and 12 have no common factor, so each start from 200 to 211 occurs once: 200, 207, 202,
    // 209 and so on. Restoring in voice order would therefore not pass for nearest first.
    for (int i = 0; i < 12; i++) p12.layers[i].startTime = 200.0f + (float)((i * 7) % 12);  // 200..211 s, shuffled
    RebuildRenderCacheOf(*twelve, p12, kRate, false, nullptr);
    twelve->playPosition = 0;
    UpdateVoiceResidency(*twelve, p12.layers, 12);
    for (const MixVoice& v : twelve->voices) ASSERT_EQ(v.evicted, 1);
    // From 190 s the starts lie 10 to 21 s ahead, all inside the window. The first pass takes 200
    // to 205 and leaves six pending.
    twelve->playPosition = (int64_t)190 * kRate;
    UpdateVoiceResidency(*twelve, p12.layers, 12);
    WaitForVoiceWindows(*twelve);
    EXPECT_EQ(twelve->restores.load(), 6u);
    EXPECT_EQ(twelve->pendingRestores, 6u);
    for (const MixVoice& v : twelve->voices) {
        EXPECT_EQ(v.evicted, v.startTime < 206.0f ? 0 : 1) << v.startTime;
        if (!v.evicted) EXPECT_EQ(v.frameCount, kRate / 4);
    }
    UpdateVoiceResidency(*twelve, p12.layers, 12);
    WaitForVoiceWindows(*twelve);
    EXPECT_EQ(twelve->pendingRestores, 0u);
    for (const MixVoice& v : twelve->voices) EXPECT_EQ(v.evicted, 0);
    EXPECT_EQ(twelve->restores.load(), 12u);

    // During a render (voices not ready) the pass does nothing and records nothing.
    twelve->voicesReady = 0;
    // At 0 a pass that ran would release all twelve voices again, so a voice still present shows
    // that it returned early.
    twelve->playPosition = 0;
    twelve->evictPassLastMs = -1.0;
    UpdateVoiceResidency(*twelve, p12.layers, 12);
    EXPECT_EQ(twelve->evictPassLastMs, -1.0);
    EXPECT_EQ(twelve->voices[0].evicted, 0);
}

TEST(VoiceManagement, RerenderLayerEventRendersThatEventOnTheLiveEngine)
{
    zktest::ResetDocument();
    Project& project = activeProject;
    MakeSession(project, liveMixEngine, 3);
    appState.playhead = 1.5f;
    project.layers[1].duration = 0.1f;
    project.layers[1].sourceDuration = 0.1f;
    RerenderLayerEvent(1);
    ASSERT_EQ(liveMixEngine.voices.size(), 3u);
    // The event's old voice is replaced and the new one goes to the end, so layer 1 is looked for
    // at the back. Its 0.1 s give 4800 frames.
    EXPECT_EQ(liveMixEngine.voices.back().layerUid, project.layers[1].uid);
    EXPECT_EQ(liveMixEngine.voices.back().frameCount, kRate / 10);
    EXPECT_EQ(liveMixEngine.playPosition.load(), (int64_t)(1.5 * liveMixEngine.sampleRate.load()));
    zktest::ResetDocument();
}

TEST(RenderCache, ARenderStoppedEarlyAsksForTheRenderThatVoicesEveryLayer)
{
    zktest::ResetDocument();
    Project& project = activeProject;
    MakeSession(project, liveMixEngine, 3, false);
    // Cleared first, so the 1 read after the stopped render can only come from that render.
    appState.deferredRebuild.store(0);

    // A cancel (a build's Escape, a project load) stops the render before any layer is voiced.
    appState.busyWork.cancelRequested.store(true);
    testing::internal::CaptureStderr();
    RebuildRenderCache(false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[Cache] render stopped after 0 of 3 layers, deferring rebuild\n"), std::string::npos) << log;
    EXPECT_TRUE(liveMixEngine.voices.empty());
    EXPECT_EQ(appState.deferredRebuild.load(), 1);

    // The render asked for runs to the end and asks for nothing more.
    appState.busyWork.cancelRequested.store(false);
    appState.deferredRebuild.store(0);
    RebuildRenderCache(false);
    EXPECT_EQ(liveMixEngine.voices.size(), 3u);
    EXPECT_TRUE(CheckVoicesMatchLayers(liveMixEngine, project.layers, project.events.size(), nullptr));
    EXPECT_EQ(appState.deferredRebuild.load(), 0);

    // An offline render reports the stop to its caller and leaves the application's flag alone.
    std::atomic<bool> cancel{true};
    auto engine = std::make_unique<MixEngine>();
    EXPECT_FALSE(RebuildRenderCacheOf(*engine, project, kRate, false, &cancel));
    EXPECT_EQ(appState.deferredRebuild.load(), 0);
    cancel.store(false);
    EXPECT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, false, &cancel));
    zktest::ResetDocument();
}
