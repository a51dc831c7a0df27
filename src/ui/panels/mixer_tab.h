#pragma once

// The mixer panel: one strip per bus in delivery order, the reference strip while a video is
// loaded, the master strip and the reverb section. Drawn as the Mixer tab's body, or pinned in
// the video area while the picture plays on an external display.
#include <cstdint>
#include <string>

#include "imgui.h"
#include "ui/panels/mixer_fader.h"
#include "ui/panels/ui_layout.h"

// What the panel keeps from frame to frame; one instance serves both places it is drawn in, so
// a rename, the scroll and the meter holds carry over when the panel moves.
struct MixerPanelState {
    float busScroll = 0.0f;
    int32_t renameBus = -1;
    char renameBuffer[32] = {};
    bool renameFocusPending = false;
    bool renameSelectAll = false;
    FaderKeptState fader;
    float savedPlacementAmount[18] = {};
    float savedPlacementDiffuse[18] = {};
    MeterDisplay masterMeter;
    MeterDisplay busMeters[16];

    // GUI time until which the pinned panel flashes its outline; the UI root sets it when the
    // Mixer tab is asked for while the panel is pinned.
    double mixerFlashUntil = 0.0;
};
extern MixerPanelState mixerPanel;

// Placement of one strip in the row.
struct MixerStripLayout {
    float width = 0.0f;
    float pitch = 0.0f;
    bool narrow = false;
    float visibleWidth = 0.0f;   // narrow rows: width of the scrolling bus area
    float overflow = 0.0f;       // narrow rows: how far the busses scroll
    float fixedBase = 0.0f;      // x of the reference strip (the master's base)
    float masterX = 0.0f;
};
// Lays out busCount bus strips, the reference strip when present and the master in a section of
// width S starting at left; clamps and stores the scroll.
MixerStripLayout LayoutMixerStrips(int busCount, bool hasReference, float left, float sectionWidth,
                                   float& busScroll);
// The shown name: the name, "Ref" for the reference strip, or a "%.*s.." cut on a character
// boundary, whichever first fits the width.
std::string FitStripName(const char* name, bool reference, float maxWidth);
// The bypass label that fits: "Placement", "Place", "P" or none.
const char* PlacementBypassLabel(float maxWidth);
// The placement bypass click of the master strip at this strip position.
void TogglePlacementBypass(int stripPosition);

void PushMuteButtonColors(bool on);
void PushSoloButtonColors(bool on);

void DrawMixerPanel(ImDrawList* draw, const UILayout& layout, float width, bool pinned);
void DrawMixerTab(ImDrawList* draw, const UILayout& layout);
