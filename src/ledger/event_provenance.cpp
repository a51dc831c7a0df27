#include "ledger/event_provenance.h"

#include "model/event.h"

void FillLayerSourceHashes(Event& event)
{
    // Content ids come from the file registry's analysis store, which arrives with the ledger;
    // until then only the list lengths are made to agree.
    event.pinnedFileIds.resize(event.pinnedFiles.size());
}

bool ReadFileProvenance(Event& event, const std::string& path)
{
    return false;  // embedded blocks and ledger records arrive with the ledger
}
