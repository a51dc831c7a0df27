#pragma once

// The frame's layout that the UI root computes before it draws the side tab and the timeline,
// handed to each drawer by constant reference. All lengths in pixels.
struct UILayout {
    float windowWidth = 0;
    float windowHeight = 0;
    float fontSize = 0;
    float titleBarHeight = 0;
    float panelHeight = 0;      // top band: video area and side panel
    float transportHeight = 0;
    float footerHeight = 0;
    float timelineHeight = 0;
    float videoWidth = 0;
    float sidePanelWidth = 0;
    float inspectorWidth = 0;   // the events tab's inspector column
    float eventListWidth = 0;   // the events tab's list pane
    bool hasVideo = false;
};

// The timeline starts below the title bar, the top band and the transport row.
inline float TimelineTop(const UILayout& layout)
{
    return layout.titleBarHeight + layout.panelHeight + layout.transportHeight;
}
