// "Revert to Source": a delivered clip replaced by the events and layers that made it.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/text_utils.h"
#include "ledger/event_provenance.h"
#include "ledger/provenance_blocks.h"
#include "session/restore_delivered.h"
#include "model/file_registry.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/project_sounds.h"
#include "ledger_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Each restore goes full circle: Deliver writes a WAV with a manifest, PlaceClip puts that file
// into the project as a clip, and RestoreFromDeliveredFile swaps the clip for what the manifest
// holds.
struct RestoreDelivered : zktest::LedgerTest {
    fs::path dir;
    std::string sourcePath, sourceId;

    void SetUp() override
    {
        zktest::LedgerTest::SetUp();
        dir = zktest::MakeScratchDir("restore");
        static int run = 0;
        zktest::WavSpec src;
        src.frames = 2000 + ++run;
        sourcePath = (dir / "Library" / "boom.wav").string();
        fs::create_directories(dir / "Library");
        zktest::WriteWav(sourcePath, src);
        // Analysing the file here gives the id that SourceLayer puts on its layers, so their
        // source can be found again.
        sourceId = GetSoundAnalysis(GetFileRegistry(), sourcePath).id;
    }

    // A delivered WAV whose manifest holds the events and layers; returns its path.
    std::string Deliver(const std::vector<Event>& events, const std::vector<Layer>& layers, float t0)
    {
        // The indices are 0, 1, 2 and so on, so a layer's eventIdx in these tests is simply a
        // position in `events`.
        std::vector<int32_t> indices;
        for (size_t i = 0; i < events.size(); i++) indices.push_back(int32_t(i));
        // The manifest takes the events' times as they stand in the project and rebases them.
        std::vector<Event> placed = events;
        // Callers give event times relative to the delivered file. An event at 0.5 with t0 2.5 is
        // placed at 3.0, and the manifest stores 0.5 again. Layer times are passed on unshifted,
        // so callers give those in project time.
        for (Event& e : placed) e.time += t0;
        const std::string path = (dir / "Delivered.wav").string();
        zktest::WavSpec spec;
        spec.ixml = zktest::IxmlWith("  " + BuildManifestBlock(placed, layers, t0, "", indices));
        zktest::WriteWav(path, spec);
        return path;
    }

    // Returns the clip's position in the project, which holds only until the event list changes.
    int32_t PlaceClip(const std::string& path, float time)
    {
        Event clip;
        clip.shape = ShapeType_Clip;
        clip.time = time;
        clip.hasPinnedFile = 1;
        CopyUtf8ToFixed(clip.pinnedFile, path);
        activeProject.events.push_back(clip);
        return int32_t(activeProject.events.size()) - 1;
    }

    Layer SourceLayer(int32_t eventIdx, float start)
    {
        Layer l;
        l.eventIdx = eventIdx;
        l.startTime = start;
        l.duration = 1.0f;
        l.name = "boom";
        l.filepath = sourcePath;
        l.fileId = sourceId;
        return l;
    }
};

TEST_F(RestoreDelivered, ClipBecomesItsEventsAndLayersInOneUndoStep)
{
    Event e;
    e.time = 0.5f;
    // With the clip at 10, the event lands at 10 + 0.5 = 10.5 and the layer at 2.5 - 2.5 + 10 =
    // 10.
    const std::string path = Deliver({e}, {SourceLayer(0, 2.5f)}, 2.5f);
    // Four events ahead of the clip make its index 4, so the restored layer must be moved from
    // manifest index 0 to project index 4.
    for (int i = 0; i < 4; i++) {
        Event other;
        other.time = float(i);
        activeProject.events.push_back(other);
    }
    const int32_t clip = PlaceClip(path, 10.0f);
    ASSERT_EQ(clip, 4);
    activeProject.layers.push_back(SourceLayer(4, 10.0f));  // the clip's own layer

    EXPECT_EQ(RestoreFromDeliveredFile(clip), 1);
    ASSERT_EQ(activeProject.events.size(), 5u);
    const Event& restored = activeProject.events[4];
    EXPECT_FLOAT_EQ(restored.time, 10.5f);
    EXPECT_EQ(restored.locked, 1);
    EXPECT_NE(restored.shape, ShapeType_Clip);
    // Just the restored layer is left: the clip's own layer went with the clip.
    ASSERT_EQ(activeProject.layers.size(), 1u);
    EXPECT_FLOAT_EQ(activeProject.layers[0].startTime, 10.0f);
    EXPECT_EQ(activeProject.layers[0].eventIdx, 4);
    EXPECT_EQ(activeProject.layers[0].filepath, sourcePath);
    EXPECT_EQ(activeProject.layers[0].muted, 0);
    EXPECT_EQ(appState.statusMessage, "Restored 1 event / 1 layer, locked");
    EXPECT_EQ(appState.selectedEvent, 4);
    EXPECT_TRUE(appState.dirty);

    // One step has to undo events and layers together. The list is read afresh afterwards, because
    // `restored` refers into a vector that Undo may have replaced.
    Undo();
    ASSERT_EQ(activeProject.events.size(), 5u);
    EXPECT_EQ(activeProject.events[4].shape, ShapeType_Clip);
    EXPECT_FLOAT_EQ(activeProject.events[4].time, 10.0f);
}

TEST_F(RestoreDelivered, MissingSourcesComeBackMutedAndListed)
{
    Event a, b, c;
    a.time = 0.0f;
    b.time = 1.0f;
    c.time = 2.0f;
    Layer gone = SourceLayer(1, 1.0f);
    // Neither the id nor the path leads to a file, so this source cannot be found either way.
    gone.fileId = "00000000deadbeef";
    gone.filepath = (dir / "nowhere.wav").string();
    gone.name = "lost";
    Layer wider = SourceLayer(2, 2.0f);
    // The differing formats are reported at the end of the status message; the layer still counts
    // as found and is not muted.
    wider.fmt = 1;
    wider.srcFmt = 0;
    Layer orphan = SourceLayer(7, 0.0f);  // points at no restored event
    const std::string path = Deliver({a, b, c}, {SourceLayer(0, 0.0f), gone, gone, wider, orphan}, 0.0f);
    const int32_t clip = PlaceClip(path, 20.0f);

    // Five layers were delivered. The orphan is dropped, since 7 is beyond the three events, and
    // four come back. The result counts the two whose source was found.
    EXPECT_EQ(RestoreFromDeliveredFile(clip), 2);
    ASSERT_EQ(activeProject.events.size(), 3u);
    ASSERT_EQ(activeProject.layers.size(), 4u);
    int muted = 0;
    for (const Layer& l : activeProject.layers) muted += l.muted;
    EXPECT_EQ(muted, 2);
    ASSERT_EQ(projectSounds.size(), 1u);
    EXPECT_EQ(projectSounds[0].fileId, "00000000deadbeef");
    EXPECT_EQ(projectSounds[0].eventCount, 1);  // both layers belong to one event
    // The list shows the file's name, not the layer's name "lost".
    EXPECT_EQ(projectSounds[0].name, "nowhere.wav");
    // Missing sources are counted by layer: the two lost layers share one file but make "2 sources
    // not found".
    EXPECT_EQ(appState.statusMessage,
              "Restored 3 events / 2 layers - 2 sources not found,  delivered as mono \xE2\x86\x92 stereo (upmixed by the spatialiser)");
}

TEST_F(RestoreDelivered, NothingChangesWithoutAManifest)
{
    const std::string plain = (dir / "plain.wav").string();
    zktest::WriteWav(plain, zktest::WavSpec());
    const int32_t clip = PlaceClip(plain, 1.0f);
    Event spot;
    activeProject.events.push_back(spot);
    // The clip is at 0 and the plain event at 1. A refused restore returns 0 and must neither
    // touch the events nor mark the project as changed.
    EXPECT_EQ(RestoreFromDeliveredFile(clip), 0);
    EXPECT_EQ(RestoreFromDeliveredFile(1), 0);   // not a Clip
    EXPECT_EQ(RestoreFromDeliveredFile(99), 0);  // no such event
    EXPECT_EQ(activeProject.events.size(), 2u);
    EXPECT_FALSE(appState.dirty);
}

}  // namespace
