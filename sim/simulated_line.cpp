#include "simulated_line.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <algorithm>
#include <thread>

#include "modbus_frame.h"
#include "reply_capture.h"
#include "rtu_framer.h"
#include "rtu_timing.h"
#include "tcp_listener.h"
#include "unit_request.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class LineState { Readable, Quiet, Closed };

// Waits up to `wait` (forever when negative) for the line to bring bytes.
LineState Await(int fd, std::chrono::nanoseconds wait) {
    pollfd watch{fd, POLLIN, 0};
    timespec limit{};
    limit.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    limit.tv_nsec = static_cast<long>(wait.count() % 1000000000);
    const int ready = ppoll(&watch, 1, wait.count() < 0 ? nullptr : &limit, nullptr);
    if (ready < 0) return errno == EINTR ? LineState::Quiet : LineState::Closed;
    if (ready == 0) return LineState::Quiet;
    return (watch.revents & POLLIN) != 0 ? LineState::Readable : LineState::Closed;
}

// The next request on the line, framed by its length and CRC, and when its
// last byte came. False when the line cannot be read (no master has it
// open).
bool ReadRtuRequest(int fd, std::chrono::nanoseconds gap, RtuFramer& framer,
                    std::vector<std::uint8_t>& frame, Clock::time_point& last_byte) {
    std::uint8_t bytes[MODBUS_RTU_MAX_ADU_LENGTH];
    while (!framer.Take(frame)) {
        // A silence matters only while bytes are held: it may end a frame,
        // or mark where the next may start.
        const auto wait = framer.needs_silence_mark() ? gap : std::chrono::nanoseconds(-1);
        const LineState state = Await(fd, wait);
        if (state == LineState::Closed) {
            framer.Clear();
            return false;
        }
        if (state == LineState::Quiet) {
            if (Clock::now() - last_byte >= gap) framer.MarkSilence();
            continue;
        }
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) {
            framer.Clear();
            return false;
        }
        const Clock::time_point now = Clock::now();
        framer.Add(bytes, static_cast<std::size_t>(got), now - last_byte >= gap);
        last_byte = now;
    }
    return true;
}

// One RTU frame by silence alone, as a strict unit frames it: every byte up
// to the first silence of `gap`. A burst longer than any frame is read to
// its end and dropped. False when the line cannot be read.
bool ReadRtuFrameBySilence(int fd, std::chrono::nanoseconds gap, std::vector<std::uint8_t>& frame,
                           Clock::time_point& last_byte) {
    frame.clear();
    std::uint8_t bytes[MODBUS_RTU_MAX_ADU_LENGTH];
    bool overlong = false;
    for (bool first = true; first || Await(fd, gap) == LineState::Readable; first = false) {
        if (first && Await(fd, std::chrono::nanoseconds(-1)) != LineState::Readable) return false;
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got <= 0) return frame.size() > 0 || (got < 0 && errno == EAGAIN);
        last_byte = Clock::now();
        if (frame.size() + static_cast<std::size_t>(got) > MODBUS_RTU_MAX_ADU_LENGTH) overlong = true;
        else frame.insert(frame.end(), bytes, bytes + got);
    }
    if (overlong) frame.clear();
    return true;
}

}  // namespace

SimulatedLine::SimulatedLine(const SimulationOptions& options, const std::vector<int>& stations)
    : options_(options) {
    for (int station : stations) {
        SimulationOptions own = options;
        own.station = station;
        own.name_station = stations.size() > 1;
        units_.push_back(std::make_unique<SimulatedUnit>(own));
    }
}

SimulatedUnit* SimulatedLine::Find(int station) {
    for (const auto& unit : units_)
        if (unit->station() == station) return unit.get();
    return nullptr;
}

int SimulatedLine::ServeRtu(int fd, bool until_closed) {
    modbus_t* ctx = modbus_new_rtu("/dev/null", options_.baud, options_.parity, options_.data_bits,
                                   options_.stop_bits);
    if (ctx == nullptr) return 1;
    modbus_set_socket(ctx, fd);
    const auto gap = FrameGap(options_.baud, options_.data_bits, options_.parity, options_.stop_bits);
    const auto character = CharacterTime(options_.baud, options_.data_bits, options_.parity, options_.stop_bits);
    const auto turnaround = std::chrono::milliseconds(options_.turnaround_ms);
    std::vector<std::uint8_t> frame;
    Clock::time_point last_byte{}, sent_until{};
    RtuFramer framer(RtuFramer::Side::Requests);
    for (;;) {
        const bool read = options_.strict_framing ? ReadRtuFrameBySilence(fd, gap, frame, last_byte)
                                                  : ReadRtuRequest(fd, gap, framer, frame, last_byte);
        if (!read) {
            if (until_closed) {
                modbus_free(ctx);
                return 0;
            }
            // No master has the line open: wait for one.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // Noise, a broken frame or another station's: no answer.
        if (frame.size() < 4 || !modbus_frame::RtuCrcHolds(frame.data(), frame.size())) continue;
        if (frame[0] == MODBUS_BROADCAST_ADDRESS) {
            Broadcast(ctx, frame.data(), static_cast<int>(frame.size()));
            modbus_set_socket(ctx, fd);
            continue;
        }
        SimulatedUnit* unit = Find(frame[0]);
        if (unit == nullptr) continue;
        modbus_set_slave(ctx, unit->station());
        // A unit answers after its turnaround, and never before the line has
        // been silent for 3.5 characters since the last frame on it.
        SleepUntil(std::max({last_byte + turnaround, last_byte + gap, sent_until + gap}));
        std::string log;
        const int sent = unit->ServeOne(ctx, frame.data(), static_cast<int>(frame.size()), log);
        sent_until = Clock::now() + character * sent;
        SayUnitLog(log);  // the answer is on the line
    }
}

// A write to station 0 is carried out by every unit on the line, and none
// answers, as on RS-485; anything else to station 0 is not served.
void SimulatedLine::Broadcast(modbus_t* ctx, const std::uint8_t* query, int length) {
    const int offset = modbus_get_header_length(ctx);
    if (length <= offset || !IsWriteFunction(query[offset]) || !capture_.Open()) return;
    modbus_set_socket(ctx, capture_.sink());
    std::vector<std::uint8_t> dropped;
    std::string log;
    for (const auto& unit : units_) {
        unit->ServeOne(ctx, query, length, log);
        capture_.Take(dropped);
    }
    SayUnitLog(log);  // no answer is due
}

int SimulatedLine::ServeRtuOverTcp(const std::string& host, int port) {
    std::string bound, error;
    const int listener = ListenTcp(host, port, bound, error);
    if (listener < 0) {
        std::fprintf(stderr, "orvo-sim: cannot listen on %s:%d: %s\n", host.c_str(), port, error.c_str());
        return 2;
    }
    std::printf("listening on %s\n", bound.c_str());
    std::fflush(stdout);
    signal(SIGPIPE, SIG_IGN);  // a master gone mid-answer ends its connection, not the unit
    for (;;) {
        const int master = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (master < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        ServeRtu(master, true);
        close(master);
    }
}
