#pragma once

// The batch editor's middle area ("N events selected", or one pan pad for the whole selection
// while the panner is open) and its bottom row: relative gain, common pitch variation, panner
// button and bus button.
#include <cstdint>

#include "ui/panels/clip_card.h"

// The mean gain of the selection in dB (-24 when the mean is 0.001 or less).
float BatchShownGainDb();
// Every selected event's level (gain 0.001 or less counts as -24 dB) moves by delta dB, clamped to
// -24..0; the live voices follow at once. Marks the project changed.
void ShiftSelectionGainDb(float deltaDb);
// The mean pitch variation of the selection in semitones (x 24).
float BatchShownPitch();
// One common pitch variation (semitones / 24, clamped) on every selected event, unlocked.
void SetSelectionPitch(float semitones);

// The bus every selected event plays on, -1 when they differ or the selection is empty.
int32_t SelectionCommonBus();
// Undo, the bus override (-1 automatic) on every selected event, unlocked, one relayout.
void SetSelectionBusOverride(int32_t busId);

// actionRowsBottom: the y (inspector coordinates) where the action rows end.
void DrawBatchMixRow(const InspectorMetrics& m, float actionRowsBottom);
