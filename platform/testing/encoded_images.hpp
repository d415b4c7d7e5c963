#pragma once
// Encoded images made in the test, not stored: PNGs of one row repeated, which compress to a
// small part of what they decode to, and data: URLs that carry them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

// A PNG of 8-bit channels, every row the pixel repeated: its bytes are the channels, 3 for
// RGB or 4 for RGBA. The compressed rows are written once per few megabytes and repeated, so
// a picture of gigabytes is made in milliseconds.
std::vector<std::byte> png_of_one_colour(
    std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> pixel);

std::string base64(std::span<std::byte const> bytes);

// "data:{media_type};base64,..."
std::string data_url(std::string_view media_type, std::span<std::byte const> bytes);

}
