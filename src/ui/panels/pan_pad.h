#pragma once

// Placement of events in the spatial mix: the pan pad (a top view of the room with the
// listener in the middle, five loudspeaker markers and a height bar), the panner button that
// opens it and the placement button that switches an event between automatic and hand-set.
#include <cstdint>
#include <functional>

#include "imgui.h"

struct Event;

// Position dot, hovered markers and the height level line.
inline constexpr ImU32 kPanPadColor = IM_COL32(24, 224, 184, 255);

// The pad's sizes for a radius R: pad = clamp(0.11 R, 11, 16) (11 for NaN); the square's half
// size is R - pad when that exceeds 20, else R.
struct PanPadSize {
    float pad = 11.0f;
    float half = 0.0f;
};
PanPadSize PanPadSizeFor(float radius);

// A pad coordinate from a mouse position: ((mx - cx) / s, (cy - my) / s), each clamped to -1..1
// (NaN gives -1).
ImVec2 PanPadPointFromMouse(ImVec2 mouse, ImVec2 centre, float half);

struct PanPadCallbacks {
    std::function<void(float, float)> move;
    std::function<void()> automatic;
    std::function<void(float)> height;  // empty: no height bar
};

// Draws the pad and runs its gestures; true while the pad square is hovered. Position and
// height drags push one undo snapshot when they begin, a marker click one before it moves.
bool DrawPanPad(ImU32 color, ImVec2 centre, float radius, const char* id, bool manual, float x, float y, float z,
                const PanPadCallbacks& callbacks);

// The square "##spacemode" button at a screen position with a crosshair and the position dot;
// true when clicked.
bool PannerToggleButton(ImDrawList* drawList, ImU32 dotColor, ImVec2 pos, bool manual, float x, float y);
// The tooltip the callers of PannerToggleButton show.
const char* PannerToggleTooltip();

// "##spaceauto": switches the selected event between automatic and hand-set placement (front
// centre the first time, the kept position afterwards); one undo snapshot per click.
void DrawPlacementButton(Event& event, int32_t eventIndex, float side);
// The click's effect, without the undo snapshot and the voices.
void TogglePlacement(Event& event);

// The callbacks of the single inspector and of the batch editor.
PanPadCallbacks SelectedEventPadCallbacks();
PanPadCallbacks SelectionPadCallbacks();
