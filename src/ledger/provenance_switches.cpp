/*
 * Global on/off flag for provenance embedding, starting switched on.
 */
#include "ledger/provenance_switches.h"

bool embedProvenanceBlocks = true;
