// The history's readers: the devices that have records, a window's span,
// its records merged by time, the cached records and the health changes.
#include "history_store.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "history_rows.h"

bool HistoryStore::Events(const HistoryFilter& filter, const std::function<bool(const StoredEvent&)>& each,
                          std::string& error) {
    if (!has_events_) return true;  // a version 1 file read as it is: no changes kept yet
    Statement query;
    const std::string sql =
        std::string("SELECT dev_id, station, time, epoch, state, previous, failed_rounds, cause FROM events WHERE ") +
        (filter.dev_id ? "dev_id = ?1 AND " : "") + "epoch BETWEEN ?2 AND ?3 ORDER BY epoch, id";
    if (!query.Prepare(db_, sql.c_str())) {
        error = Failure("cannot read the health changes");
        return false;
    }
    if (filter.dev_id) sqlite3_bind_int64(query, 1, *filter.dev_id);
    sqlite3_bind_int64(query, 2, filter.since.value_or(std::numeric_limits<long long>::min()));
    sqlite3_bind_int64(query, 3, filter.until.value_or(std::numeric_limits<long long>::max()));
    // Read whole before they are handed on: the read ends before a slow
    // reader of the changes could hold it open. They are few.
    std::vector<StoredEvent> events;
    int step;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) {
        StoredEvent& event = events.emplace_back();
        event.dev_id = static_cast<unsigned>(sqlite3_column_int64(query, 0));
        event.station = sqlite3_column_int(query, 1);
        event.time = ColumnText(query, 2);
        event.epoch = sqlite3_column_int64(query, 3);
        event.state = ColumnText(query, 4);
        event.previous = ColumnText(query, 5);
        event.failed_rounds = sqlite3_column_int(query, 6);
        event.cause = ColumnText(query, 7);
    }
    const bool done = step == SQLITE_DONE;
    if (!done) error = Failure("cannot read the health changes");
    query.Finalize();
    if (!done) return false;
    for (const StoredEvent& event : events)
        if (!each(event)) break;
    return true;
}

std::optional<StoredRecord> HistoryStore::LatestCache(unsigned dev_id, std::string& error) {
    Statement query;
    if (!query.Prepare(db_, "SELECT dev_id, type_id, station, time, epoch, record FROM cache"
                                " WHERE dev_id = ?")) {
        error = Failure("cannot read the cache");
        return std::nullopt;
    }
    sqlite3_bind_int64(query, 1, dev_id);
    std::optional<StoredRecord> found;
    const int step = sqlite3_step(query);
    if (step == SQLITE_ROW) found = StoredRow(query, 0);
    else if (step != SQLITE_DONE) error = Failure("cannot read the cache");
    return found;
}

// Both layouts have six columns and then id, so Advance finds id at column 6 in either; the ones
// between differ, so `time_text` must be the same here and there.
std::string HistoryStore::RecordsQuery(bool time_text) {
    // One device's window, a range of the index (dev_id, epoch) read in
    // its own order: no scan of every row and no sort of them.
    return std::string("SELECT ") +
           (time_text ? "dev_id, type_id, station, time, epoch, record" : "dev_id, type_id, station, epoch, utc_offset, record") +
           ", id FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3 ORDER BY epoch, id";
}

const char* HistoryStore::DevicesQuery() { return kDevicesQuery; }

bool HistoryStore::Devices(std::vector<unsigned>& devices, std::string& error) {
    Statement query;
    if (!query.Prepare(db_, kDevicesQuery)) {
        error = Failure("cannot read the records");
        return false;
    }
    int step;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) devices.push_back(static_cast<unsigned>(sqlite3_column_int64(query, 0)));
    if (step == SQLITE_DONE) return true;
    error = Failure("cannot read the records");
    return false;
}

std::optional<std::pair<long long, long long>> HistoryStore::Span(const HistoryFilter& filter, std::string& error) {
    std::vector<unsigned> devices;
    if (filter.dev_id) devices.push_back(*filter.dev_id);
    else if (!Devices(devices, error)) return std::nullopt;
    Statement query;
    // Each end alone, so that each is one step into the index.
    if (!query.Prepare(db_, "SELECT (SELECT min(epoch) FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3),"
                           " (SELECT max(epoch) FROM records WHERE dev_id = ?1 AND epoch BETWEEN ?2 AND ?3)")) {
        error = Failure("cannot read the records");
        return std::nullopt;
    }
    std::optional<std::pair<long long, long long>> span;
    for (const unsigned device : devices) {
        sqlite3_reset(query);
        sqlite3_bind_int64(query, 1, device);
        sqlite3_bind_int64(query, 2, filter.since.value_or(std::numeric_limits<long long>::min()));
        sqlite3_bind_int64(query, 3, filter.until.value_or(std::numeric_limits<long long>::max()));
        if (sqlite3_step(query) != SQLITE_ROW) {
            error = Failure("cannot read the records");
            span.reset();
            break;
        }
        if (sqlite3_column_type(query, 0) == SQLITE_NULL) continue;
        const long long first = sqlite3_column_int64(query, 0), last = sqlite3_column_int64(query, 1);
        span = span ? std::pair{std::min(span->first, first), std::max(span->second, last)} : std::pair{first, last};
    }
    return span;
}

namespace {

// A window is read a piece at a time, each piece in a read transaction of
// its own that ends before its rows are handed on: a reader whose rows go
// to a slow pipe or a client never keeps a snapshot that would stop the
// log's checkpoints at its frame.
constexpr std::size_t kPieceRows = 256;

// One device's rows of a window, in order, its current row at hand, and
// where the rows handed on end, for the next piece to go on after.
struct DeviceRows {
    Statement query;
    StoredRecord row;
    long long id = 0;
    bool at_row = false;
    bool ended = false;            // its range is read to the end
    bool resumed = false;          // some rows handed on: go on after the last
    long long last_epoch = 0, last_id = 0;
};

// The device's range from where it left off; false on a read error.
void Restart(DeviceRows& rows, unsigned device, const HistoryFilter& filter) {
    sqlite3_reset(rows.query);
    sqlite3_bind_int64(rows.query, 1, device);
    sqlite3_bind_int64(rows.query, 2, rows.resumed ? rows.last_epoch
                                                   : filter.since.value_or(std::numeric_limits<long long>::min()));
    sqlite3_bind_int64(rows.query, 3, filter.until.value_or(std::numeric_limits<long long>::max()));
}

// The next row of a device not yet handed on; false on a read error. The
// range goes on from the last second handed on, and skips its rows
// already handed on: the same plan as the first piece's.
bool Advance(DeviceRows& rows, bool time_text) {
    const int epoch_column = time_text ? 4 : 3;
    for (;;) {
        const int step = sqlite3_step(rows.query);
        rows.at_row = step == SQLITE_ROW;
        if (!rows.at_row) {
            rows.ended = step == SQLITE_DONE;
            return rows.ended;
        }
        const long long epoch = sqlite3_column_int64(rows.query, epoch_column);
        const long long id = sqlite3_column_int64(rows.query, 6);
        if (rows.resumed && epoch == rows.last_epoch && id <= rows.last_id) continue;
        if (time_text) rows.row = StoredRow(rows.query, 0);
        else RecordRow(rows.query, 0, rows.row);
        rows.id = id;
        return true;
    }
}

// The row that comes next in time (then in the order stored), or nullptr.
DeviceRows* Earliest(std::vector<DeviceRows>& cursors) {
    DeviceRows* next = nullptr;
    for (DeviceRows& rows : cursors)
        if (rows.at_row && (next == nullptr || rows.row.epoch < next->row.epoch ||
                            (rows.row.epoch == next->row.epoch && rows.id < next->id)))
            next = &rows;
    return next;
}

}  // namespace

// The devices' windows merged by time (then by row, as they were stored):
// each device's rows come in order from the index, so that a window over
// every device sorts nothing.
bool HistoryStore::Records(const HistoryFilter& filter,
                           const std::function<bool(const StoredRecord&)>& each, std::string& error) {
    std::vector<unsigned> devices;
    if (filter.dev_id) devices.push_back(*filter.dev_id);
    else if (!Devices(devices, error)) return false;
    std::vector<DeviceRows> cursors(devices.size());
    const std::string sql = RecordsQuery(time_text_);
    bool sound = true;
    for (DeviceRows& rows : cursors)
        sound = sound && rows.query.Prepare(db_, sql.c_str());
    // The piece's rows, their room kept from one piece to the next.
    std::vector<StoredRecord> piece(sound ? std::min(kPieceRows, kPieceRows * devices.size()) : 0);
    bool more = sound && !devices.empty();
    while (more) {
        for (std::size_t i = 0; sound && i < cursors.size(); ++i) {
            if (cursors[i].ended) continue;
            Restart(cursors[i], devices[i], filter);
            sound = Advance(cursors[i], time_text_);
        }
        std::size_t rows = 0;
        DeviceRows* next = nullptr;
        while (sound && rows < piece.size() && (next = Earliest(cursors)) != nullptr) {
            std::swap(piece[rows++], next->row);
            next->resumed = true;
            next->last_epoch = piece[rows - 1].epoch;
            next->last_id = next->id;
            sound = Advance(*next, time_text_);
        }
        // The read ends here: a row read but not handed on is read again.
        for (DeviceRows& cursor : cursors) {
            sqlite3_reset(cursor.query);
            cursor.at_row = false;
        }
        if (!sound) break;
        for (std::size_t i = 0; more && i < rows; ++i) more = each(piece[i]);
        more = more && std::any_of(cursors.begin(), cursors.end(), [](const DeviceRows& c) { return !c.ended; });
    }
    if (!sound) error = Failure("cannot read the records");
    return sound;
}
