#pragma once

#include <map>
#include <string>

#include "http_routes.h"

// /api/history?dev_id=&since=&until=&points=: a unit's window of the
// history at `history`, downsampled to at most `points`; the last 24 hours
// by default. A bad query is a 400 with its reason; one window is read at
// a time, and another meanwhile is asked to come back (503, Retry-After).
HttpAnswer HistoryAnswer(const std::string& history, const std::map<std::string, std::string>& query);
