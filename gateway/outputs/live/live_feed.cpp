/*
 * Allocates a new Snapshot on each call and fills it from the poll loop's state: first the line's
 * counts, then one entry for each unit in the order given, then the optional parts, and last the
 * gateway's health. A source passed as nullptr leaves its part as the Snapshot's own defaults made
 * it. Nothing is kept here between calls.
 */
#include "outputs/live/live_feed.h"

#include <algorithm>
#include <chrono>

#include "history_store.h"
#include "polling/device_report.h"
#include "polling/gateway_health.h"
#include "polling/health_report.h"
#include "topic_names.h"

// Each unit needs its device and sink set, since both are dereferenced without a check.
std::shared_ptr<Snapshot> TakeSnapshot(const std::vector<GatewayUnit>& units, const RoundCounts& counts,
                                       const std::string& device, const LiveSources& sources,
                                       const GatewayHealthInputs& in) {
    const HistoryStore* history = sources.history;
    const ServedRequests* served = sources.served;
    const RecordsTally* records = sources.records;
    auto snapshot = std::make_shared<Snapshot>();
    LineSnapshot& line = snapshot->line;
    line.device = device;
    line.rounds = counts.started;
    line.round_ms_median = counts.round_ms.Median();
    line.round_ms_worst = counts.round_ms.Worst();
    line.timeouts = counts.timeouts;
    line.exceptions = counts.exceptions;
    line.losses = counts.losses;
    // One steady reading serves every unit's next try and the health's time, so all of them refer
    // to the same moment and a change of the wall clock does not shift it.
    const auto now = std::chrono::steady_clock::now();
    for (const GatewayUnit& unit : units) {
        UnitSnapshot u;
        u.station = unit.station;
        u.dev_id = unit.dev_id;
        u.name = unit.name;
        u.topic_name = UnitTopicName(unit.name, unit.dev_id);
        u.state = HealthStateName(unit.health.state());
        u.freshness = FreshnessText(*unit.device);
        // Both times are filled only while the unit is offline; in other states they keep their
        // defaults.
        if (unit.health.state() == HealthState::Offline) {
            u.offline_since = IsoTimeWithOffset(unit.offline_since);
            u.next_try = IsoTimeWithOffset(NextTryEpoch(unit, now));
        }
        u.record = unit.sink->last_published();
        // Zero means no round has completed yet, so the field is left alone rather than showing
        // the epoch's start.
        if (unit.last_completed > 0) u.last_round = IsoTimeWithOffset(unit.last_completed);
        const ExchangeTallies& t = unit.tallies;
        u.ok = t.ok;
        u.timeouts = t.timeouts;
        u.exceptions = t.exceptions;
        u.mismatches = t.mismatches;
        u.exchanges = t.exchanges;
        u.exchange_seconds = t.seconds;
        u.temperature_min = unit.site.temperature.low;
        u.temperature_max = unit.site.temperature.high;
        u.humidity_min = unit.site.humidity.low;
        u.humidity_max = unit.site.humidity.high;
        for (const auto& [pulse, signal] : sources.pulses) {
            // Any key but pulse_coil_2 takes the first coil's name. With no name configured,
            // pulse_coil_2 gives index 1 and the label "command coil 2".
            const int coil = pulse == "pulse_coil_2" ? 1 : 0;
            const std::string& named = unit.site.pulse_names[coil];
            u.pulses.push_back({named.empty() ? "command coil " + std::to_string(coil + 1) : named, signal});
        }
        snapshot->units.push_back(std::move(u));
    }
    if (history != nullptr) {
        snapshot->history.open = true;
        snapshot->history.wal_bytes = history->WalBytes();
        snapshot->history.writing = history->Writing();
        snapshot->history.checkpoints = history->Checkpoints();
    }
    if (served != nullptr) {
        snapshot->modbus_server.on = true;
        snapshot->modbus_server.clients = served->clients;
        for (const auto& [key, count] : served->requests)
            snapshot->modbus_server.requests.push_back({key.first, key.second, count});
    }
    if (records != nullptr) {
        RecordsSnapshot& r = snapshot->records;
        r.on = true;
        r.outbox = records->outbox;
        r.published = records->published;
        r.acknowledged = records->acknowledged;
        r.unsent = records->unsent;
        r.dropped = records->dropped;
        r.lost = records->lost;
    }
    HealthSnapshot& health = snapshot->health;
    health.reasons = GatewayHealthReasons(units, in);
    health.taken = now;
    // Three intervals, with the interval counted as at least a second: 0.2 s gives 3 s, and 10 s
    // gives 30 s.
    health.stale_after_s = 3 * std::max(in.interval_s, 1.0);
    return snapshot;
}
