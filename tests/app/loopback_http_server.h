/*
 * The constructor takes a port from the kernel and starts one thread, which handles connections
 * one after another until the destructor raises the stop flag. The reply, descriptor and port are
 * set before that thread starts and stay unchanged while it runs; the request list is shared under
 * the mutex.
 */
#pragma once

// A tiny HTTP/1.0 server on 127.0.0.1 for the client and update-check tests: it answers every
// request with one scripted reply (status, body, optional delay before the reply) and records
// the request lines it saw.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zktest {

class LoopbackHttpServer
{
public:
    struct Reply
    {
        int status = 200;
        std::string body;
        int delayMs = 0;  // wait before answering (the stop flag ends the wait)
    };

    explicit LoopbackHttpServer(Reply reply) : reply_(std::move(reply))
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port; getsockname below reads back the number that
        // Url() needs.
        a.sin_port = 0;
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last: Serve uses members declared after thread_, and the socket already listens,
        // so an early client waits in the backlog.
        thread_ = std::thread([this] { Serve(); });
    }

    ~LoopbackHttpServer()
    {
        stop_ = true;
        // Joined before the close, so the thread never polls a closed descriptor.
        thread_.join();
        close(fd_);
    }

    std::string Url(const std::string& path = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<std::string> RequestLines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    bool WaitReadable(int fd)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // The 20 ms timeout bounds how long a raised stop flag goes unnoticed.
            if (poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void Serve()
    {
        while (WaitReadable(fd_)) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string request;
            char buf[4096];
            // The blank line may arrive split over two reads, so the whole text is searched; a
            // request body is not waited for.
            while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(c)) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recorded before the delay, so a test can see a request whose reply is still
                // pending. A connection that sends nothing adds an empty string.
                requests_.push_back(request.substr(0, request.find("\r\n")));
            }
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply_.delayMs);
            while (!stop_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (!stop_) {
                std::string head = "HTTP/1.0 " + std::to_string(reply_.status) + " X\r\nContent-Length: " +
                                   std::to_string(reply_.body.size()) + "\r\nConnection: close\r\n\r\n";
                std::string all = head + reply_.body;
                size_t off = 0;
                while (off < all.size()) {
                    // send may take only part of the reply, hence the offset; MSG_NOSIGNAL turns a
                    // vanished client into an error instead of a SIGPIPE.
                    ssize_t n = send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    off += static_cast<size_t>(n);
                }
            }
            close(c);
        }
    }

    Reply reply_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace zktest
