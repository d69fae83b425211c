#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "config/poll_options.h"
#include "modbus_line.h"
#include "polling/gateway_unit.h"
#include "polling/round_counts.h"
#include "polling/round_sink.h"

// The poll loop: every unit of the line in turn, round after round at the
// poll interval, until the rounds asked for are done, the user stops, or
// an output ends the run (the report's reader went away). A lost line is
// opened again before the next round when polling for good.
//
// Each round asks the due units and gets a result per unit: completed,
// failed, skipped as offline, or the line lost. Every output hears of
// them through one interface (RoundSink), in the order `outputs` gives:
// each unit's part, then the round's end, then the wait until the next
// round, and the end of the run. `alive` is called between exchanges, for
// the service's watchdog. The exit status: 0 when every unit round asked
// for completed and (with an output that stores them) was stored, or when a stop was asked for (SIGTERM,
// SIGINT) or the report's reader went away; 1 otherwise, or when an output
// failed.
int RunRounds(const PollOptions& poll, std::vector<GatewayUnit>& units, ModbusLine& line, const std::vector<RoundSink*>& outputs,
              const std::function<void(std::chrono::steady_clock::time_point)>& alive);
