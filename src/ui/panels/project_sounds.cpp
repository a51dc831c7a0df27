#include "ui/panels/project_sounds.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "model/busy_work.h"
#include "base/paths.h"
#include "build/source_sections.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "model/project.h"

std::vector<ProjectSoundEntry> projectSounds;

namespace {

constexpr double kRefreshPeriod = 2.0;  // seconds of GUI time between rebuilds
double nextRefresh = 0.0;

// Ids in the order they are first met, each with the events that use it (repeats allowed,
// counted apart only for missing ids) and the last path recorded for it.
struct Reference {
    std::string id;
    std::string path;
    std::vector<int32_t> events;
};

struct References {
    std::vector<Reference> list;
    std::unordered_map<std::string, size_t> byId;

    void Add(const std::string& id, const std::string& path, int32_t event)
    {
        if (id.empty()) return;
        auto [it, added] = byId.try_emplace(id, list.size());
        if (added) list.push_back({id, std::string(), {}});
        Reference& r = list[it->second];
        if (r.events.empty() || r.events.back() != event) r.events.push_back(event);
        if (!path.empty()) r.path = path;
    }
};

References CollectReferences(Project& project)
{
    References refs;
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        refs.list.reserve(project.layers.size());
        refs.byId.reserve(project.layers.size());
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
    // A deadline more than one period ahead was set on another GUI clock (the clock starts again
    // with each GUI context): it no longer holds.
    if (!force && now < nextRefresh && nextRefresh - now <= kRefreshPeriod) return;
    nextRefresh = now + kRefreshPeriod;

    References refs = CollectReferences(activeProject);
    FileRegistry& registry = GetFileRegistry();
    std::vector<Reference*> missing;
    for (Reference& r : refs.list)
        if (ResolveFileLocation(registry, r.id, r.path).empty()) missing.push_back(&r);

    // Emptying the section caches costs every source a new analysis: only after a relink or
    // when what is missing changed.
    std::set<std::string> before, after;
    for (const Reference* r : missing) after.insert(r->id);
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
    for (Reference* r : missing) {
        std::sort(r->events.begin(), r->events.end());
        ProjectSoundEntry entry;
        entry.fileId = r->id;
        entry.path = r->path;
        entry.name = NameOf(entry.path);
        entry.eventCount = int(std::unique(r->events.begin(), r->events.end()) - r->events.begin());
        const auto libs = libraryCounts.find(r->id);
        entry.libraryCount = libs == libraryCounts.end() ? 0 : libs->second;
        projectSounds.push_back(std::move(entry));
    }
    std::sort(projectSounds.begin(), projectSounds.end(),
              [](const ProjectSoundEntry& a, const ProjectSoundEntry& b) { return a.name < b.name; });
}
