// Fatal signals end in the crash path of the application shell. The code here keeps to plain
// buffers and system calls where it can; the shell's watchdog bounds the parts that cannot.
#include "platform/crash_platform.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "base/version.h"

namespace {

FatalSignalCallback g_onFatal = nullptr;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const char* SignalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void OnFatalSignal(int sig, siginfo_t* info, void*)
{
    char reason[128];
    if (sig == SIGABRT)
        std::snprintf(reason, sizeof reason, "abort (uncaught exception or fatal error)");
    else
        std::snprintf(reason, sizeof reason, "fatal signal %d (%s) at address %p", sig, SignalName(sig),
                      info ? info->si_addr : nullptr);
    // Even if the callback is missing or returns, the process ends below; the faulting instruction
    // is not resumed.
    if (g_onFatal) g_onFatal(reason);
    EndProcessAfterCrash();
}

void OnWatchdog(int)
{
    static const char line[] = "[Crash] crash handling did not finish in time\n";
    // Uses write, not printf: the interrupted code may hold a stdio lock. The -1 drops the
    // terminating zero.
    ssize_t ignored = write(STDOUT_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(3);
}

// Owns one thread's alternate signal stack. The destructor runs at thread exit and must disable
// the stack before freeing it, or a later signal would run on freed memory.
struct ThreadCrashStack
{
    void* memory = nullptr;
    ~ThreadCrashStack()
    {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

// Continues after a partial write and drops the rest on an error. The text must not be null.
void WriteAll(int fd, const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

}  // namespace

// Alternate stacks belong to single threads, so each thread whose stack overflow should still
// reach the handler has to call this itself. Repeated calls return early.
void EnsureThreadCrashStack()
{
    thread_local ThreadCrashStack stack;
    if (stack.memory) return;
    size_t size = 64 * 1024;
    if (static_cast<size_t>(SIGSTKSZ) > size) size = SIGSTKSZ;
    stack.memory = std::malloc(size);
    if (!stack.memory) return;
    stack_t ss{};
    ss.ss_sp = stack.memory;
    ss.ss_size = size;
    if (sigaltstack(&ss, nullptr) != 0) {
        std::free(stack.memory);
        // Null again, so that the destructor does not free it twice and a later call can retry.
        stack.memory = nullptr;
    }
}

void InstallFatalSignalHandlers(FatalSignalCallback onFatal)
{
    g_onFatal = onFatal;
    // The first backtrace loads the unwinder; doing it now keeps that out of the crash path.
    void* frames[4];
    backtrace(frames, 4);
    EnsureThreadCrashStack();
    struct sigaction sa{};
    sa.sa_sigaction = OnFatalSignal;
    // SA_NODEFER: a fault inside the handler re-enters it and ends the process with 3.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &sa, nullptr);
}

// On a bad path or failed open the path comes back empty; when only the final sync or close fails,
// the result is false but the path remains.
bool WriteCrashReport(const char* folder, const char* reason, const char* details, char* outPath, size_t outSize)
{
    if (!folder || !*folder || !outPath || outSize == 0) return false;
    time_t now = time(nullptr);
    struct tm lt{};
    localtime_r(&now, &lt);
    // Years count from 1900 and months from 0: process 812 on 5 March 2024 at 14:07:09 gives a
    // name ending in -20240305-140709-812.txt.
    int n = std::snprintf(outPath, outSize, "%s/Zelkora-%04d%02d%02d-%02d%02d%02d-%lu.txt", folder, lt.tm_year + 1900,
                          lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
                          static_cast<unsigned long>(getpid()));
    // snprintf returns the length it needed, so a value of outSize or more means the path was cut.
    if (n < 0 || static_cast<size_t>(n) >= outSize) {
        outPath[0] = 0;
        return false;
    }
    int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        outPath[0] = 0;
        return false;
    }
    char head[512];
    std::snprintf(head, sizeof head,
                  "Zelkora crash report\nVersion: %s (%s)\nTime: %04d-%02d-%02d %02d:%02d:%02d\nProcess: %lu\nReason: ",
                  AppVersion, AppPlatform, lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                  lt.tm_sec, static_cast<unsigned long>(getpid()));
    WriteAll(fd, head);
    WriteAll(fd, reason ? reason : "");
    WriteAll(fd, "\n");
    if (details && *details) {
        WriteAll(fd, "Details: ");
        WriteAll(fd, details);
        WriteAll(fd, "\n");
    }
    WriteAll(fd, "Backtrace:\n");
    void* frames[64];
    int count = backtrace(frames, 64);
    // Writes straight to the descriptor without malloc, whose heap may be damaged by now.
    backtrace_symbols_fd(frames, count, fd);
    // EINVAL means the target does not support syncing, which does not count as a failure.
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    // The close stands first so that it happens even after a failed sync.
    ok = (close(fd) == 0) && ok;
    return ok;
}

void FlushOutputStreams()
{
    for (FILE* f : {stdout, stderr}) {
        // A stream locked by another thread is skipped; waiting for its lock could hang the crash
        // path.
        if (ftrylockfile(f) == 0) {
            fflush_unlocked(f);
            funlockfile(f);
        }
    }
}

void WriteCrashLogLine(const char* line)
{
    // Buffered output goes first, since the direct write below would otherwise overtake it.
    FlushOutputStreams();
    WriteAll(STDOUT_FILENO, line);
}

void StartCrashWatchdog(unsigned seconds)
{
    struct sigaction sa{};
    sa.sa_handler = OnWatchdog;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    // Replaces an alarm already pending; 0 seconds would cancel it and start none.
    alarm(seconds);
}

void StopCrashWatchdog()
{
    alarm(0);
}

void EndProcessAfterCrash()
{
    _exit(3);
}

bool DisplayAvailable()
{
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset; no connection to the display is tried.
    return (x && *x) || (w && *w);
}
