#pragma once
// A lock between processes on one file. The holder keeps the file open under an exclusive lock,
// which the system drops when the holder ends however it ends (a kill included), so a dead
// holder never keeps others out; the file also names the holder's process id for the log.

#include <cstdint>
#include <string>

struct ProcessFileLock {
    int fd = -1;  // open and locked while held
};

// Takes the lock, waiting for a live holder; onWait (when given) is called once, with the
// holder's process id, before waiting. False when the file cannot be created or locked.
bool LockProcessFile(const std::string& path, ProcessFileLock& lock, void (*onWait)(int32_t holder) = nullptr);
void UnlockProcessFile(ProcessFileLock& lock);
// The process id the lock file names; 0 when there is none.
int32_t ProcessFileLockHolder(const std::string& path);
