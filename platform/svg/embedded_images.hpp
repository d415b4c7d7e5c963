#pragma once
// The raster images a document would have the renderer decode, found before it decodes any.
// The renderer loads data: URLs only (it is given no base file): those of <image> and
// <feImage> are decoded as pictures, an SVG one at its own size; any other, in a reference
// or a style sheet, is loaded as a document whose own images count too. Each picture's size
// is read from its own header.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svg {

struct EmbeddedImage {
    std::string element; // the nearest element with an id that holds it, else its own name
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pixels = 0; // what decoding it takes, every frame of an animation included
};

struct ImageLimits {
    // One image: a 12,000 × 8,000 photograph passes.
    std::uint64_t max_pixels = 100'000'000;
    // All images of a document together.
    std::uint64_t max_total_pixels = 400'000'000;
    // Documents carried in documents, each a data: URL of the one before.
    std::size_t max_depth = 4;
};

// The images, each distinct URL once; fails with the text that names the element of the
// first image past a limit, or whose size cannot be read, or with the XML reader's text.
std::expected<std::vector<EmbeddedImage>, std::string> embedded_images(
    std::string_view svg_text, ImageLimits const& limits = {});

// The one refusal of an image past a limit: one image alone, or all of them together.
std::string image_past_limit(EmbeddedImage const& image);

}
