#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "history_store.h"
#include "live_status.h"
#include "polling/gateway_health.h"
#include "polling/gateway_unit.h"
#include "polling/round_counts.h"
#include "polling/records_tally.h"
#include "polling/served_requests.h"

// What else the page and the metrics read beside the units and the line,
// each absent (nullptr, empty) when that part is off.
struct LiveSources {
    const HistoryStore* history = nullptr;   // the history written
    const ServedRequests* served = nullptr;  // the Modbus server's counts
    const RecordsTally* records = nullptr;   // the records topic's
    double interval_s = 1;                   // --interval, for /health's lateness
    std::function<bool()> broker_connected;  // with MQTT: whether it is on the broker now
    std::map<std::string, std::string> pulses;  // the run mode's pulse commands: pulse_coil_N, signal id
};

// What the status page and the metrics are given after a round: each
// unit's health, latest record and tallies, the line's counts, and the
// gateway's health as /health gives it.
// `health` is what the gateway's health is judged from after the round.
std::shared_ptr<Snapshot> TakeSnapshot(const std::vector<GatewayUnit>& units, const RoundCounts& counts,
                                       const std::string& device, const LiveSources& sources = {},
                                       const GatewayHealthInputs& health = {});
