#pragma once

#include <cstddef>
#include <string>

#include "commands/command_request.h"

// A command's wire form, the control socket's and the page's: a client writes one line,
//   {"command":"set-temp","args":["26"],"station":2,"dev_id":7}
// (the unit by station, dev id or both; neither: the line's only unit), and
// reads one line back:
//   {"code":310,"result":0,"outcome":1}   it ran; outcome 1 is success
//   {"error":"why"}                       refused, as a usage error
//   {"not_sent":"why"}                    well formed, not sent now (offline)

// A request line is at most this long, its newline included.
constexpr std::size_t kMostSocketRequestBytes = 8192;

// Parses one request line (without its newline) into `request`; false with
// `why` for anything that is not one. Never throws, whatever the bytes.
bool ParseSocketRequest(const std::string& line, CommandRequest& request, std::string& why);
// The line a client writes for `request`, its newline included.
std::string SocketRequestText(const CommandRequest& request);
// The service's answer line for `result`, its newline included.
std::string SocketReply(const CommandResult& result);
// The client's side: the service's answer line read back into `result`;
// false with `why` for a line that is none of the three.
bool ParseSocketReply(const std::string& line, CommandResult& result, std::string& why);
// A refusal before any request is read (too many clients, a line too long).
std::string SocketRefusal(const std::string& why);
