/*
 * Starts a virtual X server as a child process and learns its display number through a pipe.
 * UsePrivateDisplay does this once per process and leaves the pid to a static object that stops
 * the server at exit; a direct caller of StartXvfb gets the pid and has to stop the server itself.
 */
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
#include <vector>

namespace zktest {

namespace {

// The virtual X server of this process; stopped when the process ends.
struct OwnServer {
    pid_t pid = -1;
    ~OwnServer()
    {
        // With no server the pid is -1, which kill would take as every process it may signal.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

OwnServer server;

}  // namespace

std::string StartXvfb(const std::vector<std::string>& arguments, int timeoutMs, pid_t& pid)
{
    pid = -1;
    int fds[2];
    // Close-on-exec keeps the pipe out of other programs; descriptor 3 is the one end meant to
    // reach the server.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        // The server ends with this process, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // dup2 of 3 onto itself would leave close-on-exec set, while a copy made by dup2 comes
        // without it.
        if (fds[1] == 3) fcntl(3, F_SETFD, 0);  // kept open across the exec
        else dup2(fds[1], 3);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        std::vector<char*> argv{const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"), const_cast<char*>("3"),
                                const_cast<char*>("-nolisten"), const_cast<char*>("tcp")};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("Xvfb", argv.data());
        // Reached only when the exec fails; _exit skips the exit handlers and static destructors
        // copied from the parent.
        _exit(127);
    }
    // Without this the parent would hold a write end itself, and a child that died would not show
    // as end of file.
    close(fds[1]);
    if (child < 0) {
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
    // The newline proves the number is whole: a lone "1" could be the start of "12".
    if (number.empty() || number.find('\n') == std::string::npos) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return {};
    }
    pid = child;
    return ":" + number.substr(0, number.find('\n'));
}

bool UsePrivateDisplay()
{
    // The static runs the lambda on the first call only; later calls return the same answer.
    static const bool ready = [] {
        const char* shared = std::getenv("DISPLAY");
        if (!shared || !*shared) return false;  // no display services for this run: GUI tests skip
        pid_t pid = -1;
        const std::string own = StartXvfb({"-screen", "0", "1920x1080x24"}, 20000, pid);
        if (own.empty()) {
            std::fprintf(stderr, "[test] no display of its own could be started; using %s\n", shared);
            return true;
        }
        server.pid = pid;
        setenv("DISPLAY", own.c_str(), 1);
        return true;
    }();
    return ready;
}

}  // namespace zktest
