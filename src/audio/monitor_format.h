#pragma once
// Monitor formats (stereo, 5.1, 7.1.4, headphones) and the binaural model of the headphone
// path: per virtual speaker an interaural delay on the low band, near- and far-ear gains and
// low-passes, an equaliser on the height speakers, and cross-fed early reflections.

#include <cstdint>

struct BinauralReflections;
struct MixEngine;
struct MonitorChannelState;
struct SpatialFormat;

// The settings tab's choices; the headphone choice plays the 7.1.4 mix folded to two ears.
enum MonitorFormatChoice : int32_t {
    MonitorFormat_Stereo = 0,
    MonitorFormat_51 = 1,
    MonitorFormat_714 = 2,
    MonitorFormat_Binaural = 3,
};

// Main thread: sets the engine's monitor format; for headphones configures the 7.1.4 fold at
// rate (48000 when not positive). Runs under the engine mutex, so no block mixes half set up.
void SetMonitorFormat(MixEngine& engine, int32_t choice, uint32_t rate);

// Builds the per-speaker states of a layout (at most 12 speakers).
void ConfigureMonitorLayout(MonitorChannelState* states, int32_t& channelsInUse, float& farEarFilterCoef,
                            const SpatialFormat& layout, uint32_t rate);
// Clears the running values of the 12 states; the configuration stays.
void ResetMonitorChannels(MonitorChannelState* states);
void InitBinauralEarlyReflections(BinauralReflections& reflections, uint32_t rate);

// Audio thread: folds an interleaved speaker mix of channels channels to two ears (overwrites).
void RenderBinauralMonitor(MonitorChannelState* states, int32_t channelsInUse, float farEarFilterCoef,
                           const float* input, int channels, int frames, float* left, float* right);
// Audio thread: adds the early reflections into both ears.
void AddBinauralEarlyReflections(BinauralReflections& reflections, float* left, float* right, int frames);
