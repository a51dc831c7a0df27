#pragma once

// What the timeline's lanes share within one frame: the geometry, the time-to-x mapping and
// whether editing is allowed. Used by the timeline's own files only.
#include <cmath>
#include <cstdint>

#include "imgui.h"

struct TimelineFrame {
    ImDrawList* dl = nullptr;
    float x0 = 0, y0 = 0, W = 0, H = 0;
    float rowH = 22;
    float gutterW = 56;
    float trackX = 0, trackW = 1;
    float viewStart = 0, visibleSpan = 30;
    float fps = 25;
    bool traceMode = false;
    bool editable = true;
    int32_t layersDrawn = 0;
    float lanesTop = 0, lanesBottom = 0;  // the lanes below the ruler, above the bottom row
    float sceneTop = 0, sceneHeight = 20;  // the scenes lane under the ruler
    float eventTop = 0, eventHeight = 24;
    float curveTop = 0, curveBottom = 0;  // the two curve lanes; empty when not shown
    float busTop = 0;                      // the bus lanes, down to lanesBottom
    bool wheelTaken = false;               // a lane used the wheel this frame (no zoom)

    float TimeToX(float t) const { return (t - viewStart) / visibleSpan * trackW + trackX; }
    // The view's start placed on a whole pixel from time 0 (the lanes draw from such a start), the
    // pixel it lies on, and a time's x counted from it in steps of 1/256 pixel: a view moved along
    // by whole pixels moves every such x by exactly as many, so kept pixels can move with it.
    double PixelsPerSecond() const { return double(trackW) / double(visibleSpan); }
    float SnapViewStart(float start) const { return float(std::round(double(start) * PixelsPerSecond()) / PixelsPerSecond()); }
    double OriginPixels() const { return std::round(double(viewStart) * PixelsPerSecond()); }
    float PixelExactX(float t) const
    {
        return float(std::nearbyint((double(trackX) + double(t) * PixelsPerSecond() - OriginPixels()) * 256.0) / 256.0);
    }
    float XToTime(float x) const { return (x - trackX) / trackW * visibleSpan + viewStart; }
    float TrackRight() const { return trackX + trackW; }
};

// The frame as the last DrawTimeline laid it out (no draw list).
const TimelineFrame& LastTimelineFrame();

// Lanes, each drawn and edited for one frame.
void DrawScenesLane(TimelineFrame& f);
void DrawEventLane(TimelineFrame& f);
// Whether the last frame showed the event lane from its kept pixels (it had not changed).
bool EventLaneShowsKeptPixels();
void DrawCurvePaintLanes(TimelineFrame& f);
// Whether the last frame showed both curve lanes from their kept pixels (neither had changed).
bool CurveLanesShowKeptPixels();
// Where the curves of the lanes' kept pixels end (the lanes' right edge once filled).
float CurveLanesDrawnTo();
void DrawBusLanes(TimelineFrame& f);
// Whether the last frame showed the bus lanes' blocks from their kept pixels (none had changed).
bool BusLanesShowKeptPixels();
// Whether those kept pixels were patched where blocks' looks changed (rather than laid out anew).
bool BusLanesPatchedKeptPixels();
void DrawTraceLanes(TimelineFrame& f);

// Draws a glyph or text in the small UI font.
void TimelineText(ImDrawList* dl, ImVec2 pos, ImU32 color, const char* text);

// Moves the playhead (unless playing) and the loaded video to a time.
void TimelineSeek(float time);

// Whether a time lies within the project's content.
float ClampToContent(float t);
