#pragma once
// Rebuilding the ledger's two tables from the records, the four index lookups, and the
// statistics of the ledger folder for the settings tab.

#include <cstdint>
#include <string>
#include <vector>

#include "ledger/ledger_files.h"

// Each lookup reads index.tsv afresh; an index that cannot be read is rebuilt first.
bool FindIndexRowByPrintId(const std::string& printId, LedgerIndexRow& row);
std::vector<LedgerIndexRow> FindIndexRowsByPrintToken(const std::string& token);
std::vector<LedgerIndexRow> FindIndexRowsByOutputHash(uint64_t outputHash);
std::vector<LedgerIndexRow> FindIndexRowsByPcmHash(const std::string& pcmHash);

// Regenerates index.tsv and sources.tsv from every ".json" record under "records". Returns the
// number of records indexed, or -1 without a ledger or records folder or when a table cannot be
// written. Any thread.
int32_t RebuildLedgerIndex();

struct LedgerStats {
    int32_t exports = 0;      // record files found
    uint64_t totalBytes = 0;  // every regular file under the ledger folder
    bool valid = false;       // false without a ledger folder, or when it cannot be walked
};
// Never throws.
LedgerStats GetLedgerStats();
