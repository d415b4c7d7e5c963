#pragma once
// PNG images from memory and scaled drawing of one pixmap into another, over cairo.
#include "platform/svg/pixmap.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>

namespace platform::svg {

// The image as a premultiplied RGBA pixmap of its own size; the decoder's reason when the
// bytes are no PNG it can read.
std::expected<Pixmap, std::string> decode_png(std::span<std::byte const> bytes);

// Draws `source` over `target` at (0, 0), scaled by (scale_x, scale_y), with the smoothest
// filter cairo has (cubic), source-over at full opacity.
std::expected<void, std::string> draw_pixmap_scaled(Pixmap& target, Pixmap const& source, double scale_x, double scale_y);

}
