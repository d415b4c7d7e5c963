#pragma once
// Generated faces whose cost grew faster than their size in the style computation and the
// formula builder, or whose few bytes decode to gigabytes; the tests use small ones, the
// benchmarks double them.
#include "platform/testing/encoded_images.hpp"

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrelle_core::hostile {

inline std::string const hostile_svg_start =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">)";

// A group of `count` colours and one tint that names that group `count` times.
inline std::string repeated_tint_face(std::size_t count)
{
    std::string svg = hostile_svg_start + "<g id=\"g\">";
    for (std::size_t i = 0; i < count; ++i)
        svg += fmt::format(R"(<rect width="1" height="1" fill="#{:06x}"/>)", (i * 2654435761u) & 0xffffff);
    svg += "</g><metadata><vantrelle><tint id=\"";
    for (std::size_t i = 0; i < count; ++i)
        svg += i == 0 ? "g" : " g";
    svg += "\" from=\"#00cc00\" value=\"#3060d0\"/></vantrelle></metadata></svg>";
    return svg;
}

// `count` gradients, each referring to the next by `href`, the last with the stops; a group
// of `count` shapes, shape i filled with gradient i, recoloured by one fill.
inline std::string gradient_chain_face(std::size_t count)
{
    std::string svg = hostile_svg_start + "<defs>";
    for (std::size_t i = 0; i + 1 < count; ++i)
        svg += fmt::format(R"(<linearGradient id="l{}" href="#l{}"/>)", i, i + 1);
    svg += fmt::format(
        R"(<linearGradient id="l{}"><stop offset="0" stop-color="#00cc00"/><stop offset="1" stop-color="#006600"/></linearGradient>)",
        count - 1);
    svg += "</defs><g id=\"g\">";
    for (std::size_t i = 0; i < count; ++i)
        svg += fmt::format(R"x(<rect width="1" height="1" fill="url(#l{})"/>)x", i);
    svg += "</g><metadata><vantrelle><fill id=\"g\" value=\"#ff0000\"/></vantrelle></metadata></svg>";
    return svg;
}

// `count` groups with ids and a show of `count` other ids that hides them all.
inline std::string long_show_face(std::size_t count)
{
    std::string svg = hostile_svg_start;
    for (std::size_t i = 0; i < count; ++i)
        svg += fmt::format(R"(<g id="e{}"><rect width="1" height="1"/></g>)", i);
    svg += "<metadata><vantrelle><show id=\"";
    for (std::size_t i = 0; i < count; ++i)
        svg += fmt::format("{}x{}", i == 0 ? "" : " ", i);
    svg += "\" value=\"false\"/></vantrelle></metadata></svg>";
    return svg;
}

// A formula whose tree keeps a right edge `edge` levels long (a=a=...=a) and then grows
// `additions` more levels below it (+1 +1 ...).
inline std::string long_right_edge_formula(std::size_t edge, std::size_t additions)
{
    std::string formula;
    formula.reserve(2 * edge + 2 * additions + 1);
    for (std::size_t i = 0; i < edge; ++i)
        formula += "a=";
    formula += 'a';
    for (std::size_t i = 0; i < additions; ++i)
        formula += "+1";
    return formula;
}

// `rotations` rotations, each with that formula.
inline std::string long_right_edge_face(std::size_t additions, std::size_t rotations = 1)
{
    auto const formula = long_right_edge_formula(998, additions);
    std::string svg = hostile_svg_start + "<metadata><vantrelle>";
    for (std::size_t i = 0; i < rotations; ++i)
        svg += fmt::format(R"(<rotate id="r{}" value="{}"/>)", i, formula);
    svg += "</vantrelle></metadata></svg>";
    return svg;
}

// A face whose entities bring in `millions` million empty groups from a few hundred bytes,
// after a comment that pads the text so far that expat allows the amplification.
inline std::string entity_elements_face(std::size_t millions)
{
    std::string svg =
        "<!-- " + std::string(millions * 400'000, '.') + " -->\n<!DOCTYPE svg [\n<!ENTITY e0 \"<g/>\">\n";
    for (int level = 1; level <= 6; ++level) {
        svg += fmt::format("<!ENTITY e{} \"", level);
        for (int i = 0; i < 10; ++i)
            svg += fmt::format("&e{};", level - 1);
        svg += "\">\n";
    }
    svg += "]>\n" + hostile_svg_start;
    for (std::size_t i = 0; i < millions; ++i)
        svg += "&e6;";
    svg += "<metadata><vantrelle><rotate id=\"g\" value=\"0\"/></vantrelle></metadata></svg>";
    return svg;
}

// Where a face holds its one large image: its hand, or a still part under a plain hand.
enum class ImagePart { Hand, Still };

// The image of 20 by 90 units is a PNG of `side` × `side` transparent pixels, one compressed row
// of zeros repeated: 1.5 MB in a 2 MB face for 20,000 a side, 1.5 GiB once decoded.
inline std::string large_image_face(ImagePart part, std::uint32_t side = 20000)
{
    constexpr std::array<std::uint8_t, 4> clear { 0, 0, 0, 0 };
    auto const image = fmt::format(R"(<image x="40" y="5" width="20" height="90" href="{}"/>)",
        platform::testing::data_url("image/png", platform::testing::png_of_one_colour(side, side, clear)));
    std::string svg = hostile_svg_start + R"(<circle cx="50" cy="50" r="45" fill="#3060d0"/>)";
    if (part == ImagePart::Hand)
        svg += "<g id=\"hand\">" + image + "</g>";
    else
        svg +=
            "<g id=\"dial\">" + image + R"(</g><g id="hand"><rect x="49" y="5" width="2" height="45"/></g>)";
    svg += R"(<metadata><vantrelle><rotate id="hand" value="$second * 6" center-x="50" center-y="50"/>)"
           "</vantrelle></metadata></svg>";
    return svg;
}

// A face drawn over a photograph's size of background, 6,000 × 4,000 pixels of one colour as a
// PNG data URL, with one hand.
inline std::string photograph_face(std::uint32_t width = 6000, std::uint32_t height = 4000)
{
    constexpr std::array<std::uint8_t, 3> sky { 0x30, 0x60, 0xd0 };
    return hostile_svg_start
        + fmt::format(R"(<image width="100" height="100" preserveAspectRatio="xMidYMid slice" href="{}"/>)",
            platform::testing::data_url(
                "image/png", platform::testing::png_of_one_colour(width, height, sky)))
        + R"(<g id="hand"><rect x="49" y="5" width="2" height="45" fill="#ffffff"/></g>)"
          R"(<metadata><vantrelle><rotate id="hand" value="$second * 6" center-x="50" center-y="50"/>)"
          "</vantrelle></metadata></svg>";
}

}
