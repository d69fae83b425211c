#pragma once

#include <optional>
#include <string>

// The host's clock now, in seconds since 1970.
long long EpochNow();
// The offset of the host's local time from UTC at `epoch`, in minutes
// east: 60 for +01:00, 480 for +08:00.
int UtcOffsetMinutes(long long epoch);
// `epoch` as ISO 8601 at the offset given: 2026-12-18T14:30:05+01:00. Made
// by arithmetic alone, so that an export of many rows asks no time zone.
std::string IsoTimeAt(long long epoch, int utc_offset_minutes);
// The same into `into`, its room kept.
void IsoTimeAt(long long epoch, int utc_offset_minutes, std::string& into);
// `epoch` as ISO 8601 in the host's local time with its offset.
std::string IsoTimeWithOffset(long long epoch);
void IsoTimeWithOffset(long long epoch, std::string& into);
// Parses ISO 8601: a date, or a date and time (T or space between), with an
// offset (Z, +HH:MM, +HHMM) or without (local time). Nullopt otherwise.
std::optional<long long> ParseIsoTime(const std::string& text);
