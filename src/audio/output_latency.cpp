/*
 * Turns device latency frames into seconds (480 at 48000 Hz gives 0.01) and adds the millisecond
 * offset; rates below 1 count as 48000.
 */
#include "audio/output_latency.h"

#include "audio/audio_device_manager.h"
#include "model/app_state.h"

double GetOutputLatencySeconds(const AudioDeviceManager& dm)
{
    const double rate = dm.streamRate < 1 ? 48000.0 : static_cast<double>(dm.streamRate);
    const double latency = dm.latencyFrames < 1 ? 0.0 : static_cast<double>(dm.latencyFrames) / rate;
    return latency + static_cast<double>(appState.avSyncOffsetMs) * 0.001;
}
