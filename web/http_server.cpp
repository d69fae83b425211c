#include "http_server.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "history_series.h"
#include "history_store.h"
#include "metrics_text.h"
#include "number_text.h"
#include "status_json.h"
#include "tcp_address.h"

namespace {

constexpr int kMostPoints = 2000;
constexpr long long kDay = 86400;

// /api/history?dev_id=&since=&until=&points=: the last 24 hours by default.
HttpAnswer History(const std::string& history, const std::map<std::string, std::string>& query) {
    auto fail = [](int status, const std::string& why) { return HttpAnswer{status, "{\"error\":\"" + why + "\"}"}; };
    auto param = [&](const char* name) {
        const auto found = query.find(name);
        return found == query.end() ? nullptr : &found->second;
    };
    if (history.empty()) return fail(404, "no --history on this gateway");
    HistoryFilter filter;
    unsigned dev_id = 0;
    if (param("dev_id") == nullptr || !ParseNumber(*param("dev_id"), 0, 0xFFFFFFFFLL, dev_id))
        return fail(400, "dev_id takes a device id");
    filter.dev_id = dev_id;
    int points = kMostPoints;
    if (param("points") != nullptr && !ParseNumber(*param("points"), 1, kMostPoints, points))
        return fail(400, "points takes 1 to 2000");
    for (const char* bound : {"since", "until"}) {
        if (param(bound) == nullptr) continue;
        const auto epoch = ParseIsoTime(*param(bound));
        if (!epoch) return fail(400, std::string(bound) + " takes an ISO 8601 time");
        (std::string(bound) == "since" ? filter.since : filter.until) = *epoch;
    }
    if (!filter.since) filter.since = EpochNow() - kDay;
    // As orvo-host history refuses it: a window that ends before it starts.
    if (filter.until && *filter.since > *filter.until) return fail(400, "since is after until");
    // One window read at a time: another meanwhile is asked to come back,
    // so that a page full of long windows neither starves the other
    // worker nor multiplies the memory and the files open.
    static std::atomic<bool> reading{false};
    if (reading.exchange(true)) {
        HttpAnswer busy = fail(503, "another history window is being read; try again");
        busy.retry_after = 1;
        return busy;
    }
    struct Done {
        ~Done() { reading = false; }
    } done;
    std::string error, json;
    auto store = HistoryStore::Open(history, HistoryStore::Access::ReadOnly, error);
    if (!store || !HistoryJson(*store, filter, points, json, error)) return fail(503, "the history cannot be read");
    return {200, std::move(json)};
}

}  // namespace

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
    routes.units = [&live] { return HttpAnswer{200, UnitsJson(*live.Read())}; };
    const std::string version = settings.version, history = settings.history;
    routes.metrics = [&live, version] {
        return HttpAnswer{200, MetricsText(*live.Read(), version), "text/plain; version=0.0.4; charset=utf-8"};
    };
    routes.history = [history](const std::map<std::string, std::string>& query) { return History(history, query); };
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
