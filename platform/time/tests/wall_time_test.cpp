/*
 * Tests WallTime's split into floored seconds and a fraction, its carrying arithmetic and
 * ordering, that wall_clock_now agrees with system_clock, and the calendar breakdown in UTC and a
 * fixed local zone.
 */
#include "platform/time/wall_time.hpp"

#include "platform/testing/local_time.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using platform::time::WallTime;

TEST(WallTime, HoldsWholeSecondsAndAFractionInTheSecond)
{
    struct Case {
        std::string_view name;
        WallTime time;
        seconds whole;
        nanoseconds fraction;
    };
    Case const cases[] = {
        { "the epoch", WallTime {}, 0s, 0ns },
        { "1.5 s", WallTime { 1500ms }, 1s, 500ms },
        { "before 1970 rounds down", WallTime { -1ms }, -1s, 999ms },
        { "a system_clock time point", WallTime { sys_days { 2026y / 12 / 16 } + 12h + 1ns },
            seconds { 1'797'422'400 }, 1ns },
        { "2300, past a 64-bit count of nanoseconds", WallTime { sys_days { 2300y / 1 / 1 } + 12h + 30min },
            seconds { 10'413'837'000 }, 0ns },
        { "the last time_t", WallTime { seconds { std::numeric_limits<std::int64_t>::max() } },
            seconds { std::numeric_limits<std::int64_t>::max() }, 0ns },
        { "adding carries into the seconds", WallTime { 900ms } + 300ms, 1s, 200ms },
        { "taking away borrows from them", WallTime { 100ms } - 300ms, -1s, 800ms },
        { "days and nanoseconds at once", WallTime { sys_days { 2300y / 1 / 1 } } + days { 1 } - 1ns,
            seconds { 10'413'878'399 }, 999'999'999ns },
    };
    for (auto const& [name, time, whole, fraction] : cases) {
        EXPECT_EQ(time.seconds(), whole) << name;
        EXPECT_EQ(time.fraction(), fraction) << name;
    }
    EXPECT_LT(WallTime { -1ns }, WallTime {});
    EXPECT_LT(WallTime { 999ms }, WallTime { 1s });
}

TEST(WallTime, TheWallClockIsTheSystemClock)
{
    // Flooring to the second loosens the lower bound to the start of that second.
    auto const before = floor<seconds>(system_clock::now());
    auto const now = platform::time::wall_clock_now();
    auto const after = system_clock::now();
    EXPECT_LE(WallTime { before }, now);
    EXPECT_LE(now, WallTime { after });
}

TEST(WallTime, CalendarsPastAndBeyondWhatTheCLibraryHolds)
{
    platform::testing::LocalTimeInUtc utc;
    auto const in_2300 = platform::time::utc_calendar(WallTime { sys_days { 2300y / 6 / 15 } + 12h + 30min });
    ASSERT_TRUE(in_2300);
    EXPECT_EQ(in_2300->tm_year + 1900, 2300);
    EXPECT_EQ(in_2300->tm_mon + 1, 6);
    EXPECT_EQ(in_2300->tm_mday, 15);
    EXPECT_EQ(in_2300->tm_hour, 12);
    EXPECT_EQ(in_2300->tm_min, 30);

    // POSIX "IST-5:30" is 5 h 30 min east of UTC, so 12:30 UTC reads 18:00.
    setenv("TZ", "IST-5:30", 1);
    tzset();
    auto const local = platform::time::local_calendar(WallTime { sys_days { 2300y / 6 / 15 } + 12h + 30min });
    ASSERT_TRUE(local);
    EXPECT_EQ(local->tm_hour, 18);
    EXPECT_EQ(local->tm_min, 0);

    // The largest 64-bit count of seconds lies far past any year an int tm_year holds, so both
    // breakdowns come back empty.
    WallTime const last { seconds { std::numeric_limits<std::int64_t>::max() } };
    EXPECT_FALSE(platform::time::utc_calendar(last));
    EXPECT_FALSE(platform::time::local_calendar(last));
}

}
