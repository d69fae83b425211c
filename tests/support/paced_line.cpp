/*
 * Relays bytes between the unit's terminal and a new pseudo-terminal, with one thread for each
 * direction that holds every byte back until its time on the wire is over. Both threads note their
 * bytes in one list under a lock, and Frames groups a copy of it. The threads start only after the
 * terminals are open and raw, and are joined before the descriptors are closed.
 */
#include "paced_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "rtu_timing.h"

namespace {

using Clock = std::chrono::steady_clock;

// Raw mode turns off echo, line editing and character translation, which would change or hold back
// binary bytes.
bool Raw(int fd) {
    termios mode{};
    if (tcgetattr(fd, &mode) != 0) return false;
    cfmakeraw(&mode);
    return tcsetattr(fd, TCSANOW, &mode) == 0;
}

}  // namespace

// At 9600 baud a character takes 10 * 1000000000 / 9600 = 1041666 ns. An early return leaves ok_
// false and no thread running.
PacedLine::PacedLine(const std::string& unit_path, int baud)
    : character_(std::chrono::nanoseconds(10LL * 1000000000LL / baud)) {
    unit_fd_ = open(unit_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    master_fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (unit_fd_ < 0 || master_fd_ < 0 || grantpt(master_fd_) != 0 || unlockpt(master_fd_) != 0) return;
    const char* name = ptsname(master_fd_);
    if (name == nullptr) return;
    master_path_ = name;
    // Held open so that the line stays up between the master's runs.
    held_slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held_slave_ < 0 || !Raw(held_slave_) || !Raw(unit_fd_)) return;
    ok_ = true;
    to_unit_ = std::thread([this] { Carry(master_fd_, unit_fd_, ToUnit); });
    to_master_ = std::thread([this] { Carry(unit_fd_, master_fd_, ToMaster); });
}

PacedLine::~PacedLine() {
    stop_ = true;
    if (to_unit_.joinable()) to_unit_.join();
    if (to_master_.joinable()) to_master_.join();
    for (int fd : {unit_fd_, master_fd_, held_slave_})
        if (fd >= 0) close(fd);
}

void PacedLine::Carry(int from, int to, Direction direction) {
    Clock::time_point wire_free = Clock::now();
    unsigned char bytes[512];
    while (!stop_) {
        pollfd watch{from, POLLIN, 0};
        if (poll(&watch, 1, 50) <= 0 || (watch.revents & POLLIN) == 0) continue;
        const ssize_t got = read(from, bytes, sizeof bytes);
        if (got <= 0) continue;
        const Clock::time_point arrived = Clock::now();
        for (ssize_t i = 0; i < got; ++i) {
            // A byte starts when it has arrived and the wire is free. With 1 ms characters, three
            // bytes read together at 0 end at 1, 2 and 3 ms.
            const Clock::time_point start = std::max(arrived, wire_free);
            const Clock::time_point end = start + character_;
            SleepUntil(end);
            if (write(to, &bytes[i], 1) != 1) {}
            // The planned end, not the time of waking, so late wake-ups do not add up over a
            // frame.
            wire_free = end;
            std::lock_guard<std::mutex> hold(lock_);
            bytes_.push_back({direction, start, end});
        }
    }
}

std::vector<PacedLine::Frame> PacedLine::Frames() const {
    std::vector<Byte> bytes;
    {
        std::lock_guard<std::mutex> hold(lock_);
        bytes = bytes_;
    }
    // Bytes are logged when they end, by two threads, so the list is not sure to be in order of
    // start.
    std::stable_sort(bytes.begin(), bytes.end(), [](const Byte& a, const Byte& b) { return a.start < b.start; });
    std::vector<Frame> frames;
    // With 1000000 ns characters, a silence of up to 1500000 ns joins two bytes. A byte on the
    // other wire in between also ends the frame.
    const auto joined = character_ * 3 / 2;
    for (const Byte& b : bytes) {
        if (!frames.empty() && frames.back().direction == b.direction && b.start - frames.back().end <= joined) {
            frames.back().end = b.end;
            ++frames.back().bytes;
        } else {
            frames.push_back({b.direction, b.start, b.end, 1});
        }
    }
    return frames;
}
