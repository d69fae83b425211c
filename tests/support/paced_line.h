#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A serial line at real speed between two pseudo-terminals: every byte
// crosses in the time of its bits (1 start, 8 data, 1 stop: 10 bit times at
// the given baud rate), each direction on its own wire, and is handed on
// only once it has wholly arrived, as a UART does. The relay notes when each
// byte was on which wire, so a test can measure the line's silences.
class PacedLine {
public:
    enum Direction { ToUnit, ToMaster };
    struct Byte {
        Direction direction;
        std::chrono::steady_clock::time_point start;  // its start bit
        std::chrono::steady_clock::time_point end;    // its stop bit ends: handed on
    };
    // A frame: bytes in one direction with no gap of more than 1.5
    // characters between them.
    struct Frame {
        Direction direction;
        std::chrono::steady_clock::time_point start, end;
        std::size_t bytes;
    };

    // Relays between the unit's line (a pseudo-terminal slave, opened here)
    // and a new pseudo-terminal whose slave is `master_path()`.
    PacedLine(const std::string& unit_path, int baud);
    ~PacedLine();
    PacedLine(const PacedLine&) = delete;
    PacedLine& operator=(const PacedLine&) = delete;

    bool ok() const { return ok_; }
    const std::string& master_path() const { return master_path_; }
    std::chrono::nanoseconds character() const { return character_; }
    // Every frame so far, in the order they started, both wires together.
    std::vector<Frame> Frames() const;

private:
    void Carry(int from, int to, Direction direction);

    std::chrono::nanoseconds character_;
    int unit_fd_ = -1;
    int master_fd_ = -1;  // our end of the master's pseudo-terminal
    int held_slave_ = -1;
    std::string master_path_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<Byte> bytes_;
    std::thread to_unit_, to_master_;
};
