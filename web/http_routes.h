#pragma once

#include <functional>
#include <map>
#include <string>

// Between orvo-host and its status server module, which alone links the
// HTTP library (and the TLS libraries it brings): the host says what each
// route answers, the module listens and serves on threads of its own.
struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    int retry_after = 0;  // seconds, for a 503 of a busy server; 0: none
};

struct HttpRoutes {
    std::string address;
    int port = 0;
    std::string www;  // the page's files
    std::function<HttpAnswer()> units, metrics, health;
    std::function<HttpAnswer(const std::map<std::string, std::string>& query)> history;
};

// The running server; stopped, its threads joined, when deleted.
class HttpListener {
public:
    virtual ~HttpListener() = default;
};

// The module's one entry point, found by this name: the server listening
// on `routes.address:port`, or nullptr with `error`.
extern "C" HttpListener* orvo_http_listen(const HttpRoutes& routes, std::string& error);
constexpr const char* kHttpListenSymbol = "orvo_http_listen";
