#pragma once
// The exports under way, listed in "pending_exports.txt" in the program's state folder, one line
// "<process id>\t<folder>" each, from an export's start to its commit or rollback. A line whose
// process no longer runs names a folder an export was killed in: the next start puts that folder
// right (RecoverInterruptedExports) instead of leaving it to the next export into it.

#include <string>

// The list's path; empty without a state folder (nothing is then listed).
std::string PendingExportsFile();

// Lists folder as one this process exports into. False when it could not be listed (a folder
// name with a line break, no state folder, a write that failed): the export goes on unlisted.
bool NotePendingExport(const std::string& folder);
// Removes one line of this process for folder.
void ForgetPendingExport(const std::string& folder);

// Puts right every listed folder whose process no longer runs, and drops its line; lines of
// running processes stay. Holds the delivery-writer lock, so an export started meanwhile waits
// for it. The number of folders put right.
int RecoverPendingExports();

// The start-up step: RecoverPendingExports on a thread of its own (a folder can hold many files).
void StartPendingExportRecovery();
// Waits for that thread; nothing when it was not started.
void JoinPendingExportRecovery();
