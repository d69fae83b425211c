// The floor a gateway's cost is measured against: the same 14 reads per
// round with libmodbus, the same 44-byte row into SQLite (WAL,
// synchronous=NORMAL, the same schema, its statements prepared once), and
// with --json one jsoncpp FastWriter text of a report of the same members.
// Nothing else: no plug-in, no health, no output.
//
//   floor_gateway (--tcp HOST:PORT | --rtu DEVICE) --rounds N [--history FILE]
//                 [--commit-rounds K] [--json] [--frame-gap]
//
// --frame-gap keeps the line silent for 3.5 characters at 9600 baud before
// each request, as RTU asks; libmodbus alone sends at once.
#include <modbus/modbus.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <json/json.h>

namespace {

struct Read {
    bool coils;
    int address;
    int count;
    int offset;  // into the row
};
// The round of a fresh-air unit: eight registers, then the outputs' coils
// and five alarms.
const Read kRound[] = {
    {false, 80, 1, 0},      {false, 66, 1, 2},      {false, 140, 1, 4},  {false, 142, 1, 6},
    {false, 144, 1, 8},     {false, 0xC4D9, 1, 10}, {false, 0xC4F2, 1, 12}, {false, 0xBBA, 1, 14},
    {true, 0x6000, 12, 16}, {true, 22, 1, 28},      {true, 25, 1, 29},   {true, 26, 1, 30},
    {true, 28, 1, 31},      {true, 30, 1, 32},
};

const char* const kLabels[] = {"室内温度", "室内湿度", "新风温度", "混风温度", "总耗电能", "温度设定", "湿度设定"};
const char* const kOutputs[] = {"送风机", "排风机", "进水阀", "排水阀", "空调输出", "加湿水泵",
                                "新风阀1", "新风阀2", "回风阀1", "回风阀2", "混风阀1", "混风阀2"};
const char* const kAlarms[] = {"相序保护", "高水位保护", "低水位保护", "漏水保护", "超高水位保护"};

std::uint16_t Word(const unsigned char* row, int offset) {
    std::uint16_t word;
    std::memcpy(&word, row + offset, sizeof word);
    return word;
}

std::string ReportText(const unsigned char* row) {
    Json::Value report;
    for (int i = 0; i < 7; ++i) report[kLabels[i]] = static_cast<double>(Word(row, 2 * i) / (i == 4 ? 100.0f : 10.0f));
    report["机组状态"] = Word(row, 14) == 1 ? "开机" : "关机";
    for (int i = 0; i < 12; ++i) report[kOutputs[i]] = row[16 + i] != 0 ? "启动" : "停止";
    for (int i = 0; i < 5; ++i) {
        report[kAlarms[i]] = row[28 + i] != 0 ? "告警" : "正常";
        report["AlertArray"][kAlarms[i]] = row[28 + i] != 0;
    }
    report["更新时间"] = "2026-12-19 3:20:5";
    return Json::FastWriter().write(report);
}

struct History {
    sqlite3* db = nullptr;
    sqlite3_stmt *begin = nullptr, *commit = nullptr, *insert = nullptr, *cache = nullptr;
};

bool Prepare(History& h, const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v2(h.db, sql, -1, statement, nullptr) == SQLITE_OK;
}

bool OpenHistory(History& h, const char* path) {
    return sqlite3_open(path, &h.db) == SQLITE_OK &&
           sqlite3_exec(h.db,
                        "PRAGMA auto_vacuum = INCREMENTAL; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                        "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY, dev_id INTEGER NOT NULL,"
                        " type_id INTEGER NOT NULL, station INTEGER NOT NULL, epoch INTEGER NOT NULL,"
                        " utc_offset INTEGER NOT NULL, record BLOB NOT NULL CHECK (length(record) = 44));"
                        "CREATE INDEX IF NOT EXISTS records_by_device ON records (dev_id, epoch);"
                        "CREATE TABLE IF NOT EXISTS cache (dev_id INTEGER PRIMARY KEY, type_id INTEGER NOT NULL,"
                        " station INTEGER NOT NULL, time TEXT NOT NULL, epoch INTEGER NOT NULL, record BLOB NOT NULL);",
                        nullptr, nullptr, nullptr) == SQLITE_OK &&
           Prepare(h, "BEGIN IMMEDIATE", &h.begin) && Prepare(h, "COMMIT", &h.commit) &&
           Prepare(h, "INSERT INTO records (dev_id, type_id, station, epoch, utc_offset, record) VALUES (1, 5156, 1, ?, 480, ?)",
                   &h.insert) &&
           Prepare(h, "INSERT OR REPLACE INTO cache VALUES (1, 5156, 1, '2026-12-19T03:20:05+08:00', ?, ?)", &h.cache);
}

bool Step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}

bool Store(sqlite3_stmt* statement, long long epoch, const unsigned char* row) {
    sqlite3_bind_int64(statement, 1, epoch);
    sqlite3_bind_blob(statement, 2, row, 44, SQLITE_STATIC);
    return Step(statement);
}

int Fail(const char* what) {
    std::fprintf(stderr, "floor_gateway: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char *tcp = nullptr, *rtu = nullptr, *history = nullptr;
    int rounds = 1, commit_rounds = 1;
    bool json = false, frame_gap = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--tcp") tcp = value, ++i;
        else if (option == "--rtu") rtu = value, ++i;
        else if (option == "--history") history = value, ++i;
        else if (option == "--rounds") rounds = std::atoi(value), ++i;
        else if (option == "--commit-rounds") commit_rounds = std::max(1, std::atoi(value)), ++i;
        else if (option == "--json") json = true;
        else if (option == "--frame-gap") frame_gap = true;
        else return Fail("unknown option");
    }
    modbus_t* line = nullptr;
    if (tcp != nullptr) {
        const std::string address = tcp;
        const std::size_t colon = address.rfind(':');
        line = modbus_new_tcp(address.substr(0, colon).c_str(), std::atoi(address.c_str() + colon + 1));
    } else if (rtu != nullptr) {
        line = modbus_new_rtu(rtu, 9600, 'N', 8, 1);
    }
    if (line == nullptr || modbus_set_slave(line, 1) != 0 || modbus_connect(line) != 0) return Fail("cannot open the line");
    History h;
    if (history != nullptr && !OpenHistory(h, history)) return Fail("cannot open the history");
    unsigned char row[44] = {};
    long long stored = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Read& read : kRound) {
            if (frame_gap) {
                const timespec gap{0, 3646 * 1000};  // 3.5 of 11-bit characters at 9600 baud
                nanosleep(&gap, nullptr);
            }
            std::uint16_t word = 0;
            const int got = read.coils ? modbus_read_bits(line, read.address, read.count, row + read.offset)
                                       : modbus_read_registers(line, read.address, 1, &word);
            if (got != read.count) return Fail("a read failed");
            if (!read.coils) std::memcpy(row + read.offset, &word, sizeof word);
        }
        if (json) {
            static std::string text;
            text = ReportText(row);
        }
        if (h.db == nullptr) continue;
        const long long epoch = static_cast<long long>(std::time(nullptr));
        if (round % commit_rounds == 0 && !Step(h.begin)) return Fail("cannot begin");
        if (!Store(h.insert, epoch, row)) return Fail("cannot insert");
        ++stored;
        if ((round + 1) % commit_rounds == 0 || round + 1 == rounds) {
            if (!Store(h.cache, epoch, row) || !Step(h.commit)) return Fail("cannot commit");
        }
    }
    modbus_close(line);
    modbus_free(line);
    sqlite3_finalize(h.begin);
    sqlite3_finalize(h.commit);
    sqlite3_finalize(h.insert);
    sqlite3_finalize(h.cache);
    sqlite3_close(h.db);
    std::printf("%d rounds, %lld rows\n", rounds, stored);
    return 0;
}
