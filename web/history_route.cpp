#include "history_route.h"

#include <atomic>
#include <utility>

#include "history_series.h"
#include "history_store.h"
#include "iso_time.h"
#include "number_text.h"

namespace {

constexpr int kMostPoints = 2000;
constexpr long long kDay = 86400;

}  // namespace

HttpAnswer HistoryAnswer(const std::string& history, const std::map<std::string, std::string>& query) {
    auto fail = [](int status, const std::string& why) { return HttpAnswer{status, "{\"error\":\"" + why + "\"}"}; };
    auto param = [&](const char* name) {
        const auto found = query.find(name);
        return found == query.end() ? nullptr : &found->second;
    };
    if (history.empty()) return fail(404, "no --history on this gateway");
    HistoryFilter filter;
    unsigned dev_id = 0;
    if (param("dev_id") == nullptr || !ParseNumber(*param("dev_id"), 0, 0xFFFFFFFFLL, dev_id))
        return fail(400, "dev_id takes a device id");
    filter.dev_id = dev_id;
    int points = kMostPoints;
    if (param("points") != nullptr && !ParseNumber(*param("points"), 1, kMostPoints, points))
        return fail(400, "points takes 1 to 2000");
    for (const char* bound : {"since", "until"}) {
        if (param(bound) == nullptr) continue;
        const auto epoch = ParseIsoTime(*param(bound));
        if (!epoch) return fail(400, std::string(bound) + " takes an ISO 8601 time");
        (std::string(bound) == "since" ? filter.since : filter.until) = *epoch;
    }
    if (!filter.since) filter.since = EpochNow() - kDay;
    // As orvo-host history refuses it: a window that ends before it starts.
    if (filter.until && *filter.since > *filter.until) return fail(400, "since is after until");
    // One window read at a time: another meanwhile is asked to come back,
    // so that a page full of long windows neither starves the other
    // worker nor multiplies the memory and the files open.
    static std::atomic<bool> reading{false};
    if (reading.exchange(true)) {
        HttpAnswer busy = fail(503, "another history window is being read; try again");
        busy.retry_after = 1;
        return busy;
    }
    struct Done {
        ~Done() { reading = false; }
    } done;
    std::string error, json;
    auto store = HistoryStore::Open(history, HistoryStore::Access::ReadOnly, error);
    if (!store || !HistoryJson(*store, filter, points, json, error)) return fail(503, "the history cannot be read");
    return {200, std::move(json)};
}

