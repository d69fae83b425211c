#pragma once

#include <string>

// The line the units hang on: the simulated unit, a serial port or a
// Modbus TCP gateway, and how frames go over it.
struct LineOptions {
    // RtuTcp: RTU frames over a TCP stream, as a serial-to-Ethernet
    // converter in transparent mode carries them.
    enum class Connection { Simulate, Rtu, Tcp, RtuTcp };

    Connection connection = Connection::Simulate;
    bool connection_given = false;  // one of --simulate, --rtu, --tcp was given
    std::string device;             // --rtu
    std::string tcp_host;  // --tcp and --rtu-tcp
    int tcp_port = 0;
    int baud = 9600;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
    bool rs485 = false;        // RTS direction control by the serial driver
    double frame_gap_ms = -1;  // RTU silence before each frame; < 0: the standard's
    int timeout_ms = 1000;     // an answer's patience
};
