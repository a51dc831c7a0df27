#pragma once

// The mixer's reverb section: power button, the space view that doubles as the drag surface of
// the space macro, and six knobs. Everything it edits lives in the live ReverbSettings.
#include "imgui.h"

struct ReverbSettings;

inline constexpr int kSpacePresetCount = 5;
// "Booth", "Room", "Warehouse", "Cathedral", "Sky" in macro order.
const char* SpacePresetName(int index);
// The preset the macro names (its nearest quarter point).
int SpacePresetForMacro(float macro);
// Sets the six parameters from the macro, interpolating between neighbouring presets.
void MorphReverbFromMacro(ReverbSettings& settings);
// Text under the space view: "Off" or "<preset>  <macro>%".
void FormatSpaceLabel(const ReverbSettings& settings, char* out, int size);

// Draws the section into the rectangle and pushes its clip rectangle on the draw list, which
// the caller pops.
void DrawReverbSection(ImDrawList* draw, ReverbSettings& settings, float px, float py, float pw, float ph);
