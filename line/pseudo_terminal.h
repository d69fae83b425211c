#pragma once

#include <string>

// A pseudo-terminal pair standing in for a serial line: the simulated unit
// serves on the master side, the host opens `slave_path` like any serial
// device. The slave side is held open (raw, no echo) so the line stays up
// while hosts come and go.
struct PseudoTerminal {
    int master = -1;
    int held_slave = -1;
    std::string slave_path;

    // False with `error` set when no pseudo-terminal can be had.
    bool Open(std::string& error);
    void Close();
};
