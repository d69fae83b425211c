#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "polling/gateway_unit.h"
#include "polling/health.h"

// How long, for a person: "40 s", "2 min 10 s", "3 h 5 min", "2 d 4 h".
std::string DurationText(std::chrono::steady_clock::duration duration);

// The unit's state for a heading: "online", "failing (2 of 3)", or
// "offline since TIME, next try in 40 s".
std::string HealthText(const GatewayUnit& unit, std::chrono::steady_clock::time_point now);

// The wall-clock time (epoch seconds) of the unit's next try.
long long NextTryEpoch(const GatewayUnit& unit, std::chrono::steady_clock::time_point now);

// A change of the unit's health, after the round that made it: one line on
// standard error, and the unit's offline time kept. Returns when it came
// (epoch seconds), for the record of the change.
long long SayChange(GatewayUnit& unit, const HealthChange& change, std::chrono::steady_clock::time_point now);

// Per unit, for the summary at the end: rounds asked, completed and failed,
// time offline and changes of state.
void PrintHealthSummary(const std::vector<GatewayUnit>& units, std::chrono::steady_clock::time_point now);
