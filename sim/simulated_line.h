#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <modbus/modbus.h>

#include "reply_capture.h"
#include "simulated_unit.h"

// A Modbus line with one or several simulated units on it, each a station
// with its own state. A request goes to the unit it addresses; a request
// for a station that is not on the line gets no answer, as on RS-485.
class SimulatedLine {
public:
    // `stations` are distinct addresses, 1 to 247; `options` hold what the
    // units have in common.
    SimulatedLine(const SimulationOptions& options, const std::vector<int>& stations);

    // Serves Modbus RTU on an open file descriptor (a pseudo-terminal
    // master) until the process is stopped. A request is complete once its
    // function's length is in and its CRC holds, pauses inside it or not;
    // with `strict_framing`, a frame ends at the line's 3.5-character
    // silence, and one split by a pause is dropped.
    // With `until_closed`, it returns once the master closes the line (a
    // TCP stream); otherwise it waits for the next to open it (a
    // pseudo-terminal).
    int ServeRtu(int fd, bool until_closed = false);
    // RTU frames over TCP, as a serial-to-Ethernet converter in transparent
    // mode carries them: one master at a time.
    int ServeRtuOverTcp(const std::string& host, int port);
    // Serves Modbus TCP on host:port to several masters at once, each on
    // its own connection. Prints "listening on ADDRESS:PORT" with the
    // address and port really bound once ready. No master holds the others:
    // each one's requests are read as they come, and its answers queue
    // until it takes them; a master that lets its queue fill, or sends what
    // is not Modbus, is dropped.
    int ServeTcp(const std::string& host, int port);

private:
    struct Master;
    static Master Accepted(int fd, std::chrono::steady_clock::time_point now);
    SimulatedUnit* Find(int station);
    void Broadcast(modbus_t* ctx, const std::uint8_t* query, int length);
    bool TakeRequests(modbus_t* ctx, Master& master);
    void Serve(modbus_t* ctx, const std::uint8_t* query, int length, Master& master);

    SimulationOptions options_;
    std::vector<std::unique_ptr<SimulatedUnit>> units_;
    ReplyCapture capture_;  // where libmodbus's replies are caught before they are queued
};
