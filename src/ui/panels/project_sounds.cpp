#include "ui/panels/project_sounds.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "app/busy_work.h"
#include "app/paths.h"
#include "build/source_sections.h"
#include "library/file_registry.h"
#include "library/library_manager.h"
#include "model/project.h"

std::vector<ProjectSoundEntry> projectSounds;

namespace {

double nextRefresh = 0.0;

// Ids in the order they are first met, with the events that use each and a path for it.
struct References {
    std::vector<std::string> order;
    std::unordered_map<std::string, std::set<int32_t>> users;
    std::unordered_map<std::string, std::string> paths;

    void Add(const std::string& id, const std::string& path, int32_t event)
    {
        if (id.empty()) return;
        auto [it, added] = users.try_emplace(id);
        if (added) order.push_back(id);
        it->second.insert(event);
        if (!path.empty()) paths[id] = path;
    }
};

References CollectReferences(Project& project)
{
    References refs;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (const Layer& layer : project.layers) {
            refs.Add(layer.fileId, layer.filepath, layer.eventIdx);
            if (layer.procMode != 3) continue;
            for (const LayerSourceRef* source : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv})
                refs.Add(source->fileId, source->filepath, layer.eventIdx);
        }
    }
    for (size_t i = 0; i < project.events.size(); i++) {
        const Event& e = project.events[i];
        if (!e.hasPinnedFile || !e.pinnedFile[0]) continue;
        refs.Add(e.pinnedFileId, e.pinnedFile, int32_t(i));
        for (size_t k = 0; k < e.pinnedFiles.size(); k++)
            refs.Add(k < e.pinnedFileIds.size() ? e.pinnedFileIds[k] : std::string(), e.pinnedFiles[k], int32_t(i));
    }
    return refs;
}

std::string NameOf(const std::string& path)
{
    const std::string name = FileNameOf(path);
    return name.empty() ? "(unknown file)" : name;
}

}  // namespace

void RefreshProjectSounds(bool force)
{
    const double now = BusyWorkClock();
    if (!force && now < nextRefresh) return;
    nextRefresh = now + 2.0;

    const References refs = CollectReferences(activeProject);
    FileRegistry& registry = GetFileRegistry();
    std::vector<std::string> missing;
    for (const std::string& id : refs.order) {
        const auto path = refs.paths.find(id);
        if (ResolveFileLocation(registry, id, path == refs.paths.end() ? std::string() : path->second).empty())
            missing.push_back(id);
    }

    // Emptying the section caches costs every source a new analysis: only after a relink or
    // when what is missing changed.
    std::set<std::string> before, after(missing.begin(), missing.end());
    for (const ProjectSoundEntry& e : projectSounds) before.insert(e.fileId);
    if (force || before != after) ClearSourceSectionCaches();
    projectSounds.clear();
    if (missing.empty()) return;

    std::unordered_map<std::string, int> libraryCounts;
    for (const SoundLibrary& library : libraryManager.libraries) {
        std::set<std::string> seen;
        for (const LibraryFile& file : library.files)
            if (after.count(file.fileId) && seen.insert(file.fileId).second) libraryCounts[file.fileId]++;
    }
    for (const std::string& id : missing) {
        ProjectSoundEntry entry;
        entry.fileId = id;
        const auto path = refs.paths.find(id);
        if (path != refs.paths.end()) entry.path = path->second;
        entry.name = NameOf(entry.path);
        entry.eventCount = int(refs.users.at(id).size());
        const auto libs = libraryCounts.find(id);
        entry.libraryCount = libs == libraryCounts.end() ? 0 : libs->second;
        projectSounds.push_back(std::move(entry));
    }
    std::sort(projectSounds.begin(), projectSounds.end(),
              [](const ProjectSoundEntry& a, const ProjectSoundEntry& b) { return a.name < b.name; });
}
