/*
 * Pins down the values that new events, layers, projects and application state start with, and
 * what the reset functions return them to. Most tests build a local object and compare its fields.
 * Two work on shared state instead: the uid test moves the global NextLayerUid counter, and the
 * list-clearing test edits the global appState, so their effects outlast them within the process.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/text_utils.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/document_fixture.h"

namespace {

// For the override and link fields -1 means unset, because 0 is a usable index or id. Gains start
// at 1, which leaves a signal unchanged when multiplied.
TEST(EventRecord, DefaultsLeaveCurvesAtZeroAndOverridesOff)
{
    Event e;
    EXPECT_EQ(e.fmtOverride, -1);
    EXPECT_EQ(e.groupOverride, -1);
    EXPECT_EQ(e.sceneLink, -1);
    EXPECT_EQ(e.userShapeIdx, -1);
    EXPECT_FLOAT_EQ(e.reverbSend, -1.0f);
    EXPECT_FLOAT_EQ(e.panY, 1.0f);
    EXPECT_EQ(e.sceneCrossfade, 1);
    EXPECT_FLOAT_EQ(e.clipFadeIn, -1.0f);
    EXPECT_FLOAT_EQ(e.clipFadeOut, -1.0f);
    EXPECT_FLOAT_EQ(e.clipWeight, -1.0f);
    EXPECT_FLOAT_EQ(e.clipPitchRate, 1.0f);
    EXPECT_FLOAT_EQ(e.gain, 1.0f);
    // ASSERT ends the test at the first nonzero sample, where EXPECT would report every one of
    // them.
    for (int k = 0; k < kCurvePoints; k++) {
        ASSERT_EQ(e.weight[k], 0.0f);
        ASSERT_EQ(e.intensity[k], 0.0f);
        ASSERT_EQ(e.traceGain[k], 0.0f);
    }
}

// The name, length and spread tables are indexed by the shape number. A shape inserted in the
// middle of one table would shift the later rows against the others.
TEST(EventRecord, ShapeTablesMatchTheNewEventDefaults)
{
    struct Row { int32_t shape; const char* name; float length; float spread; };
    const Row rows[] = {{0, "Spot", 1.5f, 0.0f},    {1, "Bloom", 4.0f, 0.3f}, {2, "Contour", 4.0f, 0.3f},
                        {3, "Fill", 8.0f, 0.1f},    {4, "Scatter", 4.0f, 0.5f}, {5, "Clip", 2.0f, 0.0f},
                        {6, "Bed", 8.0f, 0.0f}};
    for (const Row& r : rows) {
        EXPECT_STREQ(ShapeTypeNames[r.shape], r.name);
        EXPECT_FLOAT_EQ(NewEventLength[r.shape], r.length) << r.name;
        EXPECT_FLOAT_EQ(NewEventSpread[r.shape], r.spread) << r.name;
    }
    // Numbers past the end and below zero both fall back to entry 0.
    EXPECT_STREQ(ShapeTypeName(9), "Spot");
    EXPECT_STREQ(ShapeTypeName(-1), "Spot");
}

// The field has room for 255 bytes and a terminator. strlen stopping at 255 shows that the cut
// text is still terminated.
TEST(EventRecord, LongKeywordsKeepTheirFirst255Bytes)
{
    Event e;
    const std::string text(300, 'k');
    CopyUtf8ToFixed(e.keywords, text);
    EXPECT_EQ(strlen(e.keywords), 255u);
}

// Events nest inside events, here three levels deep, and both copying and comparison have to reach
// the innermost one.
TEST(EventRecord, CopyOfNestedBounceSourcesIsIndependent)
{
    Event inner;
    inner.time = 1.0f;
    Event middle;
    middle.time = 2.0f;
    middle.bounceSource.push_back(inner);
    Event outer;
    outer.bounceSource.push_back(middle);

    Event copy = outer;
    // Equality is established before the edit, so the inequality at the end can come from nothing
    // but the changed time.
    ASSERT_TRUE(copy == outer);
    copy.bounceSource[0].bounceSource[0].time = 9.0f;
    EXPECT_FLOAT_EQ(outer.bounceSource[0].bounceSource[0].time, 1.0f);
    EXPECT_FALSE(copy == outer);
}

// Again -1 marks an index or format that is not set, and the gains start at a neutral 1. The
// algorithm, transfer depth, attack graft, micro pitch and filter band values match the project
// defaults tested further down. Changing one side alone would make new layers and new projects
// disagree.
TEST(LayerRecord, Defaults)
{
    Layer l;
    EXPECT_EQ(l.packRow, -1);
    EXPECT_EQ(l.srcFmt, -1);
    EXPECT_EQ(l.foldTarget, -1);
    EXPECT_EQ(l.auxIndex, -1);
    EXPECT_FLOAT_EQ(l.srcW, -1.0f);
    EXPECT_FLOAT_EQ(l.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(l.fadeOut, 0.05f);
    EXPECT_FLOAT_EQ(l.layerGain, 1.0f);
    EXPECT_FLOAT_EQ(l.userVolume, 1.0f);
    EXPECT_FLOAT_EQ(l.normGain, 1.0f);
    for (float g : l.eqGains)
        EXPECT_FLOAT_EQ(g, 1.0f);
    EXPECT_EQ(l.alloyAlgo, 2);
    EXPECT_FLOAT_EQ(l.alloyMorph, 1.0f);
    EXPECT_FLOAT_EQ(l.alloyTransferDepth, 0.2f);
    EXPECT_FLOAT_EQ(l.alloyAttackGraft, 0.03f);
    EXPECT_FLOAT_EQ(l.alloyMicroPitch, 0.03f);
    EXPECT_EQ(l.alloyFilterBands, 10);
    EXPECT_EQ(l.candidateIdx, -1);
}

TEST(LayerRecord, UidsAreConsecutiveCopiesKeepThemAndZeroIsSkipped)
{
    Layer a;
    Layer b;
    EXPECT_NE(a.uid, 0u);
    // Holds as long as nothing else constructs a Layer between a and b.
    EXPECT_EQ(b.uid, a.uid + 1);
    // Copying takes over the uid instead of drawing a new one, so two layers in memory can share a
    // uid.
    Layer copy = a;
    EXPECT_EQ(copy.uid, a.uid);

    // Starts the counter at the highest 32-bit value. last takes it, the increment wraps to 0, 0
    // is passed over, and wrapped gets 1.
    NextLayerUid.store(0xFFFFFFFFu);
    Layer last;
    Layer wrapped;
    EXPECT_EQ(last.uid, 0xFFFFFFFFu);
    EXPECT_EQ(wrapped.uid, 1u);  // 0 means "no layer" to the voices
}

TEST(LayerRecord, CandidateSteps)
{
    struct Case { int32_t idx; int entries; bool prev; bool next; };
    // Index -1 acts like a place after the last entry: with two candidates there is a previous one
    // but no next. With three candidates, index 0 can go forward, 2 can go back and 1 can do both.
    // An empty list allows neither.
    const Case cases[] = {{-1, 0, false, false}, {-1, 2, true, false}, {0, 3, false, true},
                          {2, 3, true, false},   {1, 3, true, true}};
    for (const Case& c : cases) {
        Layer l;
        l.candidates.resize(c.entries);
        l.candidateIdx = c.idx;
        EXPECT_EQ(LayerHasPrevCandidate(l), c.prev) << c.idx << "/" << c.entries;
        EXPECT_EQ(LayerHasNextCandidate(l), c.next) << c.idx << "/" << c.entries;
    }
}

TEST(ProjectRecord, Defaults)
{
    Project p;
    EXPECT_FLOAT_EQ(p.totalDuration, 30.0f);
    EXPECT_FLOAT_EQ(p.fps, 24.0f);
    EXPECT_FLOAT_EQ(p.maxEventDuration, 30.0f);
    EXPECT_TRUE(p.normalizeLUFS);
    EXPECT_EQ(p.alloyAlgorithm, 2);
    EXPECT_FLOAT_EQ(p.alloyTransferDepth, 0.2f);
    EXPECT_FLOAT_EQ(p.alloyAttackGraft, 0.03f);
    EXPECT_FLOAT_EQ(p.alloyMicroPitch, 0.03f);
    EXPECT_EQ(p.alloyFilterBands, 10);
    EXPECT_TRUE(p.finePassEnabled);
    EXPECT_TRUE(p.heroClearanceEnabled);
    EXPECT_TRUE(p.events.empty());
    EXPECT_TRUE(p.layers.empty());
    EXPECT_EQ(p.trackLayout.busCount, 3);

    // Both curves of a user shape start at 0.5, unlike an event's own curves, which start at 0.
    UserShape shape;
    EXPECT_FLOAT_EQ(shape.weight[0], 0.5f);
    EXPECT_FLOAT_EQ(shape.intensity[255], 0.5f);
}

TEST(AppStateRecord, FreshStateShowsEventsWithoutSelectionOrWorkArea)
{
    AppState s;
    EXPECT_EQ(s.activeTab, SideTab_Events);
    EXPECT_EQ(s.selectedEvent, -1);
    EXPECT_TRUE(s.selection.empty());
    // A negative bound means no work area, since 0 is a valid start. The view length of 30 equals
    // a new project's total duration, so the whole timeline is in view.
    EXPECT_LT(s.workAreaIn, 0.0f);
    EXPECT_LT(s.workAreaOut, 0.0f);
    EXPECT_FLOAT_EQ(s.viewStart, 0.0f);
    EXPECT_FLOAT_EQ(s.viewLength, 30.0f);
    EXPECT_FALSE(s.dirty);
}

TEST(AppStateRecord, ResetMixEngineEmptiesVoicesAndStopsPlayback)
{
    // Freed by hand at the end of the test. The checks are EXPECTs, so a failed one still reaches
    // the delete; an ASSERT would return before it.
    MixEngine* engine = new MixEngine();
    ResetMixEngine(*engine);  // no voices: nothing to do, no error
    EXPECT_TRUE(engine->voices.empty());

    // Imitates an engine in the middle of playback, with voices, fades, counters and fold preview
    // all filled. They have to be cleared together: a voice count of 3 beside an empty voice list
    // would describe voices that no longer exist.
    engine->voices.resize(3);
    engine->voiceFadeIn.resize(3);
    engine->playing.store(1);
    engine->voicesReady.store(1);
    engine->voiceCount.store(3);
    engine->foldPreviewActive = 1;
    engine->foldPreviewVoices.resize(2);
    ResetMixEngine(*engine);
    EXPECT_TRUE(engine->voices.empty());
    EXPECT_TRUE(engine->voiceFadeIn.empty());
    EXPECT_TRUE(engine->foldPreviewVoices.empty());
    EXPECT_EQ(engine->foldPreviewActive, 0);
    EXPECT_EQ(engine->playing.load(), 0);
    EXPECT_EQ(engine->voicesReady.load(), 0);
    EXPECT_EQ(engine->voiceCount.load(), 0);
    delete engine;
}

TEST(AppStateRecord, ClearProjectListsForgetsTraceListsMarkersAndSavedView)
{
    // Each field is first given a value that differs from its cleared state, so the checks below
    // cannot pass on defaults. Kind, index and saved view go to -1 rather than 0, which could be a
    // real value.
    AppState& s = appState;
    s.selectedTraceEvents = {1, 2};
    s.traceBandBaseMarkers = {0};
    s.traceClickKind = 1;
    s.traceClickIndex = 4;
    s.savedView[0] = 3.0f;
    s.importedMarkers.markers.resize(2);
    s.importedMarkers.importedScenes.resize(1);
    s.importedMarkers.importedMarkersPath = "/tmp/markers.txt";
    ClearProjectLists(s);
    EXPECT_TRUE(s.selectedTraceEvents.empty());
    EXPECT_TRUE(s.traceBandBaseMarkers.empty());
    EXPECT_EQ(s.traceClickKind, -1);
    EXPECT_EQ(s.traceClickIndex, -1);
    EXPECT_FLOAT_EQ(s.savedView[0], -1.0f);
    EXPECT_TRUE(s.importedMarkers.markers.empty());
    EXPECT_TRUE(s.importedMarkers.importedScenes.empty());
    EXPECT_TRUE(s.importedMarkers.importedMarkersPath.empty());
}

}  // namespace
