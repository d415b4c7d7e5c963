#pragma once
// How big things are drawn: the window, the canvas the face may fill, the fitted face and
// the box of the quick preview. One set of rules for the workers, the renderer and resize.
#include "vantrelle-core/src/svg/raster.hpp"

#include <array>
#include <cstdint>

namespace vantrelle_core::renderer::svg {

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(PixelSize const&) const = default;
};

using vantrelle_core::svg::TreeSize;

// Each window side times the factor in f32, rounded half away from zero, saturated to u32
// and at least 1.
PixelSize canvas_size(PixelSize window, float size_factor);
// The smaller of the two side quotients; when one is not a number, the other.
float fit_scale(TreeSize svg, PixelSize canvas);
// The document times fit, each side truncated and saturated; no minimum.
PixelSize face_size(TreeSize svg, float fit);
// The top-left corner of a face centred in the window, in window pixels: a half pixel where
// the two sizes differ by an odd number.
std::array<float, 2> face_origin(PixelSize face, PixelSize window);
// A third of the canvas on each side (integer division), at least 1.
PixelSize preview_box(PixelSize canvas);

// Everything one drawing needs, worked out together.
struct DrawingSizes {
    PixelSize window;
    PixelSize canvas;
    float fit = 0;
    PixelSize face;
    PixelSize preview;
};
DrawingSizes drawing_sizes(PixelSize window, float size_factor, TreeSize svg);

}
