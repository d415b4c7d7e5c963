/*
 * Checks format_duration, which writes a signed nanosecond count in the largest of ns, µs, ms and
 * s whose value is at least 1. It keeps every nonzero fractional digit and drops trailing zeros.
 */
#include "vantrelle-core/src/timing/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantrelle_core::timing {
namespace {

using std::chrono::nanoseconds;

struct DurationCase {
    int64_t nanoseconds;
    char const* text;
};

TEST(FormatDuration, LargestUnitWithEverySignificantDigit)
{
    // A value stays in the smaller unit until it reaches 1 of the next. So 999'999 ns is
    // 999.999µs, and 12'304'000 ns becomes 12.304ms. Nothing goes above seconds, so 3600 s stays
    // 3600s.
    DurationCase const cases[] = {
        { 1'500'000'000, "1.5s" },
        { 12'304'000, "12.304ms" },
        { 1'000'000'000, "1s" },
        { 850'000, "850µs" },
        { 0, "0ns" },
        { 1, "1ns" },
        { 999, "999ns" },
        { 1'000, "1µs" },
        { 1'001, "1.001µs" },
        { 999'999, "999.999µs" },
        { 1'000'000, "1ms" },
        { 999'999'999, "999.999999ms" },
        { 1'000'000'001, "1.000000001s" },
        { 61'250'000'000, "61.25s" },
        { 3'600'000'000'000, "3600s" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(format_duration(nanoseconds(c.nanoseconds)), c.text) << c.nanoseconds;
}

TEST(FormatDuration, NegativeDurationsKeepTheirSign)
{
    EXPECT_EQ(format_duration(nanoseconds(-1'500'000)), "-1.5ms");
    // The most negative count has no positive int64 counterpart, yet its full magnitude must still
    // print.
    auto const most_negative = format_duration(nanoseconds(std::numeric_limits<int64_t>::min()));
    EXPECT_EQ(most_negative, "-9223372036.854775808s");
}

}
}
