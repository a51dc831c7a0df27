#pragma once

// The bus lanes under the curve lanes: one block per layer in a lane of its bus with its voice's
// waveform, bus headers that hide and show lanes, Clip fades and trims, single-layer audition and
// dropped files. These are the parts tests and the context menu reach without a window.
#include <cstdint>
#include <vector>

struct DeliveryFit;
struct Event;
struct FillChunk;
struct Layer;
struct MixVoice;

// The delivery-fit preview the lanes follow, or null.
const DeliveryFit* ActiveDeliveryFit();
bool BusVisible(int32_t bus);
// Bus and lane of layer i of the active project (the fit preview's when it is shown).
int32_t LayerBusIndex(int32_t layerIndex);
int32_t LayerLaneIndex(int32_t layerIndex);
// The lanes a bus shows (at least one).
int32_t BusLaneCount(int32_t bus);
// Row of a lane among the visible lanes in bus order; -1 when the bus is not in the order.
int32_t BusLaneOffset(int32_t bus, int32_t lane);

// The mix's gain of the voice at time t inside it (intensity or envelope, shape, optionally the
// deconfliction curve).
float VoiceGainAt(const MixVoice& voice, float t, bool deconfliction);

// The fill chunk at a fraction of the layer (its start and end fractions when asked); -1 none.
int32_t SegmentAtFraction(const std::vector<FillChunk>& chunks, float fraction, float* start, float* end);
bool SegmentFractions(const std::vector<FillChunk>& chunks, int32_t index, float& start, float& end);

// The fraction of the enabled libraries' file weights below the value (the value itself for a
// negative value or fewer than 32 files).
float LibraryValuePercentile(float value);

// Lane height of the bus area without focus, and how far it scrolls.
struct BusLaneFit {
    float laneHeight = 2.0f;
    float overflow = 0.0f;
};
BusLaneFit FitBusLanes(float areaHeight, float strips, int32_t visibleLanes, float fontSize);

// Where the last drawn frame put layer i's block; false when it was not drawn.
bool LastBlockRect(int32_t layerIndex, float& x0, float& y0, float& x1, float& y1);
// The lane height of the last drawn frame.
float LastLaneHeight();
// How many whole copies of voices' looks (waveform included) the bus lanes hold for the blocks the
// last frame drew.
int32_t WholeLooksCopies();
// Whether the last frame left blocks in view drawing plain for want of their first whole copy (a
// frame makes a bounded number of them): the frames after it bring those in.
bool WaveformCopiesPending();
// Forgets which voice each layer draws, kept from frame to frame while the voice list's generation
// holds, and the copies of the voices' looks kept while their voices hold: the next frame works
// both out afresh from the list.
void ForgetLayerVoices();

// A Clip trim to pointer time t: the left edge moves the source offset and start, the right edge
// the duration, both within the source's length. The event's layer follows.
void TrimClip(Event& event, Layer& layer, bool rightEdge, float t, float sourceLength);
