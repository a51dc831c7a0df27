// Bringing the stored file paths of events and layers up to date from the file registry.
#include "model/file_registry.h"

#include <cstdio>
#include <cstring>

#include "model/event.h"
#include "model/layer.h"
#include "base/session_log.h"

// Resolves a string copy and writes it back only if it fits with its terminator: a path of n bytes
// needs a field of at least n + 1. A longer one leaves the old text in place.
void ResolveFixedFieldReference(char* field, size_t fieldSize, const std::string& id)
{
    std::string path(field, strnlen(field, fieldSize));
    ResolveFileReference(path, id);
    if (path.size() + 1 > fieldSize) {
        LogLine("[Library] resolved location of %s is %zu bytes, longer than its %zu-byte field - kept %s\n",
                    id.c_str(), path.size(), fieldSize - 1, field);
        return;
    }
    std::memcpy(field, path.data(), path.size());
    field[path.size()] = '\0';
}

void ResolveEventFileReferences(Event& event)
{
    if (event.pinnedFile[0] != '\0' && !event.pinnedFileId.empty())
        ResolveFixedFieldReference(event.pinnedFile, sizeof(event.pinnedFile), event.pinnedFileId);
    // Stops at the shorter list, as a path may have no id.
    for (size_t i = 0; i < event.pinnedFiles.size() && i < event.pinnedFileIds.size(); ++i)
        ResolveFileReference(event.pinnedFiles[i], event.pinnedFileIds[i]);
    // Recurses through ResolveProjectFileReferences, so sources nested within sources are reached
    // too; null because these events bring no layers.
    if (!event.bounceSource.empty()) ResolveProjectFileReferences(event.bounceSource, nullptr);
}

void ResolveProjectFileReferences(std::vector<Event>& events, std::vector<Layer>* layers)
{
    for (Event& event : events) ResolveEventFileReferences(event);
    if (!layers) return;
    for (Layer& layer : *layers) {
        // ResolveFileReference leaves a path with an empty id as it is.
        ResolveFileReference(layer.filepath, layer.fileId);
        ResolveFileReference(layer.alloyMid.filepath, layer.alloyMid.fileId);
        ResolveFileReference(layer.alloyHigh.filepath, layer.alloyHigh.fileId);
        ResolveFileReference(layer.alloyEnv.filepath, layer.alloyEnv.fileId);
    }
}
