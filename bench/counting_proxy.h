/*
 * Relays bytes both ways between clients and one loopback server while noting the time of client
 * data and the number of server bytes. The constructor opens the listening socket and then starts
 * the thread, which accepts clients, pairs each with its own server connection and copies what
 * poll reports. Other threads may read the figures while it runs, through a mutex and an atomic.
 * The destructor stops the thread before it closes what is left.
 */
#pragma once

// A TCP relay on the loopback between a client and a server, for what is
// seen on the wire without touching either: when each of the client's
// writes came (a gateway's requests on a Modbus line), and how many bytes
// the server sent back (a status page's answers). One thread, one poll.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "loopback_connect.h"

class CountingProxy {
public:
    using Clock = std::chrono::steady_clock;

    explicit CountingProxy(int server_port) : server_port_(server_port) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The port in the address is still 0, so the kernel picks a free one; getsockname below
        // reads it back for port().
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 64);
        socklen_t size = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~CountingProxy() {
        stop_ = true;
        // Joined before the sockets are closed: until then the thread still uses pairs_ and the
        // listener, neither of which has a lock.
        thread_.join();
        for (const Pair& p : pairs_) {
            close(p.client);
            close(p.server);
        }
        close(listener_);
    }

    int port() const { return port_; }
    long long ServerBytes() const { return server_bytes_; }
    // When each write of a client came, in order.
    std::vector<Clock::time_point> ClientWrites() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return writes_;
    }

private:
    struct Pair {
        int client, server;
    };

    // Copies what is there; false when either end is gone.
    bool Relay(int from, int to, bool from_client) {
        char bytes[65536];
        const ssize_t n = recv(from, bytes, sizeof bytes, 0);
        if (n <= 0) return false;
        if (from_client) {
            std::lock_guard<std::mutex> lock(mutex_);
            writes_.push_back(Clock::now());
        } else {
            // Counted before it is passed on, so a client that has its answer finds those bytes
            // already in ServerBytes().
            server_bytes_ += n;
        }
        // send may take only part: of 1000 bytes it may accept 600, and the next turn offers the
        // 400 from offset 600.
        for (ssize_t sent = 0; sent < n;) {
            const ssize_t put = send(to, bytes + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (put <= 0) return false;
            sent += put;
        }
        return true;
    }

    void Run() {
        while (!stop_) {
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (const Pair& p : pairs_) {
                fds.push_back({p.client, POLLIN, 0});
                fds.push_back({p.server, POLLIN, 0});
            }
            // The 100 ms limit lets an idle thread see stop_; a timeout or an error just starts
            // the next pass.
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? ConnectLoopback(server_port_) : -1;
                if (server >= 0) pairs_.push_back({client, server});
                else if (client >= 0) close(client);
            }
            std::vector<Pair> kept;
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                const Pair p = pairs_[i];
                const short from_client = fds[1 + 2 * i].revents, from_server = fds[2 + 2 * i].revents;
                bool alive = true;
                // A hang-up or error also goes to Relay, where recv yields any bytes still waiting
                // before it reports the end.
                if (from_client & (POLLIN | POLLHUP | POLLERR)) alive = Relay(p.client, p.server, true);
                if (alive && (from_server & (POLLIN | POLLHUP | POLLERR))) alive = Relay(p.server, p.client, false);
                if (alive) {
                    kept.push_back(p);
                } else {
                    // Closed here and left out of kept, so the destructor does not close these
                    // descriptors again.
                    close(p.client);
                    close(p.server);
                }
            }
            pairs_ = kept;
        }
    }

    int server_port_, port_ = 0, listener_ = -1;
    std::vector<Pair> pairs_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> server_bytes_{0};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> writes_;
    std::thread thread_;
};
