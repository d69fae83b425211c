#include "rounds.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "exchange.h"
#include "round_counts.h"
#include "stop_signal.h"

namespace {

void WaitUntil(std::chrono::steady_clock::time_point when) {
    while (!StopAsked() && std::chrono::steady_clock::now() < when)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Polling for good outlives a line that goes away (a Modbus TCP gateway
// restarting, a USB adapter pulled and put back): the line is opened again
// before the next round, at the poll interval, for as long as it takes.
bool LineBack(ModbusLine& line, bool& lost) {
    if (!lost) return true;
    std::string error;
    if (!line.Reopen(error)) {
        std::fprintf(stderr, "%s; trying again\n", error.c_str());
        return false;
    }
    std::fprintf(stderr, "%s: line open again\n", line.connection().c_str());
    lost = false;
    return true;
}

// One unit's part of a round; false when the line is lost or the user
// stopped, and the round goes no further.
bool PollUnit(GatewayUnit& unit, ModbusLine& line, RoundCounts& counts, int round, bool& ok,
              bool& lost) {
    line.set_station(unit.station);
    ++counts.unit_rounds;
    const int published = unit.sink->publications();
    unit.device->RefreshStatus();
    const ExchangeResult result = RunExchange(*unit.modbus, line);
    if (result.kind == ExchangeResult::TimedOut) ++counts.timeouts;
    if (result.kind == ExchangeResult::Exception) ++counts.exceptions;
    if (result.kind == ExchangeResult::Stopped) {
        --counts.unit_rounds;  // not a round that failed: the user ended it
        return false;
    }
    ok = unit.sink->publications() > published;
    if (ok) ++counts.completed;
    else if (result.kind == ExchangeResult::Answered)
        std::fprintf(stderr, "%s unit %d: round %d did not complete\n", line.connection().c_str(),
                     unit.station, round);
    if (result.kind == ExchangeResult::LineLost) {
        ++counts.losses;
        lost = true;
        return false;
    }
    return true;
}

// The round's records, written in one transaction after the round, so
// that a crash loses at most the round in progress and the write lock is
// never held across the line's waits. False when they did not reach the
// history (a full disk, the file-size limit, a damaged file).
bool StoreRound(HistoryStore* store) {
    if (store == nullptr) return true;
    std::string error;
    if (store->CommitRound(error)) return true;
    std::fprintf(stderr, "orvo-host: %s\n", error.c_str());
    return false;
}

// A line whose rounds outlast --interval polls less often than asked, with
// no pause between rounds. Said once with the figure, and again whenever
// the round time has changed by more than twice since.
class SlowRounds {
public:
    explicit SlowRounds(double interval_s) : interval_ms_(interval_s * 1000) {}
    void Round(double ms) {
        if (ms <= interval_ms_ || interval_ms_ <= 0) return;
        if (said_ms_ > 0 && ms <= 2 * said_ms_ && ms >= said_ms_ / 2) return;
        said_ms_ = ms;
        std::fprintf(stderr,
                     "orvo-host: a round took %.0f ms, longer than --interval %.3g s: rounds follow each other "
                     "with no pause, every %.0f ms\n",
                     ms, interval_ms_ / 1000, ms);
    }

private:
    double interval_ms_;
    double said_ms_ = 0;
};

}  // namespace

int RunRounds(const HostOptions& options, std::vector<GatewayUnit>& units, ModbusLine& line,
              HistoryStore* store, ReportOutput& output) {
    RoundCounts counts;
    SlowRounds slow(options.interval);
    bool lost = false;
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(options.interval));
    while (!StopAsked() && !output.gone() && (options.rounds == 0 || counts.started < options.rounds)) {
        const auto start = std::chrono::steady_clock::now();
        if (!LineBack(line, lost)) {
            WaitUntil(start + std::max(interval, std::chrono::steady_clock::duration(std::chrono::milliseconds(100))));
            continue;
        }
        const int round = ++counts.started;
        const int completed = counts.completed, asked = counts.unit_rounds;
        if (store != nullptr) store->BeginRound();
        bool going = true;
        std::vector<std::pair<GatewayUnit*, bool>> asked_units;  // and whether its round completed
        for (std::size_t i = 0; going && i < units.size(); ++i) {
            bool ok = false;
            const int before = counts.unit_rounds;
            going = PollUnit(units[i], line, counts, round, ok, lost);
            if (counts.unit_rounds > before) asked_units.emplace_back(&units[i], ok);
        }
        // A stop mid-round keeps the units already asked: their records
        // are whole.
        const bool stored = StoreRound(store);
        for (const auto& [unit, ok] : asked_units) {
            if (store != nullptr && ok) {
                ++counts.store_attempts;
                if (stored) ++counts.stored;
            }
            output.Round(*unit, round, ok, store != nullptr ? std::optional<bool>(ok && stored) : std::nullopt);
        }
        if (counts.completed - completed == static_cast<int>(units.size())) {
            const double round_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            counts.round_ms.Add(round_ms);
            slow.Round(round_ms);
        }
        if (output.gone()) break;
        if (!going && !lost) {  // stopped by the user
            if (counts.unit_rounds == asked) --counts.started;  // before any unit of it was asked
            break;
        }
        if (lost && options.rounds != 0) break;  // a finite run ends with its failure
        if (options.rounds == 0 || counts.started < options.rounds) WaitUntil(start + interval);
    }
    if (options.rounds == 0 || output.gone()) {
        const std::string stored = store == nullptr ? "" : "; stored " + std::to_string(counts.stored) + " of " +
                                                                std::to_string(counts.store_attempts);
        std::fprintf(stderr,
                     "rounds started %d, completed %d of %d unit rounds%s; time-outs %d, exceptions %d; "
                     "round time median %.0f ms, worst %.0f ms; line lost %d times\n",
                     counts.started, counts.completed, counts.unit_rounds, stored.c_str(), counts.timeouts,
                     counts.exceptions, counts.round_ms.Median(), counts.round_ms.Worst(), counts.losses);
    }
    if (output.gone()) return 0;
    const bool all_asked = options.rounds == 0 || counts.started == options.rounds || StopAsked();
    const bool every_unit = counts.unit_rounds == counts.started * static_cast<int>(units.size()) || StopAsked();
    const bool all_stored = counts.stored == counts.store_attempts;
    return counts.completed == counts.unit_rounds && every_unit && all_asked && all_stored ? 0 : 1;
}

