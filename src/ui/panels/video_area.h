#pragma once

// The video area at the top left of the window: the reference picture fitted into it and
// following the playhead, a one-line summary, the unload and picture-send buttons, the button
// that asks for a video when none is loaded, and the progress of a picture load and of the
// soundtrack reading. It only shows state and posts requests; the UI root loads and unloads.
#include "imgui.h"
#include "ui/panels/ui_layout.h"

// The picture's rectangle (offset and size) fitted and centred in an area of w x h.
struct PictureRect {
    float x = 0, y = 0, width = 0, height = 0;
};
PictureRect FitPictureRect(float areaWidth, float areaHeight, float aspect);
// The file name after the last "/" or "\".
const char* PathFileName(const char* path);

// Draws the area at (0, titleBarHeight), videoWidth x panelHeight; nothing while the mixer is pinned.
void DrawVideoArea(const UILayout& layout);
