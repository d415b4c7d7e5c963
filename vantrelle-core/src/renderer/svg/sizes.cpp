/*
 * Derives each drawing size from the window size, the size factor and the document's size: the
 * canvas, the fit scale, the fitted face, the preview box and the centred face origin.
 */
#include "vantrelle-core/src/renderer/svg/sizes.hpp"

#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include <algorithm>
#include <cmath>

namespace vantrelle_core::renderer::svg {

namespace {

uint32_t canvas_side(uint32_t window_side, float size_factor)
{
    float const scaled = static_cast<float>(window_side) * size_factor;
    // Rounding is half away from zero, so 801 × 0.5 = 400.5 gives 401, and a side that rounds to 0
    // becomes 1.
    return std::max(saturating_u32(std::round(scaled)), 1u);
}

}

PixelSize canvas_size(PixelSize window, float size_factor)
{
    return { canvas_side(window.width, size_factor), canvas_side(window.height, size_factor) };
}

float fit_scale(TreeSize svg, PixelSize canvas)
{
    float const by_width = static_cast<float>(canvas.width) / svg.width;
    float const by_height = static_cast<float>(canvas.height) / svg.height;
    // A quotient is NaN when that document side is NaN, or when both it and the canvas side are
    // zero; then the other side decides.
    if (std::isnan(by_width))
        return by_height;
    if (std::isnan(by_height))
        return by_width;
    // A 200×100 document on a 400×400 canvas gives quotients 2 and 4, so the fit is 2, and
    // face_size then yields 400×200.
    return std::min(by_width, by_height);
}

PixelSize face_size(TreeSize svg, float fit)
{
    return { saturating_u32(svg.width * fit), saturating_u32(svg.height * fit) };
}

PixelSize preview_box(PixelSize canvas)
{
    return { std::max(canvas.width / 3, 1u), std::max(canvas.height / 3, 1u) };
}

DrawingSizes drawing_sizes(PixelSize window, float size_factor, TreeSize svg)
{
    auto const canvas = canvas_size(window, size_factor);
    float const fit = fit_scale(svg, canvas);
    return { .window = window,
        .canvas = canvas,
        .fit = fit,
        .face = face_size(svg, fit),
        .preview = preview_box(canvas) };
}

std::array<float, 2> face_origin(PixelSize face, PixelSize window)
{
    // An 801-wide window holding a 400-wide face puts the face's left edge at 200.5.
    return { (static_cast<float>(window.width) - static_cast<float>(face.width)) / 2,
        (static_cast<float>(window.height) - static_cast<float>(face.height)) / 2 };
}

}
