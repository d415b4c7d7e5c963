#pragma once
// Raster images beside the SVG renderer: PNG bytes decoded into a Pixmap, and a pixmap drawn
// scaled onto another with a cubic filter.
#include "platform/svg/pixmap.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace platform::svg::image {

// The image at its own size, premultiplied RGBA like every Pixmap. Fails with a text that
// says what is wrong with the bytes.
std::expected<Pixmap, std::string> decode_png(std::span<std::uint8_t const> bytes);

// Draws `source` onto `target` with its top-left corner at (x, y) in target pixels, scaled
// uniformly by `scale`: opacity 1, source-over, bicubic filtering.
std::expected<void, std::string> draw_scaled(Pixmap& target, Pixmap const& source, double x, double y, double scale);

}
