#pragma once

// What the timeline's bus lanes and scenes lane keep between frames beyond the application
// state: scrolling, Clip fade and trim drags, scene edge drags and drawing, the scene zoom.
// UI thread only.
#include <cstdint>

struct TimelineLaneState {
    // Bus lanes.
    float trackScroll = 0.0f;      // pixels the bus lanes are scrolled down
    bool fitPreviewShown = false;  // the lanes follow the delivery-fit preview
    int32_t clipFadeDrag = -1;     // event whose Clip fade is dragged
    bool clipFadeOut = false;      // which fade
    int32_t clipTrimDrag = -1;     // event whose Clip edge is dragged
    bool clipTrimRight = false;    // which edge
    bool laneBand = false;         // a rubber band owned by the bus lanes is open
    float laneBandX0 = 0, laneBandY0 = 0;
    bool placementArmed = false;   // a Clip or Bed placement waits for a click (the marker shows)
    bool placementBed = false;

    // Scenes lane.
    int32_t sceneEdgeDrag = -1;
    bool sceneEdgeOut = false;
    bool sceneDrawing = false;
    float sceneAnchor = 0, sceneGapStart = 0, sceneGapEnd = 0;
    float sceneHintFade = 0.0f;
    int32_t sceneMenuScene = -1;
    int32_t sceneBackgroundOpened = -1;  // the scene whose background popup was last opened
    float sceneZoomStart = -1.0f, sceneZoomSpan = 0.0f;  // view before zooming to a scene; < 0 none

    // Trace mode.
    bool traceTagPressed = false;  // the press was on the keep-above tag: a release there without a drag flips the side
};

extern TimelineLaneState timelineLanes;
