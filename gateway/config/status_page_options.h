#pragma once

#include <string>

// Where the status page listens.
struct StatusPageOptions {
    std::string given;  // --http [ADDRESS:]PORT as given; empty: no status server
    std::string address;
    int port = 0;
};
