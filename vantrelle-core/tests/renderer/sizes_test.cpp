// The size rules every preparation and resize works with.
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/renderer/svg/sizes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vantrelle_core::renderer::svg {
namespace {

// Each row gives a window, a size factor and the SVG's size, and the expected canvas, fit scale,
// face and preview.
TEST(DrawingSizes, Table)
{
    struct Case {
        PixelSize window;
        float factor;
        TreeSize svg;
        PixelSize canvas;
        float fit;
        PixelSize face;
        PixelSize preview;
    };
    // First row: 1000×800 at 0.9 gives a 900×720 canvas; a 100×100 SVG fits at min(9, 7.2) = 7.2,
    // giving a 720×720 face; the preview is a third of the canvas, 300×240. Second row: min(4.5,
    // 7.2) = 4.5 gives 900×450.
    Case const cases[] = {
        { { 1000, 800 }, 0.9f, { 100, 100 }, { 900, 720 }, 7.2f, { 720, 720 }, { 300, 240 } },
        { { 1000, 800 }, 0.9f, { 200, 100 }, { 900, 720 }, 4.5f, { 900, 450 }, { 300, 240 } },
        // 1.8 rounds to 2; a third of 2 is 0, raised to 1.
        { { 2, 2 }, 0.9f, { 100, 100 }, { 2, 2 }, 0.02f, { 2, 2 }, { 1, 1 } },
        // A canvas side never falls to 0.
        { { 1, 1 }, 0.1f, { 10, 10 }, { 1, 1 }, 0.1f, { 1, 1 }, { 1, 1 } },
        // Halves round away from zero: 5 × 0.5 = 2.5 gives 3.
        { { 5, 5 }, 0.5f, { 3, 3 }, { 3, 3 }, 1.0f, { 3, 3 }, { 1, 1 } },
    };
    for (auto const& c : cases) {
        auto const sizes = drawing_sizes(c.window, c.factor, c.svg);
        SCOPED_TRACE(::testing::Message()
            << c.window.width << "x" << c.window.height << " svg " << c.svg.width << "x" << c.svg.height);
        EXPECT_EQ(sizes.canvas, c.canvas);
        EXPECT_FLOAT_EQ(sizes.fit, c.fit);
        EXPECT_EQ(sizes.face, c.face);
        EXPECT_EQ(sizes.preview, c.preview);
        EXPECT_EQ(sizes.window, c.window);
    }
}

TEST(DrawingSizes, BackgroundQuadOfTheFirstCase)
{
    auto const sizes = drawing_sizes({ 1000, 800 }, 0.9f, { 100, 100 });
    // The 720×720 face in a 1000×800 window spans 0.72 and 0.9 of clip space, matching the
    // face_quad table.
    auto const quad = gpu::face_quad(sizes.face.width, sizes.face.height, 1000, 800);
    EXPECT_FLOAT_EQ(quad[2].position[0], 0.72f);
    EXPECT_FLOAT_EQ(quad[2].position[1], 0.9f);
}

TEST(DrawingSizes, FitTakesTheOtherQuotientWhenOneIsNotANumber)
{
    // 0 / 0 is not a number.
    EXPECT_FLOAT_EQ(fit_scale({ 0, 100 }, { 0, 720 }), 7.2f);
    EXPECT_FLOAT_EQ(fit_scale({ 100, 0 }, { 900, 0 }), 9.0f);
}

TEST(DrawingSizes, FaceSidesSaturate)
{
    float const huge = std::numeric_limits<float>::infinity();
    // An infinite scale clamps each side to the uint32 maximum, NaN gives 0, and a negative factor
    // still leaves each canvas side at 1.
    EXPECT_EQ(face_size({ 100, 100 }, huge), (PixelSize { 4294967295u, 4294967295u }));
    EXPECT_EQ(face_size({ 100, 100 }, std::nanf("")), (PixelSize { 0, 0 }));
    EXPECT_EQ(canvas_size({ 1000, 1000 }, -1.0f), (PixelSize { 1, 1 }));
}

}
}
