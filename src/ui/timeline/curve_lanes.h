#pragma once

// Drawing and measuring routines of the timeline's content: an event's curve across its span, a
// layer block with its waveform overview and fades, a small distribution strip of values, and
// how much the sounding layers overlap in one frequency band.
#include <cmath>
#include <cstdint>

#include "imgui.h"

struct Project;

// Columns a layer block's waveform is drawn in at most (fine and coarse).
inline constexpr int kMaxWaveColumns = 2048;
inline constexpr int kMaxCoarseWaveColumns = 150;

// How many points DrawCurveLane places for an event from x0 to x1 seen between visL and visR (0
// when it draws nothing).
int CurveLanePoints(float x0, float x1, float visL, float visR);
// needed, when given, holds the only columns the caller keeps (its x to z): the segments that
// light none of them are left out (a band or a patch of a lane under a long ambience lays out a
// few of its segments, not all), the others drawn as the whole curve draws them.
void DrawCurveLane(ImDrawList* drawList, const float* curve, float eventX0, float eventX1, float laneTop,
                   float laneHeight, float visibleLeft, float visibleRight, ImU32 color, bool emphasised, float scale,
                   float offset, bool heat, float alphaFactor, const float* distribution, int32_t distributionCount,
                   float laneLeft, const ImVec4* needed = nullptr);

// Quads from each pair of upper points down to the matching lower points (n points), one colour
// each; in one colour, neighbours sharing their common side's corners (the same triangles).
void FillBand(ImDrawList* drawList, const ImVec2* upper, const ImVec2* lower, const ImU32* colors, int n);
void FillBandOneColor(ImDrawList* drawList, const ImVec2* upper, const ImVec2* lower, ImU32 color, int n);

// A point offset along from a block's edge, the offset in steps of 1/256 pixel (as fine as a
// rasteriser snaps): with its edges on that grid, a block moved by whole pixels has every corner
// moved by exactly as many, and lights the same pixels moved.
inline float AlongFrom(float edge, float offset) { return edge + std::nearbyint(offset * 256.0f) / 256.0f; }

// Column count of a layer block's waveform for its width and height.
int LayerBlockColumns(float width, float height, bool coarse);

// peakMaxima, when given with 2048 peaks, holds the maxima of the peaks over aligned runs of 2, 4
// ... 2048 bins (1024 of the first, then 512 ...), and the peaks hold no NaN: a column then reads
// a few of those rather than every bin under it (the same picture).
// needed, when given, holds the only pixels the caller keeps (whole pixels, GUI units): what
// lights none of them may be left out (a patch of a few pixels under a long ambience lays out a
// few of its columns, not its whole width). The clip rectangles stay the list's, so every pixel
// inside is drawn as without it.
void DrawLayerBlock(ImDrawList* drawList, ImVec2 topLeft, ImVec2 size, ImU32 color, const float* peaks, int32_t peakCount,
                    float fadeIn, float fadeOut, bool dimmed, float sectionStart, float sectionEnd, bool coarse,
                    bool selected, float opacity, const float* peakMaxima = nullptr,
                    const ImVec4* needed = nullptr);

// Whether a layer block's overlay (these corners, GUI units) can be drawn under the window's clip
// rectangle `outer` rather than the block's own (p to q within outer), as the renderer cuts each
// rectangle to pixels: it then keeps the pixels it keeps under the block's own, or only pixels of
// the block itself (inside p to q, which the block's fill covers).
bool BlockOverlayJoinsWindowClip(const ImDrawVert* vertices, int count, ImVec2 p, ImVec2 q, const ImVec4& outer);

void DrawValueDistribution(ImDrawList* drawList, float x, float y, float height, float width, const float* values,
                           int32_t count, float alphaFactor);

// 0 when at most one layer sounds in the band at this time (or one dominates); grows by about
// one for every further layer of similar energy.
float BandEnergyAt(const Project& project, float time, int32_t band, bool raw);
