/*
 * Scans the whole voice list and re-pans the voices carrying the given event index.
 */
#include "audio/voice_positions.h"

#include <mutex>

#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "model/event.h"

void SetEventVoicePositions(MixEngine& engine, int32_t eventIndex, const Event* events, int32_t eventCount)
{
    std::lock_guard<std::mutex> lock(engine.mutex);
    // With eventCount 3, index 3 gives null, and voices with that index are still visited.
    const Event* e = (events && eventIndex >= 0 && eventIndex < eventCount) ? &events[eventIndex] : nullptr;
    for (MixVoice& v : engine.voices)
        if (v.eventIndex == eventIndex) PanPadToAzimuth(v, e);
}
