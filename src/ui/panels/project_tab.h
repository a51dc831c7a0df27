#pragma once

// The project tab: the track layout editor (busses in display order, "+ Add bus", reordering by
// drag, duplicate and remove) and the section frame the timeline and scale settings join.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

// Item width of the section's fields: min(w - 140, max(8 x fontSize, 120)), unclamped below.
// Timeline settings that keep the start's timecode label when the rate or drop-frame changes.
void ChangeProjectFrameRate(float newFps);
void SetProjectDropFrame(bool dropFrame);
// Seconds of a typed timecode under the base (pulled-down rates run 1000/1001 slower); false
// when the text does not parse.
bool TimecodeTextToSeconds(const char* text, double fps, bool dropFrame, double* seconds);
// A changed scale or root: rebuild the sound now, or once the running work has finished.
void RebuildForScaleChange(const char* label);

float ProjectLabelWidth(float contentWidth, float fontSize);
void DrawSectionDivider(float contentWidth);
void DrawProjectSettings(float contentWidth, float fontSize);
void DrawProjectTab(ImDrawList* drawList, const UILayout& layout);
