// The status server module: cpp-httplib serving the page's files and the
// routes orvo-host answers. GET and HEAD only; a client that dawdles is
// dropped after the read time-out.
#include <httplib.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "http_routes.h"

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

// Why the address cannot be bound, asked of the system directly: the
// library keeps the cause to itself.
std::string WhyNoBind(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0)
        return gai_strerror(rc);
    int why = 0;
    for (const addrinfo* a = found; a != nullptr && why != EADDRINUSE; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            why = errno;
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        why = bind(fd, a->ai_addr, a->ai_addrlen) == 0 ? 0 : errno;
        close(fd);
        if (why == 0) break;
    }
    freeaddrinfo(found);
    if (why == EADDRINUSE) return "the address is in use (another orvo-host, or another server, on that port)";
    return why != 0 ? std::strerror(why) : "refused";
}

void Send(const HttpAnswer& answer, httplib::Response& response) {
    response.status = answer.status;
    response.set_content(answer.body, answer.type.c_str());
}

class Listener : public HttpListener {
public:
    explicit Listener(const HttpRoutes& routes) : routes_(routes) {}
    ~Listener() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    bool Listen(std::string& error) {
        server_.set_read_timeout(5, 0);
        server_.set_write_timeout(5, 0);
        server_.set_keep_alive_timeout(5);
        server_.set_payload_max_length(8192);  // nothing is ever sent to it but a request line and headers
        // SO_REUSEADDR alone: with the library's SO_REUSEPORT a second
        // orvo-host would share the port and answer half the requests.
        server_.set_socket_options([](int fd) {
            const int yes = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        for (const StaticFile& f : kFiles) {
            const std::string path = f.file[0] == '/' ? f.file : routes_.www + "/" + f.file;
            const std::string type = f.type;
            server_.Get(f.path, [path, type](const httplib::Request&, httplib::Response& response) {
                std::string content;
                if (!ReadFile(path, content)) {
                    response.status = 404;
                    return;
                }
                response.set_content(content, type.c_str());
            });
        }
        server_.Get("/api/units", [this](const httplib::Request&, httplib::Response& response) {
            Send(routes_.units(), response);
        });
        server_.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
            Send(routes_.metrics(), response);
        });
        server_.Get("/api/history", [this](const httplib::Request& request, httplib::Response& response) {
            std::map<std::string, std::string> query;
            for (const auto& [key, value] : request.params) query.emplace(key, value);  // the first of each
            Send(routes_.history(query), response);
        });
        // Nothing can be written here: another method is told which are
        // answered.
        const auto not_allowed = [](const httplib::Request&, httplib::Response& response) {
            response.status = 405;
            response.set_header("Allow", "GET, HEAD");
            response.set_content("only GET and HEAD are answered\n", "text/plain; charset=utf-8");
        };
        server_.Post(".*", not_allowed);
        server_.Put(".*", not_allowed);
        server_.Patch(".*", not_allowed);
        server_.Delete(".*", not_allowed);
        server_.Options(".*", not_allowed);
        if (!server_.bind_to_port(routes_.address.c_str(), routes_.port)) {
            error = "--http: cannot listen on " + routes_.address + ":" + std::to_string(routes_.port) + ": " +
                    WhyNoBind(routes_.address, routes_.port);
            return false;
        }
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        return true;
    }

private:
    HttpRoutes routes_;
    httplib::Server server_;
    std::thread thread_;
};

}  // namespace

extern "C" HttpListener* orvo_http_listen(const HttpRoutes& routes, std::string& error) {
    auto listener = std::make_unique<Listener>(routes);
    if (!listener->Listen(error)) return nullptr;
    return listener.release();
}
