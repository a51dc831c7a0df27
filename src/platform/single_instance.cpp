/*
 * Lets a new start of the program hand a path to the instance already running, over a Unix stream
 * socket. The sender connects, writes one message and closes. The receiving side accepts without
 * blocking, gathers bytes per connection and gives up on a message at its deadline. The listener
 * runs this on a thread of its own, which alone uses the server until it is joined. Finished paths
 * pass to other threads through a list under a mutex, and a callback announces them. Starting and
 * stopping take no common lock, so both belong on one thread.
 */
#include "platform/single_instance.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/monotonic_clock.h"

namespace {

// Opens every message. There is no terminating zero, so its uses pass the length 4.
constexpr char kCode[4] = {'Z', 'K', 'F', 'L'};

// The path and its terminator must both fit in sun_path: with 108 bytes there, 107 characters are
// the limit.
bool FillAddress(const std::string& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// 1500 ms becomes 1 s and 500000 us. On Linux the send timeout also bounds connect.
void SetTimeouts(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Connects to the socket; -1 with errno set when nothing listens there.
int ConnectTo(const std::string& socketPath)
{
    sockaddr_un addr;
    if (!FillAddress(socketPath, addr)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SetTimeouts(fd, 1000);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // close may change errno, and StartSingleInstanceServer decides by it whether to remove
        // the socket file.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The kernel supplies these credentials, not the peer's message. A failed query counts as another
// user.
bool SameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

std::string SingleInstanceSocketPath(const std::string& runtimeDir, const std::string& stateDir)
{
    const std::string& dir = runtimeDir.empty() ? stateDir : runtimeDir;
    // Must precede dir.back(), which needs a non-empty string. FillAddress later refuses the empty
    // path.
    if (dir.empty()) return std::string();
    return dir + (dir.back() == '/' ? "" : "/") + kSingleInstanceSocketName;
}

// The path "/a" makes 7 bytes: code, path and a zero, which shows the receiver that the message is
// whole before the connection closes.
std::string MakeForwardMessage(const std::string& path)
{
    std::string m(kCode, 4);
    m += path;
    m += '\0';
    return m;
}

// The zero may be missing; the path then runs to the end. Bytes after the first zero are ignored,
// and a code followed directly by a zero fails as an empty path.
bool ParseForwardMessage(const std::string& bytes, std::string& path)
{
    if (bytes.size() <= 4 || bytes.size() > 4 + kMaxForwardedPathBytes + 1) return false;
    if (std::memcmp(bytes.data(), kCode, 4) != 0) return false;
    const size_t end = bytes.find('\0', 4);
    path = bytes.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    return !path.empty();
}

// True means that the whole message was handed to the socket, not that the other side accepted it.
bool ForwardToRunningInstance(const std::string& socketPath, const std::string& path)
{
    const int fd = ConnectTo(socketPath);
    if (fd < 0) return false;
    const std::string m = MakeForwardMessage(path);
    size_t sent = 0;
    while (sent < m.size()) {
        // Without MSG_NOSIGNAL, a receiver that has closed would end this process with SIGPIPE. A
        // short send continues with the remaining bytes.
        const ssize_t n = send(fd, m.data() + sent, m.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += size_t(n);
    }
    close(fd);
    return sent == m.size();
}

bool StartSingleInstanceServer(SingleInstanceServer& server, const std::string& socketPath, std::string& error)
{
    sockaddr_un addr;
    if (!FillAddress(socketPath, addr)) {
        error = "socket path too long or empty: " + socketPath;
        return false;
    }
    // bind fails on any existing file, live or stale, so a trial connection tells the two apart.
    const int probe = ConnectTo(socketPath);
    if (probe >= 0) {
        close(probe);
        error = "another instance listens on " + socketPath;
        return false;
    }
    // Refused means that the file exists but nobody listens. After other errors the file stays,
    // and bind reports any conflict.
    if (errno == ECONNREFUSED) unlink(socketPath.c_str());  // left by a process that died

    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Only this user may connect, also when the socket lies outside the private runtime folder.
    const mode_t old = umask(0177);
    const int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // The mask belongs to the whole process, so it is put back at once.
    umask(old);
    if (bound != 0 || listen(fd, 8) != 0) {
        error = std::string("bind ") + socketPath + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    // Filled in only on success; a failed start leaves server as it was.
    server.fd = fd;
    server.path = socketPath;
    return true;
}

// Accepts all waiting connections, then gives each pending one a turn. Returns the paths completed
// in this call.
std::vector<std::string> PollSingleInstanceServer(SingleInstanceServer& server)
{
    std::vector<std::string> paths;
    if (server.fd < 0) return paths;
    const double now = MonotonicSeconds();
    for (;;) {
        const int client = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) break;  // EAGAIN: nobody waiting
        if (!SameUser(client)) {
            close(client);
            continue;
        }
        // When the slots are full, the oldest connection gives way to the new one.
        if (server.pending.size() >= kMaxPendingForwards) {
            close(server.pending.front().fd);
            server.pending.erase(server.pending.begin());
        }
        server.pending.push_back({client, std::string(), now + kForwardDeadlineSeconds});
    }
    // Whatever has arrived, without waiting: a sender that stalls holds nothing but its slot.
    for (size_t i = 0; i < server.pending.size();) {
        PendingForward& forward = server.pending[i];
        bool ended = false;
        char buf[1024];
        for (;;) {
            const ssize_t n = recv(forward.fd, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                ended = true;  // the sender closed (or failed): the message is whole or never will be
                break;
            }
            forward.bytes.append(buf, size_t(n));
            // Stops a sender from growing the buffer without end; it passes the limit by at most
            // one read.
            if (forward.bytes.size() > 4 + kMaxForwardedPathBytes + 1) break;
        }
        const bool whole = forward.bytes.size() > 4 && forward.bytes.find('\0', 4) != std::string::npos;
        const bool tooLong = forward.bytes.size() > 4 + kMaxForwardedPathBytes + 1;
        if (!ended && !whole && !tooLong && now < forward.deadline) {
            i++;
            continue;
        }
        // A message cut off by its deadline is dropped; one its sender ended is taken as sent.
        std::string path;
        if (!tooLong && (ended || whole) && ParseForwardMessage(forward.bytes, path)) paths.push_back(path);
        close(forward.fd);
        // The next entry moves into slot i, so i does not advance. The reference forward is
        // invalid from here on.
        server.pending.erase(server.pending.begin() + long(i));
    }
    return paths;
}

void StopSingleInstanceServer(SingleInstanceServer& server)
{
    for (const PendingForward& forward : server.pending) close(forward.fd);
    server.pending.clear();
    if (server.fd < 0) return;
    close(server.fd);
    // Closing a socket leaves its file behind.
    unlink(server.path.c_str());
    server = SingleInstanceServer{};
}

namespace {

// A joinable thread marks the listener as running; start and stop both go by that.
struct Listener {
    SingleInstanceServer server;
    std::thread thread;
    int wake[2] = {-1, -1};  // a byte on wake[1] ends the thread's wait
    std::atomic<bool> stopping{false};
    void (*arrived)() = nullptr;
    std::mutex mutex;  // guards received
    std::vector<std::string> received;
};

Listener listener;

// The poll list is rebuilt each round because connections come and go.
void ListenLoop()
{
    std::vector<pollfd> fds;
    while (!listener.stopping.load()) {
        fds.clear();
        fds.push_back({listener.wake[0], POLLIN, 0});
        fds.push_back({listener.server.fd, POLLIN, 0});
        double nearest = -1.0;
        for (const PendingForward& forward : listener.server.pending) {
            fds.push_back({forward.fd, POLLIN, 0});
            nearest = nearest < 0.0 ? forward.deadline : std::min(nearest, forward.deadline);
        }
        // Wait for a connection, more bytes or the stop; a pending message's deadline ends the wait.
        int timeoutMs = -1;
        // With 0.25 s left this waits 251 ms. Rounding up and the extra millisecond let the
        // deadline pass first, so the loop does not spin just before it.
        if (nearest >= 0.0) timeoutMs = int(std::ceil(std::max(0.0, nearest - MonotonicSeconds()) * 1000.0)) + 1;
        if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) break;
        if (listener.stopping.load()) break;
        // Which descriptor woke the thread does not matter: nothing in this call blocks, so an
        // interrupted wait may run it too.
        std::vector<std::string> paths = PollSingleInstanceServer(listener.server);
        if (paths.empty()) continue;
        {
            std::lock_guard<std::mutex> lock(listener.mutex);
            for (std::string& path : paths) listener.received.push_back(std::move(path));
        }
        // Runs on this thread after the lock is released, so the callback may call
        // TakeForwardedPaths. It must not stop the listener, which would join its own thread.
        if (listener.arrived) listener.arrived();
    }
}

}  // namespace

bool StartSingleInstanceListener(const std::string& socketPath, void (*arrived)(), std::string& error)
{
    // Already running: the new path and callback are ignored.
    if (listener.thread.joinable()) return true;
    if (pipe2(listener.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (!StartSingleInstanceServer(listener.server, socketPath, error)) {
        close(listener.wake[0]);
        close(listener.wake[1]);
        // Back to the initial state, so that a later start can try again.
        listener.wake[0] = listener.wake[1] = -1;
        return false;
    }
    // Set before the thread starts, since the loop reads them without the mutex.
    listener.arrived = arrived;
    listener.stopping = false;
    listener.thread = std::thread(ListenLoop);
    return true;
}

std::vector<std::string> TakeForwardedPaths()
{
    std::lock_guard<std::mutex> lock(listener.mutex);
    std::vector<std::string> paths;
    // The swap empties the shared list, so a path is handed out once.
    paths.swap(listener.received);
    return paths;
}

void StopSingleInstanceListener()
{
    if (!listener.thread.joinable()) return;
    // Set before the byte is written, so that the woken thread sees it.
    listener.stopping = true;
    const char byte = 1;
    if (write(listener.wake[1], &byte, 1) < 0) {
        // the pipe is full only when a wake is already waiting
    }
    // The thread must be gone before its descriptors are closed.
    listener.thread.join();
    StopSingleInstanceServer(listener.server);
    close(listener.wake[0]);
    close(listener.wake[1]);
    listener.wake[0] = listener.wake[1] = -1;
    std::lock_guard<std::mutex> lock(listener.mutex);
    // Paths nobody took are dropped.
    listener.received.clear();
}
