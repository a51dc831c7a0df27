#pragma once

// The mixer's channel fader and level meter: the fader law (linear gain to travel and back),
// the meter ballistics with a shared peak-hold timer, and the drawing and mouse handling of
// one strip's fader, meter and readout.
#include <cstdint>

#include "base/relaxed_atomic.h"
#include "imgui.h"

// Smoothed levels and peak holds of one metered strip (linear values, seconds).
struct MeterDisplay {
    float levelL = 0.0f, levelR = 0.0f;
    float holdL = 0.0f, holdR = 0.0f;
    float holdTimer = 0.0f;
};

// The law's constants of a strip with this top-of-travel gain.
struct FaderScale {
    float maxDb = 0.0f;
    float unity = 1.0f;  // travel position of 0 dB
};
FaderScale FaderScaleForMaxGain(float maxGain);

// Travel position 0..1 of a level in dB; unity's complement and the floor are passed as the law
// is written (0 dB at `unity`, -60 dB at the bottom, maxDb at the top).
float FaderPositionForDb(float db, float maxDb, float unity, float unityComplement, float floorDb);
// Travel position of a linear gain (below 0.001: the bottom).
float FaderPositionForGain(float gain, const FaderScale& scale);
// Inverse law used while dragging: the gain at travel position p.
float FaderGainForPosition(float p, const FaderScale& scale);
// Readout under the fader: "-inf" or the level in dB to one decimal.
void FormatFaderReadout(float gain, char* out, int size);

// One frame of meter ballistics towards the published peaks (0 when the transport is stopped).
void UpdateMeterDisplay(MeterDisplay& meter, float targetL, float targetR, float dt);
// Height fraction of a linear level on the meter (-48 dB at the bottom).
float MeterFraction(float v);

// Where one strip's fader sits and what it edits.
struct FaderStripGeometry {
    float x = 0, w = 0;               // strip left and width
    float faderTop = 0, faderBottom = 0;
};
struct FaderStripTarget {
    Relaxed<float>* gain = nullptr;
    float maxGain = 1.0f;
    bool muted = false;
    const MeterDisplay* meter = nullptr;  // null: no meter (the reference strip)
    int stripPosition = 0;
};

// The fader's kept state (shared by the tab and the pinned panel).
struct FaderKeptState {
    int resetFaderStrip = -1;
    float faderGrabOffset[18] = {};
};

// Draws track, scale, meter, cap and readout and handles the mouse. Returns true when the gain
// changed this frame.
bool DrawChannelFader(ImDrawList* draw, const FaderStripGeometry& geo, const FaderStripTarget& target,
                      FaderKeptState& kept);
