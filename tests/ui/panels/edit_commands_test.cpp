// The dispatcher's edit and view commands on a small project with layers and rendered voices:
// the Cancel chain, copy and paste with sound, delete, lock, mute, the work area, scenes, draw
// mode and the pinned mixer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ui/shell/command_ids.h"
#include "audio/mix_engine.h"
#include "export/delivery_preview.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/command_fixture.h"
#include "ui/panels/edit_commands.h"
#include "ui/panels/mixer_tab.h"

namespace {

using C = CommandId;

using zktest::Dispatch;

// Sends commands through Dispatch and then looks at the globals they change: appState,
// activeProject, liveMixEngine and the undo stack. AddEvent builds events, layers and voices that
// agree with each other by index and uid, so a test can see whether a command kept those links.
// SetUp puts back view, prompt, scene and copy state, since these outlive a single test, and one
// test calls it again between its cases.
class EditCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 30 is the length in seconds that the paste test further down runs into.
        zktest::ResetCommandProject(30.0f, 24.0f);
        AppState& s = appState;
        s.viewLength = 30.0f;
        s.laneMode = 0;
        s.drawMode = s.drawViewSaved = false;
        s.pannerOpen = s.eventLaneExpanded = false;
        s.unsavedPrompt = 0;
        s.selectedScene = -1;
        // A value of -1 means the point is not set; 0 would be a valid time.
        s.workAreaIn = s.workAreaOut = -1.0f;
        s.sceneDrawArmed = false;
        s.copyBuffer = CopyBuffer();
        s.mixerPinned = false;
        s.dirty = false;
        deliveryPreview.monitorDelivery = false;
        std::memset(s.activeSceneKeywords, 0, sizeof(s.activeSceneKeywords));
    }

    // An event at time with `layers` layers, each with one rendered voice of a few samples.
    int AddEvent(float time, int layers, int shape = ShapeType_Bloom)
    {
        Project& p = activeProject;
        Event e;
        e.time = time;
        e.duration = 1.0f;
        e.shape = shape;
        p.events.push_back(e);
        // Taken after the push, so it is the new event's own index, which its layers and voices
        // store.
        const int index = int(p.events.size()) - 1;
        for (int k = 0; k < layers; k++) {
            Layer l;
            l.eventIdx = index;
            // Layers of one event start 0.1 s apart, so a paste that mixed up their order or their
            // offsets would show in the start times.
            l.startTime = time + 0.1f * float(k);
            l.fadeIn = 0.03f;
            l.fadeOut = 0.07f;
            p.layers.push_back(l);
            MixVoice v;
            v.eventIndex = index;
            v.layerIndex = int(p.layers.size()) - 1;
            // The voice knows its layer both by index and by uid. Deleting events shifts the
            // indices but not the uid, so the tests can use one to check the other.
            v.layerUid = l.uid;
            v.startTime = l.startTime;
            v.rawStartTime = l.startTime;
            // Each voice gets a level of its own: event 0 has 0.010 and 0.011 for its first two
            // layers, event 1 starts at 0.020. The samples thus tell which source a pasted voice
            // came from.
            v.samples.assign(64, float(index + 1) * 0.01f + float(k) * 0.001f);
            // Commands that add or remove events must leave each voice with the curve of its own
            // event; the tests below compare the two.
            v.intensityCurve = p.events.back().intensity;
            v.intensityPointCount = kCurvePoints;
            // The voices and the two fade lists run in parallel by index, so all three grow under
            // one lock.
            std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
            liveMixEngine.voices.push_back(v);
            liveMixEngine.voiceFadeIn.push_back(l.fadeIn);
            liveMixEngine.voiceFadeOut.push_back(l.fadeOut);
        }
        return index;
    }
    void Select(std::set<int32_t> indices)
    {
        appState.selection = indices;
        // A std::set is ordered, so selectedEvent becomes the lowest of the chosen indices.
        appState.selectedEvent = indices.empty() ? -1 : *indices.begin();
    }
};

TEST_F(EditCommands, CancelPeelsOneThingAtATimeInOrder)
{
    AppState& s = appState;
    AddEvent(1.0f, 0, ShapeType_Contour);
    Select({0});
    // From here everything Cancel can close is open at once, so the order of the presses below
    // shows which one goes first.
    deliveryPreview.monitorDelivery = true;
    s.pannerOpen = true;
    s.eventLaneExpanded = true;
    s.unsavedPrompt = 1;
    s.quitAfterPrompt = true;
    s.activeTab = SideTab_Trace;
    // The marker has to exist for index 0 in the selection to name something.
    s.importedMarkers.markers.push_back(ImportedMarker{});
    s.selectedImportedMarkers = {0};
    s.drawMode = true;
    s.selectedScene = 0;
    s.workAreaIn = 1.0f;
    s.workAreaOut = 2.0f;

    // After each press the test looks at what was closed and, for most, at the next thing in line,
    // which must still be there: one press may not take two steps.
    Dispatch(C::Cancel);
    EXPECT_FALSE(deliveryPreview.monitorDelivery);
    EXPECT_TRUE(s.pannerOpen);
    Dispatch(C::Cancel);
    EXPECT_FALSE(s.pannerOpen);
    EXPECT_TRUE(s.eventLaneExpanded);
    Dispatch(C::Cancel);
    EXPECT_FALSE(s.eventLaneExpanded);
    EXPECT_EQ(s.unsavedPrompt, 1);
    Dispatch(C::Cancel);
    EXPECT_EQ(s.unsavedPrompt, 0);
    // The wish to quit goes with the prompt; if it stayed set, a cancelled quit could still be
    // pending.
    EXPECT_FALSE(s.quitAfterPrompt);
    EXPECT_FALSE(s.selectedImportedMarkers.empty());
    Dispatch(C::Cancel);
    EXPECT_TRUE(s.selectedImportedMarkers.empty());
    EXPECT_TRUE(s.drawMode);
    Dispatch(C::Cancel);
    EXPECT_FALSE(s.drawMode);
    EXPECT_EQ(s.selectedScene, 0);
    // The selected scene and both work area points go in one press, unlike the steps before.
    Dispatch(C::Cancel);
    EXPECT_EQ(s.selectedScene, -1);
    EXPECT_EQ(s.workAreaIn, -1.0f);
    EXPECT_EQ(s.workAreaOut, -1.0f);
    // The event selection comes last, so seven presses leave it alone and the eighth clears it.
    EXPECT_EQ(s.selection.size(), 1u);
    Dispatch(C::Cancel);
    EXPECT_TRUE(s.selection.empty());
    EXPECT_EQ(s.selectedEvent, -1);
}

TEST_F(EditCommands, CopyThenPasteCarriesTheRenderedSound)
{
    AppState& s = appState;
    // The three events have 2, 1 and 1 layers, so there are 4 voices before the paste and the two
    // copied events bring 3 more.
    AddEvent(2.0f, 2);
    AddEvent(3.5f, 1);
    AddEvent(9.0f, 1);  // not copied
    Select({0, 1});
    const int renderedBefore = liveMixEngine.renderedLayerCount.load();
    Dispatch(C::Copy);
    ASSERT_EQ(s.copyBuffer.voices.size(), 3u);
    // The earliest copied event, at 2.0, lands on the playhead and the others keep their distance:
    // the shift is 8 s, so 3.5 becomes 11.5.
    s.playhead = 10.0f;
    Dispatch(C::Paste);

    const Project& p = activeProject;
    ASSERT_EQ(p.events.size(), 5u);
    // Pasted events are appended at 3 and 4 and become the selection in place of their sources.
    EXPECT_EQ(s.selection, (std::set<int32_t>{3, 4}));
    EXPECT_EQ(s.selectedEvent, 3);
    EXPECT_FLOAT_EQ(p.events[3].time, 10.0f);
    EXPECT_FLOAT_EQ(p.events[4].time, 11.5f);
    // Events pasted with layers are locked; the test without layers below shows the other case.
    EXPECT_TRUE(p.events[3].locked && p.events[4].locked);
    ASSERT_EQ(p.layers.size(), 7u);
    std::set<uint32_t> uids;
    // A set drops duplicates, so 7 entries for 7 layers means no pasted layer kept its source's
    // uid.
    for (const Layer& l : p.layers) uids.insert(l.uid);
    EXPECT_EQ(uids.size(), 7u) << "fresh uids";
    EXPECT_FLOAT_EQ(p.layers[4].startTime, 10.0f);
    EXPECT_FLOAT_EQ(p.layers[5].startTime, 10.1f);
    EXPECT_EQ(p.layers[6].eventIdx, 4);

    // Held to the end of the test, which is possible because no command is dispatched after this
    // point.
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    const auto& voices = liveMixEngine.voices;
    ASSERT_EQ(voices.size(), 7u);
    EXPECT_EQ(liveMixEngine.voiceCount.load(), 7);
    EXPECT_EQ(liveMixEngine.voiceFadeIn.size(), 7u);
    for (size_t k = 0; k < 3; k++) {
        const MixVoice& copy = voices[4 + k];
        // The sources are voices 0 and 1 of the first event and voice 2 of the second; voice 3
        // belongs to the event that was not copied.
        const MixVoice& source = voices[k < 2 ? k : 2];
        EXPECT_EQ(copy.samples, source.samples) << k;
        EXPECT_EQ(copy.layerUid, p.layers[4 + k].uid) << k;
        EXPECT_EQ(copy.eventIndex, k < 2 ? 3 : 4) << k;
        EXPECT_FLOAT_EQ(copy.startTime.load(), source.startTime.load() + 8.0f) << k;
        // The copy must follow the curve of the pasted event, so that a later edit of the source
        // does not change it.
        EXPECT_EQ(copy.intensityCurve, p.events[size_t(copy.eventIndex)].intensity) << k;
        EXPECT_FLOAT_EQ(liveMixEngine.voiceFadeIn[4 + k], 0.03f);
    }
    // The sound was copied and not made anew, so the count of rendered layers stands still.
    EXPECT_EQ(liveMixEngine.renderedLayerCount.load(), renderedBefore) << "no render";
}

TEST_F(EditCommands, PasteHeldAtTheEndMovesItsLayersOnlyAsFarAsTheEvent)
{
    AddEvent(2.0f, 1);
    AddEvent(5.0f, 1);
    Select({0, 1});
    Dispatch(C::Copy);
    // The shift would be 29 - 2 = 27 s, which puts the second event at 32 s, past the end at 30 s.
    // It is held at 30, so its real move is 25 s.
    appState.playhead = 29.0f;
    Dispatch(C::Paste);
    const Project& p = activeProject;
    ASSERT_EQ(p.events.size(), 4u);
    EXPECT_FLOAT_EQ(p.events[3].time, 30.0f);
    // Moved by the full 27 s, the layer would start at 32 s, two seconds after its own event.
    EXPECT_FLOAT_EQ(p.layers[3].startTime, 30.0f) << "by the event's clamped move, 25 s, not 27 s";
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    // The voice has to agree with the layer, as its start time is stored separately.
    EXPECT_FLOAT_EQ(liveMixEngine.voices[3].startTime.load(), 30.0f);
}

TEST_F(EditCommands, PasteWithoutLayersGivesUnlockedEvents)
{
    AddEvent(4.0f, 0);
    Select({0});
    Dispatch(C::Copy);
    appState.playhead = 1.0f;
    Dispatch(C::Paste);
    ASSERT_EQ(activeProject.events.size(), 2u);
    // With no layers there is no sound to keep, so the paste does not lock the event.
    EXPECT_FALSE(activeProject.events[1].locked);
    EXPECT_EQ(activeProject.events[1].sceneLink, -1);
    EXPECT_TRUE(liveMixEngine.voices.empty());
}

TEST_F(EditCommands, VoicesKeepTheirRecordsAndSoundAcrossManyPastesAndDeletes)
{
    // The pastes grow the voice list several times over and the deletes close it up: the voices
    // that stay are the same records with the same sound, every pasted voice carries its
    // source's sound, its own layer and its event's curve, and the fades stay in step.
    AppState& s = appState;
    for (int i = 0; i < 3; i++) AddEvent(1.0f + float(i), 2);
    // The addresses are kept to see later whether the records themselves stayed in place, and the
    // samples to see whether their content did.
    std::vector<const MixVoice*> originals;
    std::vector<VoiceChannel> sounds;
    {
        // The block ends before the commands run, because a std::mutex must not be locked twice by
        // the same thread.
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (const MixVoice& v : liveMixEngine.voices) {
            originals.push_back(&v);
            sounds.push_back(v.samples);
        }
    }
    Select({0, 1, 2});
    Dispatch(C::Copy);
    for (int round = 0; round < 20; round++) {
        // The playhead runs from 10 to 16 and the last source lies 2 s behind the first, so no
        // paste reaches the end at 30 s and none is clamped.
        s.playhead = 10.0f + float(round % 7);
        Dispatch(C::Paste);  // selects what it pasted
        // Rounds 2, 5, 8, 11, 14 and 17 delete what they have just pasted, so 14 of the 20 pastes
        // remain.
        if (round % 3 == 2) Dispatch(C::Delete);
    }

    const Project& p = activeProject;
    // Each remaining paste adds 3 events and 6 voices: 3 + 42 = 45 events and 6 + 84 = 90 voices.
    ASSERT_EQ(p.events.size(), 3u + 3u * 14u);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    const auto& voices = liveMixEngine.voices;
    ASSERT_EQ(voices.size(), 6u + 6u * 14u);
    EXPECT_EQ(liveMixEngine.voiceCount.load(), int32_t(voices.size()));
    EXPECT_EQ(liveMixEngine.voiceFadeIn.size(), voices.size());
    EXPECT_EQ(liveMixEngine.voiceFadeOut.size(), voices.size());
    // The first six voices must still be at their old addresses, although the list has grown and
    // shrunk around them.
    for (size_t k = 0; k < originals.size(); k++) EXPECT_EQ(&voices[k], originals[k]) << k;
    std::vector<int> seen(p.events.size(), 0);  // voices met so far per event: the layer's rank
    std::set<uint32_t> uids;
    for (size_t k = 0; k < voices.size(); k++) {
        const MixVoice& v = voices[k];
        ASSERT_GE(v.eventIndex, 0);
        ASSERT_LT(v.eventIndex, int32_t(p.events.size()));
        const int rank = seen[size_t(v.eventIndex)]++;
        // Events come in groups of three in source order, so the index modulo 3 names the source,
        // and each source has two sounds. The second voice of event 4 has to match sound (4 % 3) *
        // 2 + 1 = 3.
        EXPECT_EQ(v.samples, sounds[size_t((v.eventIndex % 3) * 2 + rank)]) << k;
        ASSERT_GE(v.layerIndex, 0);
        ASSERT_LT(v.layerIndex, int32_t(p.layers.size()));
        // The index stored in the voice is checked through the uid: an index off by one after a
        // delete would reach a layer with another uid.
        EXPECT_EQ(p.layers[size_t(v.layerIndex)].uid, v.layerUid) << k;
        EXPECT_EQ(p.layers[size_t(v.layerIndex)].eventIdx, v.eventIndex) << k;
        EXPECT_EQ(v.intensityCurve, p.events[size_t(v.eventIndex)].intensity) << k;
        EXPECT_FLOAT_EQ(liveMixEngine.voiceFadeIn[k], 0.03f) << k;
        EXPECT_FLOAT_EQ(liveMixEngine.voiceFadeOut[k], 0.07f) << k;
        uids.insert(v.layerUid);
    }
    EXPECT_EQ(uids.size(), voices.size());
}

TEST_F(EditCommands, DeleteAndCutKeepTheOtherIndicesRight)
{
    for (int i = 0; i < 4; i++) AddEvent(float(i), 1);
    Select({1, 2});
    // Points at one of the events about to be deleted, not at the lowest one that Select chose.
    appState.selectedEvent = 2;
    Dispatch(C::Delete);
    const Project& p = activeProject;
    ASSERT_EQ(p.events.size(), 2u);
    // The event from index 3 has moved up to index 1, and its layer and voice must now say 1 as
    // well.
    EXPECT_FLOAT_EQ(p.events[1].time, 3.0f);
    ASSERT_EQ(p.layers.size(), 2u);
    EXPECT_EQ(p.layers[1].eventIdx, 1);
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        ASSERT_EQ(liveMixEngine.voices.size(), 2u);
        EXPECT_EQ(liveMixEngine.voices[1].eventIndex, 1);
        EXPECT_EQ(liveMixEngine.voices[1].layerIndex, 1);
        EXPECT_EQ(liveMixEngine.voices[1].intensityCurve, p.events[1].intensity);
    }
    EXPECT_TRUE(appState.selection.empty());
    // Two events deleted by one command make one undo step.
    EXPECT_EQ(UndoStackSize(), 1u);

    // Cut copies first and pushes one undo step.
    Select({0});
    Dispatch(C::Cut);
    EXPECT_EQ(p.events.size(), 1u);
    EXPECT_EQ(appState.copyBuffer.events.size(), 1u);
    // The voices go into the copy buffer before the event is removed, so a cut event can be pasted
    // with its sound.
    EXPECT_EQ(appState.copyBuffer.voices.size(), 1u);
    EXPECT_EQ(UndoStackSize(), 2u);
    EXPECT_EQ(appState.selectedEvent, -1);
}

TEST_F(EditCommands, UndoAndRedoLeaveNoEventSelectedOrOpened)
{
    for (int i = 0; i < 4; i++) AddEvent(float(i), 1);
    AppState& s = appState;
    // The last event's layers are open in the list; deleting the first shifts it to index 2.
    s.expandedEvent = 3;
    Select({0});
    Dispatch(C::Delete);
    ASSERT_EQ(activeProject.events.size(), 3u);
    // Deleting below the open row lowers its index by one, so the same event stays open.
    ASSERT_EQ(s.expandedEvent, 2);

    // Undo has to run first, as Redo needs the step it takes back.
    for (const C command : {C::Undo, C::Redo}) {
        // Set again for each command, since the one before cleared the selection.
        Select({1});
        s.expandedEvent = 2;
        Dispatch(command);
        const char* name = command == C::Undo ? "Undo" : "Redo";
        // Undo brings the deleted event back for 4 in all, and Redo deletes it again for 3.
        EXPECT_EQ(activeProject.events.size(), command == C::Undo ? 4u : 3u) << name;
        EXPECT_TRUE(s.selection.empty()) << name;
        EXPECT_EQ(s.selectedEvent, -1) << name;
        // Index 2 names another event once the list is restored: no row stays open.
        EXPECT_EQ(s.expandedEvent, -1) << name;
        EXPECT_EQ(s.statusMessage, name);
        EXPECT_FLOAT_EQ(s.statusMessageTime, 1.5f) << name;
    }
}

TEST_F(EditCommands, LockAndMuteOnMixedSelections)
{
    struct Case {
        const char* name;
        C command;
        uint8_t locked[3], muted[3];
        uint8_t lockedAfter[3], mutedAfter[3];
    };
    // Lock passes over muted events, both in deciding and in changing: in the first two cases
    // event 2 is unlocked and stays so. Mute looks at the whole selection and unmutes only when
    // all of it is muted.
    const Case cases[] = {
        {"lock: one unmuted unlocked locks all unmuted", C::Lock, {1, 0, 0}, {0, 0, 1}, {1, 1, 0}, {0, 0, 1}},
        {"lock: all unmuted locked unlocks them", C::Lock, {1, 1, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}},
        {"mute: a mixed selection mutes all", C::Mute, {0, 0, 0}, {1, 0, 1}, {0, 0, 0}, {1, 1, 1}},
        {"mute: all muted unmutes all", C::Mute, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Called by hand so that each row starts from an empty project; otherwise the indices 0 to
        // 2 would name the events of the first row.
        SetUp();
        for (int i = 0; i < 3; i++) {
            AddEvent(float(i), 1);
            activeProject.events[size_t(i)].locked = c.locked[i];
            activeProject.events[size_t(i)].muted = c.muted[i];
        }
        // With one layer per event, layer 2 belongs to event 2.
        activeProject.layers[2].muted = 1;  // a muted layer stays silent whatever its event does
        Select({0, 1, 2});
        Dispatch(c.command);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(activeProject.events[size_t(i)].locked, c.lockedAfter[i]) << c.name << " " << i;
            EXPECT_EQ(activeProject.events[size_t(i)].muted, c.mutedAfter[i]) << c.name << " " << i;
            const uint8_t voiceMuted = liveMixEngine.voices[size_t(i)].muted;
            // Checked only after Mute: the rows set the muted flags on the events directly, which
            // does not reach the voices. Voice 2 stays muted even in the row that unmutes all,
            // because its layer is muted.
            if (c.command == C::Mute) EXPECT_EQ(voiceMuted, i == 2 ? 1 : c.mutedAfter[i]) << c.name << " " << i;
        }
    }
}

TEST_F(EditCommands, WorkAreaPoints)
{
    struct Step {
        C command;
        float playhead;
        float in, out;
    };
    // One run of steps; each row shows the points after it.
    const Step steps[] = {
        {C::SetIn, 2.0f, 2.0f, -1.0f},  {C::SetIn, 2.0f, -1.0f, -1.0f},  // again at the same place clears
        {C::SetOut, 5.0f, -1.0f, 5.0f}, {C::SetIn, 3.0f, 3.0f, 5.0f},
        {C::SetIn, 6.0f, 6.0f, -1.0f},  // In after Out clears Out
        {C::SetOut, 4.0f, -1.0f, 4.0f}, // Out before In clears In
        {C::SetIn, 1.0f, 1.0f, 4.0f},   {C::ClearWorkArea, 0.0f, -1.0f, -1.0f},
        {C::SetOut, 4.0f, -1.0f, 4.0f}, {C::ClearWorkArea, 0.0f, -1.0f, 4.0f},  // needs both points
    };
    for (const Step& st : steps) {
        appState.playhead = st.playhead;
        // A scene is chosen before each step, so a step that changes the work area can be seen to
        // drop it.
        appState.selectedScene = 3;
        Dispatch(st.command);
        EXPECT_FLOAT_EQ(appState.workAreaIn, st.in) << int(st.command) << " at " << st.playhead;
        EXPECT_FLOAT_EQ(appState.workAreaOut, st.out) << int(st.command) << " at " << st.playhead;
        // The last row is left out: clearing with one point set does nothing to the points, and
        // its effect on the scene is not checked.
        if (st.command != C::ClearWorkArea || st.out < 0) EXPECT_EQ(appState.selectedScene, -1);
    }
}

TEST_F(EditCommands, SaveSceneWithAnEqualInTimeKeepsEveryLinkOnItsScene)
{
    AppState& s = appState;
    Project& p = activeProject;
    Scene a, b;
    std::strcpy(a.name, "A");
    a.inTime = 5.0f;
    a.outTime = 9.0f;
    std::strcpy(b.name, "B");
    b.inTime = 12.0f;
    b.outTime = 14.0f;
    p.scenes = {a, b};
    AddEvent(5.0f, 0);
    AddEvent(12.0f, 0);
    // One link lies before and one behind the place where the new scene will go, so both the
    // unmoved and the shifted index are tested.
    p.events[0].sceneLink = 0;
    p.events[1].sceneLink = 1;

    // SaveScene without a work area works as a switch, so the second call below turns scene
    // drawing off again.
    Dispatch(C::SaveScene);
    EXPECT_TRUE(s.sceneDrawArmed) << "without a work area it arms scene drawing";
    Dispatch(C::SaveScene);
    EXPECT_FALSE(s.sceneDrawArmed);

    // The new scene starts at 5.0 like A. On a tie it goes behind the existing one, so it gets
    // index 1, A stays at 0 and B moves to 2.
    s.workAreaIn = 5.0f;
    s.workAreaOut = 7.0f;
    std::strcpy(s.activeSceneKeywords, "rain");
    Dispatch(C::SaveScene);
    ASSERT_EQ(p.scenes.size(), 3u);
    EXPECT_STREQ(p.scenes[0].name, "A");
    // The number comes from the count of scenes, 3 with this one, and not from its position.
    EXPECT_STREQ(p.scenes[1].name, "Scene 3");
    EXPECT_STREQ(p.scenes[1].keywords, "rain");
    EXPECT_STREQ(p.scenes[2].name, "B");
    EXPECT_EQ(p.events[0].sceneLink, 0);
    // B moved from index 1 to 2, and the link of its event has to move with it.
    EXPECT_EQ(p.events[1].sceneLink, 2);
    EXPECT_EQ(s.selectedScene, 1);
    // The name is opened for editing at once, with the given name as the text to change.
    EXPECT_EQ(s.sceneNameEdit.scene, 1);
    EXPECT_STREQ(s.sceneNameEdit.text, "Scene 3");
    EXPECT_TRUE(s.sceneNameEdit.open && s.sceneNameEdit.focus);
    EXPECT_TRUE(s.dirty);
    Dispatch(C::SaveScene);
    EXPECT_EQ(p.scenes.size(), 3u) << "a chosen scene is not saved again";
}

// The scene's keywords take what fits of the active keywords, cut between characters: a cut
// inside a character would leave a broken text in the project file.
TEST_F(EditCommands, SaveSceneCutsLongKeywordsBetweenCharacters)
{
    AppState& s = appState;
    s.workAreaIn = 2.0f;
    s.workAreaOut = 4.0f;
    // The text is 130 bytes long. A cut by bytes alone could keep the first byte of the character
    // that starts at byte 126, so the whole character is dropped and 126 bytes remain.
    std::string keywords(126, 'a');
    keywords += "\xC3\xA9\xC3\xA9";  // two 2-byte characters from byte 126 on
    std::strcpy(s.activeSceneKeywords, keywords.c_str());
    Dispatch(C::SaveScene);
    ASSERT_EQ(activeProject.scenes.size(), 1u);
    EXPECT_EQ(std::string(activeProject.scenes[0].keywords), std::string(126, 'a')) << "cut inside a character";
}

// P closes an open panner whatever is selected; it opens only over an audible selection.
TEST_F(EditCommands, PannerKeyClosesWithNothingSelected)
{
    AppState& s = appState;
    AddEvent(2.0f, 1);
    AddEvent(5.0f, 1);
    activeProject.events[1].muted = 1;
    struct Case { std::set<int32_t> selection; bool openBefore, openAfter; };
    const Case cases[] = {
        {{}, true, false},
        {{}, false, false},
        {{0}, false, true},
        {{0}, true, false},
        {{1}, false, false},  // muted: nothing to pan
        {{7}, true, false},   // an index no longer valid
    };
    for (const Case& c : cases) {
        // Set directly rather than through Select, so selectedEvent does not follow; the panner
        // has to go by the selection alone.
        s.selection = c.selection;
        s.pannerOpen = c.openBefore;
        Dispatch(C::Panner);
        EXPECT_EQ(s.pannerOpen, c.openAfter) << c.selection.size() << " selected, open before " << c.openBefore;
    }
    s.selection.clear();
    s.pannerOpen = false;
}

TEST_F(EditCommands, DrawModeZoomsToAContourWithRoomAndRestores)
{
    AppState& s = appState;
    AddEvent(10.0f, 0, ShapeType_Spot);
    AddEvent(4.0f, 0, ShapeType_Contour);
    activeProject.events[1].duration = 2.0f;
    activeProject.events[1].intensityMode = 2;
    AddEvent(20.0f, 0, ShapeType_Contour);
    // View and lane values unlike those of SetUp, so that leaving draw mode can be seen to restore
    // these and not some default.
    s.viewStart = 1.0f;
    s.viewLength = 25.0f;
    s.laneMode = 1;

    // Draw mode needs exactly one event, even if a Contour is among those selected.
    Select({0, 1});
    Dispatch(C::DrawMode);
    EXPECT_FALSE(s.drawMode) << "two events";
    Select({0});
    Dispatch(C::DrawMode);
    EXPECT_FALSE(s.drawMode) << "a Spot shows no curves";

    Select({1});
    Dispatch(C::DrawMode);
    ASSERT_TRUE(s.drawMode);
    EXPECT_EQ(s.laneMode, 2);
    // The Contour runs from 4 to 6 s and gets 5 percent of its length as room on each side: 0.1 s
    // of 2 s, so the view starts at 3.9 and is 2.2 s long.
    EXPECT_FLOAT_EQ(s.viewStart, 4.0f - 0.1f);
    EXPECT_FLOAT_EQ(s.viewLength, 2.2f);
    Dispatch(C::DrawMode);
    EXPECT_FALSE(s.drawMode);
    EXPECT_FLOAT_EQ(s.viewStart, 1.0f);
    EXPECT_FLOAT_EQ(s.viewLength, 25.0f);
    EXPECT_EQ(s.laneMode, 1);
}

TEST_F(EditCommands, ShowMixerWhilePinnedFlashesAndKeepsTheTab)
{
    // Needed before the command: the flash is timed with ImGui::GetTime, which requires a live
    // ImGui context.
    zktest::ImGuiHarness gui;
    gui.Frame([] {});
    appState.activeTab = SideTab_Library;
    appState.mixerPinned = true;
    mixerPanel.mixerFlashUntil = 0.0;
    Dispatch(C::ShowMixer);
    EXPECT_EQ(appState.activeTab, SideTab_Library);
    // A pinned mixer is already in view, so the command marks it for 0.3 s and leaves the tab
    // alone.
    EXPECT_NEAR(mixerPanel.mixerFlashUntil, ImGui::GetTime() + 0.3, 1e-6);
    appState.mixerPinned = false;
    // Once unpinned, the same command switches to the mixer tab.
    Dispatch(C::ShowMixer);
    EXPECT_EQ(appState.activeTab, SideTab_Mixer);
}

TEST_F(EditCommands, CreatingAnEventMarksTheProjectDirtyAndIsOneUndoStep)
{
    appState.playhead = 3.0f;
    // A new event takes over the intensity mode used last and the active scene keywords, so both
    // get values that are not the default.
    appState.lastIntensityMode = 1;
    std::strcpy(appState.activeSceneKeywords, "wind gust");
    Dispatch(C::CreateFill);
    ASSERT_EQ(activeProject.events.size(), 1u);
    const Event& e = activeProject.events[0];
    EXPECT_EQ(e.shape, ShapeType_Fill);
    EXPECT_FLOAT_EQ(e.time, 3.0f);
    EXPECT_STREQ(e.keywords, "wind gust");
    EXPECT_EQ(e.intensityMode, 1);
    EXPECT_FLOAT_EQ(e.intensity[100], 0.5f);
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_TRUE(appState.dirty);
    // Making the event and filling in its fields is one step, so a single Undo removes it
    // completely.
    EXPECT_EQ(UndoStackSize(), 1u);
    Dispatch(C::Undo);
    EXPECT_TRUE(activeProject.events.empty()) << "Undo takes the new event away";
}

}  // namespace
