// The status server module: GNU libmicrohttpd serving the page's files and
// the routes orvo-host answers, GET and HEAD only. Its workers wait on
// epoll, so a client that dawdles costs a descriptor, never a thread; the
// descriptors it may take are capped well below the process's limit, each
// request's header is bounded in bytes (431) and in time, and a stop
// closes every client at once.
#include <microhttpd.h>

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "http_limits.h"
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

// The listening socket, bound here with SO_REUSEADDR alone (a second
// orvo-host must not share the port), or -1 with the system's cause.
int BindListener(const std::string& address, int port, std::string& why) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = gai_strerror(rc);
        return -1;
    }
    int fd = -1, error = 0;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            error = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) return fd;
    why = error == EADDRINUSE ? "the address is in use (another orvo-host, or another server, on that port)"
                              : std::strerror(error != 0 ? error : EADDRNOTAVAIL);
    return -1;
}

MHD_Result Answer(MHD_Connection* connection, int status, const std::string& body, const char* type,
                  int retry_after = 0) {
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (type != nullptr && *type != '\0') MHD_add_response_header(response, "Content-Type", type);
    if (retry_after > 0) MHD_add_response_header(response, "Retry-After", std::to_string(retry_after).c_str());
    if (status == 405) MHD_add_response_header(response, "Allow", "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result KeepFirst(void* into, MHD_ValueKind, const char* key, const char* value) {
    if (key != nullptr) static_cast<std::map<std::string, std::string>*>(into)->emplace(key, value ? value : "");
    return MHD_YES;
}

// The clients still sending their request's header, each with the time
// it began: one that has not finished it by its deadline is shut down,
// however slowly it keeps the line alive.
class HeaderDeadlines {
public:
    explicit HeaderDeadlines(std::chrono::milliseconds allowed) : allowed_(allowed) {
        sweeper_ = std::thread([this] { Sweep(); });
    }
    ~HeaderDeadlines() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        sweeper_.join();
    }
    // A request's header begins (on a new connection, or after the last
    // answer on a kept one).
    void Begin(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_[fd] = std::chrono::steady_clock::now() + allowed_;
    }
    void HeaderDone(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.erase(fd);
    }
    // Said before the library closes the descriptor, so that no shutdown
    // can reach a number the system has given to another file.
    void Closed(int fd) { HeaderDone(fd); }

private:
    void Sweep() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            const auto now = std::chrono::steady_clock::now();
            for (auto it = waiting_.begin(); it != waiting_.end();) {
                if (it->second > now) {
                    ++it;
                    continue;
                }
                shutdown(it->first, SHUT_RDWR);
                it = waiting_.erase(it);
            }
        }
    }
    const std::chrono::milliseconds allowed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<int, std::chrono::steady_clock::time_point> waiting_;
    bool stopping_ = false;
    std::thread sweeper_;
};

int FdOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info != nullptr ? info->connect_fd : -1;
}

class Listener : public HttpListener {
public:
    explicit Listener(const HttpRoutes& routes)
        : routes_(routes), deadlines_(std::chrono::milliseconds(kHeaderDeadlineMs)) {
        for (const StaticFile& f : kFiles) files_[f.path] = {f.file[0] == '/' ? f.file : routes_.www + "/" + f.file, f.type};
    }
    ~Listener() override {
        if (daemon_ != nullptr) MHD_stop_daemon(daemon_);  // closes every client, joins the workers
    }

    bool Listen(std::string& error) {
        std::string why;
        const int fd = BindListener(routes_.address, routes_.port, why);
        if (fd < 0) {
            error = "--http: cannot listen on " + routes_.address + ":" + std::to_string(routes_.port) + ": " + why;
            return false;
        }
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        const unsigned connections = ConnectionCap(files.rlim_cur);
        daemon_ = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC, 0, nullptr, nullptr, &Listener::Route,
            this, MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_THREAD_POOL_SIZE, kWorkers,
            MHD_OPTION_CONNECTION_LIMIT, connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, 0u,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(kConnectionMemory),
            MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kIdleSeconds), MHD_OPTION_NOTIFY_CONNECTION,
            &Listener::Notify, this, MHD_OPTION_NOTIFY_COMPLETED, &Listener::Completed, this, MHD_OPTION_END);
        if (daemon_ == nullptr) {
            close(fd);
            error = "--http: cannot start the status server on " + routes_.address + ":" + std::to_string(routes_.port);
            return false;
        }
        return true;
    }

private:
    static void Notify(void* self, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
        auto& deadlines = static_cast<Listener*>(self)->deadlines_;
        const int fd = FdOf(connection);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) deadlines.Begin(fd);
        else deadlines.Closed(fd);
    }
    static void Completed(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode code) {
        // A kept connection's next request has the same time for its header.
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) static_cast<Listener*>(self)->deadlines_.Begin(FdOf(connection));
    }

    static MHD_Result Route(void* self, MHD_Connection* connection, const char* url, const char* method,
                            const char*, const char*, size_t*, void**) {
        auto* listener = static_cast<Listener*>(self);
        listener->deadlines_.HeaderDone(FdOf(connection));
        // Nothing can be written here: another method is told, before any
        // body it carries is read, which are answered.
        if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0)
            return Answer(connection, 405, "only GET and HEAD are answered\n", "text/plain; charset=utf-8");
        return listener->Get(connection, url);
    }

    MHD_Result Get(MHD_Connection* connection, const std::string& url) {
        const auto send = [connection](const HttpAnswer& a) {
            return Answer(connection, a.status, a.body, a.type.c_str(), a.retry_after);
        };
        if (url == "/api/units") return send(routes_.units());
        if (url == "/metrics") return send(routes_.metrics());
        if (url == "/api/history") {
            std::map<std::string, std::string> query;  // the first of each
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &KeepFirst, &query);
            return send(routes_.history(query));
        }
        const auto file = files_.find(url);
        std::string content;
        if (file == files_.end() || !ReadFile(file->second.first, content))
            return Answer(connection, 404, "not found\n", "text/plain; charset=utf-8");
        return Answer(connection, 200, content, file->second.second);
    }

    HttpRoutes routes_;
    std::map<std::string, std::pair<std::string, const char*>> files_;  // path: file, type
    HeaderDeadlines deadlines_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace

extern "C" HttpListener* orvo_http_listen(const HttpRoutes& routes, std::string& error) {
    auto listener = std::make_unique<Listener>(routes);
    if (!listener->Listen(error)) return nullptr;
    return listener.release();
}
