#pragma once

#include <string>

struct Event;

// Gives every pinned file of the event that has no content id one (pinnedFileIds is first made
// exactly as long as pinnedFiles), and pinnedFile likewise.
void FillLayerSourceHashes(Event& event);
// When the event has no bounce sources yet, takes them from the file's embedded recipe block,
// else its manifest block, else its ledger record. True when any were found.
bool ReadFileProvenance(Event& event, const std::string& path);
