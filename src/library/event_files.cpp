#include "library/event_files.h"

#include "build/single_event_builds.h"
#include "library/file_registry.h"
#include "model/project.h"

void PinSoundToEvent(Event& event, const std::string& path, const std::string& fileId)
{
    bool present = false;
    for (const std::string& p : event.pinnedFiles)
        present = present || p == path;
    if (!present) {
        event.pinnedFileIds.resize(event.pinnedFiles.size());
        event.pinnedFiles.push_back(path);
        event.pinnedFileIds.push_back(fileId.empty() ? GetSoundAnalysis(GetFileRegistry(), path).id : fileId);
    }
    event.hasPinnedFile = !event.pinnedFiles.empty();
}

void SetBedFiles(Project& project, int32_t eventIndex, const std::vector<std::string>& paths,
                 LibraryManager* manager)
{
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size())
        return;
    Event& event = project.events[eventIndex];
    if (event.shape != ShapeType_Bed)
        return;
    // The analyses and library weights of the files arrive with the sound library.
    event.pinnedFiles.clear();
    event.pinnedFileIds.clear();
    event.bedLayerLoop.clear();
    event.bedLayerWeight.clear();
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        event.pinnedFiles.push_back(path);
        event.pinnedFileIds.emplace_back();
        event.bedLayerLoop.push_back(0);
        event.bedLayerWeight.push_back(-1.0f);
    }
    event.hasPinnedFile = !event.pinnedFiles.empty();
    RebuildEventLayers(project, eventIndex);
}
