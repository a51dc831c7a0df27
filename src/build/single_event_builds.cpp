#include "build/single_event_builds.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/paths.h"
#include "model/project.h"
#include "model/track_layout.h"

// The least form of the single-event builds: one plain layer per source file, spanning the
// event, without reading the audio. The build engine replaces it with the real fitting.

namespace {

void RemoveEventLayers(Project& project, int32_t eventIndex)
{
    auto& layers = project.layers;
    layers.erase(std::remove_if(layers.begin(), layers.end(),
                                [&](const Layer& l) { return l.eventIdx == eventIndex; }),
                 layers.end());
}

Layer MakeLayer(const Project& project, int32_t eventIndex, const std::string& path, const std::string& fileId)
{
    const Event& event = project.events[eventIndex];
    Layer layer;
    std::error_code ec;
    const bool exists = std::filesystem::exists(path, ec);
    layer.name = (exists ? "" : "[Missing] ") + PathStem(path);
    layer.filepath = path;
    layer.fileId = fileId;
    layer.startTime = event.time;
    layer.duration = event.duration;
    layer.sourceDuration = event.duration;
    layer.weight = 0.5f;
    layer.eventIdx = eventIndex;
    layer.track = -1;
    layer.group = BusIndexForEvent(project.trackLayout, event);
    return layer;
}

}  // namespace

bool BuildClipEvent(Project& project, int32_t eventIndex)
{
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size())
        return false;
    const Event& event = project.events[eventIndex];
    if (event.shape != ShapeType_Clip || event.pinnedFile[0] == 0)
        return false;
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    RemoveEventLayers(project, eventIndex);
    Layer layer = MakeLayer(project, eventIndex, event.pinnedFile, event.pinnedFileId);
    layer.sourceOffset = event.clipSourceOffset;
    if (event.clipSourceDuration > 0.0f) {
        layer.sourceDuration = event.clipSourceDuration;
        layer.duration = event.clipSourceDuration;
    }
    if (event.clipWeight >= 0.0f)
        layer.weight = event.clipWeight;
    project.layers.push_back(std::move(layer));
    return true;
}

bool RebuildEventLayers(Project& project, int32_t eventIndex)
{
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size())
        return false;
    const Event& event = project.events[eventIndex];
    if (event.shape != ShapeType_Bed)
        return false;
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    RemoveEventLayers(project, eventIndex);
    for (size_t f = 0; f < event.pinnedFiles.size(); f++) {
        const std::string id = f < event.pinnedFileIds.size() ? event.pinnedFileIds[f] : std::string();
        Layer layer = MakeLayer(project, eventIndex, event.pinnedFiles[f], id);
        if (f < event.bedLayerLoop.size())
            layer.fillLoop = event.bedLayerLoop[f];
        if (f < event.bedLayerWeight.size() && event.bedLayerWeight[f] >= 0.0f)
            layer.weight = event.bedLayerWeight[f];
        project.layers.push_back(std::move(layer));
    }
    return true;
}
