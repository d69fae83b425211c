#pragma once

#include "live_feed.h"
#include "live_status.h"
#include "round_sink.h"

// The status page as an output of the rounds: a new snapshot of the units
// and the line after every round, swapped in whole.
class LiveSink : public RoundSink {
public:
    explicit LiveSink(LiveStatus& live) : live_(live) {}
    void RoundEnded(RoundEnd& round) override {
        live_.Update(TakeSnapshot(*round.all_units, *round.counts, *round.connection));
    }

private:
    LiveStatus& live_;
};
