// The history's store and export in exact terms: the cache keeps one row
// per device, the latest; both ends of a window are inclusive; another
// schema version is refused; CSV lines end in CR LF; the chart's higher
// values stand higher.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "history_export.h"
#include "history_store.h"
#include "orvo_freshair_data.h"

namespace {

// The records and cache of the first schema, with both of its indexes, as
// the host made them before units had a health.
const char kVersionOneTables[] =
    "CREATE TABLE records (id INTEGER PRIMARY KEY, dev_id INTEGER NOT NULL,"
    " type_id INTEGER NOT NULL, station INTEGER NOT NULL, time TEXT NOT NULL,"
    " epoch INTEGER NOT NULL, record BLOB NOT NULL CHECK (length(record) = 44));"
    "CREATE INDEX records_by_device ON records (dev_id, epoch);"
    "CREATE INDEX records_by_time ON records (epoch);"
    "CREATE TABLE cache (dev_id INTEGER PRIMARY KEY, type_id INTEGER NOT NULL,"
    " station INTEGER NOT NULL, time TEXT NOT NULL, epoch INTEGER NOT NULL,"
    " record BLOB NOT NULL);";

// Each test starts on a new, empty file that SetUp opens for writing. Record and Round fill it,
// Epochs and Export read it back, and a test that needs another file state closes the store, works
// on the file through plain SQLite and opens it again.
class HistoryExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time on files of their own.
        // Tests within one process share the name, so each must leave nothing behind for the next.
        path = testing::TempDir() + "orvo-export-" + std::to_string(getpid()) + ".db";
        std::string error;
        store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
        ASSERT_NE(store, nullptr) << error;
    }
    void TearDown() override {
        // The connection is closed before its files are unlinked. The empty suffix stands for the
        // database itself, the other two for the log and shared memory SQLite puts beside it; an
        // unlink of one that does not exist fails without effect.
        store.reset();
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    }
    // A record with every measurement zero but the indoor temperature, which is in tenths of a
    // degree: 200 is drawn as 20 °C. The id goes both into the raw data and into the row's own
    // field, so that the two agree.
    static StoredRecord Record(unsigned dev_id, long long epoch, std::uint16_t indoor_temp) {
        OrvoFreshAir_Data_t data{};
        data.dev_id = dev_id;
        data.indoor_temp = indoor_temp;
        StoredRecord record;
        record.dev_id = dev_id;
        record.type_id = kOrvoFreshAirRecordId;
        record.station = 1;
        record.epoch = epoch;
        record.time = "t" + std::to_string(epoch);
        // The stored bytes are the struct as it lies in memory, so their count and layout follow
        // OrvoFreshAir_Data_t.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
        record.bytes.assign(bytes, bytes + sizeof data);
        return record;
    }
    // The fixture's file replaced by an earlier one that `sql` makes, opened
    // for reading as it is.
    void ReplaceWithEarlierFile(const std::string& sql) {
        // The old connection and all three files must go first: a log left from the fixture's file
        // would lie beside the new database under the name SQLite looks for.
        store.reset();
        for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
        sqlite3* db = nullptr;
        // A failed ASSERT leaves only this helper, not the test that called it. The callers
        // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null
        // store.
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        std::string error;
        // Read-only access leaves the earlier schema in place, so a test can look at the file
        // before a writer brings it up to date.
        store = HistoryStore::Open(path, HistoryStore::Access::ReadOnly, error);
        ASSERT_NE(store, nullptr) << error;
    }
    // All records of one call go into one commit. AddRecord makes the history longer by a row,
    // while KeepCache replaces the device's single cache row, so both are called for each record.
    void Round(const std::vector<StoredRecord>& records) {
        std::string error;
        for (const StoredRecord& r : records) {
            store->AddRecord(r);
            store->KeepCache(r);
        }
        ASSERT_TRUE(store->Commit(error)) << error;
    }
    // The epochs come back in the order the store hands out the rows, so a comparison with the
    // result checks the order as well as the selection.
    std::vector<long long> Epochs(const HistoryFilter& filter) {
        std::vector<long long> epochs;
        std::string error;
        EXPECT_TRUE(store->Records(filter, [&](const StoredRecord& r) { epochs.push_back(r.epoch); return true; }, error))
            << error;
        return epochs;
    }
    std::string Export(HistoryFormat format) {
        char* text = nullptr;
        std::size_t size = 0;
        // The stream allocates the buffer and sets text and size when it is flushed or closed. The
        // fclose must therefore come before they are read, and the buffer is the caller's to free.
        std::FILE* out = open_memstream(&text, &size);
        std::string error;
        EXPECT_TRUE(ExportHistory(*store, HistoryFilter{}, format, out, nullptr, error)) << error;
        std::fclose(out);
        // Built from the size, not up to the first zero byte, so that comparisons cover the whole
        // output.
        std::string result(text, size);
        std::free(text);
        return result;
    }

    std::string path;
    // Null between a reset and the next Open. A test may end that way, as TearDown's reset then
    // does nothing.
    std::unique_ptr<HistoryStore> store;
};

TEST_F(HistoryExportTest, TheCacheKeepsTheLatestRowPerDevice) {
    Round({Record(7, 100, 200), Record(8, 100, 210)});
    Round({Record(7, 200, 300)});
    std::string error;
    const auto seven = store->LatestCache(7, error);
    ASSERT_TRUE(seven) << error;
    EXPECT_EQ(seven->epoch, 200);
    EXPECT_EQ(store->LatestCache(8, error)->epoch, 100);
    // A device that never had a record gives an empty result.
    EXPECT_FALSE(store->LatestCache(9, error));
    // The cache's replacement leaves the history whole: three rows for two devices. Without a
    // device in the filter the rows come by time across devices; device by device they would read
    // 100, 200, 100.
    EXPECT_EQ(Epochs(HistoryFilter{}), (std::vector<long long>{100, 100, 200}));
}

TEST_F(HistoryExportTest, BothEndsOfAWindowAreInclusive) {
    Round({Record(7, 100, 200)});
    Round({Record(7, 200, 200)});
    Round({Record(7, 300, 200)});
    HistoryFilter window;
    window.since = 200;
    window.until = 300;
    // The record at 200 is the start of this window and the end of the next one. It must be in
    // both, so an exclusive comparison at either end fails one of the two.
    EXPECT_EQ(Epochs(window), (std::vector<long long>{200, 300}));
    window.since = 100;
    window.until = 200;
    EXPECT_EQ(Epochs(window), (std::vector<long long>{100, 200}));
    window.dev_id = 8;
    // The device narrows the window further. No match is a successful read of no rows, since
    // Epochs also expects the read itself to succeed.
    EXPECT_TRUE(Epochs(window).empty());
}

TEST_F(HistoryExportTest, AnotherSchemaVersionIsRefused) {
    store.reset();
    sqlite3* db = nullptr;
    // The file has the current tables from SetUp; only its version number is changed, so the
    // refusal can rest on nothing else.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 5", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    EXPECT_EQ(HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error), nullptr);
    EXPECT_THAT(error, ::testing::HasSubstr("an unknown schema (user_version 5)"));
}

// A file of the first schema, as the host wrote it before units had a
// health: read as it is, and brought to version 4 in place by a writer,
// every row kept.
TEST_F(HistoryExportTest, AVersionOneFileGainsTheHealthChangesAndKeepsItsRows) {
    store.reset();
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // zeroblob(44) meets the table's check on the record's length. The cache row repeats the later
    // of the two records, as a host keeping the latest would have left it.
    ASSERT_EQ(sqlite3_exec(db,
                           (std::string(kVersionOneTables) +
                           "PRAGMA user_version = 1;"
                           "INSERT INTO records (dev_id, type_id, station, time, epoch, record)"
                           " VALUES (7, 5156, 1, 't100', 100, zeroblob(44)), (7, 5156, 1, 't200', 200, zeroblob(44));"
                           "INSERT INTO cache VALUES (7, 5156, 1, 't200', 200, zeroblob(44));")
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    std::string error;
    auto reader = HistoryStore::Open(path, HistoryStore::Access::ReadOnly, error);
    ASSERT_NE(reader, nullptr) << error;
    int events = 0;
    // The first schema has no events table, yet a reader must report no events and no error. The
    // comma operator counts the row, then returns true to go on.
    EXPECT_TRUE(reader->Events({}, [&](const StoredEvent&) { return ++events, true; }, error)) << error;
    EXPECT_EQ(events, 0);
    reader.reset();

    store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    ASSERT_NE(store, nullptr) << error;
    EXPECT_EQ(Epochs({}), (std::vector<long long>{100, 200}));
    EXPECT_TRUE(store->LatestCache(7, error));
    // An event needs the table that version 1 lacked, so storing one and reading it back shows
    // that the writer's Open has made it.
    StoredEvent offline;
    offline.dev_id = 7;
    offline.station = 1;
    offline.time = "t300";
    offline.epoch = 300;
    offline.state = "offline";
    offline.previous = "failing";
    offline.failed_rounds = 3;
    offline.cause = "time-out after 1000 ms";
    store->AddEvent(offline);
    ASSERT_TRUE(store->Commit(error)) << error;
    std::vector<StoredEvent> got;
    EXPECT_TRUE(store->Events({}, [&](const StoredEvent& e) { return got.push_back(e), true; }, error)) << error;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].state, "offline");
    EXPECT_EQ(got[0].previous, "failing");
    EXPECT_EQ(got[0].failed_rounds, 3);
    EXPECT_EQ(got[0].cause, "time-out after 1000 ms");
    store.reset();

    // The version is read through a plain connection, so the check rests on the file and not on
    // what the store says of itself.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), 4);
    sqlite3_finalize(version);
    sqlite3_close(db);
}

// A version 2 file, its times written as text at several offsets: brought
// to version 4 in place, it exports byte for byte as it did, and its rows
// hold no text and no index beside them.
TEST_F(HistoryExportTest, AVersionTwoFileExportsTheSameOnceMigrated) {
    // The values of i run from 1 to 600. With whole division, i = 2 and i = 3 both give
    // 1798000007, on different devices. The remainder i % 3 sets device and offset: 0 gives device
    // 1 at -330 minutes (-05:30), 1 gives device 2 at 0, and 2 gives device 3 at 330 + 150 = 480
    // (+08:00). auto_vacuum comes first because SQLite takes it up only before the first table is
    // made.
    ASSERT_NO_FATAL_FAILURE(ReplaceWithEarlierFile(("PRAGMA auto_vacuum = INCREMENTAL;" + std::string(kVersionOneTables) +
                           "CREATE TABLE events (id INTEGER PRIMARY KEY, dev_id INTEGER NOT NULL,"
                           " station INTEGER NOT NULL, time TEXT NOT NULL, epoch INTEGER NOT NULL,"
                           " state TEXT NOT NULL, previous TEXT NOT NULL, failed_rounds INTEGER NOT NULL,"
                           " cause TEXT NOT NULL);"
                           "CREATE INDEX events_by_time ON events (epoch);"
                           "PRAGMA user_version = 2;"
                           // Three devices' rows interleaved, at +08:00, -05:30 and +00:00,
                           // some at the same second, with every kind of field value.
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600),"
                           " t(i, epoch, offset) AS (SELECT i, 1798000000 + i / 2 * 7, (i % 3 - 1) * 330 + (i % 3 = 2) * 150 FROM n)"
                           "INSERT INTO records (dev_id, type_id, station, time, epoch, record)"
                           " SELECT 1 + i % 3, 5156, 1 + i % 3,"
                           "  strftime('%Y-%m-%dT%H:%M:%S', epoch + offset * 60, 'unixepoch') ||"
                           "  printf('%s%02d:%02d', CASE WHEN offset < 0 THEN '-' ELSE '+' END, abs(offset) / 60, abs(offset) % 60),"
                           "  epoch, randomblob(44) FROM t;")));
    // Taken while the file is still version 2. The records are random bytes, different in each
    // run, so the expected text can only come from the file itself, before the writer's Open
    // changes it.
    const std::string csv = Export(HistoryFormat::Csv), jsonl = Export(HistoryFormat::Jsonl);
    EXPECT_THAT(csv, ::testing::HasSubstr("+08:00,"));
    EXPECT_THAT(csv, ::testing::HasSubstr("-05:30,"));
    EXPECT_THAT(csv, ::testing::HasSubstr("+00:00,"));
    std::string error;
    // Open returns before the assignment lets go of the old store, so the read-only connection is
    // still open while the file is migrated.
    store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    ASSERT_NE(store, nullptr) << error;
    // The migrated rows hold an offset in place of the text, so equal bytes mean each time is
    // rebuilt exactly as it was written.
    EXPECT_EQ(Export(HistoryFormat::Csv), csv);
    EXPECT_EQ(Export(HistoryFormat::Jsonl), jsonl);
    store.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT (SELECT user_version FROM pragma_user_version),"
                                 " (SELECT group_concat(name) FROM pragma_table_info('records')),"
                                 " (SELECT group_concat(name) FROM sqlite_master WHERE tbl_name = 'records' AND type = 'index'),"
                                 " (SELECT count(*) FROM records)",
                                 -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)),
                 "dev_id,epoch,id,type_id,station,utc_offset,record,seq");
    // group_concat over no rows is NULL, which arrives as a null pointer: the table has no index
    // listed.
    EXPECT_EQ(sqlite3_column_text(query, 2), nullptr) << sqlite3_column_text(query, 2);
    EXPECT_EQ(sqlite3_column_int(query, 3), 600);
    sqlite3_finalize(query);
    sqlite3_close(db);
}

// An earlier file's time is its text, read as it is: CSV quotes a field
// that holds a quote (doubled), a comma or a line break, so that a
// spreadsheet reads one field.
TEST_F(HistoryExportTest, CsvQuotesATimeThatHoldsAQuote) {
    ASSERT_NO_FATAL_FAILURE(ReplaceWithEarlierFile((std::string(kVersionOneTables) + "PRAGMA user_version = 1;"
                            "INSERT INTO records (dev_id, type_id, station, time, epoch, record) VALUES"
                            " (7, 5156, 1, 'noon \"sharp\", local', 1798000000, zeroblob(44)),"
                            " (7, 5156, 1, 'quoted \"alone\"', 1798000002, zeroblob(44)),"
                            " (7, 5156, 1, 'plain', 1798000001, zeroblob(44));")));
    const std::string csv = Export(HistoryFormat::Csv);
    // The leading line break pins the match to the first field of a line. Each inner quote is
    // doubled and the whole field wrapped, so the comma after sharp stays inside it.
    EXPECT_THAT(csv, ::testing::HasSubstr("\r\n\"noon \"\"sharp\"\", local\",7,1,")) << csv.substr(0, 400);
    // The three quotes at the end are the doubled inner one and the one that closes the field.
    EXPECT_THAT(csv, ::testing::HasSubstr("\r\n\"quoted \"\"alone\"\"\",7,1,")) << "a quote alone is quoted too";
    EXPECT_THAT(csv, ::testing::HasSubstr("\r\nplain,7,1,")) << "a plain field stays bare";
}

// The retention's cut-off is the first second kept: a record or a health
// change stamped exactly then stays, the second before goes.
TEST_F(HistoryExportTest, APruneKeepsTheRowsOfTheCutOffSecond) {
    const long long cut = 1798000000;
    std::string error;
    for (const long long epoch : {cut - 1, cut, cut + 1}) {
        ASSERT_TRUE(store->AddRecord(Record(7, epoch, 200)));
        StoredEvent event;
        event.dev_id = 7;
        event.station = 1;
        event.epoch = epoch;
        event.time = "t";
        event.state = "failing";
        event.previous = "online";
        store->AddEvent(event);
    }
    ASSERT_TRUE(store->Commit(error)) << error;
    // The count covers both tables. Were the cut-off second removed too, it would be 4.
    EXPECT_EQ(store->PruneStep(cut, 100, error), 2) << error << ": one record and one change";
    std::vector<long long> records, events;
    ASSERT_TRUE(store->Records({}, [&](const StoredRecord& r) { return records.push_back(r.epoch), true; }, error));
    ASSERT_TRUE(store->Events({}, [&](const StoredEvent& e) { return events.push_back(e.epoch), true; }, error));
    EXPECT_EQ(records, (std::vector<long long>{cut, cut + 1}));
    EXPECT_EQ(events, (std::vector<long long>{cut, cut + 1}));
}

TEST_F(HistoryExportTest, CsvLinesEndInCarriageReturnLineFeed) {
    Round({Record(7, 100, 200)});
    Round({Record(7, 200, 300)});
    const std::string csv = Export(HistoryFormat::Csv);
    std::size_t lines = 0;
    for (std::size_t at = csv.find('\n'); at != std::string::npos; at = csv.find('\n', at + 1)) {
        ++lines;
        EXPECT_EQ(csv[at - 1], '\r') << "line " << lines;
    }
    EXPECT_EQ(lines, 3u) << "the header and two rows";
    // The last row is ended like the others, with nothing after it.
    EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
}

// The y of a series' line in the chart, in order.
std::vector<double> Ys(const std::string& svg, unsigned dev_id, const std::string& quantity) {
    std::vector<double> ys;
    const std::string series =
        "class=\"series\" data-dev-id=\"" + std::to_string(dev_id) + "\" data-quantity=\"" + quantity + "\"";
    // A series that is not found gives an empty list, so callers check the size before they index.
    // The points are looked for after the series' attributes, so they must follow them in the
    // element.
    const std::size_t at = svg.find(series);
    const std::size_t points = at == std::string::npos ? at : svg.find("points=\"", at);
    if (points == std::string::npos) return ys;
    const std::size_t end = svg.find('"', points + 8);
    std::istringstream list(svg.substr(points + 8, end - points - 8));
    // Points are parted by spaces and each is x,y: of 12,34.5 the part after the comma, 34.5, is
    // kept.
    for (std::string point; list >> point;) ys.push_back(std::stod(point.substr(point.find(',') + 1)));
    return ys;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Three units: a line per unit and quantity, ticks on both axes with °C on
// each value, a title naming the units, a legend with a CJK font.
TEST_F(HistoryExportTest, TheChartDrawsEachUnitsQuantitiesApart) {
    // Only the indoor temperature differs from zero, but the other three quantities still get a
    // line each. Device 7 goes from 20 to 30 °C and device 8 from 25 to 24, one hour apart, so
    // their lines must slope in opposite ways.
    Round({Record(7, 1797595200, 200), Record(8, 1797595200, 250), Record(9, 1797595200, 210)});
    Round({Record(7, 1797598800, 300), Record(8, 1797598800, 240), Record(9, 1797598800, 220)});
    const std::string svg = Export(HistoryFormat::Svg);
    EXPECT_EQ(Count(svg, "<polyline class=\"series\""), 12u) << "3 units, 4 quantities";
    for (const char* quantity : {"indoor_temperature", "fresh_air_temperature", "mixed_air_temperature",
                                 "temperature_set_point"})
        EXPECT_EQ(Count(svg, std::string("data-quantity=\"") + quantity + "\""), 3u) << quantity;
    const std::vector<double> rising = Ys(svg, 7, "indoor_temperature"), falling = Ys(svg, 8, "indoor_temperature");
    ASSERT_EQ(rising.size(), 2u);
    ASSERT_EQ(falling.size(), 2u);
    EXPECT_GT(rising[0], rising[1]) << "20 to 30 °C rises: a smaller y";
    EXPECT_LT(falling[0], falling[1]);
    EXPECT_GE(Count(svg, "class=\"y-tick\""), 4u);
    EXPECT_GE(Count(svg, "class=\"x-tick\""), 4u) << "an hour: a tick every 10 or 15 minutes";
    EXPECT_GE(Count(svg, " °C</text>"), 4u) << "°C on every value tick";
    EXPECT_THAT(svg, ::testing::HasSubstr("dev id 7, 8, 9</text>"));
    EXPECT_THAT(svg, ::testing::HasSubstr("font-family=\"'Noto Sans CJK SC'"));
    EXPECT_THAT(svg, ::testing::HasSubstr(", sans-serif\""));
    EXPECT_THAT(svg, ::testing::HasSubstr(">dev 8 室内温度 Indoor temperature</text>"));
}

// Twenty thousand records, one of them a spike: the chart keeps a point
// per pixel of its time axis, and the spike in the band of its bucket.
TEST_F(HistoryExportTest, AChartOfManyRecordsIsDownsampledAndKeepsItsPeaks) {
    std::vector<StoredRecord> records;
    // One record every 5 seconds, nearly 28 hours in all, at a steady 20 °C but for a single 90
    // °C. An average or a plain pick of every nth record would lose it.
    for (int i = 0; i < 20000; ++i) records.push_back(Record(7, 1797595200 + i * 5, i == 12345 ? 900 : 200));
    Round(records);
    const std::string svg = Export(HistoryFormat::Svg);
    EXPECT_LE(Ys(svg, 7, "indoor_temperature").size(), 580u);
    // The lower bound catches a chart thinned too far, which the upper bound alone would let pass.
    EXPECT_GE(Ys(svg, 7, "indoor_temperature").size(), 500u);
    EXPECT_GE(Count(svg, "<polygon class=\"range\" data-dev-id=\"7\" data-quantity=\"indoor_temperature\""), 1u);
    EXPECT_THAT(svg, ::testing::HasSubstr(">100 °C</text>")) << "the axis reaches the spike of 90 °C";
    // About 10 bytes per record at most, so the drawing cannot hold a point for each of them.
    EXPECT_LT(svg.size(), 200000u);
}

TEST_F(HistoryExportTest, AnEmptySelectionIsNoChart) {
    Round({Record(7, 1797595200, 200)});
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    std::string error;
    HistoryFilter other;
    other.dev_id = 99;
    // The store has a record, but not of device 99, so it is the filter that leaves nothing.
    // Export cannot be used here, as it expects success and passes an empty filter.
    EXPECT_FALSE(ExportHistory(*store, other, HistoryFormat::Svg, out, nullptr, error));
    std::fclose(out);
    EXPECT_EQ(size, 0u) << "nothing on the output";
    std::free(text);
    EXPECT_EQ(error, "no records in the selection (--dev-id, --since, --until): no chart");
}

}  // namespace
