// Recording where the files of a saved project are, so that recipes, chains and later projects
// find them again after they move.
#include <cstdio>
#include <string>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "model/collect_audio.h"
#include "model/project.h"
#include "base/session_log.h"

// Merges the location, fingerprint and size the registry holds for each file the project's layers,
// events and banned ids refer to into the pinned locations, then rewrites their file if a row
// changed.
void RecordProjectFileLocations(const Project& project)
{
    FileRegistry& registry = GetFileRegistry();
    PinnedLocations& locations = GetFileLocations();
    bool changed = false;
    for (const std::string& id : CollectFileRefs(project.layers, project.events, project.bannedFileIds)) {
        const std::string location = LookupFileLocation(registry, id);
        // Ids without a location, or with a tab or line break in it, are passed over; a row they
        // already have stays as it was.
        if (location.empty() || location.find_first_of("\t\r\n") != std::string::npos) continue;
        FileRef ref;
        if (!FindRegisteredFile(registry, id, ref)) continue;
        // An id seen for the first time gets a new row here, which differs from the location and
        // so counts as changed.
        PinnedLocation& row = locations[id];
        if (row.path == location && row.fingerprint == ref.fingerprint && row.size == ref.size) continue;
        row.path = location;
        row.fingerprint = ref.fingerprint;
        row.size = ref.size;
        changed = true;
    }
    const std::string path = FileLocationsPath();
    if (!changed || path.empty()) return;
    if (!WriteFileAtomically(path, FormatFileLocations(locations))) LogLine("[Library] could not write %s\n", path.c_str());
}
