// File times, system times, the local time zone and the current time. File times count
// 100-nanosecond intervals since 1601-01-01 UTC; system times are broken-down calendar times.
//
// The local zone is the host's (TZ, /etc/localtime) unless a zone is chosen by name with
// SetLocalTimeZone, which tests use to run in a known zone. Local-time conversion uses the bias
// in effect at the current moment for every time converted, as the engine's image records
// expect: one offset for the whole image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace kav {

inline constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;   // the zone has no daylight saving time
inline constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;  // standard time is in effect
inline constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;  // daylight saving time is in effect

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// Seconds and nanoseconds since 1970-01-01 UTC <-> file time.
FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0);
std::int64_t FileTimeToUnixSeconds(const FILETIME& ft);

// Calendar conversion; false for a time out of the range 1601..30827.
bool FileTimeToSystemTime(const FILETIME& ft, TSystemTime& st);
bool SystemTimeToFileTime(const TSystemTime& st, FILETIME& ft);

// The current time, UTC.
FILETIME GetSystemTimeAsFileTime();
TSystemTime GetSystemTime();

// The time an image takes from the clock (its creation time, folders made in it): the current
// time, or the time SOURCE_DATE_EPOCH gives (decimal seconds since 1970-01-01 UTC) when it is
// set, so that the same folder gives the same image, as reproducible-build tools expect. A
// value that is not such a number is ignored.
FILETIME ImageClockAsFileTime();
TSystemTime ImageClock();

// UTC file time -> local file time with the bias in effect now.
FILETIME FileTimeToLocalFileTime(const FILETIME& utc);

// Reads the local zone: Bias (minutes, UTC = local + Bias), StandardBias (0), DaylightBias
// (minutes added during daylight saving time, -60 in most zones; 0 when the zone has none), the
// zone's names and the yearly change dates (wMonth 0 when there are none; otherwise wDay is the
// week of the month, 5 meaning the last, and wDayOfWeek the weekday, Sunday 0). Returns one of
// the TIME_ZONE_ID_ values for the moment `now` (UTC), or the current moment.
std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tzi);
std::uint32_t GetTimeZoneInformationAt(TTimeZoneInformation& tzi, const FILETIME& now);

// Chooses the local zone by its tz database name ("Europe/Berlin", "UTC"); an empty name
// returns to the host's zone. False for an unknown name (the zone is then left unchanged).
bool SetLocalTimeZone(std::string_view tzName);
std::string LocalTimeZoneName();

}  // namespace kav
