#pragma once

#include <string>

// Where the status page listens.
struct StatusPageOptions {
    std::string given;  // --http [ADDRESS:]PORT as given; empty: no status server
    std::string address;
    int port = 0;
    std::string users_file;  // http-users: logins; empty: none (the page as it was, open)
    std::string token_file;  // http-token-file: a scraper's bearer token, a viewer's
    int session_idle_s = 8 * 3600;  // http-session-idle: a login lapses after this long unused
    bool open = false;       // http-open: an address others reach, without logins, meant
    std::string cert, key;   // http-cert, http-key: HTTPS

    // Whether only this host reaches the address.
    bool Loopback() const { return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost"; }
};
