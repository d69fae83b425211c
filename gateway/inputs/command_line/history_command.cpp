#include "inputs/command_line/history_command.h"

#include <stdio_ext.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include <json/writer.h>

#include "command_line.h"
#include "history_export.h"
#include "history_store.h"
#include "polling/output_failure.h"
#include "polling/stop_signal.h"
#include "tool_log.h"

namespace {

// One line per health change: {"dev_id","station","time","state","previous",
// "failed_rounds","cause"}.
bool ExportEvents(HistoryStore& store, const HistoryFilter& filter, std::FILE* out, std::string& error) {
    bool written = true;
    const bool read = store.Events(
        filter,
        [&](const StoredEvent& e) {
            std::fprintf(out,
                         "{\"dev_id\":%u,\"station\":%d,\"time\":%s,\"state\":%s,\"previous\":%s,"
                         "\"failed_rounds\":%d,\"cause\":%s}\n",
                         e.dev_id, e.station, Json::valueToQuotedString(e.time.c_str()).c_str(),
                         Json::valueToQuotedString(e.state.c_str()).c_str(),
                         Json::valueToQuotedString(e.previous.c_str()).c_str(), e.failed_rounds,
                         Json::valueToQuotedString(e.cause.c_str()).c_str());
            written = !std::ferror(out);
            if (!written) error = "the output was closed";
            return written && !StopAsked();
        },
        error);
    return read && written && std::fflush(out) == 0;
}

// What an interrupted export still holds in its buffer goes to a file, which
// takes it at once; to a pipe or terminal whose reader has stalled it is
// dropped, since the flush at exit would wait on that reader for ever.
void DropUnsentOutput(std::FILE* out) {
    struct stat target {};
    if (fstat(fileno(out), &target) == 0 && S_ISREG(target.st_mode)) {
        std::fflush(out);
        return;
    }
    __fpurge(out);
}

}  // namespace

// orvo-host history: the stored records, decoded, or the units' health
// changes.
int RunHistory(const HostOptions& options, std::FILE* out) {
    std::string error;
    auto store = HistoryStore::Open(options.history.file, HistoryStore::Access::ReadOnly, error);
    if (!store) return Fatal("orvo-host", error);
    HistoryFilter filter;
    if (options.dev_id_given) filter.dev_id = options.dev_id;
    for (const auto& [text, bound] : {std::pair{&options.since, &filter.since}, {&options.until, &filter.until}}) {
        if (text->empty()) continue;
        *bound = ParseIsoTime(*text);
        if (!*bound) return UsageError("orvo-host", "--since and --until take ISO 8601 times, not '" + *text + "'");
    }
    if (filter.since && filter.until && *filter.since > *filter.until)
        return UsageError("orvo-host", "--since " + options.since + " is after --until " + options.until);
    const HistoryFormat format = options.format == HostOptions::Format::Jsonl ? HistoryFormat::Jsonl
                                 : options.format == HostOptions::Format::Svg ? HistoryFormat::Svg
                                                                              : HistoryFormat::Csv;
    const bool exported = options.events ? ExportEvents(*store, filter, out, error)
                                         : ExportHistory(*store, filter, format, out, StopFlag(), error);
    if (StopAsked()) {
        DropUnsentOutput(out);
        return 128 + StopSignal();  // an export cut short is not a whole one
    }
    if (!exported) {
        if (std::ferror(out)) {
            const std::string why = OutputFailure(out, errno);
            if (why.empty()) return 0;  // the reader went away
            Log(LogLevel::Error, "orvo-host: cannot write the history to standard output: %s", why.c_str());
            return 1;
        }
        // What could be read has been written; the rest is named, exit 1.
        Log(LogLevel::Error, "orvo-host: %s", error.c_str());
        return 1;
    }
    return 0;
}

