#pragma once

// The waveform strip of the sound a material search result plays.
#include "imgui.h"

struct MaterialHit;

// Draws the hit's overview in the box ("reading…" until the overview of that file is loaded).
void DrawSoundPreviewStrip(ImDrawList* drawList, ImVec2 pos, ImVec2 size, const MaterialHit& hit);
