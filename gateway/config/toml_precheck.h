#pragma once

#include <string>

// What a configuration file is checked for before the TOML library reads
// it: what the library would mishandle is refused with its line first.

// Past this many levels a file is refused: orvo-host's keys are at most
// two deep.
constexpr int kMostConfigNesting = 16;

// The line of the first place nested deeper than kMostConfigNesting; 0
// when none.
int TooDeepAt(const std::string& text);

// The line of the first byte past ASCII outside a one-line string or a
// comment; 0 when none.
int NonAsciiOutsideQuotesAt(const std::string& text);

// `text` with every byte past ASCII as 'x': the same lines and columns.
std::string AsciiStandIn(std::string text);
