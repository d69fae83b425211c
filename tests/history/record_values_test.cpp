// The export's values straight from the record's bytes are the texts the
// report the driver builds would give: for every register value, and for
// whole records of random bytes as CSV and JSON lines.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "history_export.h"
#include "history_store.h"
#include "record_values.h"
#include "status_report.h"

namespace {

// Every value a register can hold, in tenths and in hundredths.
TEST(RecordValuesTest, EveryRegisterValueShowsAsTheReportShowsIt) {
    // The counter is wider than the register: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (unsigned raw = 0; raw <= 0xFFFF; ++raw) {
        OrvoFreshAir_Data_t record{};
        record.indoor_temp = static_cast<std::uint16_t>(raw);
        record.energy_total = static_cast<std::uint16_t>(raw);
        Json::Value report;
        BuildStatusReport(record, report);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
        // The members are picked by their position in kReportMembers, so a change of that table's
        // order changes which registers are compared here.
        for (const ReportMember& member : {kReportMembers[0], kReportMembers[4]}) {
            std::string shown;
            AppendShown(shown, bytes, member);
            // ASSERT stops at the first difference instead of printing one for each of the
            // remaining values.
            ASSERT_EQ(shown, ShownValue(report, member)) << member.key << " at " << raw;
        }
    }
}

// A stamp's fields at the ends of their widths and past them, as
// "%04u-%02u-%02uT%02u:%02u:%02u" prints them.
TEST(RecordValuesTest, StampsShowAsPrintfPrintsThem) {
    // The widths in the format are minimums: year 7 prints as 0007, while 10000 and 65535 take
    // five digits.
    const unsigned years[] = {0, 7, 99, 999, 2026, 9999, 10000, 65535};
    const unsigned bytes[] = {0, 1, 9, 10, 59, 99, 100, 255};
    for (const ReportMember& member : kReportMembers) {
        if (member.shown != Shown::Stamp) continue;
        for (unsigned year : years)
            for (unsigned byte : bytes) {
                std::uint8_t record[sizeof(OrvoFreshAir_Data_t)] = {};
                // Neighbouring fields mostly get different values, so that a swap shows: byte 99
                // gives 99, 156, 99, 49 and 99 after the year.
                const ttime_t stamp{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(byte),
                                    static_cast<std::uint8_t>(255 - byte), static_cast<std::uint8_t>(byte),
                                    static_cast<std::uint8_t>(byte / 2), static_cast<std::uint8_t>(byte)};
                // The stamp is copied in with memcpy because its offset in the byte array need not
                // be aligned for the struct.
                std::memcpy(record + member.offset, &stamp, sizeof stamp);
                char expected[64];
                std::snprintf(expected, sizeof expected, "%04u-%02u-%02uT%02u:%02u:%02u", stamp.year, stamp.month,
                              stamp.day, stamp.hour, stamp.minute, stamp.second);
                std::string shown;
                AppendShown(shown, record, member);
                EXPECT_EQ(shown, expected) << member.key;
            }
    }
}

// The rows the export wrote before it read the bytes itself: through the
// driver's report and jsoncpp.
std::string ReportCsvRow(const StoredRecord& stored, const Json::Value& report) {
    // After the time, device and station each member adds two columns, its raw value and its shown
    // one. Stamps take IsoStamp instead of the report's text.
    std::string row = stored.time + "," + std::to_string(stored.dev_id) + "," + std::to_string(stored.station);
    for (const ReportMember& member : kReportMembers)
        row += "," + RawValue(stored.bytes, member) + "," +
               (member.shown == Shown::Stamp ? IsoStamp(stored.bytes, member) : ShownValue(report, member));
    return row + "\r\n";
}

std::string ReportJsonLine(const StoredRecord& stored, const Json::Value& report) {
    // jsoncpp keeps an object's members sorted by key, so the export has to write dev_id, station,
    // time, values, and raw before shown, to match byte for byte.
    Json::Value row;
    row["time"] = stored.time;
    row["dev_id"] = stored.dev_id;
    row["station"] = stored.station;
    for (const ReportMember& member : kReportMembers) {
        Json::Value& value = row["values"][member.key];
        value["raw"] = RawValue(stored.bytes, member);
        value["shown"] = member.shown == Shown::Stamp ? IsoStamp(stored.bytes, member) : ShownValue(report, member);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, row) + "\n";
}

std::vector<std::string> ExportedLines(HistoryStore& store, HistoryFormat format) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    std::string error;
    EXPECT_TRUE(ExportHistory(store, HistoryFilter{}, format, out, nullptr, error)) << error;
    std::fclose(out);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < size;) {
        // Each line keeps its line feed, so the comparison covers the line ends as well.
        const std::size_t end = std::string(text + at, size - at).find('\n');
        lines.emplace_back(text + at, end + 1);
        at += end + 1;
    }
    std::free(text);
    return lines;
}

TEST(RecordValuesTest, RandomRecordsExportAsTheirReports) {
    const std::string path = testing::TempDir() + "orvo-values-" + std::to_string(getpid()) + ".db";
    std::string error;
    auto store = HistoryStore::Open(path, HistoryStore::Access::ReadWrite, error);
    ASSERT_NE(store, nullptr) << error;
    // The fixed seed produces the same records on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<StoredRecord> records;
    for (int i = 0; i < 500; ++i) {
        StoredRecord record;
        record.dev_id = 1 + static_cast<unsigned>(i % 3);
        record.type_id = kOrvoFreshAirRecordId;
        record.station = 1 + i % 3;
        // Each record is one second after the last, so the export's time order is the order of
        // insertion although three devices alternate.
        record.epoch = 1798000000 + i;
        // The offsets run through -420, -210, 0, 210 and 420 minutes, that is -07:00 to +07:00
        // with half hours among them.
        record.utc_offset = (i % 5 - 2) * 210;
        for (int b = 0; b < 44; ++b)
            // Small bytes half the time, so that the enumerations show their
            // texts as well as 无效值.
            record.bytes.push_back(static_cast<std::uint8_t>(i % 2 == 0 ? random() % 4 : random() % 256));
        store->AddRecord(record);
        // The time is filled in after AddRecord, for the expected rows only: the store has to
        // produce the same text from the epoch and the offset.
        record.time = IsoTimeAt(record.epoch, record.utc_offset);
        records.push_back(record);
    }
    ASSERT_TRUE(store->Commit(error)) << error;
    const std::vector<std::string> csv = ExportedLines(*store, HistoryFormat::Csv),
                                   jsonl = ExportedLines(*store, HistoryFormat::Jsonl);
    // Both counts are asserted because the loop below indexes the lines by record.
    ASSERT_EQ(csv.size(), records.size() + 1) << "the header and a row each";
    ASSERT_EQ(jsonl.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        OrvoFreshAir_Data_t data;
        std::memcpy(&data, records[i].bytes.data(), sizeof data);
        Json::Value report;
        BuildStatusReport(data, report);
        // The CSV index is one ahead because its first line is the header; JSON lines have none.
        EXPECT_EQ(csv[i + 1], ReportCsvRow(records[i], report)) << "record " << i;
        EXPECT_EQ(jsonl[i], ReportJsonLine(records[i], report)) << "record " << i;
    }
    store.reset();
    for (const char* end : {"", "-wal", "-shm"}) unlink((path + end).c_str());
}

}  // namespace
