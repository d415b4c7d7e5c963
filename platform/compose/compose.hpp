#pragma once
// The kernels a CPU compositor draws a clock frame with into a window's image: fills,
// copies and source-over of images at whole-pixel offsets, and source-over of turned or
// scaled images sampled bilinearly. Their arithmetic is the GPU's sampling and blending,
// so that frames drawn by either compositor agree.
//
// Pixels are premultiplied, 8 bits a channel and 4 bytes each, alpha in byte 3; the other
// three channels are treated alike, so any channel order works. Pixel rows start on 4-byte
// boundaries and strides are multiples of 4. Every kernel writes only the pixels of the
// target inside the rectangle it is given, and runs the best code the processor has: every
// processor gets the same bytes.
#include <cstddef>
#include <cstdint>

namespace platform::compose {

struct Image {
    std::uint8_t const* pixels = nullptr; // premultiplied, alpha in byte 3
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0; // bytes from a row to the next
};

struct Target {
    std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// Pixels from left to right and from top to bottom, the ends excluded. Every kernel clips
// it to its target; an empty or inverted one draws nothing.
struct Rect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Window pixel coordinates to texel coordinates: u = xx * x + xy * y + x0 and
// v = yx * x + yy * y + y0, where pixel (x, y) covers [x, x + 1) × [y, y + 1) and texel
// (i, j) covers [i, i + 1) × [j, j + 1).
struct Affine {
    double xx = 1;
    double xy = 0;
    double x0 = 0;
    double yx = 0;
    double yy = 1;
    double y0 = 0;
};

// Sets every pixel of `clip` to `pixel`, the pixel's 4 bytes as a native 32-bit word.
void fill(Target const& target, Rect clip, std::uint32_t pixel);

// target(x, y) = image(x - dx, y - dy) for the pixels of `clip` that the image covers.
void copy(Target const& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy);

// Lays image(x - dx, y - dy) over target(x, y) for the pixels of `clip` that the image
// covers, premultiplied source-over with 8-bit rounding:
//     o = round(opacity * 255) (opacity clamped to [0, 1]), s' = div255(s * o),
//     out = s' + div255(d * (255 - s'_a)), saturated at 255,
// per channel, where div255(x) is x / 255 rounded to nearest. With opacity 1 an opaque
// source pixel is copied and a transparent one leaves the target as it is.
void over(
    Target const& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy, float opacity = 1);

// Lays the image, mapped by `window_to_texel`, over the pixels of `clip`, source-over as
// `over` does. Pixel (x, y) takes its centre (x + 0.5, y + 0.5) to (u, v); where u is outside
// [0, width] or v outside [0, height] the pixel is left as it is. Elsewhere the image is
// sampled bilinearly with its edges clamped, as the GPU's sampler does: with
// i = floor(u - 0.5), fx = the 8-bit fraction floor((u - 0.5) * 256) - 256 * i, and j, fy
// the same from v, the sample is
//     (t(i, j) (256 - fx) (256 - fy) + t(i + 1, j) fx (256 - fy)
//      + t(i, j + 1) (256 - fx) fy + t(i + 1, j + 1) fx fy + 32768) / 65536, rounded down,
// where t clamps its indices into the image. Coordinates are stepped in fixed point with
// 32 fraction bits from each row's pixel 0, so a pixel gets the same value whatever the clip.
// Nothing is drawn for a mapping with a coefficient that is not finite, or an image wider
// or taller than `sampled_side_limit`.
inline constexpr std::uint32_t sampled_side_limit = 1u << 24;
void over_sampled(
    Target const& target, Rect clip, Image const& image, Affine const& window_to_texel, float opacity = 1);

}
