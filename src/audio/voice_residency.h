#pragma once

// Voice residency: only the voices near the playhead keep their audio. Once per UI frame the pass
// releases the audio of voices farther than the engine's residentWindow from the playhead and
// renders again, at most six per pass and nearest first, released voices that came back.

#include <cstdint>
#include <vector>

struct Layer;
struct MixEngine;

constexpr int kMaxRestoresPerPass = 6;

// One residency pass; does nothing while voicesReady is clear.
void UpdateVoiceResidency(MixEngine& engine, const std::vector<Layer>& layers, int32_t layerCount);

// Records the pass's duration and counts and hands the time to the audio diagnostics log.
void RecordResidencyPassTiming(MixEngine& engine, int64_t startNs, uint32_t leftOver);
