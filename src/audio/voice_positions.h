#pragma once

// Placing the live voices of one event in space from its pan pad.
#include <cstdint>

struct Event;
struct MixEngine;

// Under the engine's mutex: automatic placement from each voice's spectrum when the event has
// no hand-set pan (or is out of range), else the pad's position.
void SetEventVoicePositions(MixEngine& engine, int32_t eventIndex, const Event* events, int32_t eventCount);
