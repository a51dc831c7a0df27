#include "audio/voice_positions.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "audio/mix_engine.h"
#include "build/band_weights.h"
#include "model/event.h"

void SetEventVoicePositions(MixEngine& engine, int32_t eventIndex, const Event* events, int32_t eventCount)
{
    std::lock_guard<std::mutex> lock(engine.mutex);
    const Event* e = (events && eventIndex >= 0 && eventIndex < eventCount) ? &events[eventIndex] : nullptr;
    for (MixVoice& v : engine.voices) {
        if (v.eventIndex != eventIndex) continue;
        if (!e || !e->panManual) {
            const uint32_t seed = (uint32_t(v.placementSeed) * 40503u) ^ (uint32_t(eventIndex) * 0x9E3779B1u) ^ 0x9E3779B9u;
            AutoPlacement p;
            AutoPlaceBySpectrum(p, v.spread, seed, 0.0f, v.bandWeights);
            v.azimuth = p.azimuth;
            v.width = p.width;
            v.elevation = p.elevation;
            v.distance = 1.0f;
            v.explicitPosition = 0;
            v.rearAmount = 0.0f;
        } else {
            const float x = e->panX, y = e->panY;
            v.azimuth = std::atan2(-x, y);
            v.width = 0.6108653f;
            v.elevation = e->panZ * 1.5707964f;
            v.distance = std::min(1.0f, std::sqrt(x * x + y * y));
            v.rearAmount = (1.0f - y) / 2.0f;
            v.explicitPosition = 1;
        }
    }
}
