/*
 * Opens a listening TCP socket in three steps: the host is resolved, its addresses are tried in
 * turn until one takes both bind and listen, and the bound address is read back as text. The
 * caller owns the descriptor returned. A candidate that fails costs only its own socket.
 */
#include "tcp_listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "file_descriptor.h"

namespace {

std::string AddressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        // The brackets keep the address's own colons apart from the one before the port.
        return "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
}

int BindOne(const addrinfo& candidate, std::string& error) {
    FileDescriptor fd(socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC, candidate.ai_protocol));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return -1;
    }
    const int on = 1;
    // Lets a restarted program bind its port again while old connections linger in TIME_WAIT.
    setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd.get(), candidate.ai_addr, candidate.ai_addrlen) != 0 || listen(fd.get(), 16) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    return fd.Release();
}

}  // namespace

int ListenTcp(const std::string& host, int port, std::string& bound, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With no host this yields the wildcard address, so the socket listens on all interfaces; with
    // a host it has no effect.
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        error = "cannot resolve " + host + ": " + gai_strerror(status);
        return -1;
    }
    std::vector<const addrinfo*> order;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
        if (a->ai_family == AF_INET) order.push_back(a);
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next)
        if (a->ai_family != AF_INET) order.push_back(a);
    int fd = -1;
    // The text of an earlier failure stays in `error` when a later address succeeds, so the result
    // alone tells success.
    for (const addrinfo* a : order)
        if ((fd = BindOne(*a, error)) >= 0) break;
    freeaddrinfo(found);
    if (fd < 0) return -1;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    // Port 0 becomes a real port only at bind, so the number is asked of the socket.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    bound = AddressText(address);
    return fd;
}
