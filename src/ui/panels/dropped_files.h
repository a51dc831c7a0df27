#pragma once

// Audio files dropped onto the window become material where they land: on the library tab a new
// palette; on a scene in the timeline's scenes lane a Bed spanning the scene; on the events panel
// while a Bed is selected that Bed's files; anywhere else with Alt one Bed at the playhead, or
// else one locked Clip per file at the playhead. The platform reports no hover while dragging,
// so where a drop landed is read from the drop point against the last frame's layout.
#include <string>
#include <vector>

#include "ui/panels/ui_layout.h"

struct AppState;

// The layout of the last frame drawn (set by the UI root each frame).
extern UILayout lastFrameLayout;

// Where the drop point lies: over the tab panel while the library tab shows; over the events panel
// while the selected event is a Bed; over a scene of the scenes lane (-1 none).
struct DropLanding {
    bool library = false;
    bool bedLayer = false;
    int scene = -1;
};
DropLanding LandingOfDrop(const UILayout& layout, const AppState& state, float x, float y);

// Carries out the waiting drop once nothing is busy and nothing is exported; true when it did.
// Audio files that are missing, damaged or empty are not placed; they and the dropped files that
// no rule took are named on one status line.
bool PlaceDroppedAudio();
