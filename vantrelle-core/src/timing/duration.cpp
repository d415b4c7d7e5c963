/*
 * Writes a signed nanosecond count as log text by taking the first unit of the table that fits,
 * and turns a duration into float seconds for animation.
 */
#include "vantrelle-core/src/timing/duration.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace vantrelle_core::timing {

namespace {

struct Unit {
    uint64_t nanoseconds;
    int fraction_digits;
    std::string_view suffix;
};

// Largest first; the last one takes everything below a microsecond.
constexpr std::array<Unit, 4> UNITS = { {
    { 1'000'000'000, 9, "s" },
    { 1'000'000, 6, "ms" },
    { 1'000, 3, "µs" },
    { 1, 0, "ns" },
} };

}

std::string format_duration(std::chrono::nanoseconds duration)
{
    auto const count = duration.count();
    // The magnitude as unsigned, so that the most negative count is no overflow.
    uint64_t magnitude =
        count < 0 ? uint64_t { 0 } - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
    std::string_view sign = count < 0 ? "-" : "";

    for (auto const& unit : UNITS) {
        // The nanosecond unit accepts any magnitude, so the loop always returns there at the
        // latest, and 0 becomes "0ns".
        if (magnitude < unit.nanoseconds && unit.nanoseconds != 1)
            continue;
        uint64_t whole = magnitude / unit.nanoseconds;
        uint64_t fraction = magnitude % unit.nanoseconds;
        if (fraction == 0)
            return fmt::format("{}{}{}", sign, whole, unit.suffix);
        // The fraction is padded to the unit's digits, then stripped of trailing zeros: 12,304,000
        // ns gives whole 12 and fraction 304000, "304000", "304", so "12.304ms".
        std::string digits = fmt::format("{:0{}}", fraction, unit.fraction_digits);
        digits.erase(digits.find_last_not_of('0') + 1);
        return fmt::format("{}{}.{}{}", sign, whole, digits, unit.suffix);
    }
    return "0ns";
}

float seconds_f32(std::chrono::nanoseconds duration)
{
    // duration_cast truncates toward zero, so -1.5 s splits into -1 s and -500,000,000 ns, which
    // sum back to -1.5.
    auto const whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return static_cast<float>(whole.count()) + static_cast<float>((duration - whole).count()) / 1e9f;
}

}
