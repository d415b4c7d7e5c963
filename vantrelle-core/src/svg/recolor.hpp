#pragma once
// Recolouring of chosen groups of a face's SVG text: a tint moves every colour of the
// groups in OKLCh the way a reference colour moves to its target, so shading keeps its
// relation; a fill paints them all in one colour. Only the colour texts are replaced.
#include "vantrelle-core/src/settings/settings.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrelle_core::svg {

using settings::Rgb;

struct RecolorTint {
    Rgb from; // the colour the parts are drawn in
    Rgb to; // the colour they are to take

    friend constexpr bool operator==(RecolorTint, RecolorTint) = default;
};

struct RecolorFill {
    Rgb color;

    friend constexpr bool operator==(RecolorFill, RecolorFill) = default;
};

struct RecolorMode : std::variant<RecolorTint, RecolorFill> {
    using Tint = RecolorTint;
    using Fill = RecolorFill;
    using variant::variant;
};

struct RecolorRequest {
    std::vector<std::string> ids; // the groups to recolour
    RecolorMode mode = RecolorFill {};
};

// A colour in OKLCh; the hue is in radians, as atan2 gives it.
struct Oklch {
    double l = 0;
    double c = 0;
    double h = 0;
};

// The text with the colours of the requested groups (and of the gradients they use)
// rewritten as "#rrggbb"; "Failed to parse SVG: {}" when the text is not XML. Missing
// groups and gradients are logged and passed over.
std::expected<std::string, std::string> recolor_svg(
    std::string_view svg_text, std::span<RecolorRequest const> requests);

Oklch srgb_to_oklch(Rgb color);
// The nearest colour inside the sRGB gamut: the chroma is lowered until it fits.
Rgb oklch_to_srgb(Oklch color);

// Where one colour value stands in the text, trimmed of white space.
struct ColorSpan {
    std::size_t start = 0;
    std::size_t end = 0;

    friend constexpr bool operator==(ColorSpan, ColorSpan) = default;
};

// "#" and exactly three or six hexadecimal digits.
bool is_hex_color_span(std::string_view text);
// The colour a hex span spells; either letter case.
Rgb parse_hex_color_span(std::string_view text);

}
