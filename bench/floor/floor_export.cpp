// The floor a history export is measured against: a plain C decoder that
// reads the records of one device in time order with SQLite and writes the
// same CSV bytes as `orvo-host history --format csv`, into one buffer
// written out in large pieces. Nothing else: no options, no checks.
//
//   floor_export FILE [SINCE UNTIL]     (seconds since 1970)
#include <sqlite3.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Tells PutMember how to read and print a member: the first three kinds take a two-byte word,
// kOutput and kAlarm one byte, and kStamp seven bytes.
enum Shown { kTenths, kHundredths, kUnitState, kOutput, kAlarm, kStamp };

struct Member {
    const char* key;
    int offset;
    Shown shown;
};

// The order here is the column order: main walks this table once for the header and once for each
// row, so the two stay aligned. The last entry reads bytes 37 to 43, the end of a 44-byte record.
const Member kMembers[] = {
    {"室内温度", 4, kTenths},   {"室内湿度", 6, kTenths},    {"新风温度", 8, kTenths},   {"混风温度", 10, kTenths},
    {"总耗电能", 12, kHundredths}, {"温度设定", 14, kTenths}, {"湿度设定", 16, kTenths}, {"机组状态", 18, kUnitState},
    {"送风机", 20, kOutput},    {"排风机", 21, kOutput},     {"进水阀", 22, kOutput},    {"排水阀", 23, kOutput},
    {"空调输出", 24, kOutput},  {"加湿水泵", 25, kOutput},   {"新风阀1", 26, kOutput},   {"新风阀2", 27, kOutput},
    {"回风阀1", 28, kOutput},   {"回风阀2", 29, kOutput},    {"混风阀1", 30, kOutput},   {"混风阀2", 31, kOutput},
    {"相序保护", 32, kAlarm},   {"高水位保护", 33, kAlarm},  {"低水位保护", 34, kAlarm}, {"漏水保护", 35, kAlarm},
    {"超高水位保护", 36, kAlarm}, {"更新时间", 37, kStamp},
};

char out[1 << 16];
size_t used = 0;

// Put calls this when the next piece does not fit, and main calls it once more at the end for what
// is left.
void Flush() {
    fwrite(out, 1, used, stdout);
    used = 0;
}
// A piece has to fit in the empty buffer, since after the flush it is copied without a second
// check. The callers pass short texts.
void Put(const char* text, size_t size) {
    if (used + size > sizeof out) Flush();
    memcpy(out + used, text, size);
    used += size;
}
void PutText(const char* text) { Put(text, strlen(text)); }
void PutChar(char c) { Put(&c, 1); }
void PutUnsigned(unsigned value) {
    // Digits are filled in from the right, so no reversal is needed. The do loop runs at least
    // once, which makes 0 print as "0".
    char digits[12];
    int at = sizeof digits;
    do digits[--at] = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    Put(digits + at, sizeof digits - at);
}
// Writes the last two decimal digits, zero-padded: 7 gives "07".
void PutTwo(unsigned value) {
    const char two[2] = {static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
    Put(two, 2);
}

// Days since 1970-01-01 to a civil date.
void Civil(long long days, long long* year, unsigned* month, unsigned* day) {
    // Moves day 0 to 1 March of year 0, so that a leap day ends its year. Day 0 of 1970 becomes
    // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, which comes out
    // as 1970-01-01.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to round down: -1 belongs
    // to era -1, not 0.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far before dividing by 365. The last day of an era,
    // 146096, gives 145999 / 365 = 399 and not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; five months from March hold 153 days. January and February
    // come out as 10 and 11, hence the extra year added for them below.
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = yoe + era * 400 + (*month <= 2);
}

// Shifts the time by its offset and splits the result as if it were UTC: epoch 0 with 480 minutes
// prints 1970-01-01T08:00:00+08:00.
void PutTime(long long epoch, int offset_minutes) {
    const long long local = epoch + offset_minutes * 60LL;
    long long days = local / 86400, second = local % 86400;
    // The remainder is negative before 1970: -1 becomes second 86399 of the day before.
    if (second < 0) second += 86400, --days;
    long long year;
    unsigned month, day;
    Civil(days, &year, &month, &day);
    // The sign is printed on its own, so the hours and minutes come from the magnitude: -90 gives
    // "-01:30".
    const unsigned offset = static_cast<unsigned>(offset_minutes < 0 ? -offset_minutes : offset_minutes);
    PutTwo(static_cast<unsigned>(year / 100));
    PutTwo(static_cast<unsigned>(year % 100));
    PutChar('-');
    PutTwo(month);
    PutChar('-');
    PutTwo(day);
    PutChar('T');
    PutTwo(static_cast<unsigned>(second / 3600));
    PutChar(':');
    PutTwo(static_cast<unsigned>(second / 60 % 60));
    PutChar(':');
    PutTwo(static_cast<unsigned>(second % 60));
    PutChar(offset_minutes < 0 ? '-' : '+');
    PutTwo(offset / 60);
    PutChar(':');
    PutTwo(offset % 60);
}

// Low byte first, whatever the machine's own order or the address's alignment.
unsigned Word(const unsigned char* at) { return static_cast<unsigned>(at[0] | at[1] << 8); }

// Writes two columns, the raw value and the shown one, to match the header's pair for each member.
void PutMember(const Member& m, const unsigned char* r) {
    static const char* const kStates[] = {"关机", "开机", "通风", "故障"};
    static const char* const kOutputs[] = {"停止", "启动"};
    const unsigned char* at = r + m.offset;
    switch (m.shown) {
        case kTenths:
        case kHundredths: {
            const unsigned raw = Word(at), scale = m.shown == kTenths ? 10 : 100;
            PutUnsigned(raw);
            PutChar(',');
            PutUnsigned(raw / scale);
            PutChar('.');
            // Hundredths need the zero after the point: 1205 is 12.05, and would otherwise read
            // 12.5.
            if (scale == 100 && raw % scale < 10) PutChar('0');
            PutUnsigned(raw % scale);
            return;
        }
        case kUnitState:
            PutUnsigned(Word(at));
            PutChar(',');
            PutText(Word(at) < 4 ? kStates[Word(at)] : "无效值");
            return;
        case kOutput:
            PutUnsigned(*at);
            PutChar(',');
            PutText(*at < 2 ? kOutputs[*at] : "无效值");
            return;
        case kAlarm:
            PutUnsigned(*at);
            PutChar(',');
            PutText(*at != 0 ? "告警" : "正常");
            return;
        case kStamp: {
            static const char kHex[] = "0123456789ABCDEF";
            // The raw column is the seven bytes in hex; the shown column reads the same bytes as a
            // date, with the year in the first two, so E7 07 is 2023.
            for (int i = 0; i < 7; ++i) {
                if (i > 0) PutChar(' ');
                PutChar(kHex[at[i] >> 4]);
                PutChar(kHex[at[i] & 15]);
            }
            char text[40];
            const int size = snprintf(text, sizeof text, ",%04u-%02u-%02uT%02u:%02u:%02u", Word(at), at[2], at[3],
                                      at[4], at[5], at[6]);
            Put(text, static_cast<size_t>(size));
            return;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    sqlite3* db = nullptr;
    sqlite3_stmt* rows = nullptr;
    if (argc < 2 || sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT dev_id, station, epoch, utc_offset, record FROM records WHERE dev_id = 1 "
                           "AND epoch BETWEEN ?1 AND ?2 ORDER BY epoch, id",
                           -1, &rows, nullptr) != SQLITE_OK) {
        fprintf(stderr, "floor_export: cannot read %s\n", argc < 2 ? "(no file)" : argv[1]);
        return 1;
    }
    // The range counts only when both ends are given, and BETWEEN includes both. Otherwise the
    // widest 64-bit range lets every epoch through.
    sqlite3_bind_int64(rows, 1, argc > 3 ? atoll(argv[2]) : INT64_MIN);
    sqlite3_bind_int64(rows, 2, argc > 3 ? atoll(argv[3]) : INT64_MAX);
    PutText("\xEF\xBB\xBF" "time,dev_id,station");
    for (const Member& m : kMembers) {
        PutChar(',');
        PutText(m.key);
        PutText(" raw,");
        PutText(m.key);
    }
    PutText("\r\n");
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const unsigned char* record = static_cast<const unsigned char*>(sqlite3_column_blob(rows, 4));
        // Skipped before any of the row is written, because PutMember reads at fixed offsets up to
        // byte 43 without checking the length.
        if (sqlite3_column_bytes(rows, 4) != 44) continue;
        PutTime(sqlite3_column_int64(rows, 2), sqlite3_column_int(rows, 3));
        PutChar(',');
        PutUnsigned(static_cast<unsigned>(sqlite3_column_int64(rows, 0)));
        PutChar(',');
        PutUnsigned(static_cast<unsigned>(sqlite3_column_int(rows, 1)));
        for (const Member& m : kMembers) {
            PutChar(',');
            PutMember(m, record);
        }
        PutText("\r\n");
    }
    Flush();
    sqlite3_finalize(rows);
    sqlite3_close(db);
    return 0;
}
