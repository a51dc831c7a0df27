#pragma once

// The fixed regions of the main window, recomputed every frame from the display size and the
// font size: title bar, video row (video area and tab panel), transport row, timeline, footer.
#include "ui/panels/ui_layout.h"

struct WindowRegionInputs {
    float width = 0, height = 0;   // display size
    float fontSize = 18;           // the default font's size at the start of the layout
    bool captionButtons = false;   // the caption-buttons hook is installed (bar 8 px higher)
    bool hasVideo = false;         // a video is loaded and its picture texture exists
    bool mixerPinned = false;      // the mixer takes the video area's place
    float videoAspect = 0;         // picture width / height; 0 when unknown
};

// Title bar max(1.8 F, 32) (+8 with caption buttons), transport max(2.3 F, 40), footer
// max(1.4 F, 24), video row 0.38 H; the video area is min(2.4 h + 16, 0.6 W) wide, narrowed to a
// wide picture's own aspect (16:9 or wider) unless the mixer is pinned; the tab panel takes the
// rest, its left half being the events tab's inspector column.
UILayout ComputeWindowRegions(const WindowRegionInputs& in);
