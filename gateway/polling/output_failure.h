#pragma once

#include <cstdio>
#include <string>

// After a write to `out` failed with `error_number`: empty when its reader
// went away (a pipe or socket closed at the other end), which ends a run
// quietly, as `head` expects; otherwise what the system said ("No space
// left on device", "File too large"), which is an error.
std::string OutputFailure(std::FILE* out, int error_number);
