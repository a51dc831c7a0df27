#pragma once

// The project tab: the track layout editor (busses in display order, "+ Add bus", reordering by
// drag, duplicate and remove) and the section frame the timeline and scale settings join.
#include <string>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

// Timeline settings that keep the start's timecode label when the rate or drop-frame changes.
void ChangeProjectFrameRate(float newFps);
void SetProjectDropFrame(bool dropFrame);
// Seconds of a typed timecode under the base (pulled-down rates run 1000/1001 slower); false
// when the text does not parse.
bool TimecodeTextToSeconds(const char* text, double fps, bool dropFrame, double* seconds);
// A changed scale or root: rebuild the sound now, or once the running work has finished.
void RebuildForScaleChange(const char* label);

struct Bus;
struct BusDeliveryInfo;
// A bus row's summary ("2 x stereo, 1 x 5.1,  4 used \u2192 1 fold, 2 OUT", or "Auto") and its
// tooltip (one group a line, with labels), each cut to its limit on a character boundary.
void BuildBusSummary(const Bus& bus, const BusDeliveryInfo& fit, std::string& summary, std::string& tooltip);

// A bus row's drag grip at min, h x h: a rounded square in the bus colour with two white bars,
// fuller while hovered and softer while held.
void DrawBusGrip(ImDrawList* draw, ImVec2 min, float h, ImU32 busColour, bool held, bool hovered);
// Item width of the section's fields: min(w - 140, max(8 x fontSize, 120)), unclamped below.
float ProjectLabelWidth(float contentWidth, float fontSize);
void DrawSectionDivider(float contentWidth);
void DrawProjectSettings(float contentWidth, float fontSize);
void DrawProjectTab(ImDrawList* drawList, const UILayout& layout);
