#pragma once

#include <string>

// The Modbus TCP server that lets the site's other masters reach the units
// through this gateway's line.
struct ModbusServerOptions {
    std::string given;    // --modbus-server [ADDRESS:]PORT as given; empty: no server
    std::string address;  // a port alone: 127.0.0.1
    int port = 0;
    double timeout = 3;   // seconds a request may wait for the line before 0x0B
    bool writes = false;  // writes taken as commands; off: exception 0x01
};
