#pragma once

#include <cstdint>

struct MixEngine;
struct BinauralReflections;

// The monitor format chosen for the output: stereo, 5.1, 7.1.4 or binaural.
struct MonitorFormatState
{
    int32_t mode = 0;          // 0 stereo, 1 5.1, 2 7.1.4 or binaural
    int32_t speakerCount = 2;
    bool binauralActive = false;
};

extern MonitorFormatState monitorFormatState;

// Sets up the monitor spatialiser for a named speaker layout ("7.1.4") at a sample rate.
void ConfigureMonitorLayout(MonitorFormatState& monitor, const char* layout, uint32_t sampleRate);
// Clears the monitor channel slots after a format change.
void ResetMonitorChannels(MonitorFormatState& monitor);
// Prepares the binaural monitor's early reflections at a sample rate.
void InitBinauralEarlyReflections(BinauralReflections& reflections, uint32_t sampleRate);
