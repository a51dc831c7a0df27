#pragma once

// The project as the track-layout tests start it: no events or layers, the three default
// busses, no undo history.
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"

namespace zktest {

inline void ResetToDefaultBusses()
{
    ClearUndoHistory();
    activeProject.events.clear();
    activeProject.layers.clear();
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
}

}  // namespace zktest
