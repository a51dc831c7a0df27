#pragma once

// The right end of the transport bar: the lock button (how many events are locked; a click
// unlocks them all) and the Build button, which posts a build request for the unlocked events.
#include <vector>

#include "ui/panels/ui_layout.h"

struct Event;

struct BuildControlsGeometry {
    float lockX = 0, lockWidth = 0;
    float buildX = 0, buildWidth = 0;
    float y = 0, height = 0;
};

// Build max(7.5 F, 80) wide, 12 px from the bar's right end; the lock button 0.4 F to its left.
BuildControlsGeometry BuildControlsPlace(const UILayout& layout);

int CountLockedEvents(const std::vector<Event>& events);

// The hover glow's step toward 1 (hovered and enabled) or 0.
float StepBuildGlow(float glow, bool target, float dt);

void DrawBuildControls(const UILayout& layout, const BuildControlsGeometry& g);
