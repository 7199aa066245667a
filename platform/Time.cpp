/*
 * Converts between file times (100-nanosecond ticks since 1601 UTC), Unix seconds and calendar
 * records, reads the clock, and answers local-zone questions through ICU. Every zone call goes
 * through one shared ZoneState, always under its mutex: SetLocalTimeZone replaces its zone,
 * LocalZone hands callers a private clone, and FileTimeToLocalFileTime reads a cached current bias
 * from it. The zone is detected from the host on first use. Calendar conversion passes through
 * Unix seconds: FileTimeToSystemTime splits them into a day count and a second of the day and
 * calls CivilFromDays, while SystemTimeToFileTime uses DaysFromCivil from the header.
 */
#include "platform/Time.h"

#include <unicode/basictz.h>
#include <unicode/dtrule.h>
#include <unicode/locid.h>
#include <unicode/tzrule.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kav {
namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMilli = 10'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDelta = 11'644'473'600;

// The calendar date of a count of days since 1970-01-01 (H. Hinnant's algorithm).
constexpr void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Shifts the count to start on 0000-03-01 so that February ends each computed year; traced for
    // z = 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, giving 1970-01-01.
    z += 719468;
    // Floor division for negative counts, so every era starts on a multiple of 146097 days (400
    // years).
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March; values 10 and 11 are January and February of the next civil
    // year, which is why y adds one for m <= 2.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = std::int64_t(yoe) + era * 400 + (m <= 2);
}

struct ZoneState {
    std::mutex lock;
    std::string name;  // empty: the host's zone
    // Created from the host on first use and replaced by SetLocalTimeZone; code that queries it
    // outside the lock works on a clone.
    std::unique_ptr<icu::TimeZone> zone;
    // The bias in effect now, kept for a few seconds: converting the times of 200,000 files
    // must not ask the zone database 200,000 times.
    bool biasValid = false;
    std::int32_t bias = 0;
    // Steady clock, so a change of the wall clock neither stretches nor cuts short the 10-second
    // life of the cached bias.
    std::chrono::steady_clock::time_point biasTime;
};

ZoneState& Zone()
{
    // Built on the first call; C++ makes the initialization of a function-local static
    // thread-safe.
    static ZoneState state;
    return state;
}

// A private copy of the local zone (ICU zones are not to be shared between threads).
std::unique_ptr<icu::TimeZone> LocalZone()
{
    ZoneState& s = Zone();
    std::lock_guard guard(s.lock);
    if (!s.zone) s.zone.reset(icu::TimeZone::detectHostTimeZone());
    // The clone lets the caller query the zone after the lock is released.
    return std::unique_ptr<icu::TimeZone>(s.zone->clone());
}

double ToUDate(const FILETIME& ft)
{
    // An ICU UDate is milliseconds since 1970 as a double: ticks become milliseconds, minus the
    // 1601-to-1970 gap in milliseconds.
    return double(std::int64_t(ft.Value / kTicksPerMilli) - kEpochDelta * 1000);
}

void CopyName(char16_t (&dst)[32], const icu::UnicodeString& src)
{
    // At most 31 UTF-16 units are kept so the terminating zero fits the 32-unit field; a longer
    // name is cut.
    const std::int32_t n = std::min<std::int32_t>(src.length(), 31);
    for (std::int32_t i = 0; i < n; ++i) dst[i] = char16_t(src.charAt(i));
    dst[n] = 0;
}

// The yearly change date of a rule in the "weekday of the nth week" form of the zone record.
void RuleToSystemTime(const icu::AnnualTimeZoneRule* rule, TSystemTime& st)
{
    st = {};
    if (rule == nullptr) return;
    const icu::DateTimeRule* dtr = rule->getRule();
    if (dtr == nullptr) return;
    // ICU months are 0-based, the record's are 1-based.
    st.wMonth = std::uint16_t(dtr->getRuleMonth() + 1);
    const std::int32_t millis = dtr->getRuleMillisInDay();
    st.wHour = std::uint16_t(millis / 3'600'000);
    st.wMinute = std::uint16_t(millis / 60'000 % 60);
    st.wSecond = std::uint16_t(millis / 1000 % 60);
    const std::int32_t dow = dtr->getRuleDayOfWeek();  // 1 = Sunday
    // ICU counts Sunday as 1, the record as 0; a rule without a weekday gives 0.
    st.wDayOfWeek = std::uint16_t(dow > 0 ? dow - 1 : 0);
    switch (dtr->getDateRuleType()) {
    case icu::DateTimeRule::DOW: {
        const std::int32_t w = dtr->getRuleWeekInMonth();
        // Negative week numbers count from the month's end; those and weeks past 4 become 5, the
        // last week.
        st.wDay = std::uint16_t(w < 0 || w > 4 ? 5 : w);
        break;
    }
    case icu::DateTimeRule::DOW_GEQ_DOM:
        // A weekday on or after a day falls in that day's week: on or after the 8th gives (8 + 6)
        // / 7 = 2.
        st.wDay = std::uint16_t(std::min(5, (dtr->getRuleDayOfMonth() + 6) / 7));
        break;
    case icu::DateTimeRule::DOW_LEQ_DOM:
        // A weekday on or before a day: the 28th or later is taken as the last week, otherwise day
        // / 7 but at least 1, so the 14th gives week 2.
        st.wDay = std::uint16_t(dtr->getRuleDayOfMonth() >= 28 ? 5 : std::max(1, dtr->getRuleDayOfMonth() / 7));
        break;
    case icu::DateTimeRule::DOM:
        st.wDay = std::uint16_t(std::min(5, (dtr->getRuleDayOfMonth() + 6) / 7));
        break;
    }
}

}  // namespace

FILETIME FileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds)
{
    // Unix second 0 gives 11,644,473,600 * 10,000,000 = 116,444,736,000,000,000 ticks; a time
    // before 1601 clamps to 0.
    const std::int64_t ticks = (seconds + kEpochDelta) * kTicksPerSecond + nanoseconds / 100;
    return FILETIME{ticks < 0 ? 0 : std::uint64_t(ticks)};
}

std::int64_t FileTimeToUnixSeconds(const FILETIME& ft)
{
    return std::int64_t(ft.Value / kTicksPerSecond) - kEpochDelta;
}

bool FileTimeToSystemTime(const FILETIME& ft, TSystemTime& st)
{
    // A value with the top bit set would turn negative in the signed arithmetic below, so it is
    // refused.
    if (ft.Value >= 0x8000000000000000ull) return false;
    const std::int64_t secs = FileTimeToUnixSeconds(ft);
    std::int64_t days = secs / 86400;
    std::int64_t rem = secs % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder; -1 s
    // becomes day -1 at second 86399, that is 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    if (y > 30827) return false;
    st.wYear = std::uint16_t(y);
    st.wMonth = std::uint16_t(m);
    st.wDay = std::uint16_t(d);
    // Adding 11 keeps the sum non-negative for remainders down to -6 and puts Thursday at 4: day 0
    // gives 4, day -1 gives 3 (Wednesday).
    st.wDayOfWeek = std::uint16_t(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st.wHour = std::uint16_t(rem / 3600);
    st.wMinute = std::uint16_t(rem / 60 % 60);
    st.wSecond = std::uint16_t(rem % 60);
    st.wMilliseconds = std::uint16_t(ft.Value / kTicksPerMilli % 1000);
    return true;
}

bool SystemTimeToFileTime(const TSystemTime& st, FILETIME& ft)
{
    if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wHour > 23 ||
        st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
        return false;
    // February is allowed 29 days here; the next test removes the 29th in common years, so
    // 1900-02-29 fails because 1900 is divisible by 100 but not by 400.
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
    if (st.wDay > kDays[st.wMonth - 1] || (st.wMonth == 2 && !leap && st.wDay > 28)) return false;
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
    const std::int64_t secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
    ft = FileTimeFromUnix(secs, std::int64_t(st.wMilliseconds) * 1'000'000);
    return true;
}

FILETIME GetSystemTimeAsFileTime()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // Splits the clock's nanoseconds into whole seconds and the rest, the form FileTimeFromUnix
    // takes.
    return FileTimeFromUnix(ns / 1'000'000'000, ns % 1'000'000'000);
}

TSystemTime GetSystemTime()
{
    TSystemTime st;
    FileTimeToSystemTime(GetSystemTimeAsFileTime(), st);
    return st;
}

FILETIME ImageClockAsFileTime()
{
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // Unset or empty means the real clock.
    if (epoch == nullptr || *epoch == '\0') return GetSystemTimeAsFileTime();
    std::int64_t seconds = 0;
    for (const char* c = epoch; *c != '\0'; ++c) {
        // Up to the year 30827, the last a file time holds.
        if (*c < '0' || *c > '9' || seconds > 910692730085 / 10) return GetSystemTimeAsFileTime();
        seconds = seconds * 10 + (*c - '0');
    }
    return FileTimeFromUnix(seconds);
}

TSystemTime ImageClock()
{
    TSystemTime st;
    FileTimeToSystemTime(ImageClockAsFileTime(), st);
    return st;
}

FILETIME FileTimeToLocalFileTime(const FILETIME& utc)
{
    std::int64_t bias = 0;
    {
        ZoneState& s = Zone();
        std::lock_guard guard(s.lock);
        const auto now = std::chrono::steady_clock::now();
        // The bias is recomputed at most every 10 seconds, or at once after SetLocalTimeZone has
        // cleared biasValid.
        if (!s.biasValid || now - s.biasTime > std::chrono::seconds(10)) {
            if (!s.zone) s.zone.reset(icu::TimeZone::detectHostTimeZone());
            std::int32_t raw = 0, dst = 0;
            UErrorCode err = U_ZERO_ERROR;
            s.zone->getOffset(ToUDate(GetSystemTimeAsFileTime()), false, raw, dst, err);
            // Minutes with UTC = local + bias: a zone at UTC+1 in daylight time (raw 3,600,000 ms,
            // dst 3,600,000 ms) gives -120. On an ICU error only the raw offset is used.
            s.bias = U_SUCCESS(err) ? -(raw + dst) / 60000 : -s.zone->getRawOffset() / 60000;
            s.biasTime = now;
            s.biasValid = true;
        }
        bias = s.bias;
    }
    // A bias of -120 adds 120 * 60 * 10,000,000 ticks, two hours; a result before 1601 clamps to
    // 0.
    const std::int64_t ticks = std::int64_t(utc.Value) - bias * 60 * kTicksPerSecond;
    return FILETIME{ticks < 0 ? 0 : std::uint64_t(ticks)};
}

std::uint32_t GetTimeZoneInformation(TTimeZoneInformation& tzi)
{
    return GetTimeZoneInformationAt(tzi, GetSystemTimeAsFileTime());
}

std::uint32_t GetTimeZoneInformationAt(TTimeZoneInformation& tzi, const FILETIME& now)
{
    tzi = {};
    const auto zone = LocalZone();
    const double date = ToUDate(now);
    std::int32_t raw = 0, dst = 0;
    UErrorCode err = U_ZERO_ERROR;
    // raw is the standard offset and dst the saving in force at `date`; on failure the raw offset
    // is used with no saving.
    zone->getOffset(date, false, raw, dst, err);
    if (U_FAILURE(err)) {
        raw = zone->getRawOffset();
        dst = 0;
    }
    // Bias holds only the standard offset; the saving goes to DaylightBias.
    tzi.Bias = -raw / 60000;
    tzi.StandardBias = 0;

    icu::UnicodeString name;
    zone->getDisplayName(false, icu::TimeZone::LONG, icu::Locale::getEnglish(), name);
    CopyName(tzi.StandardName, name);
    name.remove();
    zone->getDisplayName(true, icu::TimeZone::LONG, icu::Locale::getEnglish(), name);
    CopyName(tzi.DaylightName, name);

    // The change dates and the saving of the rules in force this year; a zone without them
    // observes no daylight saving time.
    bool hasRules = false;
    if (auto* basic = dynamic_cast<icu::BasicTimeZone*>(zone.get())) {
        icu::InitialTimeZoneRule* initial = nullptr;
        icu::AnnualTimeZoneRule* stdRule = nullptr;
        icu::AnnualTimeZoneRule* dstRule = nullptr;
        err = U_ZERO_ERROR;
        // Yields the initial rule and, where the zone changes yearly near this date, the annual
        // standard and daylight rules; the test below treats either annual rule being null as a
        // zone without daylight time.
        basic->getSimpleRulesNear(date, initial, stdRule, dstRule, err);
        // ICU hands the rules over to the caller.
        const std::unique_ptr<icu::InitialTimeZoneRule> ownInitial(initial);
        const std::unique_ptr<icu::AnnualTimeZoneRule> ownStd(stdRule);
        const std::unique_ptr<icu::AnnualTimeZoneRule> ownDst(dstRule);
        if (U_SUCCESS(err) && stdRule != nullptr && dstRule != nullptr) {
            hasRules = true;
            // Negated saving in minutes: a one-hour saving gives -60.
            tzi.DaylightBias = -dstRule->getDSTSavings() / 60000;
            RuleToSystemTime(stdRule, tzi.StandardDate);
            RuleToSystemTime(dstRule, tzi.DaylightDate);
        }
    }
    if (dst != 0) {
        // A zone in daylight time without usable annual rules still reports its current saving.
        if (!hasRules) tzi.DaylightBias = -dst / 60000;
        return TIME_ZONE_ID_DAYLIGHT;
    }
    return hasRules ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_UNKNOWN;
}

bool SetLocalTimeZone(std::string_view tzName)
{
    std::unique_ptr<icu::TimeZone> zone;
    if (tzName.empty()) {
        zone.reset(icu::TimeZone::detectHostTimeZone());
    } else {
        zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
            icu::StringPiece(tzName.data(), std::int32_t(tzName.size())))));
        // ICU gives its unknown zone rather than null for an unrecognized ID, so the result is
        // compared with it; the shared zone is not touched.
        if (*zone == icu::TimeZone::getUnknown()) return false;
    }
    // The lookup above runs before the lock is taken; only the swap is guarded.
    ZoneState& s = Zone();
    std::lock_guard guard(s.lock);
    s.name = std::string(tzName);
    s.zone = std::move(zone);
    // Makes the next FileTimeToLocalFileTime use the new zone at once, not a bias up to 10 seconds
    // old.
    s.biasValid = false;
    return true;
}

std::string LocalTimeZoneName()
{
    const auto zone = LocalZone();
    icu::UnicodeString id;
    // The zone's ID, such as "Europe/Berlin", converted from UTF-16 to UTF-8.
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

}  // namespace kav
