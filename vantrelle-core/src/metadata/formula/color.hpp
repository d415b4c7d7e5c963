#pragma once
// The clock's own colour functions, mix, darken and lighten, on "#rrggbb" texts.
#include "sumwright/src/value.hpp"
#include "vantrelle-core/src/settings/settings.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantrelle_core::metadata::formula {

using settings::Rgb;

enum class ColorFunction : std::uint8_t { Mix, Darken, Lighten };

struct ColorFunctionInfo {
    ColorFunction kind;
    std::string_view name; // as a formula calls it
    std::size_t color_count; // colour arguments before the share
    std::string_view usage; // the text of "write {}"
};

inline constexpr std::array<ColorFunctionInfo, 3> color_functions { {
    { ColorFunction::Mix, "mix", 2, "mix(color, color, share)" },
    { ColorFunction::Darken, "darken", 1, "darken(color, share)" },
    { ColorFunction::Lighten, "lighten", 1, "lighten(color, share)" },
} };

// The colour function of that exact name, or nullptr.
ColorFunctionInfo const* find_color_function(std::string_view name);

// A text that is a colour to a formula: not empty, begins with '#', accepted by parse_color.
std::optional<Rgb> color_of_text(std::string_view text);

// The colour of every value, or none at the first value that is not a colour text.
std::optional<std::vector<Rgb>> collect_color_arguments(std::span<sumwright::Value const> values);

// The first colour moved towards the target (the second colour, black or white) by the
// share, limited to 0..1, channel by channel on the stored 8-bit values.
Rgb mix_colors(ColorFunction kind, std::span<Rgb const> colors, double share);

}
