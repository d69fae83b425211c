#pragma once

// What the history's parts share of its tables: the columns of a row read
// back into a record, and the query of the devices that have records.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "history_store.h"
#include "iso_time.h"

// The devices that have records, each found by one step down the index
// (dev_id, epoch), not by a scan of every row.
#define ORVO_HISTORY_DEVICES                                                          \
    "WITH RECURSIVE devices(d) AS (SELECT min(dev_id) FROM records UNION ALL"             \
    " SELECT (SELECT min(dev_id) FROM records WHERE dev_id > d) FROM devices WHERE d IS NOT NULL) "
inline constexpr char kDevicesQuery[] = ORVO_HISTORY_DEVICES "SELECT d FROM devices WHERE d IS NOT NULL";

inline std::string ColumnText(sqlite3_stmt* row, int column) {
    const auto* text = sqlite3_column_text(row, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// Reads one column's bytes out of a row.
inline std::vector<std::uint8_t> ColumnBytes(sqlite3_stmt* row, int column) {
    const auto* at = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, column));
    const int size = sqlite3_column_bytes(row, column);
    return at != nullptr && size > 0 ? std::vector<std::uint8_t>(at, at + size)
                                     : std::vector<std::uint8_t>();
}

// The columns dev_id, type_id, station, time, epoch, record, from `first`
// (a cache row, or a record of a file before version 3).
inline StoredRecord StoredRow(sqlite3_stmt* row, int first) {
    StoredRecord record;
    record.dev_id = static_cast<unsigned>(sqlite3_column_int64(row, first));
    record.type_id = sqlite3_column_int(row, first + 1);
    record.station = sqlite3_column_int(row, first + 2);
    record.time = ColumnText(row, first + 3);
    record.epoch = sqlite3_column_int64(row, first + 4);
    record.bytes = ColumnBytes(row, first + 5);
    return record;
}

// A version 3 record row: dev_id, type_id, station, epoch, utc_offset,
// record, from `first`, its time text made from the epoch and the offset.
inline void RecordRow(sqlite3_stmt* row, int first, StoredRecord& record) {
    record.dev_id = static_cast<unsigned>(sqlite3_column_int64(row, first));
    record.type_id = sqlite3_column_int(row, first + 1);
    record.station = sqlite3_column_int(row, first + 2);
    record.epoch = sqlite3_column_int64(row, first + 3);
    record.utc_offset = sqlite3_column_int(row, first + 4);
    IsoTimeAt(record.epoch, record.utc_offset, record.time);  // into the room the last row's had
    const auto* at = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, first + 5));
    const int size = sqlite3_column_bytes(row, first + 5);
    if (at != nullptr && size > 0) record.bytes.assign(at, at + size);
    else record.bytes.clear();
}
