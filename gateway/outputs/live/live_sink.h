#pragma once

#include "live_status.h"
#include "outputs/live/live_feed.h"
#include "polling/round_sink.h"

// The status page as an output of the rounds: a new snapshot of the units
// and the line after every round, swapped in whole.
class LiveSink : public RoundSink {
public:
    // With the history written, its log's size and checkpoints go too; with
    // the Modbus server, its clients and requests; with the records topic,
    // what it sent and what its outbox holds.
    explicit LiveSink(LiveStatus& live, LiveSources sources = {}) : live_(live), sources_(std::move(sources)) {}
    void RoundEnded(const RoundEnd& round) override {
        live_.Update(TakeSnapshot(*round.all_units, *round.counts, *round.connection, sources_,
                                  HealthInputsOf(round, sources_.interval_s, sources_.history, sources_.broker_connected)));
    }

private:
    LiveStatus& live_;
    LiveSources sources_;
};
