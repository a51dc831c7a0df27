#include "model/project_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/install_id.h"
#include "model/app_state.h"
#include "platform/process_liveness.h"

std::string LockPath(const std::string& projectPath) { return projectPath + ".lock"; }

namespace {

// The lock files this process wrote, each held open under its kernel lock until released: the
// system lets go of them when the process ends however it ends, so a reader tells a running
// holder by the lock, not by the process id it names (ids are handed out again).
std::mutex heldMutex;
std::map<std::string, HeldLockFile> heldLocks;

// The line that says the file's writer holds it locked (older writers name a process id alone).
const char* const kHeldLine = "lock=held";

bool HeldByThisProcess(const std::string& path)
{
    std::lock_guard<std::mutex> guard(heldMutex);
    for (const auto& entry : heldLocks)
        if (HeldLockFileIsAt(entry.second, path)) return true;
    return false;
}

void ReleaseLockFile(const std::string& path)
{
    std::lock_guard<std::mutex> guard(heldMutex);
    auto held = heldLocks.find(path);
    if (held == heldLocks.end()) return;
    ReleaseHeldLockFile(held->second);
    heldLocks.erase(held);
}

}  // namespace

bool WriteLockFile(const std::string& path)
{
    char text[256];
    std::snprintf(text, sizeof(text), "pid=%d\r\ninstall=%s\r\n%s\r\n", int(CurrentProcessId()), GetInstallId().c_str(),
                  kHeldLine);
    // Made and locked under a name of its own, then moved over the path whole: the file at the
    // path is always complete, and held from the moment it is there.
    const std::string temp = path + ".new" + std::to_string(CurrentProcessId());
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    HeldLockFile held;
    if (!CreateHeldLockFile(temp, text, held)) return false;
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(temp, ec);
        ReleaseHeldLockFile(held);
        return false;
    }
    std::lock_guard<std::mutex> guard(heldMutex);
    HeldLockFile& previous = heldLocks[path];
    ReleaseHeldLockFile(previous);
    previous = held;
    return true;
}

void WriteProjectLock(const std::string& projectPath)
{
    const std::string lock = LockPath(projectPath);
    std::error_code ec;
    if (!appState.lockPath.empty() && appState.lockPath != lock) {
        std::filesystem::remove(appState.lockPath, ec);
        ReleaseLockFile(appState.lockPath);
    }
    WriteLockFile(lock);
    appState.lockPath = lock;
}

int32_t ProjectLockState(const std::string& projectPath)
{
    FILE* f = OpenFileUtf8(LockPath(projectPath), "rb");
    if (!f) return ProjectLock_Free;
    long pid = 0;
    std::string install, host;
    bool heldLine = false;
    char line[512];
    while (std::fgets(line, sizeof(line), f)) {
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (std::strncmp(line, "pid=", 4) == 0) pid = std::strtol(line + 4, nullptr, 10);
        else if (std::strncmp(line, "install=", 8) == 0) install = line + 8;
        else if (std::strncmp(line, "host=", 5) == 0) host = line + 5;
        else if (std::strcmp(line, kHeldLine) == 0) heldLine = true;
    }
    std::fclose(f);

    bool ours = false;
    if (!install.empty()) ours = install == GetInstallId();
    else if (!host.empty()) ours = host == ComputerName();
    else return ProjectLock_Stale;
    if (!ours) return ProjectLock_Foreign;
    if (heldLine) {
        // Its writer holds it for as long as it runs, whatever its id (this process's included).
        if (HeldByThisProcess(LockPath(projectPath))) return ProjectLock_Free;
        HeldLockFile probe;
        const LockFileHolder holder = TakeLockOfEndedHolder(LockPath(projectPath), probe);
        ReleaseHeldLockFile(probe);
        if (holder == LockFileHolder::Running) return ProjectLock_Live;
        if (holder == LockFileHolder::Ended) return ProjectLock_Stale;
    }
    if (pid == CurrentProcessId()) return ProjectLock_Free;
    if (pid >= 1 && pid <= INT32_MAX && ProcessIsRunning(int32_t(pid))) return ProjectLock_Live;
    return ProjectLock_Stale;
}

void ReleaseProjectLock()
{
    if (appState.lockPath.empty()) return;
    std::error_code ec;
    std::filesystem::remove(appState.lockPath, ec);
    ReleaseLockFile(appState.lockPath);
    appState.lockPath.clear();
}
