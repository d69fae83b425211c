#pragma once

#include <chrono>

#include "http_routes.h"
#include "live_status.h"

// /health, for a load balancer or a watchdog, with no login: 200 and
// {"status":"ok",...} when the last round found the gateway well, 503 with
// the reasons otherwise; 503 too before the first round has ended, and
// once no round has ended for three intervals (the loop itself stuck).
HttpAnswer HealthAnswer(const Snapshot& snapshot, std::chrono::steady_clock::time_point now);
