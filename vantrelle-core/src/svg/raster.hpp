#pragma once
// Turns SVG text into pixmaps: the whole drawing fitted into a size, one group at its place
// on the fitted canvas, or one group cropped to its bounding box. Text is laid out with the
// system fonts, loaded once per process and only for documents that hold text.
#include "platform/svg/pixmap.hpp"
#include "platform/svg/svg.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vantrelle_core::svg {

using platform::svg::Pixmap;
// The parsed document; its size and node positions are in the drawing's canvas units.
using SvgTree = platform::svg::Document;
using FontDatabase = platform::svg::FontDatabase;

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
    Pixmap pixmap;      // the group over its whole bounding box
    CanvasPoint origin; // the bounding box's top-left corner
    CanvasRect visible; // the part of the pixmap with pixels of alpha above 15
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

TreeSize tree_size(SvgTree const& tree);
FittedSize fitted_size(TreeSize tree, std::uint32_t width, std::uint32_t height);

// Builds the shared font database on its first call; every later call shares it.
std::shared_ptr<FontDatabase const> load_font_database();

std::expected<SvgTree, std::string> parse_svg_tree(std::string_view svg_text);

// The whole drawing fitted into width by height. Fails only for text that does not parse
// and for a size that no pixmap can have.
std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg_text, std::uint32_t width, std::uint32_t height);

// Only the group of that id, exactly where it lies in rasterize_svg at the same size.
std::expected<Pixmap, std::string> rasterize_element(SvgTree const& tree, std::string_view element_id,
    std::uint32_t width, std::uint32_t height);

// Only the group of that id at `scale` pixels per canvas unit, cropped to its bounding box.
std::expected<CroppedElement, std::string> rasterize_element_cropped(SvgTree const& tree, std::string_view element_id, float scale);

}
