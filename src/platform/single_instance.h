#pragma once

// One running Zelkora takes the project files opened from outside. A second process started with
// a project path hands it over a per-user Unix-domain socket ("ZKFL", the UTF-8 path and its
// terminating zero) and exits; the running one queues the path for the UI root.
#include <string>
#include <vector>

inline constexpr const char* kSingleInstanceSocketName = "Zelkora.socket";
inline constexpr size_t kMaxForwardedPathBytes = 4096;

// runtimeDir/Zelkora.socket, or stateDir/Zelkora.socket when there is no runtime folder.
std::string SingleInstanceSocketPath(const std::string& runtimeDir, const std::string& stateDir);

// The message a second process sends.
std::string MakeForwardMessage(const std::string& path);
// The path of a received message: "ZKFL", then the text up to its first zero byte. False for any
// other code, an empty path or a message longer than the limit.
bool ParseForwardMessage(const std::string& bytes, std::string& path);

// Sends the path to the instance listening on socketPath. True when one took the message; false
// when none listens (the caller then starts normally).
bool ForwardToRunningInstance(const std::string& socketPath, const std::string& path);

// A connection whose message has not arrived in full yet.
struct PendingForward {
    int fd = -1;
    std::string bytes;
    double deadline = 0.0;  // MonotonicSeconds by which the whole message must have come
};

// At most this many connections wait for their message (the oldest is dropped for a new one),
// each for at most kForwardDeadlineSeconds in all.
inline constexpr size_t kMaxPendingForwards = 16;
inline constexpr double kForwardDeadlineSeconds = 2.0;

struct SingleInstanceServer {
    int fd = -1;
    std::string path;
    std::vector<PendingForward> pending;
};

// Listens on socketPath. A socket file left by a process that died is replaced; a live one is
// left alone (another instance owns it) and false is returned with the reason.
bool StartSingleInstanceServer(SingleInstanceServer& server, const std::string& socketPath, std::string& error);

// Takes the waiting connections and reads what has arrived on each, never waiting for a sender:
// a message that has not come in full stays pending for the next call, until its deadline.
// Returns the paths sent in full by processes of the same user; anything else is dropped.
std::vector<std::string> PollSingleInstanceServer(SingleInstanceServer& server);

// Closes the socket and the pending connections, and removes its file.
void StopSingleInstanceServer(SingleInstanceServer& server);

// The program's listener: the server above on a thread of its own, which waits for connections
// and reads them, so that no sender can hold up the UI thread. arrived (may be null) is called on
// that thread whenever a path has come in full, to wake the UI thread. False, with the reason,
// when the server could not start (see StartSingleInstanceServer).
bool StartSingleInstanceListener(const std::string& socketPath, void (*arrived)(), std::string& error);
// The paths that have come in full since the last call, oldest first. Never waits for a sender.
std::vector<std::string> TakeForwardedPaths();
// Ends the thread and stops the server; nothing when none runs.
void StopSingleInstanceListener();
