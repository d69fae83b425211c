#pragma once

#include <cstdio>

#include "config/host_options.h"

// orvo-host history: the stored records of --history, decoded and chosen by
// --dev-id, --since and --until, as CSV, JSON lines or an SVG chart on
// `out`. The exit status.
int RunHistory(const HostOptions& options, std::FILE* out);
