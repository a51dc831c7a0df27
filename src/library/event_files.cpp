/*
 * Edits which sound files an event is tied to and which are banned from the project. Pinned files
 * live in parallel lists of paths, ids and, for beds, loop flags and weights, so each edit pads or
 * clears them together before appending. Bed edits end by rebuilding the event's layers, whereas a
 * pin changes only the event and a ban mutes existing layers in place.
 */
#include "library/event_files.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/atomic_file.h"
#include "build/single_event_builds.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "model/project.h"
#include "model/project_settings.h"

void PinSoundToEvent(Event& event, const std::string& path, const std::string& fileId)
{
    if (!EventPinsFile(event, path)) {
        // Pads a shorter id list with empty ids, so that the new id lands at the same index as its
        // path.
        event.pinnedFileIds.resize(event.pinnedFiles.size());
        event.pinnedFiles.push_back(path);
        event.pinnedFileIds.push_back(fileId.empty() ? FileRefForPath(GetFileRegistry(), path).id : fileId);
    }
    event.hasPinnedFile = !event.pinnedFiles.empty();
}

int AddBedFiles(Project& project, int32_t eventIndex, const std::vector<std::string>& paths,
                const std::vector<SoundLibrary>* libraries)
{
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size()) return 0;
    Event& event = project.events[eventIndex];
    if (event.shape != ShapeType_Bed) return 0;
    const size_t n = event.pinnedFiles.size();
    event.pinnedFileIds.resize(n);
    event.bedLayerLoop.resize(n, 0);
    event.bedLayerWeight.resize(n, -1.0f);

    int added = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        FileRef ref;
        uint64_t fingerprint = 0, size = 0;
        if (FileFingerprint(path, &fingerprint, &size)) ref = AcquireFileRef(GetFileRegistry(), path, fingerprint, size);
        bool duplicate = false;
        // Compares with files added earlier in this same call as well, so a path repeated in the
        // input is added once. An empty id never matches, leaving the path to decide.
        for (size_t i = 0; i < event.pinnedFiles.size() && !duplicate; ++i)
            duplicate = (!ref.id.empty() && ref.id == event.pinnedFileIds[i]) || event.pinnedFiles[i] == path;
        if (duplicate) continue;
        float weight = -1.0f;
        if (libraries)
            for (const SoundLibrary& library : *libraries) {
                for (const LibraryFile& f : library.files)
                    if ((!ref.id.empty() && ref.id == f.fileId) || f.path == path) {
                        // The clamp makes any library match 0 or more, even for a NaN weight, so
                        // -1 keeps meaning that no library knows the file and the loop below can
                        // use the sign as its found test.
                        weight = std::isnan(f.weight) ? 0.0f : std::clamp(f.weight, 0.0f, 1.0f);
                        break;
                    }
                if (weight >= 0.0f) break;
            }
        event.pinnedFiles.push_back(path);
        event.pinnedFileIds.push_back(ref.id);
        event.bedLayerLoop.push_back(0);
        event.bedLayerWeight.push_back(weight);
        added += 1;
    }
    event.hasPinnedFile = !event.pinnedFiles.empty();
    // One rebuild after all paths, and none when nothing was added; SetBedFiles relies on the
    // returned count to cover that case.
    if (added > 0) RebuildEventLayers(project, eventIndex);
    return added;
}

void SetBedFiles(Project& project, int32_t eventIndex, const std::vector<std::string>& paths,
                 LibraryManager* manager)
{
    if (eventIndex < 0 || eventIndex >= (int32_t)project.events.size()) return;
    Event& event = project.events[eventIndex];
    if (event.shape != ShapeType_Bed) return;
    // The paths argument must not be this event's own pinnedFiles, which is emptied here before
    // the paths are read.
    event.pinnedFiles.clear();
    event.pinnedFileIds.clear();
    event.bedLayerLoop.clear();
    event.bedLayerWeight.clear();
    // The replaced files' layers go even when none of the new paths could be added.
    if (AddBedFiles(project, eventIndex, paths, manager ? &manager->libraries : nullptr) == 0)
        RebuildEventLayers(project, eventIndex);
    event.hasPinnedFile = !event.pinnedFiles.empty();
}

void BanSound(Project& project, const std::string& path, const std::string& fileId)
{
    if (!IsSoundBanned(project, path)) {
        project.bannedFileIds.resize(project.bannedFiles.size());
        project.bannedFiles.push_back(path);
        project.bannedFileIds.push_back(fileId.empty() ? FileRefForPath(GetFileRegistry(), path).id : fileId);
    }
    // Runs even when the sound was banned already, so layers made since then are muted too. They
    // are matched by path alone, not by file id.
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    for (Layer& layer : project.layers)
        if (layer.filepath == path) layer.muted = 1;
}
