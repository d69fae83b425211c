#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Between orvo-host and its status server module, which alone links the
// HTTP library (and the TLS libraries it brings): the host says what each
// route answers, the module listens and serves on threads of its own.
struct HttpAnswer {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    int retry_after = 0;  // seconds, for a 503 of a busy server; 0: none
    std::vector<std::pair<std::string, std::string>> headers{};  // more: Set-Cookie, Location, ...
};

// A request as the host's routes see it: the few headers they read, by
// their lower-case names, and a POST's body.
struct HttpRequest {
    std::string method, target;
    std::string address;  // the client's
    bool tls = false;
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found != headers.end() ? found->second : "";
    }
};
using HttpReply = std::function<void(HttpAnswer)>;

struct HttpRoutes {
    std::string address;
    int port = 0;
    std::string www;  // the page's files
    std::string cert, key;  // HTTPS: the PEM certificate chain and its key; empty: plain HTTP
    std::function<HttpAnswer()> units, metrics, health;
    std::function<HttpAnswer(const std::map<std::string, std::string>& query)> history;
    // Every GET and HEAD before any route: an answer in its place (a login
    // asked for, a refusal), or nullopt to go on. Unset: each goes on.
    std::function<std::optional<HttpAnswer>(const HttpRequest&)> gate;
    // A POST, answered through the reply when its answer is ready (a
    // command waits for the round to end). Unset: POST is refused, 405.
    std::function<void(const HttpRequest&, HttpReply)> post;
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
