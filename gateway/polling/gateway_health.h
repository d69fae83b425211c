#pragma once

#include <functional>
#include <string>
#include <vector>

#include "history_store.h"
#include "polling/gateway_unit.h"
#include "polling/round_sink.h"

// Whether the gateway is well, from what already judges it: the line, each
// unit's health and its last completed round, the history's file and the
// broker's connection. Nothing here is a new notion of well: a unit that
// is failing or offline is so by its own health, the history by whether
// it is still written.
struct GatewayHealthInputs {
    bool line_lost = false;           // the last round could not open the line
    double interval_s = 1;            // --interval, or the round's time when longer
    long long now_epoch = 0;
    bool history_open = false, history_writing = true;
    bool mqtt_on = false, broker_connected = false;
};

// The inputs after `round`, as every output that tells the health judges
// them: a unit is late after three of the longer of `interval_s` and the
// line's worst round. `history` is the history written, or nullptr;
// `broker_connected` is empty without MQTT.
GatewayHealthInputs HealthInputsOf(const RoundEnd& round, double interval_s, const HistoryStore* history,
                                   const std::function<bool()>& broker_connected);

// Why the gateway is not well, one reason a line; empty when it is.
std::vector<std::string> GatewayHealthReasons(const std::vector<GatewayUnit>& units, const GatewayHealthInputs& in);

// What the reasons depend on, in a few bytes into `key` (its room kept):
// a round that changes none of it changes no reason, and costs no text.
void GatewayHealthKey(const std::vector<GatewayUnit>& units, const GatewayHealthInputs& in,
                      std::vector<unsigned char>& key);
