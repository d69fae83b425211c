#pragma once

#include "live_status.h"
#include "outputs/live/live_feed.h"
#include "polling/round_sink.h"

// The status page as an output of the rounds: a new snapshot of the units
// and the line after every round, swapped in whole.
class LiveSink : public RoundSink {
public:
    // With the history written, its log's size and checkpoints go too; with
    // the Modbus server, its clients and requests.
    // With the records topic, what it sent and what its outbox holds.
    explicit LiveSink(LiveStatus& live, const HistoryStore* history = nullptr, const ServedRequests* served = nullptr,
                      const RecordsTally* records = nullptr)
        : live_(live), history_(history), served_(served), records_(records) {}
    void RoundEnded(const RoundEnd& round) override {
        live_.Update(TakeSnapshot(*round.all_units, *round.counts, *round.connection, history_, served_, records_));
    }

private:
    LiveStatus& live_;
    const HistoryStore* history_;
    const ServedRequests* served_;
    const RecordsTally* records_;
};
