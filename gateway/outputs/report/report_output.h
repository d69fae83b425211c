#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "history_store.h"
#include "polling/gateway_unit.h"
#include "polling/round_sink.h"

// The reports orvo-host prints on standard output, one per unit per round.
//   Json   exactly the text of code 801, one line, for each completed round
//   Jsonl  {"unit":N,"dev_id":D,"round":K,"time":"...","ok":B,"state":S,"report":<801 or null>}
//          for every unit and round, S its health after the round; "cached":true
//          (and no state) for a reloaded record; "stored":B with a history:
//          whether the round's record is in it. An offline unit not asked in
//          a round: {"unit":N,"dev_id":D,"state":"offline","round":K,"time":"...",
//          "since":"...","next_try":"..."}
//   Table  a heading naming the station and its health, then the labelled table
// A closed standard output (the reader of a pipe went away) is noted, and
// nothing more is written; so is one that cannot be written (a full disk,
// the file-size limit), whose cause is kept.
class ReportOutput {
public:
    enum class Format { Json, Jsonl, Table, None };  // None: nothing is printed, and no report built

    ReportOutput(std::FILE* out, Format format) : out_(out), format_(format) {}

    // `stored`, when a history is kept: whether the round's record reached it.
    void Round(GatewayUnit& unit, int round, bool ok, std::optional<Storage> stored = std::nullopt);
    // An offline unit that was not asked in the round, its next try not due.
    void Skipped(GatewayUnit& unit, int round);
    // The report of a record handed back from the history's cache.
    void Cached(GatewayUnit& unit, const StoredRecord& cached);
    bool gone() const { return gone_; }
    // Why standard output could not be written; empty when it could, or
    // when its reader went away.
    const std::string& write_error() const { return write_error_; }

private:
    void Line(GatewayUnit& unit, int round, bool ok, const std::string& time, const char* state,
              std::optional<Storage> stored);
    void Table(GatewayUnit& unit, const std::string& heading, bool ok);
    void Flush();

    std::FILE* out_;
    Format format_;
    bool gone_ = false;
    std::string write_error_;
};
