#pragma once

#include <string>

// A listening TCP socket on what `host` resolves to (a name or an address;
// IPv4 first where a name has both), on `port` (0: any free one). Returns
// the socket, or -1 with `error` set; `bound` gets the address and port
// really bound, as "127.0.0.1:5020" or "[::1]:5020".
int ListenTcp(const std::string& host, int port, std::string& bound, std::string& error);
