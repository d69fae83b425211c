// The status server module: Boost.Beast over Boost.Asio, from their
// headers alone, so that it maps no HTTP or TLS library. It serves the
// page's files and the routes orvo-host answers, GET and HEAD only. Its
// two threads wait on the sockets, so a client that dawdles costs a
// descriptor, never a thread; the connections it keeps are capped well
// below the process's descriptor limit, each request's header is bounded
// in bytes (431) and in time, and a stop closes every client at once.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#ifndef ORVO_HTTP_TLS
#define ORVO_HTTP_TLS 0
#endif
#if ORVO_HTTP_TLS
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>
#endif

#include <malloc.h>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "http_exchange.h"
#include "http_limits.h"
#include "http_routes.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using http_exchange::HeaderReply;
using http_exchange::kFiles;
using http_exchange::ReplyToHeader;
using http_exchange::Served;
using http_exchange::StaticFile;

// The executors named, not type-erased: a fraction of the code.
using Context = asio::io_context::executor_type;
using Strand = asio::strand<Context>;
using Stream = beast::basic_stream<tcp, Strand>;
using Socket = asio::basic_stream_socket<tcp, Strand>;
using Acceptor = asio::basic_socket_acceptor<tcp, Context>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Context>;

// The listening socket, bound here with SO_REUSEADDR alone (a second
// orvo-host must not share the port), or -1 with the system's cause.
int BindListener(const std::string& address, int port, int& family, std::string& why) {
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
        } else {
            family = a->ai_family;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) return fd;
    why = error == EADDRINUSE ? "the address is in use (another orvo-host, or another server, on that port)"
                              : std::strerror(error != 0 ? error : EADDRNOTAVAIL);
    return -1;
}

// One client, as the connections kept see it, whatever its stream.
class Connection {
public:
    virtual ~Connection() = default;
    // Whether it waits on a header, and since when.
    virtual bool OnItsHeader(std::chrono::steady_clock::time_point& since) const = 0;
    virtual const std::string& address() const = 0;
    // Closed, from any thread, to make room for another client.
    virtual void Evict() = 0;
};

// The connections kept, shared fairly among the clients: at most a few
// from one address, and when the server or that address is full, the
// connection that has waited longest on its header (a dripping one, or a
// kept connection's silence) is closed to make room. A client from another
// address always gets in, however many one address holds.
class Admission {
public:
    explicit Admission(unsigned most) : most_(most), per_address_(PerAddressCap(most)) {}

    // Whether a new connection from `address` is taken. The count is kept
    // until Left.
    bool Admit(const std::string& address);
    void Joined(const std::shared_ptr<Connection>& connection) {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.push_back(connection);
    }
    void Left(const std::string& address) {
        std::lock_guard<std::mutex> lock(mutex_);
        --total_;
        if (--per_[address] == 0) per_.erase(address);
    }

private:
    // The oldest connection still on its header, of `address` alone when
    // it is given; closed. False when there is none.
    bool MakeRoom(const std::string* address, std::vector<std::shared_ptr<Connection>>& looked_at);

    std::mutex mutex_;
    unsigned most_, per_address_;
    unsigned total_ = 0;
    std::map<std::string, unsigned> per_;
    std::vector<std::weak_ptr<Connection>> live_;
};

// The TCP stream under a client's stream, for its time-outs and its close.
Stream& Tcp(Stream& stream) { return stream; }
#if ORVO_HTTP_TLS
using TlsStream = beast::ssl_stream<Stream>;
Stream& Tcp(TlsStream& stream) { return stream.next_layer(); }
template <class S>
constexpr bool kIsTls = std::is_same_v<S, TlsStream>;
#else
template <class S>
constexpr bool kIsTls = false;
#endif

// One client: requests read one at a time, each header within its
// deadline, each answer written before the next header is read. Over TLS
// the handshake comes first, within the first header's deadline.
template <class S>
class ConnectionOf : public Connection, public std::enable_shared_from_this<ConnectionOf<S>> {
public:
    template <class... Tls>
    ConnectionOf(Socket socket, Served& served, Admission& admission, std::string address, Tls&... tls)
        : stream_(std::move(socket), tls...), served_(served), admission_(admission), address_(std::move(address)) {}
    ~ConnectionOf() override { admission_.Left(address_); }

    void Start() {
#if ORVO_HTTP_TLS
        if constexpr (kIsTls<S>) {
            Tcp(stream_).expires_after(std::chrono::milliseconds(kHeaderDeadlineMs));
            header_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
            on_header_ = true;
            // A client that speaks no TLS (plain HTTP to this port) gets
            // nothing back: the handshake fails, and the connection closes.
            stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec) return;
                self->ReadHeader(false);
            });
            return;
        }
#endif
        ReadHeader();
    }

    bool OnItsHeader(std::chrono::steady_clock::time_point& since) const override {
        since = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(header_since_.load()));
        return on_header_;
    }
    const std::string& address() const override { return address_; }
    void Evict() override {
        on_header_ = false;
        asio::post(Tcp(stream_).get_executor(), [self = this->shared_from_this()] { Tcp(self->stream_).close(); });
    }

private:
    static constexpr bool kTls = kIsTls<S>;

    // `fresh`: the header's deadline begins now; after a handshake, the
    // time it took counts.
    void ReadHeader(bool fresh = true) {
        parser_.emplace();
        parser_->header_limit(kConnectionMemory);
        // The whole header, however slowly it drips; after an answer, the
        // kept connection's silence and the next header together.
        if (fresh) {
            Tcp(stream_).expires_after(std::chrono::milliseconds(kHeaderDeadlineMs));
            header_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        on_header_ = true;
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        std::optional<HeaderReply> reply = ReplyToHeader(ec, *parser_, served_, address_, kTls);
        if (!reply) return;
        if (reply->post) {
            ReadBody(reply->version, reply->keep);
            return;
        }
        on_header_ = false;
        Send(std::move(reply->answer), reply->version, reply->keep, reply->head);
    }

    // A POST's body, bounded, within the time its header had; then the
    // routes' answer, whenever it is ready, on this connection's strand.
    void ReadBody(unsigned version, bool keep) {
        body_parser_.emplace(std::move(*parser_));
        body_parser_->body_limit(http_exchange::kMostBodyBytes);
        http::async_read(stream_, buffer_, *body_parser_, [self = this->shared_from_this(), version, keep](beast::error_code ec, std::size_t) {
            self->on_header_ = false;
            if (ec == http::error::body_limit) {
                self->Send({413, "a request's body is at most 8192 bytes\n", http_exchange::kPlainText}, version, false, false);
                return;
            }
            if (ec) return;
            HttpRequest request = http_exchange::RequestOf(self->body_parser_->get(), self->address_, kTls);
            request.body = std::move(self->body_parser_->get().body());
            self->body_parser_.reset();
            auto reply = [self, version, keep](HttpAnswer answer) {
                asio::post(Tcp(self->stream_).get_executor(), [self, version, keep, answer = std::move(answer)]() mutable {
                    self->Send(std::move(answer), version, keep, false);
                });
            };
            self->served_.routes.post(request, std::move(reply));
        });
    }

    // The answer's body is moved, not copied: a window's is 100 KB.
    void Send(HttpAnswer&& answer, unsigned version, bool keep, bool head) {
        response_.emplace(static_cast<http::status>(answer.status), version);
        if (!answer.type.empty()) response_->set(http::field::content_type, answer.type);
        if (answer.retry_after > 0) response_->set(http::field::retry_after, std::to_string(answer.retry_after));
        for (const auto& [name, value] : answer.headers) response_->insert(name, value);
        response_->body() = std::move(answer.body);
        response_->keep_alive(keep);
        response_->prepare_payload();
        serializer_.emplace(*response_);
        Tcp(stream_).expires_after(std::chrono::seconds(kWriteSeconds));
        auto done = [self = this->shared_from_this(), keep](beast::error_code ec, std::size_t) { self->OnSent(ec, keep); };
        if (head) {
            http::async_write_header(stream_, *serializer_, std::move(done));
        } else {
            http::async_write(stream_, *serializer_, std::move(done));
        }
    }

    void OnSent(beast::error_code ec, bool keep) {
        serializer_.reset();
        response_.reset();
        if (ec) return;
        if (!keep) {
#if ORVO_HTTP_TLS
            if constexpr (kTls) {
                stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
                return;
            }
#endif
            Tcp(stream_).socket().shutdown(tcp::socket::shutdown_send, ec);
            return;
        }
        ReadHeader();
    }

    S stream_;
    Served& served_;
    Admission& admission_;
    std::string address_;
    std::atomic<bool> on_header_{false};
    std::atomic<std::chrono::steady_clock::rep> header_since_{0};
    beast::flat_buffer buffer_{static_cast<std::size_t>(kConnectionMemory)};
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::optional<http::request_parser<http::string_body>> body_parser_;
    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
};

bool Admission::Admit(const std::string& address) {
    // The connections looked at are let go after the lock: the last hold
    // of one ends it, and its end takes the lock.
    std::vector<std::shared_ptr<Connection>> looked_at;
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove_if(live_.begin(), live_.end(), [](const std::weak_ptr<Connection>& c) { return c.expired(); }),
                live_.end());
    const auto at = per_.find(address);
    if (at != per_.end() && at->second >= per_address_ && !MakeRoom(&address, looked_at)) return false;
    if (total_ >= most_ && !MakeRoom(nullptr, looked_at)) return false;
    ++total_;
    ++per_[address];
    return true;
}

bool Admission::MakeRoom(const std::string* address, std::vector<std::shared_ptr<Connection>>& looked_at) {
    std::shared_ptr<Connection> oldest;
    auto oldest_since = std::chrono::steady_clock::time_point::max();
    for (const std::weak_ptr<Connection>& held : live_) {
        looked_at.push_back(held.lock());
        const std::shared_ptr<Connection>& c = looked_at.back();
        std::chrono::steady_clock::time_point since;
        if (!c || !c->OnItsHeader(since) || (address != nullptr && c->address() != *address)) continue;
        if (since < oldest_since) {
            oldest = c;
            oldest_since = since;
        }
    }
    if (!oldest) return false;
    oldest->Evict();
    return true;
}

class Listener : public HttpListener {
public:
    explicit Listener(const HttpRoutes& routes)
#if ORVO_HTTP_TLS
        : tls_(asio::ssl::context::tls_server)
#endif
    {
        served_.routes = routes;
        for (const StaticFile& f : kFiles)
            served_.files[f.path] = {f.file[0] == '/' ? f.file : routes.www + "/" + f.file, f.type};
        served_.PackFiles();
        malloc_trim(0);  // packing's tables go back to the system, not into the heap for good
    }
    // Every client is closed at once: the context's pending operations
    // are destroyed with it, and each connection with its last one.
    ~Listener() override {
        if (!io_) return;
        work_.reset();
        io_->stop();
        for (std::thread& t : workers_) t.join();
        acceptor_.reset();
        retry_.reset();
        io_.reset();
    }

    // HTTPS: TLS 1.2 and 1.3 alone, with the certificate chain and its key.
    bool SetUpTls(std::string& error) {
        const HttpRoutes& r = served_.routes;
        if (r.cert.empty()) return true;
#if !ORVO_HTTP_TLS
        error = "--http-cert: this status server module has no TLS (orvo-https.so is the one)";
        return false;
#else
        beast::error_code ec;
        tls_.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                             asio::ssl::context::single_dh_use,
                         ec);
        SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
        if (!ec) tls_.use_certificate_chain_file(r.cert, ec);
        if (ec) {
            error = "--http-cert " + r.cert + ": " + ec.message();
            return false;
        }
        tls_.use_private_key_file(r.key, asio::ssl::context::pem, ec);
        if (ec) {
            error = "--http-key " + r.key + ": " + ec.message();
            return false;
        }
        use_tls_ = true;
        return true;
#endif
    }

    bool Listen(std::string& error) {
        if (!SetUpTls(error)) return false;
        std::string why;
        int family = AF_INET;
        const int fd = BindListener(served_.routes.address, served_.routes.port, family, why);
        if (fd < 0) {
            error = "--http: cannot listen on " + served_.routes.address + ":" + std::to_string(served_.routes.port) +
                    ": " + why;
            return false;
        }
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        admission_.emplace(ConnectionCap(files.rlim_cur));
        io_.emplace(kWorkers);
        work_.emplace(io_->get_executor());
        acceptor_.emplace(io_->get_executor());
        retry_.emplace(io_->get_executor());
        beast::error_code ec;
        acceptor_->assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
        if (ec) {
            close(fd);
            error = "--http: cannot start the status server on " + served_.routes.address + ":" +
                    std::to_string(served_.routes.port) + ": " + ec.message();
            return false;
        }
        Accept();
        for (int i = 0; i < kWorkers; ++i) workers_.emplace_back([this] { io_->run(); });
        return true;
    }

private:
    void Accept() {
        acceptor_->async_accept(Strand(io_->get_executor()), [this](beast::error_code ec, Socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors, most often: the clients that hold
                // them are served meanwhile, and the next accept waits.
                retry_->expires_after(std::chrono::milliseconds(100));
                retry_->async_wait([this](beast::error_code) { Accept(); });
                return;
            }
            beast::error_code unknown;
            const std::string address = socket.remote_endpoint(unknown).address().to_string();
            if (admission_->Admit(address)) {
#if ORVO_HTTP_TLS
                if (use_tls_) {
                    auto connection = std::make_shared<ConnectionOf<TlsStream>>(std::move(socket), served_, *admission_,
                                                                                address, tls_);
                    admission_->Joined(connection);
                    connection->Start();
                } else
#endif
                {
                    auto connection = std::make_shared<ConnectionOf<Stream>>(std::move(socket), served_, *admission_, address);
                    admission_->Joined(connection);
                    connection->Start();
                }
            }
            Accept();  // refused, the socket closes as it goes
        });
    }

    Served served_;
#if ORVO_HTTP_TLS
    asio::ssl::context tls_;
    bool use_tls_ = false;
#endif
    std::optional<Admission> admission_;
    std::optional<asio::io_context> io_;
    std::optional<asio::executor_work_guard<Context>> work_;
    std::optional<Acceptor> acceptor_;
    std::optional<Timer> retry_;
    std::vector<std::thread> workers_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HttpListener* orvo_http_listen(const HttpRoutes& routes, std::string& error) {
    auto listener = std::make_unique<Listener>(routes);
    if (!listener->Listen(error)) return nullptr;
    return listener.release();
}
