#pragma once
// Rebuilding the ledger's two tables from the records, the four index lookups, and the
// statistics of the ledger folder for the settings tab.

#include <cstdint>
#include <string>
#include <vector>

#include "ledger/ledger_files.h"

// Each lookup reads index.tsv afresh; an index that cannot be read is rebuilt first, and so is
// one that lacks a row of a record, or has a row without one, at the first lookup of a run. A
// print id not in the index whose record stands in the ledger rebuilds it as well.
bool FindIndexRowByPrintId(const std::string& printId, LedgerIndexRow& row);
std::vector<LedgerIndexRow> FindIndexRowsByPrintToken(const std::string& token);
std::vector<LedgerIndexRow> FindIndexRowsByOutputHash(uint64_t outputHash);
std::vector<LedgerIndexRow> FindIndexRowsByPcmHash(const std::string& pcmHash);

// Regenerates index.tsv and sources.tsv from every ".json" record under "records". Returns the
// number of records indexed, or -1 without a ledger or records folder or when a table cannot be
// written. Any thread.
int32_t RebuildLedgerIndex();

// Compares the record files with the index rows and rebuilds the index when they differ (a
// writer was killed between a record and its row); removes the temporaries of killed record
// writes on the way. True when it rebuilt.
bool ReconcileLedgerIndex();

struct LedgerStats {
    int32_t exports = 0;      // record files found
    uint64_t totalBytes = 0;  // every regular file under the ledger folder
    bool valid = false;       // false without a ledger folder, or when it cannot be walked
};
// Never throws.
LedgerStats GetLedgerStats();
