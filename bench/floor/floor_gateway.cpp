// The floor a gateway's cost is measured against: the same 14 reads per
// round with libmodbus, the same 44-byte row into SQLite through the
// writer's own SQL (history/history_sql.h: its file's pragmas, its tables,
// its record's and cache row's statements, prepared once, bound as it
// binds them), and with --json the same JSON-lines text written straight
// from the row to standard output. Nothing else: no plug-in, no health.
//
//   floor_gateway (--tcp HOST:PORT | --rtu DEVICE) --rounds N [--history FILE]
//                 [--commit-rounds K] [--json] [--frame-gap] [--mqtt HOST:PORT]
//
// --mqtt publishes each round's state with libmosquitto, retained, QoS 0:
// the same text the gateway publishes (its fields, its times, and the
// report's text as the report's writer writes it), written straight from
// the row, its keys quoted once at the start.
// --frame-gap keeps the line silent for 3.5 characters at 9600 baud before
// each request, as RTU asks; libmodbus alone sends at once.
#include <modbus/modbus.h>
#include <mosquitto.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <json/json.h>

#include "history_sql.h"

namespace {

// One request of the round. A register read fetches a single word and fills two bytes of the row;
// a coil read fills `count` bytes from `offset`, one byte per coil. The offsets below must not
// overlap, and StateText relies on the same layout.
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

// Label i belongs to the word at row offset 2 * i, so the order follows the first seven register
// reads.
const char* const kLabels[] = {"室内温度", "室内湿度", "新风温度", "混风温度", "总耗电能", "温度设定", "湿度设定"};
// Label i belongs to row byte 16 + i, the order in which the twelve-coil read delivers them.
const char* const kOutputs[] = {"送风机", "排风机", "进水阀", "排水阀", "空调输出", "加湿水泵",
                                "新风阀1", "新风阀2", "回风阀1", "回风阀2", "混风阀1", "混风阀2"};
// Label i belongs to row byte 28 + i. Each of these bytes comes from a coil request of its own, so
// this order has to match the last five entries of kRound.
const char* const kAlarms[] = {"相序保护", "高水位保护", "低水位保护", "漏水保护", "超高水位保护"};

// Reads a word back in host byte order, as main copied it in. memcpy keeps this valid at whatever
// alignment the offset has.
std::uint16_t Word(const unsigned char* row, int offset) {
    std::uint16_t word;
    std::memcpy(&word, row + offset, sizeof word);
    return word;
}

// The state's text, straight from the row.
class StateText {
public:
    // Does the work that is the same for every round: it ties each label to its row offset and
    // kind, quotes it and sorts it, so that Report only has to walk the lists.
    StateText() {
        struct Named {
            const char* key;
            int offset;
            Kind kind;
        };
        std::vector<Named> all;
        for (int i = 0; i < 7; ++i) all.push_back({kLabels[i], 2 * i, i == 4 ? Kind::Hundredths : Kind::Tenths});
        all.push_back({"机组状态", 14, Kind::UnitState});
        for (int i = 0; i < 12; ++i) all.push_back({kOutputs[i], 16 + i, Kind::Output});
        for (int i = 0; i < 5; ++i) all.push_back({kAlarms[i], 28 + i, Kind::Alarm});
        // The offset is a filler here: Shown never reads the row for a Stamp.
        all.push_back({"更新时间", 0, Kind::Stamp});
        for (const Named& n : all) {
            members_.push_back({Json::valueToQuotedString(n.key), n.offset, n.kind});
            // A copy, so sorting members_ afterwards does not disturb alarms_. An alarm therefore
            // appears twice in the report, as true or false under AlertArray and as a word among
            // the members.
            if (n.kind == Kind::Alarm) alarms_.push_back(members_.back());
        }
        // Compares the keys in their quoted form, which is also the form that is written out.
        auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
        std::sort(members_.begin(), members_.end(), by_key);
        std::sort(alarms_.begin(), alarms_.end(), by_key);
        // Stored in pairs, the inactive word first: 0 and 1 for the unit, 2 and 3 for an output, 4
        // and 5 for an alarm. Shown picks by these indexes, so the order must stay.
        for (const char* text : {"关机", "开机", "停止", "启动", "正常", "告警"}) texts_.push_back(Json::valueToQuotedString(text));
    }

    // Returns a reference to text_, which Line fills too, so the result holds only until the next
    // call of either. `time` is copied in unescaped and must need no JSON escaping.
    const std::string& Write(const unsigned char* row, const char* time) {
        text_.clear();
        static const char* const kFields[] = {"indoor_temperature", "indoor_humidity", "fresh_air_temperature",
                                              "mixed_air_temperature", "energy_total", "temperature_set_point",
                                              "humidity_set_point"};
        text_ += '{';
        for (int i = 0; i < 7; ++i) {
            text_ += '"';
            text_ += kFields[i];
            text_ += "\":";
            // Only the fifth value, at offset 8, counts in hundredths; the others count in tenths.
            Scaled(Word(row, 2 * i), i == 4 ? 100 : 10);
            text_ += ',';
        }
        // Only a word of exactly 1 is on. Every other value is written as off with code 0, not
        // with the value that was read.
        text_ += Word(row, 14) == 1 ? "\"unit_state\":\"on\",\"unit_state_code\":1," : "\"unit_state\":\"off\",\"unit_state_code\":0,";
        // Twelve outputs and then five alarms, matching row bytes 16 to 32 without a gap; a name
        // inserted here would shift all those after it.
        static const char* const kFlags[] = {
            "supply_fan", "exhaust_fan", "inlet_valve", "drain_valve", "air_conditioning", "humidifier_pump",
            "fresh_air_damper_1", "fresh_air_damper_2", "return_air_damper_1", "return_air_damper_2",
            "mixed_air_damper_1", "mixed_air_damper_2", "phase_sequence_alarm", "high_water_alarm",
            "low_water_alarm", "leak_alarm", "overflow_alarm"};
        for (int i = 0; i < 17; ++i) {
            text_ += '"';
            text_ += kFlags[i];
            text_ += row[16 + i] != 0 ? "\":true," : "\":false,";
        }
        text_ += "\"time\":\"";
        text_ += time;
        text_ += "\",\"record_time\":\"2026-12-19T03:20:05\",\"report\":";
        Report(row);
        text_ += '}';
        return text_;
    }

    // orvo-host's JSON-lines line of a completed unit round.
    const std::string& Line(const unsigned char* row, int round, const char* time) {
        // Overwrites whatever Write or an earlier Line returned; main writes each text out before
        // it asks for the next.
        text_.clear();
        text_ += "{\"unit\":1,\"dev_id\":1,\"round\":";
        char digits[16];
        // snprintf runs while the arguments are evaluated, so digits is already filled when append
        // copies from it.
        text_.append(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%d", round)));
        text_ += ",\"time\":\"";
        text_ += time;
        text_ += "\",\"ok\":true,\"state\":\"online\",\"report\":";
        Report(row);
        text_ += "}\n";
        return text_;
    }

private:
    // How a member is taken from the row: the first three kinds read a two-byte word, Output and
    // Alarm read one byte, and Stamp reads nothing.
    enum class Kind { Tenths, Hundredths, UnitState, Output, Alarm, Stamp };

    // The report as the driver's writer gives it: its keys in their byte
    // order, the alarms again under AlertArray.
    void Report(const unsigned char* row) {
        // AlertArray goes first because 'A' sorts below both a backslash and any UTF-8 lead byte,
        // one of which begins every other key. Being always there, it also lets each member below
        // start with a comma.
        text_ += "{\"AlertArray\":{";
        for (const Member& alarm : alarms_) {
            // Tells the first alarm by its address, which works only while the loop variable is a
            // reference.
            if (&alarm != &alarms_.front()) text_ += ',';
            text_ += alarm.key;
            text_ += row[alarm.offset] != 0 ? ":true" : ":false";
        }
        text_ += '}';
        for (const Member& m : members_) {
            text_ += ',';
            text_ += m.key;
            text_ += ':';
            Shown(m, row);
        }
        text_ += '}';
    }
    struct Member {
        std::string key;
        int offset;
        Kind kind;
    };

    // Writes the shortest decimal using integers only. With divisor 10, 253 gives "25.3", and 200
    // gives "20.0", which is trimmed to "20"; with divisor 100, 1205 gives "12.05". The point is
    // always present, so trimming stops there and never eats zeros of the whole part.
    void Scaled(unsigned raw, unsigned divisor) {
        char digits[32];
        int size = std::snprintf(digits, sizeof digits, "%u.%0*u", raw / divisor, divisor == 10 ? 1 : 2, raw % divisor);
        while (digits[size - 1] == '0') --size;
        if (digits[size - 1] == '.') --size;
        text_.append(digits, static_cast<std::size_t>(size));
    }
    void Shown(const Member& m, const unsigned char* row) {
        char digits[32];
        switch (m.kind) {
            case Kind::Tenths:
            case Kind::Hundredths: {
                // The division is done in float and the result printed as a double with 17 digits,
                // so the float's rounding shows: 253 tenths become 25.299999237060547 here, while
                // Scaled writes 25.3 for the same word.
                const float divisor = m.kind == Kind::Hundredths ? 100.0f : 10.0f;
                const int size = std::snprintf(digits, sizeof digits, "%.17g",
                                               static_cast<double>(static_cast<float>(Word(row, m.offset)) / divisor));
                text_.append(digits, static_cast<std::size_t>(size));
                // %g drops the point from a whole number, so 250 tenths print as "25" and become
                // "25.0", which keeps the value a real number in the JSON.
                if (std::strpbrk(digits, ".e") == nullptr) text_ += ".0";
                return;
            }
            case Kind::UnitState: text_ += texts_[Word(row, m.offset) == 1 ? 1 : 0]; return;
            case Kind::Output: text_ += texts_[row[m.offset] != 0 ? 3 : 2]; return;
            case Kind::Alarm: text_ += texts_[row[m.offset] != 0 ? 5 : 4]; return;
            case Kind::Stamp: text_ += "\"2026-12-19 3:20:5\""; return;
        }
    }

    std::vector<Member> members_, alarms_;
    std::vector<std::string> texts_;
    std::string text_;
};

// "2026-12-19T03:20:05+08:00": the round's local time with its offset.
const char* LocalTime(char (&text)[40]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Minutes east of UTC. 28800 seconds give 480 and "+08:00"; -12600 give -210 and "-03:30", the
    // sign being written apart from the absolute hours and minutes.
    const long offset = local.tm_gmtoff / 60;
    const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(text + size, sizeof text - size, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return text;
}

// All handles stay null without --history. main takes a null db as "store nothing", and the
// finalize and close calls at its end do nothing on null.
struct History {
    sqlite3* db = nullptr;
    sqlite3_stmt *begin = nullptr, *commit = nullptr, *insert = nullptr, *cache = nullptr;
    long long id = 0, seq = 0;
};

bool Prepare(History& h, const char* sql, sqlite3_stmt** statement) {
    return sqlite3_prepare_v2(h.db, sql, -1, statement, nullptr) == SQLITE_OK;
}

bool Execute(History& h, const char* sql) { return sqlite3_exec(h.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A new file as the writer makes one: its pragmas, then its tables as
// version 4 has them; an existing one as the writer opens it.
bool OpenHistory(History& h, const char* path) {
    using namespace history_sql;
    if (sqlite3_open(path, &h.db) != SQLITE_OK || !Execute(h, kWriterCache)) return false;
    sqlite3_stmt* tables = nullptr;
    if (!Prepare(h, "SELECT count(*) FROM sqlite_master", &tables) || sqlite3_step(tables) != SQLITE_ROW) return false;
    // Decided before anything is created, since the schema steps below would change the count.
    const bool empty = sqlite3_column_int(tables, 0) == 0;
    sqlite3_finalize(tables);
    if (empty && !Execute(h, kNewFile)) return false;
    const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(kJournalSizeLimit);
    if (!Execute(h, kWriting) || !Execute(h, limit.c_str())) return false;
    // One transaction for the tables and the version number. If a step fails, COMMIT is never
    // reached, so a half-built schema is not kept.
    if (empty && !(Execute(h, "BEGIN IMMEDIATE") && Execute(h, kRecordsTable) && Execute(h, kSchema) &&
                   Execute(h, kEventsSchema) && Execute(h, kToVersion4) && Execute(h, "PRAGMA user_version = 4") &&
                   Execute(h, "COMMIT")))
        return false;
    // Has to come after the tables exist, because SQLite resolves table names when it prepares a
    // statement.
    return Prepare(h, "BEGIN IMMEDIATE", &h.begin) && Prepare(h, "COMMIT", &h.commit) &&
           Prepare(h, kAddRecord, &h.insert) && Prepare(h, kKeepCache, &h.cache);
}

// For statements that return no rows, where SQLITE_DONE means success. The reset makes the
// statement ready for its next round; bound values survive it.
bool Step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    return done;
}

// The record's row, bound as the writer binds it.
bool StoreRecord(History& h, long long epoch, const unsigned char* row) {
    sqlite3_bind_int64(h.insert, 1, 1);
    sqlite3_bind_int(h.insert, 2, 5156);
    sqlite3_bind_int(h.insert, 3, 1);
    sqlite3_bind_int64(h.insert, 4, epoch);
    sqlite3_bind_int(h.insert, 5, 480);
    // SQLITE_STATIC makes no copy, so the row must stay unchanged until Step has run, which
    // happens before this function returns.
    sqlite3_bind_blob(h.insert, 6, row, 44, SQLITE_STATIC);
    sqlite3_bind_int64(h.insert, 7, ++h.id);
    sqlite3_bind_int64(h.insert, 8, ++h.seq);
    return Step(h.insert);
}

// The unit's cache row: its latest record, its time as text, its seq; no
// outbox mark.
bool StoreCache(History& h, long long epoch, const unsigned char* row) {
    static const char kTime[] = "2026-12-19T03:20:05+08:00";
    sqlite3_bind_int64(h.cache, 1, 1);
    sqlite3_bind_int(h.cache, 2, 5156);
    sqlite3_bind_int(h.cache, 3, 1);
    // The length leaves out the terminating zero byte.
    sqlite3_bind_text(h.cache, 4, kTime, sizeof kTime - 1, SQLITE_STATIC);
    sqlite3_bind_int64(h.cache, 5, epoch);
    sqlite3_bind_blob(h.cache, 6, row, 44, SQLITE_STATIC);
    // The seq that StoreRecord has just advanced, so the record must be stored before its cache
    // row.
    sqlite3_bind_int64(h.cache, 7, h.seq);
    for (int column = 8; column <= 10; ++column) sqlite3_bind_null(h.cache, column);
    return Step(h.cache);
}

// Returns the exit status, so main can report and leave in one statement. Leaving this way skips
// the closing calls, and a transaction still open is not committed.
int Fail(const char* what) {
    std::fprintf(stderr, "floor_gateway: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char *tcp = nullptr, *rtu = nullptr, *history = nullptr, *mqtt = nullptr;
    int rounds = 1, commit_rounds = 1;
    bool json = false, frame_gap = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option given last without its value gets an empty string, which atoi turns into 0: a
        // trailing --rounds runs no rounds.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--tcp") tcp = value, ++i;
        else if (option == "--rtu") rtu = value, ++i;
        else if (option == "--history") history = value, ++i;
        else if (option == "--rounds") rounds = std::atoi(value), ++i;
        else if (option == "--commit-rounds") commit_rounds = std::max(1, std::atoi(value)), ++i;
        else if (option == "--json") json = true;
        else if (option == "--frame-gap") frame_gap = true;
        else if (option == "--mqtt") mqtt = value, ++i;
        else return Fail("unknown option");
    }
    modbus_t* line = nullptr;
    // --tcp wins when both kinds of line are given; with neither, the line stays null and the
    // check below ends the program.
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
    mosquitto* broker = nullptr;
    StateText state;
    if (mqtt != nullptr) {
        const std::string address = mqtt;
        const std::size_t colon = address.rfind(':');
        mosquitto_lib_init();
        broker = mosquitto_new("orvo-floor", true, nullptr);
        if (broker == nullptr || mosquitto_connect(broker, address.substr(0, colon).c_str(),
                                                   std::atoi(address.c_str() + colon + 1), 30) != MOSQ_ERR_SUCCESS ||
            mosquitto_loop_start(broker) != MOSQ_ERR_SUCCESS)
            return Fail("cannot reach the broker");
    }
    // The reads fill bytes 0 to 32. The rest stay zero from here on and are stored as part of the
    // 44-byte blob.
    unsigned char row[44] = {};
    long long stored = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Read& read : kRound) {
            if (frame_gap) {
                const timespec gap{0, 3646 * 1000};  // 3.5 of 11-bit characters at 9600 baud
                nanosleep(&gap, nullptr);
            }
            std::uint16_t word = 0;
            // Coils land directly in the row, one byte each; a register goes through `word` first,
            // so the row needs no alignment. Both calls return the number of items read, or -1 on
            // failure.
            const int got = read.coils ? modbus_read_bits(line, read.address, read.count, row + read.offset)
                                       : modbus_read_registers(line, read.address, 1, &word);
            // Works for registers too, as their entries all have a count of 1. Stopping here means
            // a row that mixes two rounds is never written out.
            if (got != read.count) return Fail("a read failed");
            if (!read.coils) std::memcpy(row + read.offset, &word, sizeof word);
        }
        if (json) {
            char time[40];
            // This `line` is the text and hides the Modbus line inside the block. Rounds are
            // numbered from 1 in the output.
            const std::string& line = state.Line(row, round + 1, LocalTime(time));
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        if (broker != nullptr) {
            char time[40];
            const std::string& text = state.Write(row, LocalTime(time));
            mosquitto_publish(broker, nullptr, "orvo/floor/dev1/state", static_cast<int>(text.size()), text.data(), 0,
                              true);
        }
        // Without a history the round ends here, and the summary at the end shows 0 rows.
        if (h.db == nullptr) continue;
        const long long epoch = static_cast<long long>(std::time(nullptr));
        // Opens a transaction at the first round of each group. With 5 rounds and --commit-rounds
        // 2, it begins at rounds 0, 2 and 4 and commits after 1, 3 and 4.
        if (round % commit_rounds == 0 && !Step(h.begin)) return Fail("cannot begin");
        if (!StoreRecord(h, epoch, row)) return Fail("cannot insert");
        ++stored;
        // The second condition closes a last group that is not full. The cache row is written once
        // per transaction, from its newest record.
        if ((round + 1) % commit_rounds == 0 || round + 1 == rounds) {
            if (!StoreCache(h, epoch, row) || !Step(h.commit)) return Fail("cannot commit");
        }
    }
    if (broker != nullptr) {
        // Disconnecting first lets the network thread finish; loop_stop without force then waits
        // for it, so the client is not destroyed while in use.
        mosquitto_disconnect(broker);
        mosquitto_loop_stop(broker, false);
        mosquitto_destroy(broker);
        mosquitto_lib_cleanup();
    }
    modbus_close(line);
    modbus_free(line);
    // Statements go before the database, since sqlite3_close refuses to close while any are left.
    sqlite3_finalize(h.begin);
    sqlite3_finalize(h.commit);
    sqlite3_finalize(h.insert);
    sqlite3_finalize(h.cache);
    sqlite3_close(h.db);
    // Goes to standard error, so standard output carries nothing but the JSON lines.
    std::fprintf(stderr, "%d rounds, %lld rows\n", rounds, stored);
    return 0;
}
