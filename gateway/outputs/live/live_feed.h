#pragma once

#include <memory>
#include <string>
#include <vector>

#include "history_store.h"
#include "live_status.h"
#include "polling/gateway_unit.h"
#include "polling/round_counts.h"
#include "polling/records_tally.h"
#include "polling/served_requests.h"

// What the status page and the metrics are given after a round: each
// unit's health, latest record and tallies, and the line's counts.
// `history` is the history written, or nullptr; `served`, the Modbus
// server's counts, or nullptr.
std::shared_ptr<const Snapshot> TakeSnapshot(const std::vector<GatewayUnit>& units, const RoundCounts& counts,
                                             const std::string& device, const HistoryStore* history = nullptr,
                                             const ServedRequests* served = nullptr,
                                             const RecordsTally* records = nullptr);
