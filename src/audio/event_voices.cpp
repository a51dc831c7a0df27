/*
 * Brings the playing voices back in line with the project after events change: the listed events
 * are rendered again, then every voice takes its layer's current event index before voices and
 * layers are relinked.
 */
#include "audio/event_voices.h"

#include <mutex>
#include <unordered_map>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/project.h"

void RefreshEventVoices(const std::vector<int32_t>& eventIndices, int32_t eventCount)
{
    Project& project = activeProject;
    std::vector<float> gains;
    gains.reserve(project.events.size());
    for (const Event& e : project.events) gains.push_back(e.gain);
    // Indices outside 0..eventCount-1 are skipped.
    for (int32_t index : eventIndices)
        if (index >= 0 && index < eventCount)
            RerenderEventVoices(liveMixEngine, index, project.layers, appState.projectSampleRate, gains, project.events,
                                project.scaleType, project.scaleRoot);
    // The map is filled under the layers lock and used under the engine mutex, so the two are
    // never held together here. A voice whose layer is gone keeps its old index.
    std::unordered_map<uint32_t, int32_t> eventOfLayer;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (const Layer& l : project.layers) eventOfLayer[l.uid] = l.eventIdx;
    }
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (MixVoice& voice : liveMixEngine.voices) {
            auto it = eventOfLayer.find(voice.layerUid);
            if (it != eventOfLayer.end()) voice.eventIndex = it->second;
        }
    }
    RelinkVoicesToLayers();
}
