#pragma once

// The timeline strip of the main window: ruler, work area, playhead, event lane, curve lanes,
// trace lanes, zoom, scrolling and the bottom control row. Drawn and edited once per frame on
// the UI thread; its interaction state lives in the application state.
#include <cstdint>

#include "imgui.h"

struct AppState;
struct Project;
struct UILayout;

void DrawTimeline(ImDrawList* drawList, const UILayout& layout);

// Zooms by factor around the anchor time, keeping the anchor in place; the span stays within
// 0.5 s and the content length (in draw mode, 1.1 x the drawn range).
void ZoomTimelineAround(AppState& state, float factor, float anchor, float contentLength);

// Draw mode on: the view, span and lane mode are saved, the lanes go tall and the view frames the
// selected events with 5 % margins (at least 0.5 s, at most the project length).
void EnterDrawMode(AppState& state, const Project& project);
// Draw mode off: the saved view and lane mode come back when a view was saved.
void LeaveDrawMode(AppState& state);

// The x of a time on the track as the last drawn frame placed it.
float TimeToX(float time);

// The first ruler interval (seconds) that is at least 80 px wide.
float RulerTickInterval(float trackWidth, float visibleSpan);

// The time under mouseX for scrubbing; scrolls the view while the mouse is within 24 px of
// either end of the track (faster further out). viewMoved tells whether the view moved.
float ScrubTimeAtMouse(AppState& state, const Project& project, float trackX, float trackW, float mouseX,
                       float deltaTime, bool* viewMoved);

// Rounds the playhead to the project's frame grid, within the content.
void SnapPlayPositionToFrame();

// Pages the view while playing so the playhead stays in sight.
void FollowPlayhead(AppState& state, const Project& project);

// The project frame rate, 25 for a rate of 0 or less.
float TimelineFps(const Project& project);

// The timeline shows the trace lanes (trace tab active with a reading or imported markers).
bool TimelineInTraceMode(const AppState& state);

// Events, layers and curves may be edited now: no busy work and no export runs.
bool TimelineEditable();
