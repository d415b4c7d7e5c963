#pragma once
// Raster images beside the SVG renderer: PNG bytes decoded into a Pixmap, and a pixmap drawn
// scaled onto another with a cubic filter.
#include "platform/svg/pixmap.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform::svg::image {

// The image at its own size, premultiplied RGBA like every Pixmap. Fails with a text that
// says what is wrong with the bytes.
std::expected<Pixmap, std::string> decode_png(std::span<std::byte const> bytes);

// Where a scaled drawing lands: the source's top-left corner at (x, y) in target pixels,
// each source pixel scale_x wide and scale_y high.
struct Placement {
    double x = 0;
    double y = 0;
    double scale_x = 1;
    double scale_y = 1;
};

// Draws `source` onto `target` at `placement`: opacity 1, source-over, with the smoothest
// filter cairo has (a cubic convolution). Only the source's scaled box is touched.
std::expected<void, std::string> draw_scaled(
    Pixmap& target, Pixmap const& source, Placement const& placement);

}
