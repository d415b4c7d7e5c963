// Faces written in large units: their turning hands are drawn where the same face in small
// units draws them, or the face is refused with a message; never drawn wrongly.
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-core/src/svg/raster.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <vector>

namespace vantrelle_core::renderer::svg {
namespace {

constexpr uint32_t window_side = 200;
constexpr std::string_view too_large = "The face's sizes are past what can be drawn";

// How a face of 1000 by 1000 units is written: every coordinate is origin + v × unit.
struct Units {
    double origin = 0;
    double unit = 1;
    bool view_box = true; // else only a width and height of 1000 × unit
};

// Two hands that reach past 0.85 of the face: one turns about a pivot marker, one about a
// centre the metadata gives.
std::string face(Units const& units)
{
    auto const at = [&](double v) { return fmt::format("{:.17g}", units.origin + v * units.unit); };
    // Also the metadata's centre, in canvas units: the viewBox's, from its corner.
    auto const length = [&](double v) { return fmt::format("{:.17g}", v * units.unit); };
    std::string const size = units.view_box
        ? fmt::format(R"(viewBox="{} {} {} {}")", at(0), at(0), length(1000), length(1000))
        : fmt::format(R"(width="{}" height="{}")", length(1000), length(1000));
    return fmt::format(R"X(<svg xmlns="http://www.w3.org/2000/svg" {size}>
  <g id="hour"><rect x="{hx}" y="{hy}" width="{hw}" height="{hh}" fill="#ff0000"/></g>
  <g id="minute"><rect x="{mx}" y="{my}" width="{mw}" height="{mh}" fill="#00ff00"/></g>
  <circle id="pivot" cx="{px}" cy="{py}" r="{pr}" fill="#0000ff"/>
  <metadata>
    <vantrelle>
      <rotate id="hour" value="45" pivot="pivot"/>
      <rotate id="minute" value="-30" center-x="{cx}" center-y="{cy}"/>
    </vantrelle>
  </metadata>
</svg>)X",
        fmt::arg("size", size), fmt::arg("hx", at(390)), fmt::arg("hy", at(150)), fmt::arg("hw", length(20)),
        fmt::arg("hh", length(770)), fmt::arg("mx", at(595)), fmt::arg("my", at(200)),
        fmt::arg("mw", length(10)), fmt::arg("mh", length(730)), fmt::arg("px", at(400)),
        fmt::arg("py", at(880)), fmt::arg("pr", length(5)), fmt::arg("cx", length(600)),
        fmt::arg("cy", length(900)));
}

// The face's hands prepared from its metadata and laid by the CPU compositor into a
// transparent window of window_side pixels: B, G, R, A words. Fails with the first refusal.
std::expected<std::vector<uint32_t>, std::string> draw_hands(std::string const& svg)
{
    auto metadata = metadata::parse_face_metadata(svg, {});
    if (!metadata)
        return std::unexpected(std::move(metadata.error()));
    auto tree = vantrelle_core::svg::parse_svg_tree(svg);
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    auto const fitted =
        vantrelle_core::svg::fitted_size(vantrelle_core::svg::tree_size(*tree), window_side, window_side);
    GlyphSetCache glyph_sets;
    auto const context = make_prepare_context(
        SharedGpu { .images = std::make_shared<frame::CpuImageMaker>() }, svg, *tree, glyph_sets,
        { window_side, window_side }, { window_side, window_side }, { fitted.width, fitted.height },
        std::make_shared<vantrelle_core::svg::SharedRasteriser>(vantrelle_core::svg::in_process_rasteriser));
    std::vector<std::unique_ptr<HandRenderer>> hands;
    frame::Frame frame { .look = { .backdrop = { .clear = { 0, 0, 0, 0 } } },
        .layout_width = window_side,
        .layout_height = window_side };
    for (auto& element : metadata->elements) {
        auto hand = HandRenderer::create(std::move(element));
        if (!hand)
            return std::unexpected(std::move(hand.error()));
        if (auto prepared = (*hand)->prepare(context); !prepared)
            return std::unexpected(std::move(prepared.error()));
        (*hand)->update({});
        (*hand)->draw(frame.look.layers);
        hands.push_back(std::move(*hand));
    }
    std::vector<uint32_t> pixels(std::size_t { window_side } * window_side);
    frame::CpuCompositor::draw_look(
        pixels, window_side, window_side, window_side, frame, frame.look, { 0, 0, window_side, window_side });
    return pixels;
}

// Pixels with a channel more than `tolerance` apart.
int differing(std::vector<uint32_t> const& a, std::vector<uint32_t> const& b, int tolerance = 4)
{
    int count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            int const x = int((a[i] >> shift) & 0xFF), y = int((b[i] >> shift) & 0xFF);
            if (std::abs(x - y) > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

int lit(std::vector<uint32_t> const& pixels)
{
    int count = 0;
    for (auto const pixel : pixels)
        count += (pixel >> 24) != 0;
    return count;
}

TEST(LargeUnits, HandsAreDrawnAsInSmallUnitsOrTheFaceIsRefused)
{
    auto const reference = draw_hands(face({ .unit = 1 }));
    ASSERT_TRUE(reference) << reference.error();
    ASSERT_GT(lit(*reference), 500);

    struct Case {
        char const* what;
        Units units;
        bool drawn; // else refused
    };
    Case const cases[] = {
        { "viewBox 1e6", { .unit = 1e3 }, true },
        { "viewBox 1e7", { .unit = 1e4 }, true },
        { "viewBox 1e8", { .unit = 1e5 }, true },
        { "viewBox 1e9", { .unit = 1e6 }, true },
        { "viewBox 1e38", { .unit = 1e35 }, true },
        { "viewBox 1e9 from -5e8", { .origin = -5e8, .unit = 1e6 }, true },
        { "viewBox of 1000 from 1e4", { .origin = 1e4, .unit = 1 }, true },
        { "viewBox of 1000 from 1e9", { .origin = 1e9, .unit = 1 }, false },
        { "viewBox of 1e6 from -1e14", { .origin = -1e14, .unit = 1e3 }, false },
        { "width and height 1e6", { .unit = 1e3, .view_box = false }, true },
        { "width and height 1e9", { .unit = 1e6, .view_box = false }, false },
    };
    for (auto const& c : cases) {
        auto const drawn = draw_hands(face(c.units));
        if (!drawn) {
            EXPECT_FALSE(c.drawn) << c.what << ": " << drawn.error();
            EXPECT_NE(drawn.error().find(too_large), std::string::npos) << c.what << ": " << drawn.error();
        } else {
            EXPECT_TRUE(c.drawn) << c.what << " is drawn";
            if (c.drawn) {
                EXPECT_EQ(differing(*drawn, *reference), 0) << c.what;
            }
        }
    }
}

}
}
