#include "model/project_lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/install_id.h"
#include "model/app_state.h"
#include "platform/process_liveness.h"

std::string LockPath(const std::string& projectPath) { return projectPath + ".lock"; }

bool WriteLockFile(const std::string& path)
{
    char text[256];
    std::snprintf(text, sizeof(text), "pid=%d\ninstall=%s\n", int(CurrentProcessId()), GetInstallId().c_str());
    return WriteFileAtomically(path, text);
}

void WriteProjectLock(const std::string& projectPath)
{
    const std::string lock = LockPath(projectPath);
    std::error_code ec;
    if (!appState.lockPath.empty() && appState.lockPath != lock) std::filesystem::remove(appState.lockPath, ec);
    WriteLockFile(lock);
    appState.lockPath = lock;
}

int32_t ProjectLockState(const std::string& projectPath)
{
    FILE* f = OpenFileUtf8(LockPath(projectPath), "rb");
    if (!f) return ProjectLock_Free;
    long pid = 0;
    std::string install, host;
    char line[512];
    while (std::fgets(line, sizeof(line), f)) {
        size_t n = std::strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        if (std::strncmp(line, "pid=", 4) == 0) pid = std::strtol(line + 4, nullptr, 10);
        else if (std::strncmp(line, "install=", 8) == 0) install = line + 8;
        else if (std::strncmp(line, "host=", 5) == 0) host = line + 5;
    }
    std::fclose(f);

    bool ours = false;
    if (!install.empty()) ours = install == GetInstallId();
    else if (!host.empty()) ours = host == ComputerName();
    else return ProjectLock_Stale;
    if (!ours) return ProjectLock_Foreign;
    if (pid == CurrentProcessId()) return ProjectLock_Free;
    if (pid >= 1 && pid <= INT32_MAX && ProcessIsRunning(int32_t(pid))) return ProjectLock_Live;
    return ProjectLock_Stale;
}

void ReleaseProjectLock()
{
    if (appState.lockPath.empty()) return;
    std::error_code ec;
    std::filesystem::remove(appState.lockPath, ec);
    appState.lockPath.clear();
}
