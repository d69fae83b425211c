/*
 * Hands each unit of an ended round to the shared ReportOutput, as a skip or as a report, and logs
 * a write failure at the end.
 */
#include "outputs/report/report_sink.h"

#include "tool_log.h"

void ReportSink::RoundEnded(const RoundEnd& round) {
    for (const UnitRound& unit : round.units) {
        if (!unit.asked()) {
            output_.Skipped(*unit.unit, round.round);
            continue;
        }
        // A failed round has no record to store.
        const std::optional<Storage> stored =
            round.stored && !unit.completed() ? Storage::Lost : round.stored;
        output_.Round(*unit.unit, round.round, unit.completed(), stored);
    }
}

// A reader that went away leaves write_error() empty, so that ending is not logged.
void ReportSink::Finished() {
    if (Failed())
        Log(LogLevel::Error, "orvo-host: cannot write the report to standard output: %s",
            output_.write_error().c_str());
}
