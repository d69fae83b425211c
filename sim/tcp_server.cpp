// orvo-sim over Modbus TCP: many masters on one poll loop, none of which
// can hold the others. Each master's requests are framed as their bytes
// come (a master dripping a frame byte by byte waits alone), its answers
// queue until it reads them, and a master that lets its queue fill, or
// sends what is not Modbus, is dropped.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <utility>

#include "modbus_frame.h"
#include "simulated_line.h"
#include "tcp_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMostMasters = 32;
// Answers a master may leave unread: far more than any honest pipeline.
constexpr std::size_t kMostQueuedBytes = 64 * 1024;
// After accept fails (out of descriptors), the listener rests this long.
constexpr auto kAcceptBackOff = std::chrono::milliseconds(100);

// The PDU length a request's function gives, judged from its PDU; -1 when
// the function has no fixed form (it is served by what the MBAP says).
int ExpectedPduLength(const std::uint8_t* unit_and_pdu, std::size_t size) {
    const int frame = modbus_frame::RtuRequestLength(unit_and_pdu, size);
    if (frame < 0) return -1;
    return frame == 0 ? 0 : frame - 3;  // less the station and the CRC
}

}  // namespace

struct SimulatedLine::Master {
    int fd;
    Clock::time_point last;
    std::vector<std::uint8_t> in;   // bytes of requests still coming
    std::vector<std::uint8_t> out;  // answers the master has not taken
    std::uint64_t queued = 0;       // bytes of answers ever queued
    std::uint64_t sent = 0;         // and ever sent
    // Log lines of writes, each said once the answer byte it waits for
    // (counted in `queued`) has been sent.
    std::deque<std::pair<std::uint64_t, std::string>> unsaid;

    void Queued(std::size_t bytes, std::string log) {
        queued += bytes;
        if (log.empty()) return;
        if (bytes == 0) SayUnitLog(log);  // no answer is coming
        else unsaid.emplace_back(queued, std::move(log));
    }
    void Sent(std::size_t bytes) {
        sent += bytes;
        for (; !unsaid.empty() && unsaid.front().first <= sent; unsaid.pop_front())
            SayUnitLog(unsaid.front().second);
    }
    // The master is gone: its writes took effect all the same.
    void Dropped() {
        for (; !unsaid.empty(); unsaid.pop_front()) {
            std::string& log = unsaid.front().second;
            log.insert(log.size() - 1, " (not confirmed: the master left before its answer)");
            SayUnitLog(log);
        }
    }
};

// A unit's own buffers are small: the system's send buffer for a master is
// fixed, not grown to megabytes for one that never reads, so its answers
// queue here, where the unit can tell a confirmed write from one that is not.
SimulatedLine::Master SimulatedLine::Accepted(int fd, Clock::time_point now) {
    constexpr int kSendBuffer = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
    return {fd, now, {}, {}, 0, 0, {}};
}

void SimulatedLine::Serve(modbus_t* ctx, const std::uint8_t* query, int length, Master& master) {
    const int station = query[6];
    if (station == MODBUS_BROADCAST_ADDRESS) {
        Broadcast(ctx, query, length);
        return;
    }
    SimulatedUnit* unit = Find(station);
    if (unit == nullptr || !capture_.Open()) return;  // no such station: no answer
    modbus_set_socket(ctx, capture_.sink());
    std::string log;
    unit->ServeOne(ctx, query, length, log);
    const std::size_t before = master.out.size();
    capture_.Take(master.out);
    master.Queued(master.out.size() - before, std::move(log));
}

// Serves every whole request the master's bytes hold; false when what it
// sent is not Modbus (a protocol other than 0, an MBAP length that no
// request has, or one its PDU disagrees with) or it lets its answers pile up.
bool SimulatedLine::TakeRequests(modbus_t* ctx, Master& m) {
    constexpr std::size_t kHeader = modbus_frame::kMbapBytes - 1;  // before the unit byte
    while (m.in.size() >= modbus_frame::kMbapBytes + 1) {
        if (m.in[2] != 0 || m.in[3] != 0) return false;
        const std::size_t length = static_cast<std::size_t>(m.in[4] << 8 | m.in[5]);  // unit and PDU
        if (length <= 2 || length > modbus_frame::kMaxPduBytes + 1) return false;
        const int expected = ExpectedPduLength(m.in.data() + kHeader, m.in.size() - kHeader);
        if (expected == 0 && m.in.size() < kHeader + length) break;  // the byte count is still coming
        if (expected >= 0 && static_cast<std::size_t>(expected) + 1 != length) return false;
        if (m.in.size() < kHeader + length) break;
        Serve(ctx, m.in.data(), static_cast<int>(kHeader + length), m);
        m.in.erase(m.in.begin(), m.in.begin() + static_cast<std::ptrdiff_t>(kHeader + length));
        if (m.out.size() > kMostQueuedBytes) return false;
    }
    return true;
}

int SimulatedLine::ServeTcp(const std::string& host, int port) {
    std::string bound, error;
    const int listener = ListenTcp(host, port, bound, error);
    if (listener < 0) {
        std::fprintf(stderr, "orvo-sim: cannot listen on %s:%d: %s\n", host.c_str(), port, error.c_str());
        return 2;
    }
    // The context only frames requests and replies. The replies' pair is
    // made now, while descriptors are to be had.
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 502);
    if (ctx == nullptr || !capture_.Open()) return 1;
    std::printf("listening on %s\n", bound.c_str());
    std::fflush(stdout);

    std::vector<Master> masters;
    const auto idle = std::chrono::seconds(options_.idle_timeout_s);
    Clock::time_point accept_again{};
    for (;;) {
        const bool accepting = Clock::now() >= accept_again;
        std::vector<pollfd> watch{{listener, static_cast<short>(accepting ? POLLIN : 0), 0}};
        for (const Master& m : masters)
            watch.push_back({m.fd, static_cast<short>(POLLIN | (m.out.empty() ? 0 : POLLOUT)), 0});
        const int wait_ms = accepting ? 1000 : static_cast<int>(kAcceptBackOff.count());
        if (poll(watch.data(), watch.size(), wait_ms) < 0 && errno != EINTR) return 1;
        const auto now = Clock::now();
        std::vector<Master> kept;
        for (std::size_t i = 0; i < masters.size(); ++i) {
            Master& m = masters[i];
            bool keep = true;
            const short events = watch[i + 1].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                std::uint8_t bytes[MODBUS_TCP_MAX_ADU_LENGTH];
                const ssize_t got = recv(m.fd, bytes, sizeof bytes, MSG_DONTWAIT);
                if (got > 0) {
                    m.in.insert(m.in.end(), bytes, bytes + got);
                    m.last = now;
                    keep = TakeRequests(ctx, m);
                } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                    keep = false;
                }
            }
            if (keep && !m.out.empty() && (events & POLLOUT)) {
                const ssize_t put = send(m.fd, m.out.data(), m.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (put > 0) {
                    m.out.erase(m.out.begin(), m.out.begin() + put);
                    m.Sent(static_cast<std::size_t>(put));
                } else if (put < 0 && errno != EAGAIN && errno != EINTR) keep = false;
            }
            if (keep && options_.idle_timeout_s > 0 && now - m.last > idle) keep = false;
            if (keep) {
                kept.push_back(std::move(m));
            } else {
                close(m.fd);
                m.Dropped();
            }
        }
        masters.swap(kept);
        if (accepting && (watch[0].revents & POLLIN)) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0 && errno != EAGAIN && errno != EINTR && errno != ECONNABORTED)
                accept_again = now + kAcceptBackOff;  // out of descriptors: rest, do not spin
            else if (fd >= 0 && masters.size() < kMostMasters)
                masters.push_back(Accepted(fd, now));
            else if (fd >= 0)
                close(fd);
        }
    }
}
