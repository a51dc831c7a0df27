// Panning the selection and putting an earlier sound choice back into a layer.
#include <gtest/gtest.h>

#include "audio/mix_engine.h"
#include "build/next_sound.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/selection_edits.h"

namespace {

// Checks two edits: panning reaches the selected events and the mix voices that carry their index,
// and a variation copies a candidate into a layer. The pan test ties one voice to event 1, so each
// call shows in both places. The variation test uses a local layer but watches the project's mute
// generation, which moves when the layer is unmuted.
TEST(ApplyPanToSelection, AutomaticKeepsTheHandSetPositionAndSkipsBadIndices)
{
    activeProject.events.assign(2, Event{});
    liveMixEngine.voices.clear();
    MixVoice v;
    v.eventIndex = 1;
    liveMixEngine.voices.push_back(v);
    // There are only two events, so index 5 must be skipped while event 1 is still panned.
    appState.selection = {1, 5};
    appState.dirty = false;

    ApplyPanToSelection(0.5f, -0.5f, false);
    const Event& e = activeProject.events[1];
    EXPECT_EQ(e.panManual, 1);
    EXPECT_EQ(e.panX, 0.5f);
    EXPECT_EQ(e.panY, -0.5f);
    EXPECT_EQ(liveMixEngine.voices[0].explicitPosition, 1);
    EXPECT_TRUE(appState.dirty);

    ApplyPanToSelection(0.0f, 0.0f, true);
    EXPECT_EQ(e.panManual, 0);
    // The switch to automatic remembers that the position was set by hand.
    EXPECT_EQ(e.panWasManual, 1);
    EXPECT_EQ(e.panX, 0.5f);  // kept for going back to manual
    EXPECT_EQ(e.panY, -0.5f);
    EXPECT_EQ(liveMixEngine.voices[0].explicitPosition, 0);
    EXPECT_EQ(activeProject.events[0].panManual, 0);  // not selected

    appState.selection.clear();
    appState.dirty = false;
    ApplyPanToSelection(0, 0, false);
    // Even an empty selection marks the project as changed.
    EXPECT_TRUE(appState.dirty);
    liveMixEngine.voices.clear();
    activeProject.events.clear();
}

TEST(ApplyVariation, KeepsFillChunksOnlyForTheSameFileAndOffsetAndUnmutes)
{
    Layer layer;
    layer.filepath = "/lib/a.wav";
    layer.sourceOffset = 1.25f;
    layer.fillChunks.resize(3);
    layer.muted = 1;
    activeProject.muteGeneration = 0;
    LayerCandidate same;
    same.name = "a";
    same.filepath = "/lib/a.wav";
    same.sourceOffset = 1.25f;
    same.fadeIn = 0.2f;
    ApplyVariation(layer, same);
    EXPECT_EQ(layer.fillChunks.size(), 3u);
    EXPECT_EQ(layer.muted, 0);
    EXPECT_EQ(layer.fadeIn, 0.2f);
    EXPECT_EQ(activeProject.muteGeneration, 1u);

    // Only the offset differs, 2.0 against 1.25, and that alone drops the three chunks.
    LayerCandidate moved = same;
    moved.sourceOffset = 2.0f;
    ApplyVariation(layer, moved);
    EXPECT_TRUE(layer.fillChunks.empty());
    EXPECT_EQ(layer.sourceOffset, 2.0f);
    EXPECT_EQ(activeProject.muteGeneration, 1u);  // was not muted
}

}  // namespace
