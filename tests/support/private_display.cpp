#include "support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zktest {

namespace {

// The virtual X server of this process; stopped when the process ends.
struct OwnServer {
    pid_t pid = -1;
    ~OwnServer()
    {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

OwnServer server;

// Starts Xvfb on a display number it picks itself (it writes the number to the pipe once it
// accepts clients); the display name, or empty when it could not start within timeoutMs.
std::string StartServer(int timeoutMs)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The server ends with this process, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (fds[1] == 3) fcntl(3, F_SETFD, 0);  // kept open across the exec
        else dup2(fds[1], 3);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && poll(&p, 1, timeoutMs) > 0) {
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        number.append(buf, size_t(n));
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return {};
    }
    server.pid = pid;
    return ":" + number.substr(0, number.find('\n'));
}

}  // namespace

bool UsePrivateDisplay()
{
    static const bool ready = [] {
        const char* shared = std::getenv("DISPLAY");
        if (!shared || !*shared) return false;  // no display services for this run: GUI tests skip
        const std::string own = StartServer(20000);
        if (own.empty()) {
            std::fprintf(stderr, "[test] no display of its own could be started; using %s\n", shared);
            return true;
        }
        setenv("DISPLAY", own.c_str(), 1);
        return true;
    }();
    return ready;
}

}  // namespace zktest
