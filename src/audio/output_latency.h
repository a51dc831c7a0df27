#pragma once

struct AudioDeviceManager;

// Seconds from the mix engine's play position to the sound leaving the device, plus the user's
// audio-to-picture offset.
double GetOutputLatencySeconds(const AudioDeviceManager& dm);
