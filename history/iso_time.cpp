/*
 * Converts between epoch seconds and ISO 8601 text. Both directions work through a count of days
 * from 1970-01-01 in 64-bit integer arithmetic, so the calendar part does not depend on the width
 * of time_t. The C library is asked only for zone offsets: by UtcOffsetMinutes when formatting
 * local time, and by LocalOffsetAt when a parsed text names no offset. Parsing reads the fields as
 * if they were UTC and then subtracts the offset; formatting adds the offset first and then splits
 * the result into fields.
 */
#include "iso_time.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

long long EpochNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar,
// without time_t, which is 32 bits wide on the gateway.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end of the year.
    year -= month <= 2;
    // An era is 400 years, always 146097 days. The 399 taken off makes the division round down for
    // negative years.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    // From March, 153 days make up five months. 1970-01-01 is year 1969, month index 10: day of
    // year 306, day of era 135080, and 4 * 146097 + 135080 - 719468 = 0.
    const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<long long>(day_of_era) - 719468;
}

// The date of a day counted from 1970-01-01: the inverse of DaysFromCivil.
void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, becomes
    // 145999 and so gives year 399, not 400.
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Undoes the 153-day formula: day of year 306 gives index 10, which is January, and day 1.
    const unsigned month_index = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * month_index + 2) / 5 + 1;
    month = month_index < 10 ? month_index + 3 : month_index - 9;
    year = static_cast<long long>(year_of_era) + era * 400 + (month <= 2);
}

// Division rounded down, where C++ rounds toward zero: one second before 1970 is in day -1, at
// second 86399 of it.
long long FloorDiv(long long a, long long b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// The offset of local time from UTC at the local time given (so daylight
// saving counts as it did, or will, on that date). A date the platform's
// time_t cannot hold (past 2038 on a 32-bit gateway) takes today's offset.
long long LocalOffsetAt(int year, int month, int day, int hour, int minute, int second) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Leaves it to mktime to find whether daylight saving holds on that date.
    local.tm_isdst = -1;
    time_t at = mktime(&local);
    if (at == static_cast<time_t>(-1)) {
        at = time(nullptr);
        localtime_r(&at, &local);
    }
    return local.tm_gmtoff;
}

// `count` digits at `at`, as a number; -1 when any is not a digit.
int Digits(const char* at, int count) {
    // Stops at the first character that is not a digit, the terminating zero included, so a short
    // text is not read past its end.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (at[i] < '0' || at[i] > '9') return -1;
        value = value * 10 + (at[i] - '0');
    }
    return value;
}

// The month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

int UtcOffsetMinutes(long long epoch) {
    const time_t t = static_cast<time_t>(epoch);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<int>(local.tm_gmtoff / 60);
}

void IsoTimeAt(long long epoch, int utc_offset_minutes, std::string& into) {
    // Shifted by the offset, the plain UTC arithmetic yields local fields: epoch 0 at 60 minutes
    // is 3600, printed as 1970-01-01T01:00:00+01:00.
    const long long local = epoch + utc_offset_minutes * 60LL;
    const long long days = FloorDiv(local, 86400), second_of_day = local - days * 86400;
    long long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    // The sign is written apart, so the split into hours and minutes needs the magnitude: -90
    // becomes -01:30.
    const int offset = utc_offset_minutes < 0 ? -utc_offset_minutes : utc_offset_minutes;
    // The digit writer below has room for four year digits and two offset hour digits; wider
    // values go through snprintf.
    if (year < 0 || year > 9999 || offset >= 100 * 60) {
        char text[96];
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld%c%02d:%02d", year, month, day,
                      second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60,
                      utc_offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
        into.assign(text);
        return;
    }
    // Every field its width, written digit by digit: an export prints one
    // per row.
    char text[25];
    // Takes values from 0 to 99 only; a larger one would give a character that is no digit.
    auto two = [&](int at, long long value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(0, year / 100);
    two(2, year % 100);
    text[4] = '-';
    two(5, month);
    text[7] = '-';
    two(8, day);
    text[10] = 'T';
    two(11, second_of_day / 3600);
    text[13] = ':';
    two(14, second_of_day / 60 % 60);
    text[16] = ':';
    two(17, second_of_day % 60);
    text[19] = utc_offset_minutes < 0 ? '-' : '+';
    two(20, offset / 60);
    text[22] = ':';
    two(23, offset % 60);
    // The buffer is filled exactly and has no terminating zero, so the length must be passed.
    into.assign(text, sizeof text);
}

std::string IsoTimeAt(long long epoch, int utc_offset_minutes) {
    std::string text;
    IsoTimeAt(epoch, utc_offset_minutes, text);
    return text;
}

std::string IsoTimeWithOffset(long long epoch) { return IsoTimeAt(epoch, UtcOffsetMinutes(epoch)); }
void IsoTimeWithOffset(long long epoch, std::string& into) { IsoTimeAt(epoch, UtcOffsetMinutes(epoch), into); }

std::optional<long long> ParseIsoTime(const std::string& text) {
    // Exactly YYYY-MM-DD, then THH:MM:SS (or a space for the T), then Z,
    // +HH:MM, +HHMM or nothing (local time): no signs, spaces or short fields.
    const char* at = text.c_str();
    if (text.size() < 10 || at[4] != '-' || at[7] != '-') return std::nullopt;
    const int year = Digits(at, 4), month = Digits(at + 5, 2), day = Digits(at + 8, 2);
    // The month is tested before DaysInMonth uses it, and the year is -1 if any of its characters
    // was not a digit.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
    at += 10;
    int hour = 0, minute = 0, second = 0;
    if (*at == 'T' || *at == ' ') {
        if (std::strlen(at) < 9 || at[3] != ':' || at[6] != ':') return std::nullopt;
        hour = Digits(at + 1, 2);
        minute = Digits(at + 4, 2);
        second = Digits(at + 7, 2);
        // Second 60 is let through for a leap second and counts as the first second of the next
        // minute.
        if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return std::nullopt;
        at += 9;
    }
    const long long as_utc = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                             hour * 3600LL + minute * 60LL + second;
    // A date alone also ends here, as local midnight.
    if (*at == '\0') return as_utc - LocalOffsetAt(year, month, day, hour, minute, second);
    if (*at == 'Z' && at[1] == '\0') return as_utc;
    if (*at != '+' && *at != '-') return std::nullopt;
    const bool colon = std::strlen(at) == 6 && at[3] == ':';
    const bool plain = std::strlen(at) == 5;
    if (!colon && !plain) return std::nullopt;
    const int oh = Digits(at + 1, 2), om = Digits(at + (colon ? 4 : 3), 2);
    if (oh < 0 || om < 0 || oh > 14 || om > 59) return std::nullopt;
    // East of UTC is ahead of it, so its offset is subtracted: 14:30:05+01:00 is 13:30:05 UTC.
    return as_utc - (*at == '+' ? 1 : -1) * (oh * 3600LL + om * 60LL);
}
