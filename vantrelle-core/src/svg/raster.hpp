#pragma once
// Turns SVG text into pixmaps: the whole drawing fitted into a size, one group at its place
// on the fitted canvas, that group kept only over the pixels it paints, or one group
// cropped to its bounding box. Text is laid out with the
// system fonts, loaded once per process and only for documents that hold text.
#include "platform/svg/pixmap.hpp"
#include "platform/svg/svg.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantrelle_core::svg {

using platform::svg::Pixmap;
// The parsed document; its size and node positions are in the drawing's canvas units.
using SvgTree = platform::svg::Drawing;
// Where documents are parsed and drawn: this process, or a rasteriser process of the program.
using Rasteriser = platform::svg::Rasteriser;
using FontDatabase = platform::svg::FontDatabase;

// Starts a rasteriser: one per preparation, which ends with it.
using RasteriserFactory = std::function<std::expected<std::unique_ptr<Rasteriser>, std::string>()>;

// Documents parsed and drawn in this process, with no limits but the images': for the
// engine's own tests. The program draws faces in rasteriser processes.
std::expected<std::unique_ptr<Rasteriser>, std::string> in_process_rasteriser();

// One rasteriser that several users share one at a time, started when first used (and again
// after it has failed), for what is drawn after a preparation (a digit's new value).
class SharedRasteriser {
public:
    explicit SharedRasteriser(RasteriserFactory factory)
        : m_factory(std::move(factory))
    {
    }

    // Runs `body` with the rasteriser, its time budget started afresh, while no other user has it.
    template <typename T, typename Body>
    std::expected<T, std::string> use(Body&& body)
    {
        std::lock_guard const hold(m_mutex);
        if (!m_rasteriser) {
            auto made = m_factory();
            if (!made)
                return std::unexpected(std::move(made.error()));
            m_rasteriser = std::move(*made);
        }
        m_rasteriser->start_budget();
        return body(*m_rasteriser);
    }

private:
    std::mutex m_mutex;
    RasteriserFactory m_factory;
    std::unique_ptr<Rasteriser> m_rasteriser;
};

struct CanvasPoint {
    float x = 0;
    float y = 0;
};

struct CanvasRect {
    float left = 0;
    float top = 0;
    float right = 0;
    float bottom = 0;
};

struct CroppedElement {
    Pixmap pixmap; // the group over its whole bounding box
    CanvasPoint origin; // the bounding box's top-left corner
    CanvasRect visible; // the part of the pixmap with pixels of alpha above 15
};

// Whole pixels of the fitted canvas, origin top-left.
struct PixelBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend constexpr bool operator==(PixelBox const&, PixelBox const&) = default;
};

// How much of the fitted canvas a part's pixmap keeps: the pixels the part paints with a
// transparent pixel around them, or the whole canvas.
enum class PartBox { Own, Face };

// A node drawn exactly as on the whole fitted canvas, kept only over `box`.
struct BoxedElement {
    Pixmap pixmap;
    PixelBox box;
};

// The tree's width and height as the engine computes with them.
struct TreeSize {
    float width = 0;
    float height = 0;
};

// The drawing fitted into a requested size: the pixmap keeps the drawing's aspect, so one
// side matches the request and the other is at most the request.
struct FittedSize {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    float scale = 0;
};

// The largest side of a 2D texture under the limits the GPU layer asks of a device: a
// pixmap with a longer side could never be drawn, so none is made.
inline constexpr std::uint32_t default_max_pixmap_side = 8192;

// f32 to u32 with saturation: not-a-number and negative values give 0, 4294967296 and above
// give 4294967295, everything else is truncated.
constexpr std::uint32_t saturating_u32(float value)
{
    if (!(value > 0))
        return 0;
    if (value >= 4294967296.0f)
        return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

TreeSize tree_size(SvgTree const& tree);
FittedSize fitted_size(TreeSize tree, std::uint32_t width, std::uint32_t height);

// The pixel box the boxed rasterisers below draw a node into, from its ink bounds (none for a
// node that paints nothing) on the fitted canvas alone, so that what a part will take can be
// known without drawing it.
PixelBox part_pixel_box(
    std::optional<platform::svg::Rect> const& ink, FittedSize const& fitted, PartBox part_box = PartBox::Own);

// Builds the shared font database on its first call; every later call shares it.
std::shared_ptr<FontDatabase const> load_font_database();

// The face's metadata is no part of the tree: its ids name no node.
std::expected<std::unique_ptr<SvgTree>, std::string> parse_svg_tree(
    Rasteriser& rasteriser, std::string_view svg_text, platform::svg::ImageLimits const& image_limits = {});

// The same in this process, for our own drawings and the tests'. A face goes to a rasteriser.
std::expected<platform::svg::Document, std::string> parse_svg_tree(
    std::string_view svg_text, platform::svg::ImageLimits const& image_limits = {});

// The whole drawing fitted into width by height. Fails for text that does not parse, for
// a pixmap with a side longer than `max_side`, before any is made, and for an image past
// `image_limits`, before it is decoded.
std::expected<Pixmap, std::string> rasterize_svg(Rasteriser& rasteriser, std::string_view svg_text,
    std::uint32_t width, std::uint32_t height, std::uint32_t max_side = default_max_pixmap_side,
    platform::svg::ImageLimits const& image_limits = {});
// The same in this process.
std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg_text, std::uint32_t width,
    std::uint32_t height, std::uint32_t max_side = default_max_pixmap_side,
    platform::svg::ImageLimits const& image_limits = {});

// Only the group of that id, exactly where it lies in rasterize_svg at the same size.
std::expected<Pixmap, std::string> rasterize_element(SvgTree const& tree, std::string_view element_id,
    std::uint32_t width, std::uint32_t height, std::uint32_t max_side = default_max_pixmap_side);

// The group of that id as rasterize_element draws it at the same size, over its own pixel
// box: the pixels its ink bounds touch, one more on every side (so that filtering at the
// edge reads transparency) and no more than the canvas; with PartBox::Face over the whole
// canvas. A group that paints only outside the canvas gets one transparent pixel. Fails as
// rasterize_element does.
std::expected<BoxedElement, std::string> rasterize_element_boxed(SvgTree const& tree,
    std::string_view element_id, std::uint32_t width, std::uint32_t height, PartBox part_box = PartBox::Own,
    std::uint32_t max_side = default_max_pixmap_side);

// The same for a node of any kind, such as a text element; a node that paints nothing gets
// one transparent pixel.
std::expected<BoxedElement, std::string> rasterize_node_boxed(SvgTree const& tree, std::string_view node_id,
    std::uint32_t width, std::uint32_t height, PartBox part_box = PartBox::Own,
    std::uint32_t max_side = default_max_pixmap_side);

// Only the group of that id at `scale` pixels per canvas unit, cropped to its bounding box.
std::expected<CroppedElement, std::string> rasterize_element_cropped(SvgTree const& tree,
    std::string_view element_id, float scale, std::uint32_t max_side = default_max_pixmap_side);

}
