/*
 * Plays a Modbus TCP unit on a loopback port. One thread accepts a connection, cuts the stream
 * into requests by their length field and hands each to the script, whose return value says
 * whether the connection goes on. Connections are served one after another, and a closed one makes
 * way for the next. Scripts run on that thread, so data they share with the test needs
 * synchronization.
 */
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// TCP may deliver a request in pieces, so this reads until `size` bytes are in. Waiting in 50 ms
// slices lets a silent client not hold up the destructor's join.
bool ReadExactly(int fd, std::uint8_t* into, std::size_t size, const std::atomic<bool>& stop) {
    std::size_t have = 0;
    while (have < size) {
        pollfd watch{fd, POLLIN, 0};
        if (stop) return false;
        if (poll(&watch, 1, 50) <= 0) continue;
        const ssize_t got = read(fd, into + have, size - have);
        if (got <= 0) return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

ScriptedPeer::ScriptedPeer(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at 0, so the system picks a free one and getsockname tells which. Listening
    // begins before the thread starts, so clients can connect once the constructor returns.
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("cannot listen on the loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    stop_ = true;
    thread_.join();
    close(listener_);
}

std::string ScriptedPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// MSG_NOSIGNAL turns a client that has gone into a false return instead of a SIGPIPE that would
// end the test.
bool ScriptedPeer::Send(int fd, const std::vector<std::uint8_t>& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The request must hold at least 12 bytes, as bytes 8 to 11 are read for every function.
std::vector<std::uint8_t> ScriptedPeer::RightAnswer(const std::vector<std::uint8_t>& request) {
    std::vector<std::uint8_t> answer;
    answer.reserve(7 + 3 + 250);
    for (std::size_t i = 0; i < 8; ++i) answer.push_back(request[i]);  // MBAP and function
    const unsigned count = request[10] << 8 | request[11];
    switch (request[7]) {
        case 0x03:
            // Every register reads as 1: a count of 3 gives the byte count 6 and then 00 01 three
            // times.
            answer.push_back(static_cast<std::uint8_t>(2 * count));
            for (unsigned i = 0; i < count; ++i) {
                answer.push_back(0x00);
                answer.push_back(0x01);
            }
            break;
        case 0x01:
            // Eight coils to a byte, rounded up: 10 coils take (10 + 7) / 8 = 2 bytes, all off.
            answer.push_back(static_cast<std::uint8_t>((count + 7) / 8));
            for (unsigned i = 0; i < (count + 7) / 8; ++i) answer.push_back(0x00);
            break;
        default:  // writes: address and value or count
            for (std::size_t i = 8; i < 12; ++i) answer.push_back(request[i]);
            break;
    }
    // The length field counts what follows its own two bytes: an answer with 3 registers has 15
    // bytes, so it holds 9.
    const std::size_t length = answer.size() - 6;
    answer[4] = static_cast<std::uint8_t>(length >> 8);
    answer[5] = static_cast<std::uint8_t>(length & 0xFF);
    return answer;
}

bool ScriptedPeer::ServeOne(int fd) {
    std::vector<std::uint8_t> request(7);
    if (!ReadExactly(fd, request.data(), 7, stop_)) return false;
    // The length includes the unit byte, already read as the seventh, so length - 1 bytes remain.
    // A plain read request has length 6 and 12 bytes in all.
    const std::size_t length = request[4] << 8 | request[5];
    if (length < 2 || length > 254) return false;
    request.resize(6 + length);
    if (!ReadExactly(fd, request.data() + 7, length - 1, stop_)) return false;
    // The number starts at 0 and runs on across connections, so a script can tell a retry after a
    // reconnect from the first try.
    return script_(fd, request, requests_++);
}

void ScriptedPeer::Serve() {
    while (!stop_) {
        pollfd watch{listener_, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0) continue;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        while (!stop_ && ServeOne(fd)) {
        }
        close(fd);
    }
}
