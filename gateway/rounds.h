#pragma once

#include <functional>
#include <vector>

#include "gateway_unit.h"
#include "history_store.h"
#include "host_options.h"
#include "modbus_line.h"
#include "mqtt_bridge.h"
#include "report_output.h"
#include "live_status.h"
#include "service_link.h"

// The poll loop: every unit of the line in turn, round after round at the
// poll interval, until the rounds asked for are done, the user stops, or
// the output's reader goes away. A lost line is opened again before the
// next round when polling for good. The history commits every
// --commit-interval, and before the run ends.
// The service manager hears of every round and feeds its watchdog from
// the loop; the broker, when there is one, gets each unit's availability
// and state, and its commands run between rounds; the status page gets a
// snapshot after every round. The exit status: 0 when every unit round asked for completed,
// or when a stop was asked for (SIGTERM, SIGINT).
struct RoundWatchers {
    ServiceLink& service;
    MqttBridge* mqtt = nullptr;  // none without --mqtt
    LiveStatus* live = nullptr;  // none without --http
    std::function<void()> commands;  // a technician's commands, between rounds; none without --control-socket
};
int RunRounds(const HostOptions& options, std::vector<GatewayUnit>& units, ModbusLine& line,
              HistoryStore* store, ReportOutput& output, RoundWatchers& watchers);
