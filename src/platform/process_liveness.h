#pragma once

#include <cstdint>
#include <string>

// Telling a running holder from one that has ended. A process id alone cannot: the system hands
// ended ids out again (at once after a restart, and a container gives the program the same id at
// every start). A holder therefore keeps a file open under an exclusive kernel lock for as long as
// it runs; the system drops that lock when the holder ends however it ends (a kill included), so
// whoever can take the lock knows the holder is gone.

// The id of this process.
int32_t CurrentProcessId();
// True while a process with this id exists (also one of another user); false for ids below 1.
// Only for files written by older versions, which name their holder by its id alone.
bool ProcessIsRunning(int32_t pid);

// A file held open under an exclusive lock.
struct HeldLockFile {
    int fd = -1;  // open and locked while held
};

// Creates the file at path holding text, already locked by held: no one ever sees it unlocked
// while its creator runs. False (nothing created) when something is at path already or the file
// cannot be created or locked.
bool CreateHeldLockFile(const std::string& path, const std::string& text, HeldLockFile& held);

enum class LockFileHolder {
    Missing,  // nothing at path
    Running,  // another holder has it locked (this process's other holders too)
    Ended,    // no one holds it: held now holds it
    Unknown,  // it could not be opened or its lock not asked
};
// Takes the lock of the existing file at path when no one holds it.
LockFileHolder TakeLockOfEndedHolder(const std::string& path, HeldLockFile& held);
// Lets go of the lock (nothing when not held).
void ReleaseHeldLockFile(HeldLockFile& held);
// True while held still holds the file that stands at path (it was not removed or replaced).
bool HeldLockFileIsAt(const HeldLockFile& held, const std::string& path);
