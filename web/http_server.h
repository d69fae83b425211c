#pragma once

#include <memory>
#include <string>
#include <thread>

#include "live_status.h"

namespace httplib {
class Server;
}

// What the status server serves from.
struct HttpSettings {
    std::string address = "127.0.0.1";
    int port = 0;
    std::string www;       // the page's files
    std::string history;   // the history file for /api/history; empty: none
    std::string version;   // orvo-host's, for /metrics
};

// The read-only status server on threads of its own: the page and its
// files, /api/units, /api/history and /metrics. GET and HEAD only. It
// reads the loop's snapshot and opens the history for reading, so the poll
// loop never waits for a client; a client that dawdles is dropped after
// the read time-out.
class HttpServer {
public:
    // Nullptr with `error` when the address cannot be bound.
    static std::unique_ptr<HttpServer> Start(const HttpSettings& settings, const LiveStatus& live,
                                             std::string& error);
    ~HttpServer();
    int port() const { return port_; }

private:
    HttpServer() = default;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// "8080" (the loopback) or "ADDRESS:PORT", "[::1]:8080": false for anything
// else.
bool ParseHttpAddress(const std::string& text, std::string& address, int& port);
