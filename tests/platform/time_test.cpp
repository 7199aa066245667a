/*
 * Checks the calendar and clock helpers against fixed moments. Unix seconds become FILETIME
 * values, then broken-down TSystemTime fields, and must come back unchanged; impossible dates are
 * refused. The image clock is read under different SOURCE_DATE_EPOCH values. The zone tests select
 * a named local zone, read its biases and change dates at a chosen moment, and reset the zone
 * afterwards. The environment variable and the local zone are shared state, so each test sets and
 * clears them itself.
 */
#include "platform/Time.h"

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <gtest/gtest.h>

namespace kav {
namespace {

TEST(Time, CalendarConversionRoundTrips)
{
    // Day of week counts from Sunday as 0: 1970-01-01 was a Thursday (4), 2000-02-29 a Tuesday
    // (2), 1601-01-01 a Monday (1) and 2100-01-01 a Friday (5).
    struct Case {
        std::int64_t unixSeconds;
        TSystemTime st;
    };
    // wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds
    const Case cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {951782400, {2000, 2, 2, 29, 0, 0, 0, 0}},            // leap day of a 400-year
        {1735689599, {2024, 12, 2, 31, 23, 59, 59, 0}},
        {-11644473600, {1601, 1, 1, 1, 0, 0, 0, 0}},          // the epoch of file times
        {4102444800, {2100, 1, 5, 1, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Converting forward and back must give the same tick count, so both directions must agree
        // on leap years: 2000 is divisible by 400 and is one, while 2100 is a century year that is
        // not.
        const FILETIME ft = FileTimeFromUnix(c.unixSeconds);
        TSystemTime st;
        ASSERT_TRUE(FileTimeToSystemTime(ft, st)) << c.unixSeconds;
        EXPECT_EQ(st.wYear, c.st.wYear);
        EXPECT_EQ(st.wMonth, c.st.wMonth);
        EXPECT_EQ(st.wDay, c.st.wDay);
        EXPECT_EQ(st.wDayOfWeek, c.st.wDayOfWeek) << c.unixSeconds;
        EXPECT_EQ(st.wHour, c.st.wHour);
        EXPECT_EQ(st.wMinute, c.st.wMinute);
        EXPECT_EQ(st.wSecond, c.st.wSecond);
        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(st, back));
        EXPECT_EQ(back.Value, ft.Value);
    }
    TSystemTime ms;
    // The expected 123 shows that the second argument is counted in nanoseconds: 123,456,789 ns is
    // 123.456789 ms.
    ASSERT_TRUE(FileTimeToSystemTime(FileTimeFromUnix(10, 123'456'789), ms));
    EXPECT_EQ(ms.wMilliseconds, 123);

    // 2023 is not a leap year, so February 29 is refused. The second case is the day before 1601,
    // the year of the file-time epoch in the table above, and is refused as well.
    TSystemTime bad{2023, 2, 0, 29, 0, 0, 0, 0};
    FILETIME out;
    EXPECT_FALSE(SystemTimeToFileTime(bad, out));
    bad = {1600, 12, 0, 31, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(bad, out));
}

TEST(Time, CurrentTimeIsNow)
{
    // Only a lower bound can be checked on the live clock. A clock stuck at the epoch, or one
    // using the wrong tick scale, falls below 1,700,000,000.
    const std::int64_t now = FileTimeToUnixSeconds(GetSystemTimeAsFileTime());
    EXPECT_GT(now, 1'700'000'000);
    const TSystemTime st = GetSystemTime();
    EXPECT_GE(st.wYear, 2023);
}

// A fixed SOURCE_DATE_EPOCH makes the image's clock stand still; anything but a number of
// seconds leaves it at the current time.
TEST(Time, ImageClockHonoursSourceDateEpoch)
{
    struct Case {
        const char* value;
        std::int64_t expected;  // -1: the current time
    };
    // Only plain decimal digits that fit count. An empty value, trailing letters, a sign, or a
    // number too big for 64 bits each leave the clock on the current time. "0" pins it to the
    // epoch, so zero is not treated as unset.
    constexpr Case kCases[] = {{"1700000000", 1'700'000'000}, {"0", 0}, {"", -1}, {"12abc", -1}, {"-5", -1},
                               {"99999999999999999999", -1}};
    for (const Case& c : kCases) {
        ::setenv("SOURCE_DATE_EPOCH", c.value, 1);
        const std::int64_t got = FileTimeToUnixSeconds(ImageClockAsFileTime());
        // For the fallback cases the exact value is unknown, so the check is only that the clock
        // is not the fixed value.
        if (c.expected >= 0)
            EXPECT_EQ(got, c.expected) << c.value;
        else
            EXPECT_GT(got, 1'700'000'000) << c.value;
    }
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    // ImageClock reads the same variable: 1,700,000,000 seconds falls in 2023.
    EXPECT_EQ(ImageClock().wYear, 2023);
    ::unsetenv("SOURCE_DATE_EPOCH");
    // Unsetting the variable also leaves nothing behind for tests that run later in the process.
    EXPECT_GE(ImageClock().wYear, 2026);
}

// Biases are in minutes and positive west of UTC: New York is 300, Berlin -60 and Kolkata -330.
// The id is the state GetTimeZoneInformationAt returns for that moment.
struct ZoneCase {
    const char* zone;
    std::int64_t at;  // Unix seconds
    std::int32_t bias, daylightBias;
    std::uint32_t id;
    std::uint16_t dstMonth, stdMonth;  // 0 when the zone has no change dates
};

// Test names and failure messages show the zone and the moment, not the record's bytes.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.zone << "@" << c.at; }

class TimeZones : public ::testing::TestWithParam<ZoneCase> {
protected:
    // The empty name restores the default zone after each case, so no zone leaks into later tests.
    void TearDown() override { SetLocalTimeZone({}); }
};

TEST_P(TimeZones, ReadsBiasesAndState)
{
    const ZoneCase& c = GetParam();
    ASSERT_TRUE(SetLocalTimeZone(c.zone));
    EXPECT_EQ(LocalTimeZoneName(), c.zone);
    TTimeZoneInformation tzi;
    EXPECT_EQ(GetTimeZoneInformationAt(tzi, FileTimeFromUnix(c.at)), c.id);
    EXPECT_EQ(tzi.Bias, c.bias);
    // StandardBias is 0 in every case here; the daylight shift sits entirely in DaylightBias, -60
    // for one hour.
    EXPECT_EQ(tzi.StandardBias, 0);
    EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
    EXPECT_EQ(tzi.DaylightDate.wMonth, c.dstMonth);
    EXPECT_EQ(tzi.StandardDate.wMonth, c.stdMonth);
    // Zones without change dates report month 0, so only the others are checked for a day in range
    // and a non-empty standard name.
    if (c.dstMonth != 0) {
        EXPECT_GE(tzi.DaylightDate.wDay, 1);
        EXPECT_LE(tzi.DaylightDate.wDay, 5);
        EXPECT_NE(tzi.StandardName[0], 0);
    }
}

// The two moments fall in mid-January and early July, so a northern zone reports standard time at
// one and daylight time at the other. Sydney is already on daylight time in January.
INSTANTIATE_TEST_SUITE_P(
    Zones, TimeZones,
    ::testing::Values(ZoneCase{"Europe/Berlin", 1705320000, -60, -60, TIME_ZONE_ID_STANDARD, 3, 10},  // January
                      ZoneCase{"Europe/Berlin", 1720000000, -60, -60, TIME_ZONE_ID_DAYLIGHT, 3, 10},  // July
                      ZoneCase{"America/New_York", 1705320000, 300, -60, TIME_ZONE_ID_STANDARD, 3, 11},
                      ZoneCase{"America/New_York", 1720000000, 300, -60, TIME_ZONE_ID_DAYLIGHT, 3, 11},
                      ZoneCase{"Australia/Sydney", 1705320000, -600, -60, TIME_ZONE_ID_DAYLIGHT, 10, 4},
                      ZoneCase{"Asia/Kolkata", 1720000000, -330, 0, TIME_ZONE_ID_UNKNOWN, 0, 0},
                      ZoneCase{"UTC", 1720000000, 0, 0, TIME_ZONE_ID_UNKNOWN, 0, 0}),
    [](const auto& info) {
        // The path separator and any other non-alphanumeric character become '_'. For example,
        // Europe/Berlin at 1705320000 gives Europe_Berlin_1705320000.
        std::string name = std::string(info.param.zone) + "_" + std::to_string(info.param.at);
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(Time, LocalFileTimeUsesTheZone)
{
    // Kolkata has no daylight saving and sits 330 minutes, or 19,800 seconds, ahead of UTC at any
    // moment.
    ASSERT_TRUE(SetLocalTimeZone("Asia/Kolkata"));
    const FILETIME utc = FileTimeFromUnix(1'000'000'000);
    EXPECT_EQ(FileTimeToUnixSeconds(FileTimeToLocalFileTime(utc)), 1'000'000'000 + 330 * 60);
    ASSERT_TRUE(SetLocalTimeZone("UTC"));
    EXPECT_EQ(FileTimeToLocalFileTime(utc).Value, utc.Value);
    // A failed switch keeps the previous zone, as the name check right after it shows.
    EXPECT_FALSE(SetLocalTimeZone("No/Such_Zone"));
    EXPECT_EQ(LocalTimeZoneName(), "UTC");
    // This test is outside the TimeZones fixture, so it resets the zone itself.
    SetLocalTimeZone({});
}

}  // namespace
}  // namespace kav
