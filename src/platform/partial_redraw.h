#pragma once

// Drawing a frame again only where it changed. The window's picture is drawn into an offscreen
// copy that lasts from frame to frame; each frame's draw commands are compared one for one with
// those of the last frame drawn, and only the rectangles where a command changed (what it covers
// now and what it covered before) are cleared and drawn again, every command clipped to them in
// its order, before the whole copy goes to the back buffer. The software rasteriser's time goes
// with the pixels it fills: a hover, a selection or a moving playhead fills a few rectangles of a
// film's timeline instead of the whole window.
//
// A command is the same when its clip rectangle, texture, indices (relative to its first vertex)
// and vertices are, byte for byte. What a command draws may change without that: a texture the
// GUI updates this frame redraws the whole frame; the kept pixels of a timeline part compare by
// their generation, a patch of them by the pixels it drew again; any other texture (the video
// picture, the busy backdrop) is drawn again wherever it shows, every frame. A change of the
// commands that set the draw state (blending, samplers) redraws everything drawn after them.
// A frame that changes (nearly) everywhere goes straight to the window, as without the copy.
#include <cstdint>

struct ImDrawData;

// Every frame drawn whole while set (the picture the partial frames are compared with).
extern bool partialRedrawOff;

struct PartialRedrawStats {
    uint64_t frames = 0;  // drawn through the offscreen copy
    uint64_t whole = 0;   // of them, drawn whole
    uint64_t pixels = 0;  // filled again, over all frames
    int lastRects = 0;    // the last frame's rectangles (0: whole)
    int lastWidth = 0, lastHeight = 0;  // the last frame's size in pixels
};
extern PartialRedrawStats partialRedrawStats;

// Draws the current context's frame into the back buffer through the offscreen copy, on a
// background of the colour. False when the copy cannot be had (the caller draws the frame whole).
bool DrawFrameWhereChanged(ImDrawData* drawData, float r, float g, float b);
// The copy's GL objects went with their context, or are to go (the context is current).
void ForgetPartialRedrawGL(bool contextCurrent);
