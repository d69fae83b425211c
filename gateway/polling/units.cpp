#include "polling/units.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>


#include "orvo_freshair_data.h"
#include "outside_json.h"
#include "run_mode.h"
#include "tool_log.h"

namespace {

// A run mode the device could not take (one past an int) is refused here,
// not quietly left at 1.
bool CheckRunMode(const Json::Value& settings, std::string& error) {
    if (!settings.isObject() || !settings["appSetting"].isObject()) return true;
    const Json::Value& mode = settings["appSetting"]["b_mode"];
    if (mode.isArray() || mode.isObject()) {
        error = "--settings: \"b_mode\" is neither a text nor a number";
        return false;
    }
    if (mode.isNull() || RunModeFromSettings(settings)) return true;
    error = "--settings: \"b_mode\" " + mode.asString() + " is not a run mode (a whole number within an int)";
    return false;
}

}  // namespace

// Settings are a small object; a deep one is refused rather than left to
// overflow the stack.
bool ParseSettings(const std::string& text, Json::Value& settings, std::string& error) {
    std::string why;
    if (ReadOutsideJson(text, JsonBounds{kMostSettingsBytes, 63}, settings, why)) return CheckRunMode(settings, error);
    error = "--settings is not JSON: " + why;
    return false;
}


// Hands each device its latest cached record before its first round, as a
// gateway does after a restart, and shows the report it gives.
void ReloadFromCache(std::vector<GatewayUnit>& units, HistoryStore& store,
                     const std::function<void(GatewayUnit&, const StoredRecord&)>& taken) {
    for (GatewayUnit& unit : units) {
        std::string error;
        const auto cached = store.LatestCache(unit.dev_id, error);
        if (!error.empty()) Log(LogLevel::Error, "orvo-host: %s", error.c_str());
        if (!cached) continue;
        // A dev id moved to another station since (a unit added to the
        // line), or a row of another record type, is not this unit's.
        if (cached->station != unit.station || cached->type_id != kOrvoFreshAirRecordId) {
            Log(LogLevel::Warning,
                         "orvo-host: unit %d (dev id %u): the cached record of %s is of station %d, type %d, "
                         "not station %d, type %d; polling without it",
                         unit.station, unit.dev_id, cached->time.c_str(), cached->station, cached->type_id,
                         unit.station, kOrvoFreshAirRecordId);
            continue;
        }
        unit.sink->set_replaying(true);
        const int took = unit.device->LoadFromCache(cached->bytes.data(),
                                                    static_cast<int>(cached->bytes.size()));
        unit.sink->set_replaying(false);
        if (took == 0) {
            Log(LogLevel::Warning,
                         "orvo-host: unit %d (dev id %u): the driver refused the cached record of %s "
                         "(%zu bytes); polling without it",
                         unit.station, unit.dev_id, cached->time.c_str(), cached->bytes.size());
            continue;
        }
        taken(unit, *cached);
    }
}

namespace {

HealthPolicy Policy(const PollOptions& poll) {
    using std::chrono::milliseconds;
    HealthPolicy policy;
    policy.offline_after = poll.offline_after;
    // The first try of an offline unit waits a poll interval, and never
    // less than a second, so that back-to-back rounds do not try it at once.
    policy.first_retry = std::max(milliseconds(1000), milliseconds(static_cast<long long>(poll.interval * 1000)));
    policy.retry_max = milliseconds(static_cast<long long>(poll.retry_max * 1000));
    return policy;
}

}  // namespace

// A device for each unit on the line, set up as a gateway sets it up.
bool MakeUnits(const std::vector<UnitConfig>& configs, const PollOptions& poll, const Json::Value& settings,
               TavoSPDeviceProvider& provider,
               ModbusLine& transport, HistoryStore* store, std::vector<GatewayUnit>& units,
               std::string& error) {
    for (const UnitConfig& config : configs) {
        GatewayUnit unit;
        unit.station = config.station;
        unit.dev_id = config.dev_id;
        unit.name = config.name;
        unit.site = config.settings;
        unit.health = UnitHealth(Policy(poll));
        unit.device.reset(provider.create());
        unit.modbus = dynamic_cast<SPModbus*>(unit.device.get());
        if (unit.modbus == nullptr) {
            error = "the plug-in made a device that does not speak Modbus";
            return false;
        }
        unit.sink = std::make_unique<UnitSink>(store, unit.station, unit.dev_id);
        unit.device->AttachTransport(&transport);
        unit.device->AttachSink(unit.sink.get());
        unit.device->dev_id = unit.dev_id;
        try {
            unit.device->InitSetting(settings);
        } catch (const std::exception& e) {
            error = std::string("the device refused its settings: ") + e.what();
            return false;
        }
        units.push_back(std::move(unit));
    }
    return true;
}

