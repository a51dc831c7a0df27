#pragma once

// The timeline's colours and its own line renderer: the palette entry behind each colour role,
// the event kind, bus lane and heat colours, a thick anti-aliased polyline with a colour per
// point, the display curve of a level and the keep-above test of trace markers.
#include <cstdint>

#include "imgui.h"

struct TraceEvent;

// Palette entries (ui/shell/theme.h) the timeline draws with, one per colour role.
namespace TimelineSlot {
inline constexpr int Background = 0;
inline constexpr int LaneFill = 11;
inline constexpr int TrackBackground = 12;
inline constexpr int WorkArea = 10;
inline constexpr int Panel = 13;
inline constexpr int CurveLane = 19;
inline constexpr int NearBlack = 5;
inline constexpr int Separator = 14;
inline constexpr int Text = 16;
inline constexpr int SecondaryText = 70;
inline constexpr int Dim = 72;
inline constexpr int Muted = 72;
inline constexpr int Accent = 22;
inline constexpr int ButtonActive = 21;
inline constexpr int Selection = 57;
inline constexpr int Playhead = 65;
inline constexpr int TraceStrong = 69;
inline constexpr int TraceContour = 59;
inline constexpr int TraceThreshold = 64;
inline constexpr int TraceEvent = 66;
inline constexpr int ImportedMarker = 67;
inline constexpr int Warning = 47;
inline constexpr int Highlight = 56;
inline constexpr int Scene = 23;
inline constexpr int Dark = 5;
inline constexpr int Fade = 17;
inline constexpr int Mark = 17;
inline constexpr int Placement = 20;
}  // namespace TimelineSlot

// The palette entry's colour with its alpha replaced.
ImU32 SlotColor(int slot, int alpha);

// Colour of an event kind (ShapeType 0..6; others grey); alpha goes into the top byte.
ImU32 KindColor(int32_t kind, int32_t alpha);
// Colour of a bus lane by the bus's colour index; indices wrap, negative ones too. Alpha 200.
ImU32 LaneColor(int32_t index);
// The heat ramp of a weight value 0..1 through the low, mid and high preference colours; alpha 200.
ImU32 HeatColor(float value);

// Thick line through the points, one colour per point, with a one-pixel fading fringe.
void DrawThickPolyline(ImDrawList* drawList, const ImVec2* points, const ImU32* colors, int count, float thickness);
// Its segments first to last alone (segment i joins points i and i + 1), drawn as the whole line
// draws them: the same triangles, in the same order. At most 16,000 points.
void DrawThickPolylineSegments(ImDrawList* drawList, const ImVec2* points, const ImU32* colors, int count,
                               float thickness, int first, int last);
// The same line coloured by the heat ramp of one value per point; segments first to last alone when
// last >= 0.
void DrawHeatPolyline(ImDrawList* drawList, const ImVec2* points, const float* values, int count, float alphaFactor,
                      float thickness, int alpha, int first = 0, int last = -1);

// A level as drawn: (value / maximum clamped to 0..1) ^ 0.72; 0 for a maximum near 0.
float CompressedRatio(float value, float maximum);
// Whether a trace event's height passes the keep-above (or, without keepAbove, keep-below) level.
bool SliceHeightPasses(const TraceEvent& event, float threshold, bool keepAbove);
