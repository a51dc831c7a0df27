#pragma once

// The curve editor: one 256-bin curve (an event's weight or intensity) drawn as a filled graph
// that the mouse paints with a soft brush; the timeline's curve lanes share the brush and the
// smoothing that runs when a stroke ends.
#include <cstdint>

#include "imgui.h"

constexpr int kCurveBins = 256;

// The one stroke of the run: which curve it paints and which bins it touched.
struct CurveStroke {
    bool active = false;
    float* curve = nullptr;
    int32_t dirtyMin = kCurveBins;
    int32_t dirtyMax = -1;
    float prevT = -1.0f;
    float prevV = -1.0f;
};
extern CurveStroke curveStroke;

// Called at the start of a stroke when set (the project's undo snapshot).
extern void (*curveUndoHook)();

// Paints v at position t (0..1) with a soft brush of radius 3 bins, stamping every half bin
// from the previous position (prevT < 0: none); widens dirtyMin..dirtyMax over the bins changed.
void PaintCurveBrush(float* curve, float t, float v, float prevT, float prevV, int32_t& dirtyMin, int32_t& dirtyMax);
// Two Gaussian passes over bins from..to (clamped to the curve).
void SmoothCurveBins(float* curve, int32_t from, int32_t to);

// The text size of the five frequency-band labels (Air .. Sub) in a box of the given height, so
// that neighbouring labels never touch; every = 2 labels only every other band.
struct BandLabelFit {
    float size = 0.0f;
    int every = 1;
};
BandLabelFit FitBandLabels(float fontSize, float height);

// Draws the curve in pos..pos+size and paints it (with Alt, or always in draw mode). True in
// every frame the brush changed the curve.
bool DrawCurveEditor(const char* id, float* curve, ImVec2 pos, ImVec2 size, ImU32 color, ImDrawList* drawList,
                     float offset, float scale, bool readOnly, bool heat, float* dragOut, bool drawMode, float alpha,
                     const float* distribution, int32_t distributionCount, bool hideTopRightLabel);
