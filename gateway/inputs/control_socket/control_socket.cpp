/*
 * Carries commands over a local stream socket, both the service's end and the technician's. The
 * service listens once; on each idle wait it accepts clients, gathers their bytes without blocking
 * and hands a complete line to the command service, then sends the result back and drops the
 * connection. Clients still writing stay in a list between waits, each with its start time. The
 * technician's end finds the path, sends one request line and waits for one answer line. A reload
 * passes the listening descriptor on through the environment, so HandOver must come before the
 * exec and Listen after it.
 */
#include "inputs/control_socket/control_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands/command_wire.h"
#include "tool_log.h"

namespace {

constexpr std::size_t kMostClients = 8;
constexpr std::chrono::seconds kClientTime{5};
constexpr int kReplyWaitMs = 120000;  // the service may be mid-round, and the exchange has its time-outs
const char kGroup[] = "orvo-operator";

// `spare`: bytes the path must leave free for a longer name made from it.
bool Address(const std::string& path, sockaddr_un& address, std::string& error, std::size_t spare = 0) {
    address = {};
    address.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero. On Linux sun_path has 108 bytes, so a path may
    // have 107, or 106 with a `spare` of 1.
    const std::size_t most = sizeof address.sun_path - 1 - spare;
    if (path.empty() || path.size() > most) {
        error = "control socket " + path + ": a path of 1 to " + std::to_string(most) + " bytes";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Writes all of `text`, within a deadline; a client that does not read is
// its own loss.
void SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    // At most 50 tries with a wait of up to 10 ms each, so a client that has stopped reading holds
    // the loop for about half a second at worst. MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the service.
    for (int tries = 0; sent < text.size() && tries < 50; ++tries) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

// A socket left at `path` by a service that ended without its clean-up is
// removed; anything else there is not ours to remove.
bool ClearStaleSocket(const std::string& path, std::string& error) {
    struct stat st;
    // lstat, not stat, so that a symbolic link is judged itself and not by what it points to. When
    // nothing can be looked up there is nothing to clear; a path that cannot be used shows when
    // bind or rename fails.
    if (lstat(path.c_str(), &st) != 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        const char* what = S_ISREG(st.st_mode)    ? "a regular file"
                           : S_ISFIFO(st.st_mode) ? "a FIFO"
                           : S_ISDIR(st.st_mode)  ? "a directory"
                           : S_ISLNK(st.st_mode)  ? "a symbolic link"
                                                  : "a device or other file";
        error = "control socket " + path + ": " + what + " is there, not a socket a service left; it is not " +
                "removed: remove it, or give --control-socket another path";
        return false;
    }
    // A socket that still answers is a running service's: never taken.
    sockaddr_un address;
    std::string unused;
    if (!Address(path, address, unused)) return true;
    const FileDescriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // To a running service this probe is a client that closes without a line: it is answered with
    // a refusal and runs nothing.
    if (probe.valid() && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool known = getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
        error = "control socket " + path + ": another orvo-host" +
                (known ? " (pid " + std::to_string(peer.pid) + ")" : "") +
                " listens there and owns its line; this one does not start beside it";
        return false;
    }
    unlink(path.c_str());
    return true;
}

}  // namespace

namespace {

// The socket an earlier start of this process listened on, handed over by
// a reload: "FD:PATH" in the environment.
constexpr const char* kHandedOver = "ORVO_CONTROL_SOCKET";

std::optional<FileDescriptor> HandedOver(const std::string& path) {
    const char* given = std::getenv(kHandedOver);
    if (given == nullptr) return std::nullopt;
    const std::string text = given;
    // Removed at the first look, so that neither a later call nor a program started from here
    // takes the number for a descriptor still meant for it.
    unsetenv(kHandedOver);
    const std::size_t colon = text.find(':');
    int fd = -1;
    // "7:/run/a.sock" gives descriptor 7 and the path after the first colon; %d stops at that
    // colon, and later colons belong to the path.
    if (colon == std::string::npos || std::sscanf(text.c_str(), "%d", &fd) != 1 || fd < 0) return std::nullopt;
    FileDescriptor held(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
    // HandOver cleared this flag for the exec; it is set again so that programs started later do
    // not inherit the socket.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    const std::string old_path = text.substr(colon + 1);
    if (old_path == path) return held;
    unlink(old_path.c_str());  // the reload names another path: the old one goes
    return std::nullopt;
}

}  // namespace

// Null with `error` set on failure. A socket handed over is taken as it stands, already bound and
// listening with its group and mode, so none of the later steps is repeated for it.
std::unique_ptr<ControlSocket> ControlSocket::Listen(const std::string& path, std::string& error) {
    // After a reload, the socket the last start listened on: a command sent
    // during the reload waits in its queue, and finds the service.
    if (std::optional<FileDescriptor> kept = HandedOver(path))
        return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(*kept), path));
    // Bound under a side name and renamed into place once it listens, with
    // its group and mode set: a command that finds the path always reaches
    // the service, never a socket that refuses it and sends it to the line.
    const std::string side = path + "~";
    sockaddr_un address;
    // The order matters: `address` keeps what the last call wrote, and bind needs the side name.
    // The spare byte in the first check is for the "~", so a path too long is reported under the
    // name the user gave.
    if (!Address(path, address, error, 1) || !Address(side, address, error)) return nullptr;
    if (!ClearStaleSocket(path, error) || !ClearStaleSocket(side, error)) return nullptr;
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = "control socket " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    // 0777 less 0177 leaves 0600, the owner alone. The umask belongs to the whole process, so it
    // is put back right after bind.
    const mode_t mask = umask(0177);  // nobody else before the mode below is set
    const bool bound = bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    if (bound) {
        // Root and the members of the package's group may command the units.
        if (const group* g = getgrnam(kGroup)) {
            // The mode is widened only once the group is right; otherwise 0660 would let in
            // whatever group the socket was created with. Without the group it stays 0600.
            if (chown(side.c_str(), static_cast<uid_t>(-1), g->gr_gid) == 0) chmod(side.c_str(), 0660);
        }
    }
    if (!bound || listen(fd.get(), 8) != 0 || rename(side.c_str(), path.c_str()) != 0) {
        // The message is made before the unlink, which could overwrite the errno of the step that
        // failed.
        error = "control socket " + path + ": " + std::strerror(errno);
        if (bound) unlink(side.c_str());
        return nullptr;
    }
    Log(LogLevel::Info, "commands on %s", path.c_str());
    return std::unique_ptr<ControlSocket>(new ControlSocket(std::move(fd), path));
}

ControlSocket::~ControlSocket() {
    // Empty after HandOver: the file must then outlive this object, since the next start goes on
    // listening there.
    if (!path_.empty()) unlink(path_.c_str());
}

void ControlSocket::HandOver() {
    // Released, so that destroying this object does not close the descriptor the next start is to
    // use.
    const int fd = fd_.Release();
    if (fd < 0) return;
    fcntl(fd, F_SETFD, 0);  // kept across the exec
    setenv(kHandedOver, (std::to_string(fd) + ":" + path_).c_str(), 1);
    path_.clear();  // the next start listens there
}

void ControlSocket::Accept() {
    for (;;) {
        FileDescriptor client(accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        // The listening socket is non-blocking, also after a reload since that flag stays with the
        // open socket, so an empty queue ends the loop here instead of stalling the rounds.
        if (!client.valid()) return;
        if (clients_.size() >= kMostClients) {
            SendAll(client.get(), SocketRefusal("too many commands at once: not run"));
            continue;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        const std::string who = getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
                                    ? "uid " + std::to_string(peer.uid)
                                    : "";
        // The client's time runs from here and not from its last byte, so sending slowly gains it
        // nothing.
        clients_.push_back({std::move(client), {}, std::chrono::steady_clock::now(), who});
    }
}

bool ControlSocket::Read(Client& client) {
    char bytes[1024];
    for (;;) {
        const ssize_t n = recv(client.fd.get(), bytes, sizeof bytes, MSG_DONTWAIT);
        if (n > 0) {
            client.request.append(bytes, static_cast<std::size_t>(n));
            // The size is checked after each piece, so a request without a newline can pass the
            // limit by no more than one buffer of 1024 bytes before it is given up.
            if (client.request.find('\n') != std::string::npos || client.request.size() > kMostSocketRequestBytes)
                return true;
            continue;
        }
        if (n == 0) {  // the client has said all it will
            client.closed = true;
            return true;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno != EINTR) return true;
    }
    // Judged only once the socket is drained: a request that arrived whole while a long command
    // held the loop is still run, even if more than 5 s have passed.
    return std::chrono::steady_clock::now() - client.since > kClientTime;
}

bool ControlSocket::Work(std::vector<GatewayUnit>& units, ModbusLine& line, const CommandService& service) {
    Accept();
    bool ran = false;
    for (auto c = clients_.begin(); c != clients_.end();) {
        // After one command has run the others are not even read; their bytes wait in the kernel
        // for the next call. A refused request does not count, so several may be answered in one
        // pass.
        if (ran || !Read(*c)) {
            ++c;
            continue;
        }
        const CommandResult result = Answer(*c, units, line, service);
        ran = result.status == CommandResult::Status::Ran;
        SendAll(c->fd.get(), SocketReply(result));
        c = clients_.erase(c);
    }
    return ran && !clients_.empty();
}

void ControlSocket::WaitOn(IdleWait& wait) const {
    wait.Watch(fd_.get(), POLLIN);
    for (const Client& client : clients_) {
        wait.Watch(client.fd.get(), POLLIN);
        // Read gives a client up only when more than 5 s have passed, so the loop wakes at 5.001
        // s; waking at exactly 5 s could find the client still in time.
        wait.By(client.since + kClientTime + std::chrono::milliseconds(1));
    }
}

CommandResult ControlSocket::Answer(const Client& client, std::vector<GatewayUnit>& units, ModbusLine& line,
                                    const CommandService& service) {
    CommandResult refused;
    const std::size_t end = client.request.find('\n');
    if (end == std::string::npos) {
        // Silent, or a line that never ended within the client's time, or
        // one too long.
        const std::string within = " within " + std::to_string(kClientTime.count()) + " s";
        refused.reason = client.closed || client.request.size() > kMostSocketRequestBytes
                             ? "a request is one line of at most " + std::to_string(kMostSocketRequestBytes) +
                                   " bytes, its newline included"
                         : client.request.empty() ? "no request came" + within
                                                  : "the request's line did not end" + within;
        return refused;
    }
    CommandRequest request;
    if (!ParseSocketRequest(client.request.substr(0, end), request, refused.reason)) return refused;
    // Set after parsing, so the sender is the one the kernel named, whatever the request's text
    // holds. Text after the first newline is ignored.
    request.origin.peer = client.peer;
    return service.Run(request, units, line);
}

std::string ControlSocketPath(const HostOptions& options) {
    if (!options.service.control_socket.empty()) return options.service.control_socket;
    if (options.config.empty()) return "";
    const std::string name = ConfigInstance(options);
    // Without an instance name the path is empty, not "/run/orvo-host//control.sock".
    return name.empty() ? "" : "/run/orvo-host/" + name + "/control.sock";
}

ServiceReply SendToService(const std::string& path, const CommandRequest& request, std::string& reply,
                           std::string& error) {
    sockaddr_un address;
    if (!Address(path, address, error)) return ServiceReply::Failed;
    const FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return ServiceReply::Failed;
    }
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int why = errno;
        // Only these mean that no service listens, and let the caller open the line itself. Other
        // errors are failures, since a service may be there and own the line.
        if (why == ENOENT || why == ECONNREFUSED || why == ENOTDIR) return ServiceReply::NoService;
        error = "cannot reach the running service at " + path + ": " + std::strerror(why) +
                (why == EACCES ? " (run it as root or as a member of the group orvo-operator)" : "");
        return ServiceReply::Failed;
    }
    const std::string text = SocketRequestText(request);
    if (send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        error = "the running service at " + path + " took no command: " + std::strerror(errno);
        return ServiceReply::Failed;
    }
    reply.clear();
    char bytes[512];
    // One deadline for the whole answer: pieces that trickle in do not extend the 120 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    std::string why = "it closed the connection";
    while (reply.find('\n') == std::string::npos && reply.size() < kMostSocketRequestBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd.get(), POLLIN, 0};
        // A negative time-out would make poll wait for ever; past the deadline 0 still picks up an
        // answer that has already arrived.
        const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) continue;  // a signal is no answer
        if (ready <= 0) {
            why = ready == 0 ? "none within " + std::to_string(kReplyWaitMs / 1000) + " s" : std::strerror(errno);
            break;
        }
        const ssize_t n = recv(fd.get(), bytes, sizeof bytes, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) why = std::strerror(errno);
            break;
        }
        reply.append(bytes, static_cast<std::size_t>(n));
    }
    // The request has gone out by now, so this failure does not tell whether the command ran.
    if (reply.find('\n') == std::string::npos) {
        error = "the running service at " + path + " gave no answer (" + why + ")";
        return ServiceReply::Failed;
    }
    reply.resize(reply.find('\n') + 1);
    return ServiceReply::Answered;
}
