/*
 * Returns the state that tests share through globals to a known start, both before and after each
 * test of a fixture built on DocumentTest, so the order of tests does not matter. A test then
 * fills the project with the two makers, whose results are plain values that it has to add to the
 * project itself.
 */
#pragma once

// Resets the global document, application state and live engine between tests, and builds
// small projects for them.

#include <gtest/gtest.h>

#include <string>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "model/undo.h"
#include "presets/bus_template_store.h"

namespace zktest {

// May also be called in the middle of a test, to start each case of a loop afresh. Only what is
// named here is reset: the audition and export states keep their values.
inline void ResetDocument()
{
    Project& p = activeProject;
    p.events.clear();
    p.layers.clear();
    p.userShapes.clear();
    p.scenes.clear();
    p.bannedFiles.clear();
    p.bannedFileIds.clear();
    p.trackLayout = TrackLayout();
    p.layoutHash = 0;
    p.layoutGeneration = 0;
    p.hasBuiltSound = 0;
    p.totalDuration = 30.0f;
    // Snapshots left from an earlier test would let Undo bring its project back, and tests that
    // count undo steps would not start from zero.
    ClearUndoHistory();

    AppState& s = appState;
    s.selection.clear();
    s.selectedEvent = -1;
    s.expandedEvent = -1;
    s.selectionChanged = false;
    s.activeTab = SideTab_Events;
    s.linkedGroups.clear();
    s.dirty = false;
    s.playhead = 0.0f;
    s.viewStart = 0.0f;
    s.viewLength = 30.0f;
    s.projectPath.clear();
    s.resyncVoices = false;
    s.pendingBedLoad = -1;
    s.scrollEventListToSelection = false;
    s.buildRequest = BuildRequest();
    s.importedMarkers = ImportedMarkers();
    for (float& v : s.savedView)
        v = -1.0f;

    {
        // The voices and both fade lists go under one lock, so nobody else who takes it finds
        // fades without their voices.
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
        liveMixEngine.voiceFadeIn.clear();
        liveMixEngine.voiceFadeOut.clear();
    }
    busTemplates.clear();
    defaultLayout.clear();
    currentLayoutName.clear();
}

struct DocumentTest : ::testing::Test {
    void SetUp() override { ResetDocument(); }
    // GoogleTest runs this after a failed ASSERT too. A fixture that overrides it has to call it.
    void TearDown() override { ResetDocument(); }
};

inline Event MakeEvent(float time, float duration, int32_t shape = ShapeType_Spot)
{
    Event e;
    e.time = time;
    e.duration = duration;
    e.shape = shape;
    e.intensityMode = IntensityModeOfShape(shape, 0);  // as a new event of the shape has it
    return e;
}

// The index must be the event's position in the project's list, as layers refer to their events by
// position.
inline Layer MakeLayer(int32_t eventIdx, float start, float duration, int32_t group = 0)
{
    Layer l;
    l.eventIdx = eventIdx;
    l.startTime = start;
    l.duration = duration;
    l.group = group;
    l.track = -1;
    return l;
}

}  // namespace zktest
