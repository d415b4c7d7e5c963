#pragma once
// Random scenes for the compositor's tests: a target of random content and size, and a few
// fills, copies and laid-over images, turned and scaled ones the most, with clips inside
// the target, over its edges and past it. A seed always gives the same scene, drawn by the
// kernels or by the reference compositor.
#include "platform/compose/compose.hpp"
#include "platform/compose/tests/pixels.hpp"

#include <random>

namespace platform::compose::testing {

struct Drawing {
    void (*fill)(Bitmap& target, Rect clip, std::uint32_t pixel);
    void (*copy)(Bitmap& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy);
    void (*over)(
        Bitmap& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy, float opacity);
    void (*over_sampled)(Bitmap& target, Rect clip, Image const& image, Affine const& m, float opacity);
};

inline Drawing const kernel_drawing {
    .fill = [](Bitmap& target, Rect clip, std::uint32_t pixel) { fill(target.target(), clip, pixel); },
    .copy = [](Bitmap& target, Rect clip, Image const& image, std::int32_t dx,
                std::int32_t dy) { copy(target.target(), clip, image, dx, dy); },
    .over = [](Bitmap& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy,
                float opacity) { over(target.target(), clip, image, dx, dy, opacity); },
    .over_sampled = [](Bitmap& target, Rect clip, Image const& image, Affine const& m,
                        float opacity) { over_sampled(target.target(), clip, image, m, opacity); },
};

inline Drawing const reference_drawing {
    .fill = reference_fill,
    .copy = reference_copy,
    .over = reference_over,
    .over_sampled = reference_over_sampled,
};

// Every fourth seed has rows wider than the kernels' spans of fetched texels.
inline Bitmap draw_scene(unsigned seed, int steps, Drawing const& drawing)
{
    std::mt19937 rng(seed);
    auto const pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); };
    auto const real = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(rng);
    };
    std::int32_t const w = seed % 4 == 0 ? pick(257, 700) : pick(1, 97);
    std::int32_t const h = seed % 4 == 0 ? pick(1, 6) : pick(1, 61);
    Bitmap target = random_bitmap(w, h, rng);
    auto const clip = [&]() -> Rect {
        switch (pick(0, 5)) {
        case 0:
            return { 0, 0, w, h };
        case 1:
            return { pick(0, w), pick(0, h), pick(0, w), pick(0, h) };
        case 2: // over the right and bottom edges
            return { w - pick(0, 5), h - pick(0, 5), w + pick(0, 9), h + pick(0, 9) };
        case 3: // over the left and top edges
            return { -pick(0, 9), -pick(0, 9), pick(0, 5), pick(0, h) };
        case 4: // past the target
            return { w + pick(0, 3), 0, w + 20, h };
        default:
            return { pick(-5, w / 2), pick(-5, h / 2), pick(w / 2, w + 5), pick(h / 2, h + 5) };
        }
    };
    for (int step = 0; step < steps; ++step) {
        Rect const c = clip();
        std::uint32_t const image_width = pick(0, 3) == 0 ? 1 : pick(1, seed % 4 == 0 ? 300 : 45);
        std::uint32_t const image_height = pick(0, 3) == 0 ? 1 : pick(1, 45);
        Bitmap const image = random_bitmap(image_width, image_height, rng);
        float const opacity = pick(0, 1) == 0 ? 1.0f : float(real(0, 1));
        switch (pick(0, 5)) {
        case 0: {
            std::uint32_t const alpha = pick(0, 255);
            std::uint32_t const grey = pick(0, int(alpha));
            drawing.fill(target, c, alpha << 24 | grey << 16 | grey << 8 | grey);
            break;
        }
        case 1:
            drawing.copy(target, c, image.image(), pick(-20, w), pick(-20, h));
            break;
        case 2:
            drawing.over(target, c, image.image(), pick(-20, w), pick(-20, h), opacity);
            break;
        default: {
            // A quarter of them scaled only, so that each row runs along a row of texels.
            double const degrees = pick(0, 3) == 0 ? 0 : real(0, 360);
            double const scale = pick(0, 1) == 0 ? real(0.2, 1) : real(1, 6);
            Affine const m = turned(image.image(), degrees, scale, real(-10, w + 10), real(-10, h + 10));
            drawing.over_sampled(target, c, image.image(), m, opacity);
            break;
        }
        }
    }
    return target;
}

}
