#pragma once

#include <cstddef>
#include <string>

// Reads a small regular file whole: `what` names it in the error ("settings
// file", "configuration file"). A FIFO with no writer, a device that never
// ends (/dev/zero) or a file over `max_bytes` is refused, never waited on
// or read without end.
bool ReadSmallFile(const std::string& path, const char* what, std::size_t max_bytes, std::string& content,
                   std::string& error);
