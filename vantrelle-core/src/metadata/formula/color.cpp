/*
 * Finds, reads and blends the colours of formula colour functions: find_color_function picks the
 * table entry for a called name, collect_color_arguments turns the leading arguments into Rgb
 * values through color_of_text, and mix_colors moves the first colour towards the chosen target by
 * the share.
 */
#include "vantrelle-core/src/metadata/formula/color.hpp"

#include <cmath>

namespace vantrelle_core::metadata::formula {

ColorFunctionInfo const* find_color_function(std::string_view name)
{
    for (auto const& function : color_functions) {
        if (function.name == name)
            return &function;
    }
    return nullptr;
}

std::optional<Rgb> color_of_text(std::string_view text)
{
    // Only a text beginning with '#' reaches parse_color.
    if (text.empty() || text.front() != '#')
        return std::nullopt;
    return settings::parse_color(text);
}

std::optional<std::vector<Rgb>> collect_color_arguments(std::span<sumwright::Value const> values)
{
    std::vector<Rgb> colors;
    colors.reserve(values.size());
    for (auto const& value : values) {
        auto const* text = value.string_if();
        if (!text)
            return std::nullopt;
        auto const color = color_of_text(*text);
        if (!color)
            return std::nullopt;
        colors.push_back(*color);
    }
    return colors;
}

Rgb mix_colors(ColorFunction kind, std::span<Rgb const> colors, double share)
{
    // A NaN share or an empty list of colours gives a default Rgb rather than a blend.
    if (std::isnan(share) || colors.empty())
        return Rgb {};
    double const s = share < 0.0 ? 0.0 : share > 1.0 ? 1.0 : share;
    Rgb const from = colors[0];
    Rgb target {};
    switch (kind) {
    case ColorFunction::Mix:
        target = colors.size() > 1 ? colors[1] : from;
        break;
    case ColorFunction::Darken:
        target = Rgb { 0, 0, 0 };
        break;
    case ColorFunction::Lighten:
        target = Rgb { 255, 255, 255 };
        break;
    }
    auto const channel = [s](std::uint8_t c, std::uint8_t t) {
        // Lighten (0, 204, 0) by 0.5: red 0 + 255 × 0.5 = 127.5 becomes 128, green 204 + 51 × 0.5
        // = 229.5 becomes 230, giving (128, 230, 128).
        double const value = std::round(c + (double(t) - double(c)) * s); // halves away from zero
        return static_cast<std::uint8_t>(value < 0.0 ? 0.0 : value > 255.0 ? 255.0 : value);
    };
    return Rgb { channel(from.r, target.r), channel(from.g, target.g), channel(from.b, target.b) };
}

}
