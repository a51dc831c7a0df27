// System queries of the POSIX layer: host and user names, and random bytes from the kernel.
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/paths.h"
#include "base/text_utils.h"

std::string ComputerName()
{
    char buf[256] = {};
    // The array is zeroed and its last byte held back, because gethostname need not end a
    // truncated name with a zero.
    if (gethostname(buf, sizeof(buf) - 1) != 0) return {};
    return buf;
}

std::string UserName()
{
    const char* user = std::getenv("USER");
    if (user && *user) return user;
    struct passwd pw = {};
    struct passwd* found = nullptr;
    char buf[4096];
    // A return of 0 with found null means there is no such user. pw_name points into buf, so it
    // must be copied before buf goes.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof(buf), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return {};
}

int RandomBytes(void* buffer, uint32_t count)
{
    auto* p = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop carries on from done. A count
    // of 0 succeeds at once.
    while (done < count) {
        ssize_t got = getrandom(p + done, count - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno ? errno : -1;
        }
        done += uint32_t(got);
    }
    return 0;
}
