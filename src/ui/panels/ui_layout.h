#pragma once

// The main window's layout for one frame: its width and the heights of the rows stacked above the
// timeline, whose sum is the timeline's top.
struct UILayout {
    float width = 0.0f;
    float titleBarHeight = 0.0f;
    float videoAreaHeight = 0.0f;
    float transportRowHeight = 0.0f;
    float timelineHeight = 0.0f;
};

inline float TimelineTop(const UILayout& layout)
{
    return layout.titleBarHeight + layout.videoAreaHeight + layout.transportRowHeight;
}
