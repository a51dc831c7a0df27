#include "ledger/event_provenance.h"

#include "library/file_registry.h"
#include "model/event.h"

void FillLayerSourceHashes(Event& event)
{
    // One id per pinned file; a missing id is the content id of the file as it is now, or stays
    // empty when the file cannot be read. Ids already present stay.
    event.pinnedFileIds.resize(event.pinnedFiles.size());
    FileRegistry& registry = GetFileRegistry();
    for (size_t i = 0; i < event.pinnedFiles.size(); i++)
        if (event.pinnedFileIds[i].empty() && !event.pinnedFiles[i].empty())
            event.pinnedFileIds[i] = GetSoundAnalysis(registry, event.pinnedFiles[i]).id;
    if (event.pinnedFile[0] != '\0' && event.pinnedFileId.empty())
        event.pinnedFileId = GetSoundAnalysis(registry, event.pinnedFile).id;
}

bool ReadFileProvenance(Event& event, const std::string& path)
{
    return false;  // embedded blocks and ledger records arrive with the ledger
}
