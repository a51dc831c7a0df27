#pragma once

// The project lock file: the project file's path with ".lock" appended, naming the process and
// the installation that have the project open ("pid=%d\ninstall=%s\nlock=held\n"). Its writer keeps
// it open under a kernel lock for as long as it holds it, which tells a running holder from an
// ended one whatever process now has its id; a lock without the "lock=held" line (an older
// version's) is judged by its process id. It never blocks opening or saving; it tells an open
// whether the project is open elsewhere or was left by a crash.

#include <cstdint>
#include <string>

enum ProjectLockStateValue : int32_t {
    ProjectLock_Free = 0,     // no lock, or one of this process
    ProjectLock_Stale = 1,    // this installation's (or anonymous) lock of a process that has ended
    ProjectLock_Live = 2,     // a running process of this installation holds it
    ProjectLock_Foreign = 3,  // another computer or installation holds it
};

std::string LockPath(const std::string& projectPath);
// Writes this window's lock for the project (deleting the lock it held for another path) and
// remembers it in the application state's lockPath, also when the file could not be written.
void WriteProjectLock(const std::string& projectPath);
// Whose lock the project has (0 to 3).
int32_t ProjectLockState(const std::string& projectPath);
// Deletes the lock this window holds, if any, and forgets it.
void ReleaseProjectLock();
// Writes the lock content for this process into path (text, replaced whole) and holds it until
// the lock moves or is released, or the process ends; false on failure.
bool WriteLockFile(const std::string& path);
