#include "http_server.h"

#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "history_series.h"
#include "history_store.h"
#include "metrics_text.h"
#include "number_text.h"
#include "status_json.h"
#include "tcp_address.h"

namespace {

// The page's own files, and the chart library from Debian's package.
struct StaticFile {
    const char* path;
    const char* file;  // under the www directory, or absolute
    const char* type;
};
const StaticFile kFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/dygraph.min.js", "/usr/share/javascript/dygraphs/dygraph.min.js", "text/javascript; charset=utf-8"},
    {"/dygraph.min.css", "/usr/share/javascript/dygraphs/dygraph.min.css", "text/css; charset=utf-8"},
};

bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    content = bytes.str();
    return true;
}

constexpr int kMostPoints = 2000;
constexpr long long kDay = 86400;

// /api/history?dev_id=&since=&until=&points=: the last 24 hours by default.
void History(const HttpSettings& settings, const httplib::Request& request, httplib::Response& response) {
    auto fail = [&](int status, const std::string& why) {
        response.status = status;
        response.set_content("{\"error\":" + std::string("\"") + why + "\"}", "application/json");
    };
    if (settings.history.empty()) return fail(404, "no --history on this gateway");
    HistoryFilter filter;
    unsigned dev_id = 0;
    if (!request.has_param("dev_id") || !ParseNumber(request.get_param_value("dev_id"), 0, 0xFFFFFFFFLL, dev_id))
        return fail(400, "dev_id takes a device id");
    filter.dev_id = dev_id;
    int points = kMostPoints;
    if (request.has_param("points") && !ParseNumber(request.get_param_value("points"), 1, kMostPoints, points))
        return fail(400, "points takes 1 to 2000");
    for (const char* bound : {"since", "until"}) {
        if (!request.has_param(bound)) continue;
        const auto epoch = ParseIsoTime(request.get_param_value(bound));
        if (!epoch) return fail(400, std::string(bound) + " takes an ISO 8601 time");
        (std::string(bound) == "since" ? filter.since : filter.until) = *epoch;
    }
    if (!filter.since) filter.since = EpochNow() - kDay;
    std::string error, json;
    auto store = HistoryStore::Open(settings.history, HistoryStore::Access::ReadOnly, error);
    if (!store || !HistoryJson(*store, filter, points, json, error)) return fail(503, "the history cannot be read");
    response.set_content(json, "application/json");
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
    std::unique_ptr<HttpServer> server(new HttpServer());
    server->server_ = std::make_unique<httplib::Server>();
    httplib::Server& http = *server->server_;
    http.set_read_timeout(5, 0);
    http.set_write_timeout(5, 0);
    http.set_keep_alive_timeout(5);
    http.set_payload_max_length(8192);  // nothing is ever sent to it but a request line and headers
    // SO_REUSEADDR alone: with the library's SO_REUSEPORT a second orvo-host
    // would share the port and answer half the requests.
    http.set_socket_options([](int fd) {
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    for (const StaticFile& f : kFiles) {
        const std::string path = f.file[0] == '/' ? f.file : settings.www + "/" + f.file;
        const std::string type = f.type;
        http.Get(f.path, [path, type](const httplib::Request&, httplib::Response& response) {
            std::string content;
            if (!ReadFile(path, content)) {
                response.status = 404;
                return;
            }
            response.set_content(content, type.c_str());
        });
    }
    http.Get("/api/units", [&live](const httplib::Request&, httplib::Response& response) {
        response.set_content(UnitsJson(*live.Read()), "application/json");
    });
    const std::string version = settings.version;
    http.Get("/metrics", [&live, version](const httplib::Request&, httplib::Response& response) {
        response.set_content(MetricsText(*live.Read(), version), "text/plain; version=0.0.4; charset=utf-8");
    });
    http.Get("/api/history", [settings](const httplib::Request& request, httplib::Response& response) {
        History(settings, request, response);
    });
    const int port = http.bind_to_port(settings.address.c_str(), settings.port) ? settings.port : -1;
    if (port < 0) {
        error = "--http: cannot listen on " + settings.address + ":" + std::to_string(settings.port);
        return nullptr;
    }
    server->port_ = port;
    server->thread_ = std::thread([&http] { http.listen_after_bind(); });
    return server;
}

HttpServer::~HttpServer() {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
}
