/*
 * Runs the edits of events against the global project and checks what they leave in events,
 * layers, selection, undo history and live voices. Placing a sound adds a Clip and its layer but
 * only raises appState.resyncVoices; RunRenderFrameDuties then brings the voices of liveMixEngine
 * in line. Undo works the same way, and a running export holds the voices back until a frame after
 * its end. Events and layers are tied by index, so deletions have to renumber, while voices find
 * their layers by uid. Tests that need a file dialog install their own function in fileDialogHooks
 * and put the earlier one back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "platform/file_dialog_hooks.h"
#include "audio/mix_engine.h"
#include "library/audition_player.h"
#include "model/document_fixture.h"
#include "model/event_curves.h"
#include "model/event_edits.h"
#include "presets/event_preset.h"
#include "session/render_frame_duties.h"
#include "model/undo.h"
#include "export/export_state.h"
#include "render/cache_integrity.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "session/sound_placing.h"
#include "presets/preset_placing.h"

namespace {

using zktest::MakeEvent;
using zktest::MakeLayer;

// The base fixture leaves the audition state alone, so a region marked by one test could otherwise
// set the section of a Clip placed by the next.
struct EventEdits : zktest::DocumentTest {
    void TearDown() override
    {
        ResetAuditionState(auditionState);
        zktest::DocumentTest::TearDown();
    }
};

// The bytes have no WAV header, which is enough for tests about paths and ids. Where the length or
// a voice matters, WriteToneFile is used instead.
std::string WriteSoundFile(const std::string& name)
{
    const auto path = zktest::MakeScratchDir("edits") / name;
    // Contents differ by name: files of equal content share one registry id, and a Clip is built
    // from the id's first location.
    std::ofstream(path, std::ios::binary) << std::string(4096, '\x01') << name;
    // The unnamed stream was destroyed at the end of its statement, so the file is complete and
    // closed before anyone gets its path.
    return path.string();
}

// Half a second of a 440 Hz tone.
std::string WriteToneFile(const std::string& name)
{
    const std::string path = (zktest::MakeScratchDir("edits") / name).string();
    zktest::SoundSpec spec;
    spec.frames = 24000;
    spec.sample = zktest::Sine(440.0, 48000);
    zktest::WriteSound(path, spec);
    return path;
}

TEST_F(EventEdits, AddEventUsesTheShapeDefaults)
{
    Project& p = activeProject;
    struct Row { int32_t shape; float duration; float spread; int32_t mode; float sync; };
    const Row rows[] = {{ShapeType_Spot, 1.5f, 0.0f, 0, 0.0f},   {ShapeType_Bloom, 4.0f, 0.3f, 0, 2.0f},
                        {ShapeType_Contour, 4.0f, 0.3f, 2, 0.0f}, {ShapeType_Fill, 8.0f, 0.1f, 2, 0.0f},
                        {ShapeType_Scatter, 4.0f, 0.5f, 0, 0.0f}, {ShapeType_Clip, 2.0f, 0.0f, 0, 0.0f},
                        {ShapeType_Bed, 8.0f, 0.0f, 2, 0.0f}};
    for (const Row& r : rows) {
        const int32_t i = AddEvent(p, 3.0f, r.shape, 0.4f);
        // New events go to the end of the list whatever their time, so the index returned is the
        // last one and earlier indices stay valid.
        ASSERT_EQ(i, (int32_t)p.events.size() - 1);
        const Event& e = p.events[i];
        EXPECT_FLOAT_EQ(e.time, 3.0f);
        EXPECT_FLOAT_EQ(e.duration, r.duration) << ShapeTypeNames[r.shape];
        EXPECT_FLOAT_EQ(e.spread, r.spread) << ShapeTypeNames[r.shape];
        EXPECT_EQ(e.intensityMode, r.mode) << ShapeTypeNames[r.shape];
        EXPECT_FLOAT_EQ(e.syncOffset, r.sync) << ShapeTypeNames[r.shape];
        EXPECT_EQ(e.userShapeIdx, -1);
        EXPECT_FLOAT_EQ(e.weightCenter, 0.4f);
    }
    // The Bloom's intensity peaks at its sync point in the middle.
    float expected[kCurvePoints];
    // The table's sync offset of 2.0 in a length of 4.0 gives the peak at 0.5. Event 1 is the
    // Bloom because the rows were added in order.
    RaisedCosineCurve(expected, 0.5f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(p.events[1].intensity[127], expected[127]);
    EXPECT_FLOAT_EQ(p.events[0].weight[3], 0.4f);

    const int32_t odd = AddEvent(p, 0.0f, 12, 0.3f);  // unknown shape: Spot's length, no table overrun
    EXPECT_FLOAT_EQ(p.events[odd].duration, 1.5f);
}

TEST_F(EventEdits, DeleteEventRenumbersLaterLayers)
{
    Project& p = activeProject;
    for (int e = 0; e < 5; e++) {
        p.events.push_back(MakeEvent((float)e, 1));
        p.layers.push_back(MakeLayer(e, (float)e, 1));
    }
    // Event 2 now has two layers, one of them at the end of the list, so removal has to search all
    // layers rather than take one at a matching position.
    p.layers.push_back(MakeLayer(2, 2.5f, 1));
    DeleteEvent(p, 2);
    ASSERT_EQ(p.events.size(), 4u);
    ASSERT_EQ(p.layers.size(), 4u);
    EXPECT_FLOAT_EQ(p.events[2].time, 3.0f);
    // Of six layers the two of event 2 go, and those of events 3 and 4 now point to 2 and 3. The
    // start time checked below shows that the layer at index 2 is really the one of the old event
    // 3.
    const int32_t expected[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(p.layers[i].eventIdx, expected[i]);
    EXPECT_FLOAT_EQ(p.layers[2].startTime, 3.0f);

    // Four events remain, so index 4 is just past the end. It and -1 are ignored, and no layer is
    // renumbered.
    DeleteEvent(p, 4);
    DeleteEvent(p, -1);
    EXPECT_EQ(p.events.size(), 4u);
    EXPECT_EQ(p.layers.size(), 4u);
}

TEST_F(EventEdits, PlacedFileBecomesASelectedLockedClip)
{
    const std::string path = WriteSoundFile("door.wav");
    // The old selection has to be replaced by the new event, not extended.
    appState.selection = {4, 5};
    // A time before the start of the project is raised to 0.
    PlaceFileAsClipEvent(path, -2.0f);
    Project& p = activeProject;
    ASSERT_EQ(p.events.size(), 1u);
    const Event& e = p.events[0];
    EXPECT_EQ(e.shape, ShapeType_Clip);
    EXPECT_FLOAT_EQ(e.time, 0.0f);
    EXPECT_STREQ(e.pinnedFile, path.c_str());
    EXPECT_FALSE(e.pinnedFileId.empty());
    EXPECT_TRUE(e.hasPinnedFile);
    EXPECT_TRUE(e.locked);
    EXPECT_EQ(appState.selection, std::set<int32_t>{0});
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_TRUE(appState.selectionChanged);
    EXPECT_TRUE(appState.resyncVoices);
    EXPECT_TRUE(appState.dirty);
}

// A Clip placed in a built project sounds: the next frame gives its layer a voice in the live
// mix (placing a file only asks for that).
TEST_F(EventEdits, PlacedClipGetsAVoiceOnTheNextFrame)
{
    const std::string path = WriteToneFile("placed.wav");
    // Set by hand in place of running a build.
    activeProject.hasBuiltSound = 1;
    PlaceFileAsClipEvent(path, 2.0f);
    // Zero serves as "no layer found", which the assertion below relies on.
    uint32_t uid = 0;
    for (const Layer& l : activeProject.layers)
        if (l.eventIdx == 0) uid = l.uid;
    ASSERT_NE(uid, 0u) << "the Clip has its layer";

    RunRenderFrameDuties();
    // The frame has dealt with the request and cleared it.
    EXPECT_FALSE(appState.resyncVoices);
    bool voiced = false;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        // A voice is looked up by its layer's uid, not by its position in the list.
        for (const MixVoice& v : liveMixEngine.voices)
            voiced = voiced || v.layerUid == uid;
    }
    EXPECT_TRUE(voiced) << "the placed Clip has no voice: it would not play";
}

// Undo and Redo bring the voices in line with the restored layers, also when they go back to a
// project that was never built: no voice of a layer that is gone keeps playing.
TEST_F(EventEdits, UndoToAProjectNeverBuiltTakesTheVoicesAway)
{
    const std::string path = WriteToneFile("undone.wav");
    activeProject.hasBuiltSound = 0;
    // The snapshot is taken while the project is empty and marked as never built. The flag is
    // raised only afterwards, so Undo also takes it back.
    PushUndo();
    activeProject.hasBuiltSound = 1;
    PlaceFileAsClipEvent(path, 2.0f);
    RunRenderFrameDuties();
    // Without a voice to begin with, the empty list at the end would prove nothing.
    ASSERT_FALSE(liveMixEngine.voices.empty());

    Undo();
    RunRenderFrameDuties();
    EXPECT_TRUE(activeProject.layers.empty());
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    EXPECT_TRUE(liveMixEngine.voices.empty()) << liveMixEngine.voices.size() << " voices of layers that are gone";
}

// An export reads the voice list from start to end: an Undo meanwhile restores the layers at
// once, but the voices follow only when the export has ended, and then match the layers.
TEST_F(EventEdits, UndoDuringAnExportRebuildsTheVoicesWhenItEnds)
{
    const std::string path = WriteToneFile("undone_in_export.wav");
    activeProject.hasBuiltSound = 1;
    PlaceFileAsClipEvent(path, 1.0f);
    RunRenderFrameDuties();
    // The snapshot lies between the two Clips: Undo removes the second and keeps the first, so the
    // voices must become fewer but need not vanish.
    PushUndo();
    PlaceFileAsClipEvent(path, 3.0f);
    RunRenderFrameDuties();
    const size_t voicesBefore = liveMixEngine.voices.size();
    ASSERT_EQ(voicesBefore, activeProject.layers.size());

    exportState.exporting = true;
    Undo();
    RunRenderFrameDuties();
    EXPECT_EQ(liveMixEngine.voices.size(), voicesBefore) << "the voices changed under a running export";
    // A second frame during the export shows that the waiting request does not slip through later
    // either.
    RunRenderFrameDuties();
    EXPECT_EQ(liveMixEngine.voices.size(), voicesBefore);

    exportState.exporting = false;
    RunRenderFrameDuties();
    EXPECT_FALSE(appState.resyncVoices);
    // The check reads layers and voices together, so both locks are held. The layers' lock comes
    // first; taking the two in opposite orders on different threads could deadlock.
    std::lock_guard<std::recursive_mutex> layers(activeProject.layersLock);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    EXPECT_LT(liveMixEngine.voices.size(), voicesBefore);
    EXPECT_TRUE(CheckVoicesMatchLayers(liveMixEngine, activeProject.layers, activeProject.events.size(), nullptr));
}

TEST_F(EventEdits, UnreadableFileStillGivesAClip)
{
    // A NaN time counts as 0. The file cannot be read, so the Clip has no id and falls back to a
    // length of at least 0.1 s, yet it is created, locked and selected like any other.
    PlaceFileAsClipEvent("/nonexistent/folder/gone.wav", std::nanf(""));
    const Event& e = activeProject.events.at(0);
    EXPECT_FLOAT_EQ(e.time, 0.0f);
    EXPECT_TRUE(e.pinnedFileId.empty());
    EXPECT_TRUE(e.locked);
    EXPECT_GE(e.duration, 0.1f);
    EXPECT_EQ(appState.selectedEvent, 0);
}

TEST_F(EventEdits, AuditionRegionSetsTheClipSection)
{
    const std::string path = WriteSoundFile("hit.wav");
    // A length of 0 stands for the whole file, and a fade of -1 is what remains when no region
    // applies. A region of 0.01 s is lengthened to 0.02 s, while one of 2 s is taken as it is.
    struct Case { float start, end; float offset, length, fade; };
    const Case cases[] = {
        {1.0f, 1.001f, 0.0f, 0.0f, -1.0f},  // too short to count: the whole file
        {1.0f, 1.01f, 1.0f, 0.02f, 0.005f},
        {0.5f, 2.5f, 0.5f, 2.0f, 0.005f},
    };
    for (const Case& c : cases) {
        // Each case needs an empty project, as the check reads event 0. The audition state
        // survives this reset, so all of its fields used here are set anew.
        zktest::ResetDocument();
        auditionState.path = path;
        auditionState.selectionStart = c.start;
        auditionState.selectionEnd = c.end;
        PlaceFileAsClipEvent(path, 1.0f);
        const Event& e = activeProject.events.at(0);
        EXPECT_FLOAT_EQ(e.clipSourceOffset, c.offset) << c.end;
        EXPECT_FLOAT_EQ(e.clipSourceDuration, c.length) << c.end;
        EXPECT_FLOAT_EQ(e.clipFadeIn, c.fade) << c.end;
        EXPECT_FLOAT_EQ(e.clipFadeOut, c.fade) << c.end;
    }
}

TEST_F(EventEdits, RemovePinnedFileKeepsTheParallelListsTogether)
{
    Event e;
    e.pinnedFiles = {"a.wav", "b.wav", "a.wav", "c.wav"};
    e.pinnedFileIds = {"ida", "idb", "ida2", "idc"};
    e.bedLayerLoop = {1, 0, 1, 0};
    e.bedLayerWeight = {0.1f, 0.2f, 0.3f, 0.4f};
    // The path occurs at positions 0 and 2, and both go. The other three lists must lose the same
    // positions, or an id, loop flag or weight would pass to another file.
    RemovePinnedFile(e, "a.wav");
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{"b.wav", "c.wav"}));
    EXPECT_EQ(e.pinnedFileIds, (std::vector<std::string>{"idb", "idc"}));
    EXPECT_EQ(e.bedLayerLoop, (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(e.bedLayerWeight, (std::vector<float>{0.2f, 0.4f}));
    EXPECT_TRUE(e.hasPinnedFile);

    // Shorter side lists lose only the entries they have.
    e.pinnedFileIds = {"idb"};
    e.bedLayerLoop.clear();
    // The file is at position 1, where only the weight list still has an entry. The id list of one
    // and the empty loop list must stay as they are.
    RemovePinnedFile(e, "c.wav");
    EXPECT_EQ(e.pinnedFiles, std::vector<std::string>{"b.wav"});
    EXPECT_EQ(e.pinnedFileIds, std::vector<std::string>{"idb"});
    EXPECT_EQ(e.bedLayerWeight, std::vector<float>{0.2f});
    // Removing the last file also clears the flag, which stayed set while others were left.
    RemovePinnedFile(e, "b.wav");
    EXPECT_FALSE(e.hasPinnedFile);
}

TEST_F(EventEdits, SceneEventsSpanTheScene)
{
    Project& p = activeProject;
    p.scenes.resize(2);
    std::strcpy(p.scenes[0].name, "Chase");
    p.scenes[0].inTime = 2.0f;
    p.scenes[0].outTime = 9.0f;
    std::strcpy(p.scenes[1].name, "Quiet");
    std::strcpy(p.scenes[1].keywords, "room tone");
    p.scenes[1].inTime = 10.0f;
    p.scenes[1].outTime = 12.0f;

    // With two scenes, 2 is the first index past the end. Both bad indices give -1 and add no
    // event.
    EXPECT_EQ(AddSceneBed(p, 2), -1);
    EXPECT_EQ(AddSceneFill(p, -1), -1);
    const int32_t bed = AddSceneBed(p, 0);
    const int32_t fill = AddSceneFill(p, 0);
    const int32_t fill2 = AddSceneFill(p, 1);
    // This reference and the next point into the event list, so they are taken only after all
    // three scene events have been added.
    const Event& b = p.events[bed];
    EXPECT_EQ(b.shape, ShapeType_Bed);
    EXPECT_FLOAT_EQ(b.time, 2.0f);
    // The scene's span gives the length: 9 - 2 = 7 s.
    EXPECT_FLOAT_EQ(b.duration, 7.0f);
    EXPECT_TRUE(b.locked);
    EXPECT_EQ(b.sceneLink, 0);
    EXPECT_TRUE(b.sceneFill);
    EXPECT_FLOAT_EQ(b.weightCenter, 0.5f);
    EXPECT_FLOAT_EQ(b.intensity[77], 1.0f);
    EXPECT_STREQ(b.folder, "Chase");
    const Event& f = p.events[fill];
    EXPECT_EQ(f.shape, ShapeType_Fill);
    EXPECT_FALSE(f.locked);
    EXPECT_EQ(f.intensityMode, 1);
    EXPECT_FLOAT_EQ(f.intensity[0], 1.0f);
    // Scene 0 has no keywords and its Fill stays without any, while the Fill of scene 1 takes over
    // "room tone".
    EXPECT_STREQ(f.keywords, "");
    EXPECT_STREQ(p.events[fill2].keywords, "room tone");

    Event overlapping = MakeEvent(3.0f, 1.0f);
    std::strcpy(overlapping.folder, "Chase");
    // Adding an event may move the list in memory, which ends the use of b and f. From here on
    // events are reached by index again.
    p.events.push_back(overlapping);
    // The added event has the same folder name and lies within the scene's time, so renaming
    // cannot go by either of these. An empty new name or an unknown scene changes nothing.
    RenameScene(p, 0, "Pursuit");
    EXPECT_STREQ(p.scenes[0].name, "Pursuit");
    EXPECT_STREQ(p.events[bed].folder, "Pursuit");
    EXPECT_STREQ(p.events[fill].folder, "Pursuit");
    EXPECT_STREQ(p.events.back().folder, "Chase");  // merely overlaps the scene
    RenameScene(p, 0, "");
    RenameScene(p, 5, "x");
    EXPECT_STREQ(p.scenes[0].name, "Pursuit");
}

TEST_F(EventEdits, ScenePresetKeepsTheScenePlacement)
{
    Project& p = activeProject;
    p.scenes.resize(1);
    std::strcpy(p.scenes[0].name, "Rain");
    p.scenes[0].inTime = 1.0f;
    p.scenes[0].outTime = 6.0f;
    EventPreset preset;
    std::strcpy(preset.name, "Drizzle");
    std::strcpy(preset.keywords, "rain light");
    preset.shape = ShapeType_Fill;
    // Differs from the scene's length on purpose of the check: the event must last 6 - 1 = 5 s,
    // not the 2 s of the preset.
    preset.duration = 2.0f;
    preset.groupOverride = 1;
    // The preset has no id for this file, so the copy has to fill up the id list to keep the two
    // lists equally long.
    preset.pinnedFiles = {"x.wav"};
    preset.weight[5] = 0.7f;
    AddSceneEventFromPreset(0, preset);
    // The call takes its own undo snapshot, so a caller that took one as well would make two steps
    // of one edit.
    EXPECT_EQ(UndoStackSize(), 1u);
    ASSERT_EQ(p.events.size(), 1u);
    const Event& e = p.events[0];
    EXPECT_FLOAT_EQ(e.time, 1.0f);
    EXPECT_FLOAT_EQ(e.duration, 5.0f);
    EXPECT_EQ(e.sceneLink, 0);
    EXPECT_STREQ(e.folder, "Rain");
    EXPECT_STREQ(e.presetName, "Drizzle");
    EXPECT_STREQ(e.keywords, "rain light");
    EXPECT_EQ(e.groupOverride, 1);
    EXPECT_FLOAT_EQ(e.weight[5], 0.7f);
    EXPECT_EQ(e.pinnedFileIds.size(), 1u);  // one id per pinned file
    EXPECT_TRUE(e.hasPinnedFile);
    EXPECT_FALSE(e.locked);

    AddSceneEventFromPreset(3, preset);  // no such scene: only the snapshot
    EXPECT_EQ(p.events.size(), 1u);
}

TEST_F(EventEdits, ClipPresetBringsItsFileAndRegion)
{
    // Time, gain and hero get values of their own before the copy, so that a preset overwriting
    // them would show.
    Event e = MakeEvent(4.0f, 1.0f);
    e.gain = 0.5f;
    e.hero = 1;
    EventPreset preset;
    preset.shape = ShapeType_Clip;
    std::strcpy(preset.pinnedFile, "/snd/boom.wav");
    preset.pinnedFileId = "abc";
    preset.clipSourceOffset = 1.5f;
    preset.clipReverse = 1;
    // Works on the event alone. The Clip shape with its file makes the event locked, whereas the
    // Fill made from a preset above stays unlocked.
    CopyPresetIntoEvent(e, preset);
    EXPECT_EQ(e.shape, ShapeType_Clip);
    EXPECT_STREQ(e.pinnedFile, "/snd/boom.wav");
    EXPECT_EQ(e.pinnedFileId, "abc");
    EXPECT_TRUE(e.hasPinnedFile);
    EXPECT_TRUE(e.locked);
    EXPECT_FLOAT_EQ(e.clipSourceOffset, 1.5f);
    EXPECT_TRUE(e.clipReverse);
    EXPECT_FLOAT_EQ(e.time, 4.0f);  // identity stays
    EXPECT_FLOAT_EQ(e.gain, 0.5f);
    EXPECT_TRUE(e.hero);
}

TEST_F(EventEdits, ApplyAuditionByShapeOfTheSelectedEvent)
{
    Project& p = activeProject;
    const std::string path = WriteSoundFile("wind.wav");
    // The item brings its own id, and the pinned lists take it over as given.
    const AuditionedItem item{path, "wind-id"};

    // Nothing selected: a new Clip at the playhead.
    appState.playhead = 3.0f;
    // After the reset selectedEvent is -1, which leads to a new Clip instead of a change to an
    // event.
    ApplyAuditionToSelectedEvent(item);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].shape, ShapeType_Clip);
    EXPECT_FLOAT_EQ(p.events[0].time, 3.0f);
    EXPECT_EQ(UndoStackSize(), 1u);

    // A sound event: the file is pinned once and the event rebuilt.
    p.events.push_back(MakeEvent(5.0f, 2.0f, ShapeType_Bloom));
    p.events[1].locked = 1;
    appState.selectedEvent = 1;
    ApplyAuditionToSelectedEvent(item);
    // The second call finds the path already pinned and does not add it again, but it still takes
    // an undo snapshot.
    ApplyAuditionToSelectedEvent(item);
    EXPECT_EQ(p.events[1].pinnedFiles, std::vector<std::string>{path});
    EXPECT_EQ(p.events[1].pinnedFileIds, std::vector<std::string>{"wind-id"});
    EXPECT_FALSE(p.events[1].locked);
    // Only the request is recorded here. No build runs in this test, so the event has no new
    // layers yet.
    EXPECT_EQ(appState.buildRequest.kind, BuildRequest_OneEvent);
    EXPECT_EQ(appState.buildRequest.eventIndex, 1);

    // A Bed: the file becomes its only file and waits for its weight measurement.
    p.events.push_back(MakeEvent(8.0f, 4.0f, ShapeType_Bed));
    p.events[2].pinnedFiles = {"old.wav"};
    appState.selectedEvent = 2;
    // Unlike the sound event above, which adds to its list, a Bed drops "old.wav". Its loop list
    // is cut or filled to one entry to match.
    ApplyAuditionToSelectedEvent(item);
    EXPECT_EQ(p.events[2].pinnedFiles, std::vector<std::string>{path});
    EXPECT_EQ(p.events[2].bedLayerLoop.size(), 1u);
    EXPECT_EQ(appState.pendingBedLoad, 2);

    // A Clip: its file is replaced and its layer rebuilt.
    p.events.push_back(MakeEvent(12.0f, 1.0f, ShapeType_Clip));
    std::strcpy(p.events[3].pinnedFile, "/old/clip.wav");
    p.layers.push_back(MakeLayer(3, 12.0f, 1.0f));
    // The number is copied, because the layer it belongs to is about to be replaced.
    const uint32_t oldUid = p.layers.back().uid;
    appState.selectedEvent = 3;
    ApplyAuditionToSelectedEvent(item);
    EXPECT_STREQ(p.events[3].pinnedFile, path.c_str());
    int clipLayers = 0;
    for (const Layer& l : p.layers)
        if (l.eventIdx == 3) {
            clipLayers++;
            // A new uid shows that the layer was made afresh rather than given another path.
            EXPECT_NE(l.uid, oldUid);
            EXPECT_EQ(l.filepath, path);
        }
    EXPECT_EQ(clipLayers, 1);
    // One step for the new Clip, two for the sound event, one for the Bed and one for the Clip: 1
    // + 2 + 1 + 1 = 5.
    EXPECT_EQ(UndoStackSize(), 5u);
}

TEST_F(EventEdits, SyncLinkedLayersPassesClipWeights)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1, ShapeType_Clip), MakeEvent(1, 1, ShapeType_Clip)};
    p.events[0].clipWeight = 0.8f;
    p.layers = {MakeLayer(0, 0, 1), MakeLayer(1, 1, 1)};
    p.layers[0].weight = 0.1f;
    p.layers[1].weight = 0.2f;
    // Takes no arguments and works on the global project. The first layer's 0.1 gives way to its
    // Clip's 0.8.
    SyncLinkedLayers();
    EXPECT_FLOAT_EQ(p.layers[0].weight, 0.8f);
    EXPECT_FLOAT_EQ(p.layers[1].weight, 0.2f);  // clipWeight -1: not set
}

TEST_F(EventEdits, PlaceBedAtPlayheadIsOneUndoStep)
{
    appState.playhead = 7.0f;
    PlaceBedAtPlayhead();
    const Event& e = activeProject.events.at(0);
    EXPECT_EQ(e.shape, ShapeType_Bed);
    EXPECT_FLOAT_EQ(e.time, 7.0f);
    EXPECT_TRUE(e.locked);
    EXPECT_EQ(appState.selectedEvent, 0);
    // A placed sound file asks for the voices to be brought in line, but an empty Bed does not.
    EXPECT_FALSE(appState.resyncVoices);
    Undo();
    EXPECT_TRUE(activeProject.events.empty());
}

}  // namespace

namespace {

// The test and its dialog function share these two strings: the answer goes in, the title and
// extensions come out. An empty answer means that the user cancelled.
std::string scriptedAnswer;
std::string scriptedTitle;
std::string ScriptedOpen(const char* title, const char* extensions)
{
    // A null list of extensions is recorded as empty, since appending a null pointer to a string
    // is undefined.
    scriptedTitle = std::string(title) + "|" + (extensions ? extensions : "");
    return scriptedAnswer;
}

TEST_F(EventEdits, PlaceAudioFileAsksForAWavAndPlacesItWhole)
{
    const auto saved = fileDialogHooks.openFile;
    fileDialogHooks.openFile = nullptr;
    PlaceAudioFileAtPlayhead();  // no dialog installed: nothing happens
    EXPECT_TRUE(activeProject.events.empty());

    fileDialogHooks.openFile = ScriptedOpen;
    scriptedAnswer.clear();
    PlaceAudioFileAtPlayhead();  // cancelled
    EXPECT_EQ(scriptedTitle, "Place Audio File|wav");
    EXPECT_TRUE(activeProject.events.empty());
    // Neither the missing dialog nor the cancelled one may leave an undo step that would undo
    // nothing.
    EXPECT_EQ(UndoStackSize(), 0u);

    scriptedAnswer = WriteSoundFile("placed.wav");
    auditionState.path = scriptedAnswer;  // an audition region is not consulted here
    auditionState.selectionStart = 1.0f;
    auditionState.selectionEnd = 2.0f;
    appState.playhead = 6.0f;
    PlaceAudioFileAtPlayhead();
    // The hook is put back before the assertion, because a failed ASSERT leaves the test at once
    // and later tests would then get the scripted dialog.
    fileDialogHooks.openFile = saved;
    ASSERT_EQ(activeProject.events.size(), 1u);
    const Event& e = activeProject.events[0];
    EXPECT_FLOAT_EQ(e.time, 6.0f);
    EXPECT_STREQ(e.pinnedFile, scriptedAnswer.c_str());
    // Zero means the whole file, although the audition state names this same path with a region of
    // one second.
    EXPECT_FLOAT_EQ(e.clipSourceDuration, 0.0f);
    EXPECT_EQ(appState.selectedEvent, 0);
    EXPECT_EQ(UndoStackSize(), 1u);
}

// A region shorter than the shortest section gives the shortest section, and the event is as
// long as that section: nothing of the event lies past its sound.
TEST_F(EventEdits, ATenMillisecondRegionGivesAClipAsShortAsItsSection)
{
    // The tone lasts 0.5 s, so an event made as long as the whole file would fail the check on the
    // duration.
    const std::string path = WriteToneFile("region.wav");
    auditionState.path = path;
    auditionState.selectionStart = 0.1f;
    auditionState.selectionEnd = 0.11f;
    PlaceFileAsClipEvent(path, 1.0f);
    const Event& e = activeProject.events.at(0);
    EXPECT_FLOAT_EQ(e.clipSourceDuration, 0.02f);
    EXPECT_NEAR(e.duration, 0.02f, 1e-4f) << "the event runs past its 0.02 s sound";
}

// Every way of placing a file makes one kind of Clip: exactly as long as its sound, a 20 ms tick
// too (an event longer than its sound would leave silence the timeline shows as sound).
TEST_F(EventEdits, PlacedClipsLastAsLongAsTheirSound)
{
    const auto saved = fileDialogHooks.openFile;
    fileDialogHooks.openFile = ScriptedOpen;
    struct Case { const char* name; long frames; float duration; };
    // At 48000 frames a second, 960 frames last 0.02 s and 24000 last 0.5 s.
    const Case cases[] = {{"tick.wav", 960, 0.02f}, {"door.wav", 24000, 0.5f}};
    for (const Case& c : cases) {
        zktest::ResetDocument();
        scriptedAnswer = (zktest::MakeScratchDir("edits") / c.name).string();
        zktest::SoundSpec spec;
        spec.frames = c.frames;
        // The frame count also shifts the pitch, to 387 Hz for 960 frames and 341 Hz for 24000, so
        // the two files differ in more than their length.
        spec.sample = zktest::Sine(300.0 + double(c.frames % 97), 48000);
        zktest::WriteSound(scriptedAnswer, spec);
        PlaceAudioFileAtPlayhead();
        ASSERT_EQ(activeProject.events.size(), 1u) << c.name;
        EXPECT_NEAR(activeProject.events[0].duration, c.duration, 1e-4) << c.name;
    }
    fileDialogHooks.openFile = saved;
}

// A path longer than an event can pin is refused whole: a cut path would name another file.
TEST_F(EventEdits, APathTooLongToPinIsRefusedNotCut)
{
    // The file name alone has 524 characters. No such file is written, so the refusal has to come
    // from the length of the path.
    const std::string longPath = (zktest::MakeScratchDir("edits") / (std::string(520, 'a') + ".wav")).string();
    const auto saved = fileDialogHooks.openFile;
    fileDialogHooks.openFile = ScriptedOpen;
    scriptedAnswer = longPath;
    PlaceAudioFileAtPlayhead();
    fileDialogHooks.openFile = saved;
    EXPECT_TRUE(activeProject.events.empty());
    // The length has to be checked before the undo snapshot is taken, or a refused file would
    // leave an empty step.
    EXPECT_EQ(UndoStackSize(), 0u) << "nothing placed, nothing to undo";
    EXPECT_NE(appState.statusMessage.find("too long"), std::string::npos);

    // Without clearing, the message of the first refusal would satisfy the last check even if the
    // second call said nothing.
    appState.statusMessage.clear();
    PlaceFileAsClipEvent(longPath, 1.0f);  // the material panel's and the timeline's placing
    EXPECT_TRUE(activeProject.events.empty());
    EXPECT_NE(appState.statusMessage.find("too long"), std::string::npos);
}

}  // namespace
