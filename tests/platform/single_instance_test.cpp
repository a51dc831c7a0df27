// One instance takes the project paths of later starts over its Unix-domain socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/single_instance.h"
#include "support/test_env.h"

namespace {

std::string SocketIn(const char* hint) { return SingleInstanceSocketPath((zktest::MakeScratchDir(hint)).string(), ""); }

// A client connected to the socket, as any process of this user could.
int ConnectClient(const std::string& sock)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
}

TEST(SingleInstance, SocketLivesInTheRuntimeFolderElseTheStateFolder)
{
    EXPECT_EQ(SingleInstanceSocketPath("/run/user/1000", "/home/a/.local/state/Zelkora"), "/run/user/1000/Zelkora.socket");
    EXPECT_EQ(SingleInstanceSocketPath("", "/home/a/.local/state/Zelkora"), "/home/a/.local/state/Zelkora/Zelkora.socket");
    EXPECT_EQ(SingleInstanceSocketPath("", ""), "");
}

TEST(SingleInstance, Messages)
{
    std::string path;
    EXPECT_TRUE(ParseForwardMessage(MakeForwardMessage("/p/Reel 2.ZKPROJ"), path));
    EXPECT_EQ(path, "/p/Reel 2.ZKPROJ");
    EXPECT_EQ(MakeForwardMessage("/a").size(), 4u + 2u + 1u) << "the terminating zero is sent";
    EXPECT_TRUE(ParseForwardMessage(std::string("ZKFL/a\0junk", 11), path));
    EXPECT_EQ(path, "/a") << "the text ends at its first zero";
    EXPECT_TRUE(ParseForwardMessage("ZKFL/no-terminator", path));
    EXPECT_EQ(path, "/no-terminator");
    EXPECT_FALSE(ParseForwardMessage(std::string("ZKFL\0", 5), path)) << "empty path";
    EXPECT_FALSE(ParseForwardMessage("ZKFL", path));
    EXPECT_FALSE(ParseForwardMessage("LFKZ/a", path)) << "another code";
    EXPECT_FALSE(ParseForwardMessage("ZKFL" + std::string(kMaxForwardedPathBytes + 1, 'a') + '\0', path));
}

TEST(SingleInstance, ASecondStartHandsItsPathToTheRunningOne)
{
    const std::string sock = SocketIn("si");
    EXPECT_FALSE(ForwardToRunningInstance(sock, "/p/a.zkproj")) << "nobody listens yet";

    SingleInstanceServer server;
    std::string error;
    ASSERT_TRUE(StartSingleInstanceServer(server, sock, error)) << error;
    struct stat st;
    ASSERT_EQ(stat(sock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "only this user may connect";

    EXPECT_TRUE(PollSingleInstanceServer(server).empty());
    EXPECT_TRUE(ForwardToRunningInstance(sock, "/p/Reel 2.ZKPROJ"));
    EXPECT_TRUE(ForwardToRunningInstance(sock, "/p/Ünïcode.zkproj"));
    EXPECT_EQ(PollSingleInstanceServer(server), (std::vector<std::string>{"/p/Reel 2.ZKPROJ", "/p/Ünïcode.zkproj"}));

    // A second server on the same socket leaves the live one alone.
    SingleInstanceServer second;
    EXPECT_FALSE(StartSingleInstanceServer(second, sock, error));
    EXPECT_TRUE(ForwardToRunningInstance(sock, "/p/b.zkproj"));
    EXPECT_EQ(PollSingleInstanceServer(server), (std::vector<std::string>{"/p/b.zkproj"}));

    StopSingleInstanceServer(server);
    EXPECT_NE(stat(sock.c_str(), &st), 0) << "the socket file is removed";
    EXPECT_FALSE(ForwardToRunningInstance(sock, "/p/c.zkproj"));
}

TEST(SingleInstance, OtherMessagesAreDropped)
{
    const std::string sock = SocketIn("si-bad");
    SingleInstanceServer server;
    std::string error;
    ASSERT_TRUE(StartSingleInstanceServer(server, sock, error)) << error;
    for (const char* junk : {"HELLO /etc/passwd", ""}) {
        const int fd = ConnectClient(sock);
        if (*junk) ASSERT_GT(write(fd, junk, std::strlen(junk)), 0);
        close(fd);
    }
    EXPECT_TRUE(PollSingleInstanceServer(server).empty());
    StopSingleInstanceServer(server);
}

// Senders that connect and wait, or send a byte now and then, hold up neither the caller nor the
// others: a poll takes what has arrived and returns; a message that comes in parts is taken once
// whole; idle connections beyond the cap make room for new ones.
TEST(SingleInstance, SendersThatStallHoldNothingUp)
{
    const std::string sock = SocketIn("si-stall");
    SingleInstanceServer server;
    std::string error;
    ASSERT_TRUE(StartSingleInstanceServer(server, sock, error)) << error;
    std::vector<int> idle;
    for (size_t i = 0; i < kMaxPendingForwards + 4; i++) {
        idle.push_back(ConnectClient(sock));
        EXPECT_TRUE(PollSingleInstanceServer(server).empty());  // accepted before the listen queue fills
    }
    const int parts = ConnectClient(sock);
    const std::string message = MakeForwardMessage("/p/in parts.zkproj");
    ASSERT_EQ(send(parts, message.data(), 9, MSG_NOSIGNAL), 9);
    EXPECT_TRUE(PollSingleInstanceServer(server).empty()) << "half a message is not a path";
    EXPECT_LE(server.pending.size(), kMaxPendingForwards);
    ASSERT_EQ(send(parts, message.data() + 9, message.size() - 9, MSG_NOSIGNAL), ssize_t(message.size() - 9));
    EXPECT_TRUE(ForwardToRunningInstance(sock, "/p/whole.zkproj"));
    EXPECT_EQ(PollSingleInstanceServer(server), (std::vector<std::string>{"/p/in parts.zkproj", "/p/whole.zkproj"}));
    EXPECT_LE(server.pending.size(), kMaxPendingForwards);
    for (int fd : idle) close(fd);
    close(parts);
    StopSingleInstanceServer(server);
    EXPECT_TRUE(server.pending.empty());
}

// The program's listener reads on a thread of its own: with many idle connections and a sender
// dribbling a byte at a time, a whole message from another start reaches the UI side (which only
// takes what came) and wakes it, and the dribbler's message, cut off by its deadline, never does.
TEST(SingleInstance, TheListenerTakesPathsOffTheAskingThread)
{
    static std::atomic<int> wakes{0};
    const std::string sock = SocketIn("si-listener");
    std::string error;
    ASSERT_TRUE(StartSingleInstanceListener(sock, [] { wakes++; }, error)) << error;
    std::vector<int> idle;
    for (int i = 0; i < 200; i++) idle.push_back(ConnectClient(sock));
    const int dribbler = ConnectClient(sock);
    std::atomic<bool> dribbling{true};
    std::thread drip([&] {
        const std::string message = MakeForwardMessage("/p/never whole.zkproj");
        for (size_t i = 0; dribbling && i + 1 < message.size(); i++) {
            send(dribbler, message.data() + i, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    EXPECT_TRUE(ForwardToRunningInstance(sock, "/p/handed over.zkproj"));
    std::vector<std::string> taken;
    for (int i = 0; i < 1000 && taken.empty(); i++) {
        taken = TakeForwardedPaths();
        if (taken.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(taken, (std::vector<std::string>{"/p/handed over.zkproj"}));
    EXPECT_GE(wakes.load(), 1);
    std::this_thread::sleep_for(std::chrono::duration<double>(kForwardDeadlineSeconds + 0.5));
    EXPECT_TRUE(TakeForwardedPaths().empty()) << "a message cut off by its deadline";
    dribbling = false;
    drip.join();
    StopSingleInstanceListener();
    for (int fd : idle) close(fd);
    close(dribbler);
    EXPECT_FALSE(ForwardToRunningInstance(sock, "/p/after.zkproj")) << "the socket went with the listener";
}

TEST(SingleInstance, ASocketLeftByACrashedProcessIsReplaced)
{
    const std::string sock = SocketIn("si-stale");
    {
        // Bound and closed without removing the file, as after a crash.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, sock.c_str());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(fd);
    }
    SingleInstanceServer server;
    std::string error;
    ASSERT_TRUE(StartSingleInstanceServer(server, sock, error)) << error;
    EXPECT_TRUE(ForwardToRunningInstance(sock, "/p/after-crash.zkproj"));
    EXPECT_EQ(PollSingleInstanceServer(server), (std::vector<std::string>{"/p/after-crash.zkproj"}));
    StopSingleInstanceServer(server);
}

}  // namespace
