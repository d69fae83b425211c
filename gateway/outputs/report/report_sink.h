#pragma once

#include "outputs/report/report_output.h"
#include "polling/round_sink.h"

// The report on standard output as an output of the rounds: each unit's
// line or table, an offline unit's skip, and whether its record is stored.
// A reader that went away ends the run; output that cannot be written
// ends it too, said, with exit status 1.
class ReportSink : public RoundSink {
public:
    explicit ReportSink(ReportOutput& output) : output_(output) {}

    void RoundEnded(const RoundEnd& round) override;
    void Finished() override;
    bool Ended() const override { return output_.gone(); }
    bool Failed() const override { return !output_.write_error().empty(); }

private:
    ReportOutput& output_;
};
