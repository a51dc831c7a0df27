#pragma once

#include <cstdint>

#include "base/relaxed_atomic.h"

// The reverb's user settings. The UI writes them one value at a time while the audio thread
// reads them every block, so each is a relaxed atomic; the record is still copied freely by
// the project file and the preferences.
struct ReverbSettings {
    Relaxed<float> size{0.5f};
    Relaxed<float> decay{0.5f};
    Relaxed<float> damping{0.3f};
    Relaxed<float> preDelay{0.015f};  // seconds
    Relaxed<float> diffusion{0.7f};
    Relaxed<float> modulation{0.5f};
    Relaxed<uint8_t> enabled{1};
    Relaxed<float> sends[16] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f,
                                0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    Relaxed<float> macro{0.65f};
};
