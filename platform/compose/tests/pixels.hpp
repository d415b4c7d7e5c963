/*
 * Bitmap keeps pixels as 32-bit words, with padding after each row, and hands out Image and Target
 * views of that memory. A kernel and a reference routine can therefore draw into equal copies that
 * are then compared word for word. The generators fill bitmaps with premultiplied bytes, byte 3
 * being alpha. Each reference routine walks every target pixel, skips those outside the clip or
 * the image, and blends through the per-pixel reference_over. Sampling is done twice:
 * reference_sample works in doubles, and fixed_point_over_sampled steps 32.32 coordinates along
 * each row.
 */
#pragma once
// Pixel buffers for the compositor's tests, random premultiplied content, and a reference
// compositor written straight from the definitions in compose.hpp: one pixel at a time, in
// doubles where the kernels use fixed point, rounding with std::lround.
#include "platform/compose/compose.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

namespace platform::compose::testing {

using Pixel = std::array<std::uint8_t, 4>;

// A pixel buffer whose rows have `padding` pixels past their ends, so that writes past a
// row show up too.
class Bitmap {
public:
    // The stride is width + padding pixels, so width 5 gives 8 pixels, or 32 bytes. Every word
    // starts as 0xA5A5A5A5, so an unwritten pixel or a write into the padding shows in words() and
    // in ==. A height of 0 still gets one row of words.
    Bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t padding = 3)
        : m_width(width)
        , m_height(height)
        , m_stride_pixels(width + padding)
        , m_words(std::size_t { m_stride_pixels } * std::max(height, 1u), 0xA5A5A5A5u)
    {
    }

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::size_t stride() const { return std::size_t { m_stride_pixels } * 4; }

    // Both views point into m_words, which no member resizes, so they stay valid while this bitmap
    // lives. A copied Bitmap has its own words.
    Image image() const { return { bytes(), m_width, m_height, stride() }; }
    Target target() { return { bytes(), m_width, m_height, stride() }; }

    Pixel pixel(std::uint32_t x, std::uint32_t y) const
    {
        Pixel p;
        std::memcpy(p.data(), bytes() + y * stride() + 4 * std::size_t { x }, 4);
        return p;
    }
    void set_pixel(std::uint32_t x, std::uint32_t y, Pixel p)
    {
        std::memcpy(bytes() + y * stride() + 4 * std::size_t { x }, p.data(), 4);
    }

    // Every byte, the padding included.
    std::vector<std::uint32_t> const& words() const { return m_words; }
    // Compares the sizes and every word, the padding included.
    bool operator==(Bitmap const&) const = default;

private:
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(m_words.data()); }
    std::uint8_t const* bytes() const { return reinterpret_cast<std::uint8_t const*>(m_words.data()); }

    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_stride_pixels;
    std::vector<std::uint32_t> m_words;
};

// Random premultiplied pixels in runs of transparent, opaque and translucent ones, so that
// whole vectors of each kind occur.
inline Bitmap random_bitmap(std::uint32_t width, std::uint32_t height, std::mt19937& rng)
{
    Bitmap bitmap(width, height);
    std::uniform_int_distribution<int> run_length(1, 40);
    std::uniform_int_distribution<int> kind_of(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    // `left` counts the pixels still to come in the run and carries over from row to row. It
    // starts at 0 so that the first pixel picks a kind. A run is the picking pixel plus `left`
    // more: with run_length 1, pixels A and B share a kind and C picks anew.
    int kind = 0;
    int left = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (left-- == 0) {
                kind = kind_of(rng);
                left = run_length(rng);
            }
            int const alpha = kind == 0 ? 0 : kind == 1 ? 255 : byte(rng);
            // Drawing each colour from 0 to alpha keeps c ≤ alpha, and at alpha 0 every colour is
            // 0. A braced list evaluates left to right, so a seed gives the same bytes with any
            // compiler.
            std::uniform_int_distribution<int> channel(0, alpha);
            bitmap.set_pixel(x, y,
                { std::uint8_t(channel(rng)), std::uint8_t(channel(rng)), std::uint8_t(channel(rng)),
                    std::uint8_t(alpha) });
        }
    }
    return bitmap;
}

// Random opaque pixels: every pixel such an image is laid over changes.
inline Bitmap opaque_bitmap(std::uint32_t width, std::uint32_t height, std::mt19937& rng)
{
    Bitmap bitmap(width, height);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            bitmap.set_pixel(
                x, y, { std::uint8_t(byte(rng)), std::uint8_t(byte(rng)), std::uint8_t(byte(rng)), 255 });
    return bitmap;
}

// ASSERT_TRUE returns from this function at the first bad pixel, so one is reported a call; the
// padding is not checked.
inline void expect_premultiplied(Bitmap const& bitmap)
{
    for (std::uint32_t y = 0; y < bitmap.height(); ++y)
        for (std::uint32_t x = 0; x < bitmap.width(); ++x) {
            Pixel const p = bitmap.pixel(x, y);
            ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << "at " << x << ", " << y;
        }
}

// Every byte within `tolerance` of the other bitmap's, the rows' padding equal.
inline void expect_near(Bitmap const& actual, Bitmap const& expected, int tolerance)
{
    ASSERT_EQ(actual.words().size(), expected.words().size());
    int worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < actual.words().size(); ++i) {
        Pixel a, e;
        std::memcpy(a.data(), &actual.words()[i], 4);
        std::memcpy(e.data(), &expected.words()[i], 4);
        for (int c = 0; c < 4; ++c)
            if (std::abs(a[c] - e[c]) > worst) {
                worst = std::abs(a[c] - e[c]);
                worst_at = i;
            }
    }
    EXPECT_LE(worst, tolerance) << "at word " << worst_at;
}

// --- The reference compositor ---

inline int rounded_ratio(int numerator, int denominator)
{
    // std::lround rounds halves away from zero: 200 · 128 / 255 = 100.39 gives 100, and 127.5
    // gives 128.
    return static_cast<int>(std::lround(double(numerator) / denominator));
}

inline int reference_opacity(float opacity)
{
    // The opacity is clamped before scaling, so 1.5 acts as 255; 0.45f gives 114.75, which rounds
    // to 115.
    return static_cast<int>(std::lround(std::clamp(double(opacity), 0.0, 1.0) * 255));
}

inline Pixel reference_over(std::array<int, 4> source, Pixel destination, int opacity)
{
    // All four channels, alpha included, are faded first, so the destination's weight 255 − alpha
    // grows as opacity falls.
    for (int& c : source)
        c = rounded_ratio(c * opacity, 255);
    Pixel out;
    // Each channel is source + destination · (255 − source alpha) / 255, with each term rounded
    // alone and the sum capped at 255. For example, source (100, 50, 0, 128) at opacity 255 over a
    // channel of 200 gives 100 + 99.6 → 200.
    for (int c = 0; c < 4; ++c)
        out[c] =
            std::uint8_t(std::min(255, source[c] + rounded_ratio(destination[c] * (255 - source[3]), 255)));
    return out;
}

inline bool inside(Rect clip, std::int64_t x, std::int64_t y)
{
    return x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
}

inline void reference_fill(Bitmap& target, Rect clip, std::uint32_t pixel)
{
    Pixel p;
    std::memcpy(p.data(), &pixel, 4);
    for (std::uint32_t y = 0; y < target.height(); ++y)
        for (std::uint32_t x = 0; x < target.width(); ++x)
            if (inside(clip, x, y))
                target.set_pixel(x, y, p);
}

// Calls `lay(x, y, image(x - dx, y - dy))` for every target pixel inside the clip that the
// image covers.
template <typename Lay>
void for_each_covered(
    Bitmap const& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy, Lay lay)
{
    for (std::uint32_t y = 0; y < target.height(); ++y)
        for (std::uint32_t x = 0; x < target.width(); ++x) {
            // Target (x, y) reads image (x − dx, y − dy), so the image's origin lands at (dx, dy).
            // With dx = 40 and dy = −20, target pixel (45, 0) takes image pixel (5, 20). 64 bits
            // keep the subtraction exact for any int32 offset.
            std::int64_t const u = std::int64_t { x } - dx;
            std::int64_t const v = std::int64_t { y } - dy;
            if (!inside(clip, x, y) || u < 0 || v < 0 || u >= image.width || v >= image.height)
                continue;
            Pixel s;
            std::memcpy(s.data(), image.pixels + v * image.stride + 4 * u, 4);
            lay(x, y, s);
        }
}

inline void reference_copy(Bitmap& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy)
{
    for_each_covered(target, clip, image, dx, dy,
        [&](std::uint32_t x, std::uint32_t y, Pixel const& s) { target.set_pixel(x, y, s); });
}

inline void reference_over(
    Bitmap& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy, float opacity)
{
    for_each_covered(target, clip, image, dx, dy, [&](std::uint32_t x, std::uint32_t y, Pixel const& s) {
        target.set_pixel(
            x, y, reference_over({ s[0], s[1], s[2], s[3] }, target.pixel(x, y), reference_opacity(opacity)));
    });
}

// The bilinear sample of pixel (x, y)'s centre, or nothing where it maps outside the image.
inline std::optional<std::array<int, 4>> reference_sample(
    Image const& image, Affine const& m, std::int64_t x, std::int64_t y)
{
    double const cx = double(x) + 0.5;
    double const cy = double(y) + 0.5;
    double const u = m.xx * cx + m.xy * cy + m.x0;
    double const v = m.yx * cx + m.yy * cy + m.y0;
    // The bounds are inclusive, so a centre landing exactly on the right or bottom edge is still
    // sampled. The negated form also rejects NaN, for which every comparison is false.
    if (!(u >= 0 && u <= image.width && v >= 0 && v <= image.height))
        return std::nullopt;
    auto const split = [](double t, std::int64_t size, std::int64_t& first, std::int64_t& second,
                           int& fraction) {
        // Subtracting 0.5 puts texel centres on whole numbers, and flooring ×256 keeps 8 fraction
        // bits. whole floors negatives too, so fraction stays in [0, 255]. For t = 0.2: scaled =
        // −77, whole = −1 and fraction = 179, and both texels clamp to column 0, so the sample is
        // that texel exactly.
        auto const scaled = static_cast<std::int64_t>(std::floor((t - 0.5) * 256));
        std::int64_t const whole = scaled >= 0 ? scaled / 256 : -((-scaled + 255) / 256);
        fraction = static_cast<int>(scaled - whole * 256);
        first = std::clamp<std::int64_t>(whole, 0, size - 1);
        second = std::clamp<std::int64_t>(whole + 1, 0, size - 1);
    };
    std::int64_t i0, i1, j0, j1;
    int fx, fy;
    split(u, image.width, i0, i1, fx);
    split(v, image.height, j0, j1, fy);
    auto const texel = [&](std::int64_t i, std::int64_t j, int c) {
        return std::int64_t { image.pixels[j * image.stride + 4 * i + c] };
    };
    std::array<int, 4> sample;
    for (int c = 0; c < 4; ++c) {
        std::int64_t const sum = texel(i0, j0, c) * (256 - fx) * (256 - fy)
            + texel(i1, j0, c) * fx * (256 - fy) + texel(i0, j1, c) * (256 - fx) * fy
            + texel(i1, j1, c) * fx * fy;
        // The four weights sum to 65536, so adding 32768 and shifting by 16 rounds to the nearest
        // byte. Texels 100 and 200 with fx = 192 and fy = 0 give exactly 175.
        sample[c] = static_cast<int>((sum + 32768) >> 16);
    }
    return sample;
}

inline void reference_over_sampled(
    Bitmap& target, Rect clip, Image const& image, Affine const& m, float opacity)
{
    for (std::uint32_t y = 0; y < target.height(); ++y)
        for (std::uint32_t x = 0; x < target.width(); ++x) {
            if (!inside(clip, x, y))
                continue;
            if (auto const sample = reference_sample(image, m, x, y))
                target.set_pixel(
                    x, y, reference_over(*sample, target.pixel(x, y), reference_opacity(opacity)));
        }
}

// over_sampled bit for bit as compose.hpp defines its fixed point, one pixel at a time: each
// row's coordinates start from its pixel 0 with 32 fraction bits and step by the rounded
// coefficients. For mappings whose rows stay within ±2^29 texels, which fixed point takes.
inline void fixed_point_over_sampled(
    Bitmap& target, Rect clip, Image const& image, Affine const& m, float opacity)
{
    // du and dv are rounded once, and x · du then carries that rounding along the row.
    auto const fixed = [](double texels) { return std::llround(texels * 4294967296.0); };
    std::int64_t const du = fixed(m.xx);
    std::int64_t const dv = fixed(m.yx);
    std::int64_t const half = std::int64_t { 1 } << 31;
    auto const clamped = [](std::int64_t i, std::uint32_t size) {
        return std::clamp<std::int64_t>(i, 0, std::int64_t { size } - 1);
    };
    for (std::uint32_t y = 0; y < target.height(); ++y) {
        double const centre_y = double(y) + 0.5;
        // Each row starts from its own pixel-0 centre, worked out in doubles and rounded, so
        // stepping error never passes from one row to the next.
        std::int64_t const row_u = fixed(m.xx * 0.5 + m.xy * centre_y + m.x0);
        std::int64_t const row_v = fixed(m.yx * 0.5 + m.yy * centre_y + m.y0);
        for (std::uint32_t x = 0; x < target.width(); ++x) {
            std::int64_t const u = row_u + std::int64_t { x } * du;
            std::int64_t const v = row_v + std::int64_t { x } * dv;
            if (!inside(clip, x, y) || u < 0 || v < 0 || u > std::int64_t { image.width } << 32
                || v > std::int64_t { image.height } << 32)
                continue;
            // A right shift of a negative int64 floors in C++20, so u just under 0.5 texel gives i
            // = −1, which the fetch clamps to 0. fx is the top 8 fraction bits: u = 1.25 gives u −
            // half = 0.75, so i = 0 and fx = 192.
            std::int64_t const i = (u - half) >> 32;
            std::int64_t const j = (v - half) >> 32;
            int const fx = static_cast<int>(((u - half) >> 24) & 255);
            int const fy = static_cast<int>(((v - half) >> 24) & 255);
            // Indices are clamped at fetch, so at the last column i + 1 reads the same texel as i.
            auto const texel = [&](std::int64_t ti, std::int64_t tj, int c) {
                return std::int64_t {
                    image.pixels[clamped(tj, image.height) * image.stride + 4 * clamped(ti, image.width) + c]
                };
            };
            std::array<int, 4> sample;
            for (int c = 0; c < 4; ++c) {
                std::int64_t const sum = texel(i, j, c) * (256 - fx) * (256 - fy)
                    + texel(i + 1, j, c) * fx * (256 - fy) + texel(i, j + 1, c) * (256 - fx) * fy
                    + texel(i + 1, j + 1, c) * fx * fy;
                sample[c] = static_cast<int>((sum + 32768) >> 16);
            }
            target.set_pixel(x, y, reference_over(sample, target.pixel(x, y), reference_opacity(opacity)));
        }
    }
}

// The mapping that draws an image turned by `degrees` and scaled by `scale` about its
// centre, which lands on window point (px, py).
inline Affine turned(Image const& image, double degrees, double scale, double px, double py)
{
    // The matrix maps window to image, undoing the turn and dividing by scale, and x0 and y0 send
    // (px, py) to the image's centre. With degrees 0, scale 2, width 10 and px 30: xx = 0.5 and x0
    // = 5 − 15 = −10, so window x 20 maps to u = 0 and x 40 to u = 10.
    double const radians = degrees * M_PI / 180;
    double const c = std::cos(radians) / scale;
    double const s = std::sin(radians) / scale;
    Affine m { .xx = c, .xy = s, .yx = -s, .yy = c };
    m.x0 = image.width / 2.0 - (m.xx * px + m.xy * py);
    m.y0 = image.height / 2.0 - (m.yx * px + m.yy * py);
    return m;
}

}
