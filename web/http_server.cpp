#include "http_server.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "health_route.h"
#include "history_route.h"
#include "metrics_text.h"
#include "number_text.h"
#include "status_json.h"
#include "tcp_address.h"

bool ParseHttpAddress(const std::string& text, std::string& address, int& port) {
    // A port alone is the loopback's: another address is asked for by name.
    if (text.find(':') == std::string::npos) {
        if (!ParseNumber(text, 1, 65535, port)) return false;
        address = "127.0.0.1";
        return true;
    }
    return ParseHostPort(text, 1, address, port);
}

std::unique_ptr<HttpServer> HttpServer::Start(const HttpSettings& settings, const LiveStatus& live,
                                              std::string& error) {
    std::string why;
    std::unique_ptr<SharedLibrary> module = SharedLibrary::Open(settings.module, why);
    const auto listen = module ? module->Find<decltype(&orvo_http_listen)>(kHttpListenSymbol, why) : nullptr;
    if (listen == nullptr) {
        error = "--http: cannot load the status server " + settings.module + ": " + why;
        return nullptr;
    }
    HttpRoutes routes;
    routes.address = settings.address;
    routes.port = settings.port;
    routes.www = settings.www;
    routes.cert = settings.cert;
    routes.key = settings.key;
    // The units change only with a round: a page that asks again before
    // the next holds them already, and is told so in a few bytes (304).
    // The start's time in the tag keeps a restarted gateway's first
    // snapshots from passing for an earlier run's.
    const std::string run = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch()).count());
    routes.units = [&live, run] {
        const std::shared_ptr<const Snapshot> snapshot = live.Read();
        HttpAnswer answer{200, UnitsJson(*snapshot)};
        answer.headers.emplace_back("ETag", "\"" + run + "-" + std::to_string(snapshot->generation) + "\"");
        answer.headers.emplace_back("Cache-Control", "no-cache");
        return answer;
    };
    const std::string version = settings.version, history = settings.history;
    routes.metrics = [&live, version] {
        return HttpAnswer{200, MetricsText(*live.Read(), version), "text/plain; version=0.0.4; charset=utf-8"};
    };
    routes.health = [&live] { return HealthAnswer(*live.Read(), std::chrono::steady_clock::now()); };
    if (settings.gate) {
        const std::shared_ptr<WebGate> gate = settings.gate;
        routes.gate = [gate](const HttpRequest& request) { return gate->Gate(request); };
        routes.post = [gate](const HttpRequest& request, HttpReply reply) { gate->Post(request, std::move(reply)); };
    }
    routes.history = [history](const std::map<std::string, std::string>& query) { return HistoryAnswer(history, query); };
    std::unique_ptr<HttpServer> server(new HttpServer());
    server->module_ = std::move(module);
    server->listener_.reset(listen(routes, error));
    if (!server->listener_) return nullptr;
    server->port_ = settings.port;
    return server;
}

// The listener goes first: its threads run the module's code.
HttpServer::~HttpServer() {
    listener_.reset();
    module_.reset();
}
