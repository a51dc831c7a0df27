#include "platform/process_liveness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

int32_t CurrentProcessId() { return int32_t(getpid()); }

// A process that is ending (its exit has begun: the kernel's PF_EXITING flag) or has ended but
// not yet been waited for by its parent (a zombie) still has its id; /proc tells it apart. Its
// files close while it ends, so one waiting for a lock it held can wake before that.
static bool IsEnding(int32_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = 0;
    const char* nameEnd = std::strrchr(text, ')');  // the name may hold blanks and brackets
    char state = 0;
    unsigned flags = 0;
    if (!nameEnd || std::sscanf(nameEnd + 1, " %c %*d %*d %*d %*d %*d %u", &state, &flags) != 2) return false;
    constexpr unsigned kExiting = 0x4;
    return state == 'Z' || state == 'X' || (flags & kExiting) != 0;
}

bool ProcessIsRunning(int32_t pid)
{
    if (pid < 1) return false;
    // Signal 0 checks existence and permission only; EPERM means it exists but is not ours.
    if (kill(pid_t(pid), 0) != 0 && errno != EPERM) return false;
    return !IsEnding(pid);
}
