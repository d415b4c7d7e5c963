#pragma once
// The pixel size of an encoded raster image, read from its own header without decoding it,
// for the formats the image loader behind the SVG renderer decodes. Every read stays inside
// the bytes given: any byte string gives a size or the reason there is none.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform::svg::image {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp, Icon, Tiff, Pnm, Tga };

struct ImageHeader {
    ImageFormat format = ImageFormat::Png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // What decoding takes: width × height, or for an animation every frame's pixels when
    // they are more.
    std::uint64_t pixels = 0;
};

// Known by the bytes' signature; a format without one (TGA) only by the media type it is
// declared with. Fails with a text that says what is wrong with the bytes.
std::expected<ImageHeader, std::string> read_image_header(
    std::span<std::byte const> bytes, std::string_view media_type = {});

}
