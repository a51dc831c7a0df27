#pragma once
// Fitting a stretch of a chosen source file to one layer of an event: where it starts in the
// source, how long it runs, where its sync point lies and how it fades. Fill events take a random
// stretch, Bloom and Contour events the stretch whose loudness best follows the event, the other
// shapes one of the file's active sections.

#include <cstdint>
#include <vector>

struct Event;
struct LibraryFile;
struct UsedSection;

struct SectionFit {
    float sourceOffset = 0.0f;    // where the stretch starts in the source
    float sourceDuration = 0.0f;  // the stretch's length
    float syncOffset = 0.0f;      // seconds from the stretch's start to its peak or onset; 0 for Fill
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
};

// Fits a stretch of the file to a layer of `want` seconds. seed is the pass generator, advanced by
// the draws the chosen strategy takes. curve (256 points, scaled by curveScale) or target (16 bins,
// taking precedence) is the loudness the stretch should follow for Bloom and Contour;
// defaultPeakPosition (0..1) stands in when the target has no usable value. used lists the
// stretches already placed in this build (may be null).
void FitLayerToSound(SectionFit& out, const LibraryFile& file, float want, int shape, uint32_t& seed,
                     const float* curve, float curveScale, float defaultPeakPosition,
                     const std::vector<UsedSection>* used, const float* target);

// Fades from how well the event's weight curve matches targetWeight at the layer's two ends:
// a poor match at an end gives a longer fade there. eventStart is the timeline time at which the
// event's curves begin.
void WeightCurveFades(const Event& event, float eventStart, const LibraryFile& file, float targetWeight,
                      float layerStart, float layerLength, float& fadeIn, float& fadeOut);

// Fades from how long the intensity curve stays below 0.4 + 0.6 * level at the layer's two ends;
// u0 and u1 are the layer's start and end on the event's curves (0..1).
void IntensityCurveFades(const Event& event, float u0, float u1, float level, float layerLength,
                         float& fadeIn, float& fadeOut);
