#pragma once
// The ledger folder "Prints" in the application-data folder: one JSON record per delivered file
// under records/<year>/<month>/, and two tab-separated tables that index them, "index.tsv" (one
// row per print) and "sources.tsv" (one row per source sound of a print). The records are the
// truth; the tables are caches that are appended after each record and can be rebuilt from the
// records at any time. Appends between processes are guarded by the lock folder "index.lock".

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_liveness.h"

inline constexpr const char* kLedgerIndexHeader = "#zk_print_index\tv1";
inline constexpr const char* kLedgerSourcesHeader = "#zk_print_sources\tv1";
inline constexpr int kLedgerIndexColumns = 17;
inline constexpr int kLedgerSourceColumns = 7;

// One row of index.tsv, its 17 columns in order.
struct LedgerIndexRow {
    std::string printId;
    std::string printToken;
    std::string createdUTC;
    std::string operation;
    std::string outputName;
    std::string outputPath;
    float durationSec = 0.0f;
    float startTC = 0.0f;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    std::string channelLayout;
    std::string projectName;
    std::string projectUuid;
    std::string parentPrintId;
    std::string outputHash;  // 16 lower-case hex digits or empty
    std::string pcmHash;     // 16 lower-case hex digits or empty
    std::string recordPath;  // relative to the ledger folder, "/" separated
};

// One row of sources.tsv without its printId.
struct LedgerSourceRow {
    std::string fileId;
    std::string hash;
    uint64_t size = 0;
    std::string part;  // "primary", "alloyMid", "alloyHigh", "alloyEnv" or "pin"
    std::string library;
    std::string path;
};

// AppDataFolder() + "/Prints", or empty text without an application-data folder. Creates nothing.
std::string GetPrintsDir();
std::string GetLedgerIndexPath();
std::string GetLedgerSourcesPath();
// "records/<yyyy>/<mm>/<printId>.json" from the createdUTC text; "records/unknown/00/..." when
// the text does not start like a date.
std::string GetPrintRecordPath(const std::string& printId, const std::string& createdUTC);

// Creates the file with its header line when nothing exists at the path; never checks an
// existing header.
void EnsureTsvHeader(const std::string& path, const char* header);

// The one mutex of every ledger writer in the process (recording, rebuild). Taken before the
// index lock and released after it.
std::mutex& LedgerMutex();

// The lock folder "index.lock" that keeps other processes' appends out. Its holder keeps the file
// "holder" in it (its process id, for people reading it) locked for as long as it holds the folder,
// so a folder whose holder file no one holds is taken over at once: its holder has ended, whatever
// process now has its id. The folder is made whole under another name and then named, and it
// leaves its name before it is emptied, so this program never leaves one without its holder; such
// a folder (an older program's, which names a process id alone, or one made in place where the file
// system cannot rename without replacing) is taken over once it was last written more than
// kLedgerLockStaleNanos ago. A live holder is waited for up to LedgerLockWaitNanos; locked
// stays false after that, and the caller appends anyway and marks the index for a rebuild.
struct LedgerIndexLock {
    explicit LedgerIndexLock(const std::string& ledgerFolder);
    ~LedgerIndexLock();
    LedgerIndexLock(const LedgerIndexLock&) = delete;
    LedgerIndexLock& operator=(const LedgerIndexLock&) = delete;
    std::string path;
    bool locked = false;
    HeldLockFile holder;
};
// Age above which a lock folder without a held holder file is taken over (exactly this age is not stale).
inline constexpr int64_t kLedgerLockStaleNanos = 30'000'000'000;
// How long a live holder is waited for (50 tries of 10 ms; tests change it).
extern int64_t LedgerLockWaitNanos;

// Marks the index as needing a rebuild (an append failed): the next ReadLedgerIndex in this
// process, and in any other that sees the marker file "index.stale", reports it unreadable.
void MarkLedgerIndexStale();
// Forgets the mark (after a successful rebuild).
void ClearLedgerIndexStale();

// Reads index.tsv (no size cap) into rows in file order. False, with rows empty, when it must be
// rebuilt: missing, unreadable, a foreign or other-version header, or marked stale.
bool ReadLedgerIndex(std::vector<LedgerIndexRow>& rows);
// Calls onRow with every data line of index.tsv (comments and empty lines skipped); false, with
// no call, when the index must be rebuilt (as ReadLedgerIndex).
bool ScanLedgerIndex(const std::function<void(std::string_view line)>& onRow);
// Column `column` (1-based) of a data line as it stands (still escaped); empty when missing.
std::string_view LedgerIndexField(std::string_view line, int column);
// One data line; true when it has at least 17 fields and a printId.
bool ParseLedgerIndexRow(std::string_view line, LedgerIndexRow& row);
// The 17 columns as one line (no line end). Hash columns that are not 16 lower-case hex digits
// are written empty, so nothing foreign ever shapes a row.
std::string FormatLedgerIndexLine(const LedgerIndexRow& row);
std::string FormatLedgerSourceLine(const std::string& printId, const LedgerSourceRow& row);
// The text when it is exactly 16 lower-case hex digits, else empty text.
std::string HashColumnText(std::string_view text);

// Source rows are unique per print by (file id, part): true, and the pair remembered, when this
// pair is new.
bool TakeSourceRowKey(std::set<std::string>& taken, const std::string& fileId, const char* part);

// The last component of the longest library root that is a byte prefix of the path; empty when
// none is.
std::string LibraryNameForPath(const std::string& path, const std::vector<std::string>& roots);

// A whole file as bytes, without the text reader's size cap (records and tables can be large);
// false when it cannot be read.
bool ReadLedgerFile(const std::string& path, std::string& out);
