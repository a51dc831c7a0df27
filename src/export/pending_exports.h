#pragma once
// The exports under way, listed in "pending_exports.txt" in the program's state folder from an
// export's start to its commit or rollback. Each line is tab-separated, its fields escaped as the
// ledger tables are:
//   <process id> <export number> "export" <folder>                 an export under way into folder
//   <process id> <export number> <kind> <output> <set-aside> <size>  what that export did to output
// kind "previous": the earlier output was moved to <set-aside> (size in bytes); "replaced": its
// writer finished, the earlier output waits at <set-aside> for the commit; "partial": output is
// new, marked by the empty file <set-aside> until its writer finishes; "written": that new output's
// writer finished (size: the file's). A line
//   <process id> <export number> "session" <session file>
// names the file the export's new files serve (the AAF session of its essence). A line
//   <process id> <export number> "commit" "" "" 0
// says the export had committed (its prints recorded): the recovery finishes that commit, keeping
// every new output and removing every earlier delivery it set aside. A line
//   <process id> <export number> "prints" "" "" 0
// says the export records the prints of its outputs just before it commits: a recovery of it
// before its commit keeps a finished output only while the ledger holds a record of its contents
// (ExportOutputOnRecord), else it puts the earlier delivery back or removes the new file. The export number
// tells the exports apart; while its export runs, its process holds the lock file
// "pending_exports.txt.locks/<export number>.lock" (the process id in a line is for the log only:
// ids are handed out again). Lines whose lock no one holds name what an export killed half way
// left: the next start (and the next export) puts exactly those files right and nothing else, and
// only files inside the export's folder beside set-asides named as the exporter names them. Lines
// whose lock is held are never touched. Lines of an older version have no lock file and are put
// right once the delivery-writer lock is taken (their exports ran under it too).

#include <cstdint>
#include <string>

// The list's path; empty without a state folder (nothing is then listed).
std::string PendingExportsFile();

// Lists folder as one this process exports into: the export's number, or 0 when it could not be
// listed (no state folder, a write that failed): the export then goes on unlisted.
int NotePendingExport(const std::string& folder);
// Records what the listed export did to output (see the kinds above). False when not recorded.
bool NotePendingOutput(int exportNumber, const char* kind, const std::string& output, const std::string& setAside,
                       uint64_t size);
// Notes that the listed export commits: what it set aside goes, what it wrote stays. False when not noted.
bool NotePendingCommit(int exportNumber);
// Notes that the listed export records its prints before it commits. False when not noted.
bool NotePendingPrints(int exportNumber);
// True when the ledger holds a record of the file's contents as they are. Set by the ledger (the
// layer above); null: a recovery keeps every finished output.
extern bool (*ExportOutputOnRecord)(const std::string& path);
// Removes every line of this process's export.
void ForgetPendingExport(int exportNumber);

// Puts right what the listed exports whose lock no one holds left, and drops their lines. Holds
// the delivery-writer lock. The number of exports put right.
int RecoverPendingExports();

// The start-up step: RecoverPendingExports on a thread of its own (an export can hold many files).
void StartPendingExportRecovery();
// Waits for that thread; nothing when it was not started.
void JoinPendingExportRecovery();
