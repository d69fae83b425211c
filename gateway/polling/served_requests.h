#pragma once

#include <map>
#include <string>
#include <utility>

// What a door that serves the site's other masters (the Modbus TCP server)
// counts, for the status page and /metrics: its clients now, and its
// requests by function code and by how each ended.
struct ServedRequests {
    int clients = 0;
    std::map<std::pair<int, std::string>, long long> requests;

    void Count(int function, const char* result) { ++requests[{function, result}]; }
};
