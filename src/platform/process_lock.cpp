#include "platform/process_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/process_liveness.h"

namespace {

int OpenLockFile(const std::string& path)
{
    // Not inherited: a program started while the lock is held must not keep it after we let go.
    return path.empty() ? -1 : open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

int FlockRetrying(int fd, int operation)
{
    int result;
    do result = flock(fd, operation);
    while (result != 0 && errno == EINTR);
    return result;
}

// The lock is ours: the file names this process from now on. A file that names it already (the
// same process taking the lock again) is left alone, and another name is overwritten and then cut
// to the new one's length: emptying the file first frees its block, which a file system mounted
// to discard freed blocks passes to the disk and waits for, on every lock.
void NameHolder(int fd)
{
    const std::string text = std::to_string(CurrentProcessId()) + "\n";
    char named[32] = {};
    const ssize_t got = pread(fd, named, sizeof named, 0);
    if (got == (ssize_t)text.size() && text.compare(0, text.size(), named, (size_t)got) == 0) return;
    if (pwrite(fd, text.data(), text.size(), 0) == (ssize_t)text.size()) (void)!ftruncate(fd, (off_t)text.size());
}

}  // namespace

bool LockProcessFile(const std::string& path, ProcessFileLock& lock, void (*onWait)(int32_t holder))
{
    if (lock.fd >= 0) return true;
    const int fd = OpenLockFile(path);
    if (fd < 0) return false;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        if (held && onWait) onWait(ProcessFileLockHolder(path));
        if (!held || FlockRetrying(fd, LOCK_EX) != 0) {
            close(fd);
            return false;
        }
    }
    NameHolder(fd);
    lock.fd = fd;
    return true;
}

void UnlockProcessFile(ProcessFileLock& lock)
{
    if (lock.fd < 0) return;
    flock(lock.fd, LOCK_UN);
    close(lock.fd);
    lock.fd = -1;
}

int32_t ProcessFileLockHolder(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[32] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid <= INT32_MAX ? int32_t(pid) : 0;
}
