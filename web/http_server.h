#pragma once

#include <memory>
#include <string>

#include "http_routes.h"
#include "live_status.h"
#include "shared_library.h"
#include "web_gate.h"

// What the status server serves from.
struct HttpSettings {
    std::string address = "127.0.0.1";
    int port = 0;
    std::string www;       // the page's files
    std::string history;   // the history file for /api/history; empty: none
    std::string version;   // orvo-host's, for /metrics
    std::string module;    // the server module (orvo-http.so) to load
    std::shared_ptr<WebGate> gate{};  // the logins; none: the page open to whoever reaches it
    std::string cert{}, key{};      // HTTPS; empty: plain HTTP
};

// The read-only status server on threads of its own: the page and its
// files, /api/units, /api/history and /metrics. GET and HEAD only. It
// reads the loop's snapshot and opens the history for reading, so the poll
// loop never waits for a client; a client that dawdles is dropped after
// the read time-out. The listening is the module's, loaded only here: a
// run without --http maps neither the HTTP library nor TLS.
class HttpServer {
public:
    // Nullptr with `error` when the address cannot be bound.
    static std::unique_ptr<HttpServer> Start(const HttpSettings& settings, const LiveStatus& live,
                                             std::string& error);
    ~HttpServer();
    int port() const { return port_; }

private:
    HttpServer() = default;
    std::unique_ptr<SharedLibrary> module_;
    std::unique_ptr<HttpListener> listener_;
    int port_ = 0;
};

// "8080" (the loopback) or "ADDRESS:PORT", "[::1]:8080": false for anything
// else.
bool ParseHttpAddress(const std::string& text, std::string& address, int& port);
