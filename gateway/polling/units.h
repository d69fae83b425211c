#pragma once

#include <functional>
#include <string>
#include <vector>

#include <json/value.h>

#include "config/poll_options.h"
#include "config/unit_settings.h"
#include "history_store.h"
#include "modbus_line.h"
#include "polling/gateway_unit.h"
#include "provider.h"

// --settings as the JSON object every device is set up with; `error` is
// one line when it is not JSON.
bool ParseSettings(const std::string& text, Json::Value& settings, std::string& error);

// A device for each unit on the line, set up as a gateway sets it up: made
// by the provider, given the line and its sink, its dev id and settings.
bool MakeUnits(const std::vector<UnitConfig>& configs, const PollOptions& poll, const Json::Value& settings,
               TavoSPDeviceProvider& provider,
               ModbusLine& transport, HistoryStore* store, std::vector<GatewayUnit>& units,
               std::string& error);

// Hands each device its latest cached record before its first round, as a
// gateway does after a restart; `taken` hears of each record a device took.
void ReloadFromCache(std::vector<GatewayUnit>& units, HistoryStore& store,
                     const std::function<void(GatewayUnit&, const StoredRecord&)>& taken);
