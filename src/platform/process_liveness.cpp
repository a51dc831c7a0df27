#include "platform/process_liveness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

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

static int FlockRetrying(int fd, int operation)
{
    int result;
    do result = flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

static bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool CreateHeldLockFile(const std::string& path, const std::string& text, HeldLockFile& held)
{
    if (held.fd >= 0 || path.empty()) return false;
    // Made and locked under a name of its own, then linked to path (which fails when something is
    // there): whoever finds the file at path finds it locked. Not inherited by programs started
    // meanwhile, which must not keep it after this process ends.
    // One generator per thread: the window's project lock and an export's lock are made at once.
    thread_local std::mt19937_64 names{std::random_device{}()};
    const std::string temp = path + ".new" + std::to_string(getpid()) + "-" + std::to_string(names() % 1000000007);
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0 && WriteAll(fd, text);
    if (ok && link(temp.c_str(), path.c_str()) != 0) {
        // A file system without hard links: created in place, unlocked for an instant.
        const int e = errno;
        ok = false;
        if (e == EPERM || e == EOPNOTSUPP || e == ENOSYS) {
            unlink(temp.c_str());
            close(fd);
            const int direct = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (direct < 0) return false;
            if (FlockRetrying(direct, LOCK_EX | LOCK_NB) != 0 || !WriteAll(direct, text)) {
                unlink(path.c_str());
                close(direct);
                return false;
            }
            held.fd = direct;
            return true;
        }
    }
    unlink(temp.c_str());
    if (!ok) {
        close(fd);
        return false;
    }
    held.fd = fd;
    return true;
}

LockFileHolder TakeLockOfEndedHolder(const std::string& path, HeldLockFile& held)
{
    if (held.fd >= 0) return LockFileHolder::Unknown;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? LockFileHolder::Missing : LockFileHolder::Unknown;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool running = errno == EWOULDBLOCK;
        close(fd);
        return running ? LockFileHolder::Running : LockFileHolder::Unknown;
    }
    held.fd = fd;
    return LockFileHolder::Ended;
}

void ReleaseHeldLockFile(HeldLockFile& held)
{
    if (held.fd < 0) return;
    flock(held.fd, LOCK_UN);
    close(held.fd);
    held.fd = -1;
}

bool HeldLockFileIsAt(const HeldLockFile& held, const std::string& path)
{
    struct stat mine, there;
    return held.fd >= 0 && fstat(held.fd, &mine) == 0 && stat(path.c_str(), &there) == 0 && mine.st_dev == there.st_dev &&
           mine.st_ino == there.st_ino;
}
