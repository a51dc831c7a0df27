#pragma once
#include <cstdint>

// "Revert to Source": replaces the Clip event at the index by the events and exact layers its
// file's manifest (or ledger record) holds, in one undo step. Restored events are locked;
// layers whose source cannot be found come back muted and are listed as missing sources.
// Returns the number of layers restored with their source found; 0 when nothing changed.
int32_t RestoreFromDeliveredFile(int32_t eventIndex);
