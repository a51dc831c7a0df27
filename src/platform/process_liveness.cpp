#include "platform/process_liveness.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

int32_t CurrentProcessId() { return int32_t(getpid()); }

bool ProcessIsRunning(int32_t pid)
{
    if (pid < 1) return false;
    // Signal 0 checks existence and permission only; EPERM means it exists but is not ours.
    return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
