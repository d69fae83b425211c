#pragma once

// What the status server answers a request's header with, apart from the
// sockets: the listener hands each header here, and so does its fuzz
// target, byte for byte as a client sent it.
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/asio/error.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "http_encoding.h"
#include "http_query.h"
#include "http_routes.h"

namespace http_exchange {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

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
    {"/login", "login.html", "text/html; charset=utf-8"},
    {"/dygraph.min.js", "/usr/share/javascript/dygraphs/dygraph.min.js", "text/javascript; charset=utf-8"},
    {"/dygraph.min.css", "/usr/share/javascript/dygraphs/dygraph.min.css", "text/css; charset=utf-8"},
};
constexpr const char* kPlainText = "text/plain; charset=utf-8";

bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    content = bytes.str();
    return true;
}

// The answer's header `name`, or empty.
inline std::string HeaderOf(const HttpAnswer& answer, const char* name) {
    for (const auto& [key, value] : answer.headers)
        if (http_encoding::Lowered(key) == name) return value;
    return "";
}

// What the listener lends each connection: the routes and the files.
struct Served {
    HttpRoutes routes;
    std::map<std::string, std::pair<std::string, const char*>> files;  // path: file, type
    // The page's files as gzip, made once at the start: they change only
    // with the package.
    std::map<std::string, std::string> packed_files;

    void PackFiles() {
        for (const auto& [path, file] : files) {
            std::string plain, packed;
            if (ReadFile(file.first, plain) && plain.size() >= http_encoding::kSmallestCompressed &&
                http_encoding::Gzip(plain, packed, http_encoding::kOnce))
                packed_files[path] = std::move(packed);
        }
    }

    HttpAnswer Get(const HttpRequest& request) const {
        const std::size_t mark = request.target.find('?');
        const std::string path = request.target.substr(0, mark);
        HttpAnswer answer = Route(path, mark == std::string::npos ? "" : request.target.substr(mark + 1));
        return Encoded(request, path, std::move(answer));
    }

private:
    HttpAnswer Route(const std::string& path, const std::string& query) const {
        if (path == "/api/units") return routes.units();
        if (path == "/metrics") return routes.metrics();
        if (path == "/health") return routes.health();
        if (path == "/api/history") return routes.history(QueryArguments(query));
        const auto file = files.find(path);
        HttpAnswer answer;
        answer.type = file == files.end() ? kPlainText : file->second.second;
        if (file == files.end() || !ReadFile(file->second.first, answer.body)) return {404, "not found\n", kPlainText};
        return answer;
    }

    // An answer the client holds already (its ETag) is 304 without a body;
    // one it takes as gzip goes so.
    HttpAnswer Encoded(const HttpRequest& request, const std::string& path, HttpAnswer answer) const {
        if (answer.status != 200) return answer;
        const std::string tag = HeaderOf(answer, "etag");
        if (!tag.empty() && request.Header("if-none-match") == tag) {
            answer.status = 304;
            answer.body.clear();
            return answer;
        }
        if (!http_encoding::Compressible(answer.type)) return answer;
        answer.headers.emplace_back("Vary", "Accept-Encoding");
        if (answer.body.size() < http_encoding::kSmallestCompressed ||
            !http_encoding::AcceptsGzip(request.Header("accept-encoding")))
            return answer;
        const auto packed = packed_files.find(path);
        std::string gzip;
        if (packed != packed_files.end()) gzip = packed->second;
        else if (!http_encoding::Gzip(answer.body, gzip, http_encoding::kEachAnswer)) return answer;
        answer.body = std::move(gzip);
        answer.headers.emplace_back("Content-Encoding", "gzip");
        return answer;
    }
};

// The answer to a request's header, and how the connection goes on.
struct HeaderReply {
    HttpAnswer answer;
    unsigned version = 11;
    bool keep = false;  // the connection is kept for the next request
    bool head = false;  // the header alone is sent
    bool post = false;  // a POST: its body is read, and the routes' post answers it
};

// A POST's body is a form or a command: a few hundred bytes.
constexpr std::size_t kMostBodyBytes = 8192;

// The headers the routes read, from the request as the client sent it.
template <class Fields>
HttpRequest RequestOf(const http::request_header<Fields>& header, const std::string& address, bool tls) {
    HttpRequest request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    request.address = address;
    request.tls = tls;
    for (const char* name : {"cookie", "authorization", "origin", "host", "x-csrf-token", "content-type", "accept",
                             "sec-fetch-site", "accept-encoding", "if-none-match"}) {
        const auto found = header.find(name);
        if (found != header.end()) request.headers[name] = std::string(found->value());
    }
    return request;
}

// The reply to a header read with `ec`; nullopt when the connection closes
// without a word (a time-out, the client gone).
inline std::optional<HeaderReply> ReplyToHeader(beast::error_code ec, const http::request_parser<http::empty_body>& parser,
                                                const Served& served, const std::string& address = "",
                                                bool tls = false) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return HeaderReply{{431, "the request's header is too long\n", kPlainText}, 11, false, false};
    if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
        return std::nullopt;
    if (ec) return HeaderReply{{400, "a request this server cannot read\n", kPlainText}, 11, false, false};
    const auto& request = parser.get();
    const unsigned version = request.version();
    const bool head = request.method() == http::verb::head;
    // POST where the routes take it (a login, a command), its body bounded;
    // another method is told, before any body it carries is read, which
    // are answered.
    if (request.method() == http::verb::post && served.routes.post) {
        if (parser.content_length() && *parser.content_length() > kMostBodyBytes)
            return HeaderReply{{413, "a request's body is at most 8192 bytes\n", kPlainText}, version, false, false};
        HeaderReply reply{{}, version, request.keep_alive(), false, true};
        return reply;
    }
    if (request.method() != http::verb::get && !head) {
        HeaderReply refused{{405, "only GET and HEAD are answered\n", kPlainText}, version, false, false};
        refused.answer.headers.emplace_back("Allow", served.routes.post ? "GET, HEAD, POST" : "GET, HEAD");
        return refused;
    }
    const bool keep = request.keep_alive() && parser.is_done();
    const HttpRequest asked = RequestOf(request, address, tls);
    if (served.routes.gate)
        if (std::optional<HttpAnswer> instead = served.routes.gate(asked))
            return HeaderReply{std::move(*instead), version, keep, head};
    return HeaderReply{served.Get(asked), version, keep, head};
}

}  // namespace http_exchange
