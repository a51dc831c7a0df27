#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "audio/mix_engine.h"
#include "model/document_fixture.h"
#include "model/event_edits.h"
#include "model/undo.h"
#include "model/undo_baseline.h"

namespace {

struct UndoRedo : zktest::DocumentTest {};
using zktest::MakeEvent;
using zktest::MakeLayer;

// One edit: a snapshot, then a new event whose time counts the edits.
void EditAddEvent(float time)
{
    PushUndo();
    activeProject.events.push_back(MakeEvent(time, 1.0f));
}

TEST_F(UndoRedo, FiftyOneEditsKeepFiftySnapshots)
{
    for (int i = 0; i < 51; i++)
        EditAddEvent((float)i);
    EXPECT_EQ(UndoStackSize(), 50u);
    while (UndoStackSize() > 0)
        Undo();
    // The state before the first edit (no events) is gone; the oldest kept has one event.
    EXPECT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(RedoStackSize(), 50u);
}

TEST_F(UndoRedo, UndoWithNothingToUndoChangesNothing)
{
    activeProject.events.push_back(MakeEvent(1, 1));
    Undo();
    Redo();
    EXPECT_EQ(activeProject.events.size(), 1u);
    EXPECT_FALSE(appState.dirty);
}

TEST_F(UndoRedo, NewEditAfterUndoEmptiesRedo)
{
    EditAddEvent(1);
    EditAddEvent(2);
    Undo();
    EXPECT_EQ(RedoStackSize(), 1u);
    EditAddEvent(3);
    EXPECT_EQ(RedoStackSize(), 0u);
    Redo();
    ASSERT_EQ(activeProject.events.size(), 2u);
    EXPECT_FLOAT_EQ(activeProject.events[1].time, 3.0f);
}

TEST_F(UndoRedo, UndoUndoRedoRedoReturnsToTheSameDocument)
{
    Project& p = activeProject;
    EditAddEvent(1);
    EditAddEvent(2);
    PushUndo();
    p.events[0].intensity[7] = 0.9f;
    const std::vector<Event> before = p.events;
    const size_t undoDepth = UndoStackSize();
    Undo();
    Undo();
    EXPECT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].intensity[7], 0.0f);
    Redo();
    Redo();
    EXPECT_TRUE(p.events == before);
    EXPECT_EQ(UndoStackSize(), undoDepth);
    EXPECT_TRUE(appState.dirty);
}

TEST_F(UndoRedo, UndoBringsBackADeletedEventWithLayersScenesAndLayoutButNotTheSelection)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1), MakeEvent(2, 1), MakeEvent(4, 1)};
    for (int e = 0; e < 3; e++)
        for (int k = 0; k < 2; k++) {
            Layer l = MakeLayer(e, (float)(2 * e), 1.0f);
            l.name = "e" + std::to_string(e) + "k" + std::to_string(k);
            l.groupTrack = k;
            l.track = k;
            p.layers.push_back(l);
        }
    p.scenes.resize(1);
    std::strcpy(p.scenes[0].name, "Opening");
    p.hasBuiltSound = 1;
    const std::vector<Layer> layersBefore = p.layers;
    const std::vector<Event> eventsBefore = p.events;

    PushUndo();
    DeleteEvent(p, 1);  // later layers change their event index: the snapshot must keep the old one
    p.scenes.clear();
    p.trackLayout.busCount = 1;
    p.hasBuiltSound = 0;
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.workAreaIn = 1.0f;
    ASSERT_EQ(p.layers.size(), 4u);
    EXPECT_EQ(p.layers[2].eventIdx, 1);

    Undo();
    EXPECT_TRUE(p.events == eventsBefore);
    EXPECT_TRUE(p.layers == layersBefore);
    ASSERT_EQ(p.scenes.size(), 1u);
    EXPECT_STREQ(p.scenes[0].name, "Opening");
    EXPECT_EQ(p.trackLayout.busCount, 3);
    EXPECT_EQ(p.hasBuiltSound, 1);
    EXPECT_EQ(appState.selectedEvent, 0);  // outside undo
    EXPECT_FLOAT_EQ(appState.workAreaIn, 1.0f);

    Redo();
    ASSERT_EQ(p.layers.size(), 4u);
    EXPECT_EQ(p.layers[2].eventIdx, 1);
    EXPECT_EQ(p.layers[2].name, "e2k0");
    EXPECT_EQ(p.events.size(), 2u);
}

TEST_F(UndoRedo, SnapshotsKeepEditsMadeAfterThemApart)
{
    // Shared snapshot entries must never see later edits of the live document.
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1), MakeEvent(1, 1)};
    p.layers = {MakeLayer(0, 0, 1), MakeLayer(1, 1, 1)};
    PushUndo();
    PushUndo();  // shares everything with the first snapshot
    p.events[1].time = 7.0f;
    p.layers[0].startTime = 3.0f;
    p.layers[1].groupTrack = 4;
    Undo();
    EXPECT_FLOAT_EQ(p.events[1].time, 1.0f);
    EXPECT_FLOAT_EQ(p.layers[0].startTime, 0.0f);
    EXPECT_EQ(p.layers[1].groupTrack, 0);
    Redo();
    EXPECT_FLOAT_EQ(p.events[1].time, 7.0f);
    EXPECT_FLOAT_EQ(p.layers[0].startTime, 3.0f);
    EXPECT_EQ(p.layers[1].groupTrack, 4);
}

// A layer holding every kind of field: strings, numbers, gain tables, fill chunks, candidates
// and further sources.
Layer RichLayer()
{
    Layer l = MakeLayer(0, 1.0f, 2.0f);
    l.name = "Glass Shatter Large";
    l.filepath = "/sounds/glass/shatter_large_01.wav";
    l.fileId = "f1";
    for (int i = 0; i < 256; i++)
        l.intGain[i] = 0.5f + 0.001f * (float)i;
    l.hasIntGain = 1;
    l.fillChunks = {{0, 4800, 0}, {9600, 4800, 480}};
    l.candidates = {{"Glass Break", "/sounds/glass/break.wav", "f0", 0.2f, 1.5f, 0.01f, 0.05f, 0.0f, -1.0f}};
    l.candidateIdx = 0;
    l.alloyEnv = {"/sounds/env/wind.wav", "f3", 0.0f, 2.0f, "Wind"};
    return l;
}

Event RichEvent()
{
    Event e = MakeEvent(2.0f, 3.0f, ShapeType_Bed);
    std::strcpy(e.keywords, "glass shatter");
    e.pinnedFileId = "f1";
    e.pinnedFiles = {"/sounds/glass/shatter_large_01.wav", "/sounds/glass/tinkle.wav"};
    e.bedLayerWeight = {-1.0f, 0.5f};
    for (int i = 0; i < kCurvePoints; i++)
        e.intensity[i] = 0.25f;
    e.bounceSource = {MakeEvent(2.0f, 1.0f)};
    return e;
}

// Each case changes one field: the snapshot taken after it must not share the unchanged entry
// of the snapshot before, and the one undo takes must keep the field's way back. Values are
// checked to the bit (a zero turned negative is a change too).
TEST_F(UndoRedo, EverySingleFieldChangeIsKeptByUndoAndRedo)
{
    const struct {
        const char* what;
        void (*edit)(Layer&);
    } layerCases[] = {
        {"name", [](Layer& l) { l.name = "Glass Shatter Small"; }},
        {"start time", [](Layer& l) { l.startTime = 1.5f; }},
        {"a flag", [](Layer& l) { l.muted = 1; }},
        {"one point of the intensity gains", [](Layer& l) { l.intGain[200] = 0.9f; }},
        {"the last band of the second band table", [](Layer& l) { l.alloyBandTable2[31] = 0.9f; }},
        {"a fill chunk's crossfade", [](Layer& l) { l.fillChunks[1].x = 960; }},
        {"a candidate's file id", [](Layer& l) { l.candidates[0].fileId = "f9"; }},
        {"a candidate's fade", [](Layer& l) { l.candidates[0].fadeOut = 0.1f; }},
        {"a further source's offset", [](Layer& l) { l.alloyEnv.offset = 0.5f; }},
        {"a pitch shift rounded to minus zero", [](Layer& l) { l.pitchShift = std::round(-0.2f); }},
    };
    const struct {
        const char* what;
        void (*edit)(Event&);
    } eventCases[] = {
        {"keywords", [](Event& e) { std::strcpy(e.keywords, "glass shatter big"); }},
        {"one point of the intensity curve", [](Event& e) { e.intensity[255] = 0.75f; }},
        {"the pinned file id", [](Event& e) { e.pinnedFileId = "f2"; }},
        {"a bed file", [](Event& e) { e.pinnedFiles[1] = "/sounds/glass/crunch.wav"; }},
        {"a bed layer's weight", [](Event& e) { e.bedLayerWeight[0] = 0.25f; }},
        {"a bounced event's time", [](Event& e) { e.bounceSource[0].time = 2.5f; }},
        {"a sync offset rounded to minus zero", [](Event& e) { e.syncOffset = std::round(-0.2f); }},
    };
    // Bitwise for the numbers the cases touch; == for the rest.
    const auto expectSameLayer = [](const Layer& a, const Layer& b) {
        EXPECT_TRUE(a == b);
        EXPECT_EQ(std::signbit(a.pitchShift), std::signbit(b.pitchShift));
    };
    const auto expectSameEvent = [](const Event& a, const Event& b) {
        EXPECT_TRUE(a == b);
        EXPECT_EQ(std::signbit(a.syncOffset), std::signbit(b.syncOffset));
    };

    Project& p = activeProject;
    for (const auto& c : layerCases) {
        SCOPED_TRACE(c.what);
        zktest::ResetDocument();
        p.events = {RichEvent()};
        p.layers = {RichLayer(), RichLayer()};
        const Layer before = p.layers[0];
        PushUndo();
        c.edit(p.layers[0]);
        const Layer after = p.layers[0];
        PushUndo();
        p.layers[0] = before;  // the edit taken back by hand
        Undo();
        expectSameLayer(p.layers[0], after);
        Redo();
        expectSameLayer(p.layers[0], before);
    }
    for (const auto& c : eventCases) {
        SCOPED_TRACE(c.what);
        zktest::ResetDocument();
        p.events = {RichEvent(), RichEvent()};
        p.layers = {RichLayer()};
        const Event before = p.events[0];
        PushUndo();
        c.edit(p.events[0]);
        const Event after = p.events[0];
        PushUndo();
        p.events[0] = before;
        Undo();
        expectSameEvent(p.events[0], after);
        Redo();
        expectSameEvent(p.events[0], before);
    }
}

// Large projects are snapshotted in parts at once: edits at the parts' edges, and layers that
// all moved up after a deletion, must come back exactly.
TEST_F(UndoRedo, ALargeProjectComesBackExactlyAcrossPartsAndShiftedLayers)
{
    Project& p = activeProject;
    constexpr int kEvents = 2000, kLayersPerEvent = 8;  // two parts
    p.events.reserve(kEvents);
    p.layers.reserve(kEvents * kLayersPerEvent);
    for (int e = 0; e < kEvents; e++) {
        p.events.push_back(MakeEvent((float)e, 1.0f));
        for (int k = 0; k < kLayersPerEvent; k++) {
            Layer l = MakeLayer(e, (float)e, 0.5f);
            l.name = "Layer " + std::to_string(e * kLayersPerEvent + k);
            p.layers.push_back(l);
        }
    }
    const std::vector<Layer> first = p.layers;
    PushUndo();
    const size_t n = p.layers.size();
    for (size_t i : {size_t(0), n / 2 - 1, n / 2, n - 1})
        p.layers[i].intGain[17] = 0.5f;
    p.events[3].intensity[9] = 0.5f;
    ASSERT_EQ(p.layers[24].eventIdx, 3);
    DeleteEvent(p, 3);  // every later layer moves up
    const std::vector<Layer> second = p.layers;
    const std::vector<Event> secondEvents = p.events;
    PushUndo();
    p.layers[n / 2 + 1].layerGain = 0.25f;
    const std::vector<Layer> third = p.layers;

    Undo();
    EXPECT_TRUE(p.layers == second);
    EXPECT_TRUE(p.events == secondEvents);
    Undo();
    EXPECT_TRUE(p.layers == first);
    Redo();
    EXPECT_TRUE(p.layers == second);
    Redo();
    EXPECT_TRUE(p.layers == third);
}

// The copies a worker made of the project it handed over go out of date where the project changes
// before the next snapshot (the load render writes its tuning and a fill's chunks back into
// layers, the open renames library filters): those entries come back as they were when the
// snapshot was taken, the rest as the copies hold them.
TEST_F(UndoRedo, CopiesMadeBeforeTheProjectChangedAreNotShared)
{
    Project& p = activeProject;
    p.events = {RichEvent(), RichEvent(), MakeEvent(6.0f, 1.0f)};
    p.layers = {RichLayer(), RichLayer(), RichLayer(), MakeLayer(2, 6.0f, 1.0f)};
    p.layers[1].eventIdx = 1;
    p.layers[2].eventIdx = 1;
    OfferUndoBaseline(MakeUndoBaseline(p, true));
    p.layers[1].pitchShift = 2.0f;
    p.layers[2].fillChunks[0].l = 2400;
    std::strcpy(p.events[1].libFilter, "Foley Main");
    const std::vector<Layer> layersAtEdit = p.layers;
    const std::vector<Event> eventsAtEdit = p.events;

    PushUndo();
    p.events[0].time = 3.0f;
    p.layers[0].startTime = 3.0f;
    p.layers[3].layerGain = 0.5f;
    const std::vector<Layer> layersEdited = p.layers;
    const std::vector<Event> eventsEdited = p.events;
    Undo();
    EXPECT_TRUE(p.layers == layersAtEdit);
    EXPECT_TRUE(p.events == eventsAtEdit);
    Redo();
    EXPECT_TRUE(p.layers == layersEdited);
    EXPECT_TRUE(p.events == eventsEdited);
}

// A baseline replaced before any snapshot used it (an open's, when a build hands back its own) is
// freed on a thread of its own: it must let go of every copy it held, and the snapshot after must
// share the new baseline's copies, never the old one's.
TEST_F(UndoRedo, AReplacedBaselineIsFreedAndTheNewOneServesTheNextSnapshot)
{
    Project& p = activeProject;
    p.events = {RichEvent(), MakeEvent(6.0f, 1.0f)};
    p.layers = {RichLayer(), RichLayer(), MakeLayer(1, 6.0f, 1.0f)};
    UndoBaseline opened = MakeUndoBaseline(p, true);
    const std::weak_ptr<const Layer> openedLayer = opened.layers[0];
    const std::weak_ptr<const Event> openedEvent = opened.events[0];
    OfferUndoBaseline(std::move(opened));

    p.layers[0].layerGain = 0.5f;  // what a build changed before it handed back its copies
    p.layers[1].pitchShift = 3.0f;
    UndoBaseline built = MakeUndoBaseline(p, false);
    const std::weak_ptr<const Layer> builtLayer = built.layers[0];
    OfferUndoBaseline(std::move(built));
    const std::vector<Layer> layersBuilt = p.layers;
    const std::vector<Event> eventsBuilt = p.events;

    // The free runs on its own; the bound only ends a failing run.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!openedLayer.expired() || !openedEvent.expired()) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(openedLayer.expired()) << "the replaced baseline let go of its layers";
    EXPECT_TRUE(openedEvent.expired()) << "and of its events";

    PushUndo();
    EXPECT_FALSE(builtLayer.expired()) << "the snapshot shares the new baseline's copy";
    p.layers[0].startTime = 4.0f;
    p.events.pop_back();
    Undo();
    EXPECT_TRUE(p.layers == layersBuilt);
    EXPECT_TRUE(p.events == eventsBuilt);
    ClearUndoHistory();
    while (!builtLayer.expired() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(builtLayer.expired()) << "a cleared history holds nothing of it";
}

// A build of a few events hands back no copies when it ends: the open's copies must still serve
// the first edit, or its snapshot copies a film's layers on the UI thread.
TEST_F(UndoRedo, AnEmptyOfferKeepsTheOpensBaselineForTheFirstSnapshot)
{
    Project& p = activeProject;
    p.events = {RichEvent(), MakeEvent(6.0f, 1.0f)};
    p.layers = {RichLayer(), RichLayer(), MakeLayer(1, 6.0f, 1.0f)};
    UndoBaseline opened = MakeUndoBaseline(p, true);
    const std::weak_ptr<const Layer> kept = opened.layers[0], changed = opened.layers[1];
    OfferUndoBaseline(std::move(opened));
    OfferUndoBaseline(UndoBaseline());  // the partial build's end
    p.layers[1].pitchShift = 3.0f;      // an entry the snapshot cannot share

    PushUndo();
    // The baseline is freed on a thread of its own once the snapshot took what it shares: the
    // changed entry going tells that the free has run.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!changed.expired() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(changed.expired());
    EXPECT_FALSE(kept.expired()) << "the snapshot shares the open's copy";
}

TEST_F(UndoRedo, RestoreClearsEveryVoiceCurvePointer)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1)};
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.resize(2);
        for (MixVoice& v : liveMixEngine.voices) {
            v.eventIndex = 0;
            v.intensityCurve = p.events[0].intensity;
            v.intensityPointCount = kCurvePoints;
        }
    }
    PushUndo();
    p.events.push_back(MakeEvent(1, 1));
    Undo();
    for (const MixVoice& v : liveMixEngine.voices)
        EXPECT_EQ(v.intensityCurve, nullptr);
    EXPECT_GE(LastUndoLockHeldNanoseconds(), 0);
}

}  // namespace

namespace {

TEST_F(UndoRedo, RelayoutAfterEditNumbersTracksAndHandsTargetsToTheMixer)
{
    Project& p = activeProject;
    RelayoutAfterEdit();  // no layers: nothing to hand over, no error
    p.events = {MakeEvent(0, 2, ShapeType_Spot), MakeEvent(0, 2, ShapeType_Fill)};
    p.layers = {MakeLayer(0, 0, 2), MakeLayer(0, 1, 2), MakeLayer(1, 0, 2)};
    p.trackLayout.busses[0].trackGroupCount = 1;
    p.trackLayout.busses[0].trackGroups[0].n = 4;  // declares more tracks than its 2 lanes
    p.trackLayout.busses[2].targetLUFS = -20.0f;

    struct Measured { float loudness, peak; int32_t layer; };
    const Measured voices[] = {{-95.0f, 0.1f, 0}, {-60.0f, 0.01f, 1}, {-60.0f, 0.5f, 2}};
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (const Measured& m : voices) {
            MixVoice v;
            v.layerUid = p.layers[m.layer].uid;
            v.frameCount = 100;
            v.loudness = m.loudness;
            v.peak = m.peak;
            liveMixEngine.voices.push_back(std::move(v));
        }
    }
    RelayoutAfterEdit();
    EXPECT_EQ(p.layers[0].track, 0);
    EXPECT_EQ(p.layers[1].track, 1);
    EXPECT_EQ(p.layers[2].track, 4);  // after FX A's four declared tracks
    EXPECT_FLOAT_EQ(liveMixEngine.busTargetLufs[2], -20.0f);
    const auto& v = liveMixEngine.voices;
    EXPECT_EQ(v[2].bus, 2);
    EXPECT_EQ(v[2].track, 4);
    EXPECT_FLOAT_EQ(v[0].normGain, 1.0f);  // below -90 LUFS: left alone
    // 44 dB below FX A's -16 target: limited to +18 dB.
    EXPECT_NEAR(v[1].normGain, std::pow(10.0f, 18.0f / 20.0f), 1e-3f);
    EXPECT_FLOAT_EQ(p.layers[1].normGain, v[1].normGain);
    EXPECT_NEAR(v[2].normGain, 0.891f / 0.5f, 1e-4f);  // the peak allows less than +18 dB

    p.normalizeLUFS = 0;
    RelayoutAfterEdit();
    for (const MixVoice& voice : v)
        EXPECT_FLOAT_EQ(voice.normGain, 1.0f);
    p.normalizeLUFS = 1;
}

TEST_F(UndoRedo, RebuildDerivedStateSeeksToThePlayhead)
{
    appState.playhead = 2.5f;
    RebuildDerivedState();
    EXPECT_EQ(liveMixEngine.playPosition.load(), 120000);
    EXPECT_EQ(liveMixEngine.pendingSeek.exchange(kNoPendingSeek), 120000);
    EXPECT_EQ(liveMixEngine.voicesReady.load(), 1);
}

}  // namespace
