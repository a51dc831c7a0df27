#pragma once

// The single inspector's bottom row (bus button, gain, pitch variation, panner button, and for
// a Clip its sync offset as timecode) and the scene crossfade row above it for a linked Fill or
// Bed event.
#include <cstdint>
#include <functional>
#include <string>

#include "base/timecode.h"
#include "ui/panels/clip_card.h"

struct Event;

// 20 log10(gain) above 0.001, else -24.
float GainToShownDb(float gain);
// 10^(dB / 20) clamped to 0..1 (NaN dB counts as -24).
float DbToGain(float db);
// Stores the gain and hands it to every live voice of the event at once (under the engine
// mutex, which the audio thread only tries); marks the project changed.
void SetEventGainLive(int32_t eventIndex, float gain);

// Moves a Clip's sync offset to the new value: its layers (under the layers lock) and its live
// voices (under the engine mutex) start earlier by the difference, so the sound moves while the
// sync point stays at the event's time. Nothing below a difference of 0.0001 s.
void ApplyClipOffset(int32_t eventIndex, float newOffset);

// The project's timecode base for offsets (25 fps when the rate is not above 0).
TimecodeBase OffsetTimecodeBase();
std::string FormatOffsetTimecode(TimecodeBase base, float seconds);
// Seconds of a typed timecode; -1 when it does not parse.
double ParseOffsetTimecode(TimecodeBase base, const char* text);
// One frame of the offset field's drag: the accumulator falls by half the horizontal movement;
// its whole part is taken out and returned as frames.
int OffsetDragFrames(float& accumulator, float mouseDeltaX);

// Picks the bus by id (-1 automatic): undo, the override, unlocked, relayout.
void SetEventBusOverride(int32_t eventIndex, int32_t busId);

// The scene label cut to the width: while wider and longer than 8 bytes, its last character goes.
std::string CutSceneLabel(std::string text, float maxWidth, const std::function<float(const std::string&)>& measure);

// The square bus button (shared with the batch row): the lane colour of the bus at 0.55, 0.75
// and 0.45 alpha times colorScale, the label in the panel font at 0.9 size; true when clicked.
bool DrawBusButton(const char* id, float h, int32_t colorIdx, const char* label, float colorScale, int textAlpha);

void DrawEventMixRow(Event& event, int32_t eventIndex, const InspectorMetrics& m);
