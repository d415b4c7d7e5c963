/*
 * Checks how a RendererError is shown and the fixed vertex data the GPU renderer draws with. That
 * data covers the shared quad's corner bytes and winding, and the quads derived from it by
 * scaling, by the face's share of the window and by a pixel rectangle. It also covers the float
 * layout of the Fade uniform. Layouts are compared as raw floats through floats_of, so any change
 * to field order or size shows up as a mismatch.
 */
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrelle_core::renderer {
namespace {

// The formatted error is the bare message with no kind prefix; the kind is still read separately
// from the field.
TEST(RendererError, DisplaysAsItsMessageAlone)
{
    auto const error = RendererError::no_gpu("Failed to find adapter: none");
    EXPECT_EQ(fmt::format("{}", error), "Failed to find adapter: none");
    EXPECT_EQ(error.kind, RendererError::NoGpu);
}

using namespace gpu;

// Copies the bytes of value into sizeof(T) / 4 floats, so every field is checked as it lies in
// memory; T's size must be a multiple of 4 or the last bytes are left out.
template <typename T>
std::vector<float> floats_of(T const& value)
{
    std::vector<float> out(sizeof(T) / 4);
    std::memcpy(out.data(), &value, sizeof(T));
    return out;
}

TEST(SharedQuad, BytesAreBottomLeftBottomRightTopRightTopLeft)
{
    // Each row is x, y, z, u, v: the four corners in order, with v at 1 along the bottom and 0
    // along the top.
    std::vector<float> const expected {
        -1, -1, 0, 0, 1, //
        1, -1, 0, 1, 1, //
        1, 1, 0, 1, 0, //
        -1, 1, 0, 0, 0, //
    };
    EXPECT_EQ(floats_of(SHARED_QUAD), expected);
    // The two triangles 0-1-2 and 0-2-3 share the diagonal from bottom-left to top-right.
    EXPECT_EQ(QUAD_INDICES, (std::array<uint16_t, 6> { 0, 1, 2, 0, 2, 3 }));
}

TEST(SharedQuad, BothTrianglesWindCounterClockwise)
{
    auto const& q = SHARED_QUAD;
    for (int t = 0; t < 2; ++t) {
        auto const& a = q[QUAD_INDICES[t * 3]].position;
        auto const& b = q[QUAD_INDICES[t * 3 + 1]].position;
        auto const& c = q[QUAD_INDICES[t * 3 + 2]].position;
        // Z part of the cross product of ab and ac, which is positive when a, b, c run
        // counter-clockwise; triangle 0 gives (2)(2) - (0)(2) = 4.
        float const cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        EXPECT_GT(cross, 0.0f) << t;
    }
}

TEST(SharedQuad, CentredQuadScalesPositionsOnly)
{
    // Only x and y are multiplied by the half-extents; z and the texture coordinates come through
    // unchanged.
    auto const quad = centred_quad(0.72f, 0.9f);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(quad[i].position[0], SHARED_QUAD[i].position[0] * 0.72f);
        EXPECT_FLOAT_EQ(quad[i].position[1], SHARED_QUAD[i].position[1] * 0.9f);
        EXPECT_EQ(quad[i].tex_coords, SHARED_QUAD[i].tex_coords);
    }
}

TEST(SharedQuad, FaceQuadSpansTheFaceShareOfTheWindow)
{
    struct Case {
        uint32_t face_width, face_height, window_width, window_height;
        float hx, hy;
    };
    // 720 / 1000 = 0.72 and 720 / 800 = 0.9; 900 / 1000 = 0.9 and 450 / 800 = 0.5625; with both
    // window sides 0 taken as 1, the third gives 5 / 1 and 7 / 1.
    Case const cases[] = {
        { 720, 720, 1000, 800, 0.72f, 0.9f }, { 900, 450, 1000, 800, 0.9f, 0.5625f },
        { 5, 7, 0, 0, 5.0f, 7.0f }, // a side of 0 counts as 1
    };
    for (auto const& c : cases) {
        auto const quad = face_quad(c.face_width, c.face_height, c.window_width, c.window_height);
        // quad[2] is the top-right corner and quad[0] the bottom-left, so together they give the
        // full extent on both axes.
        EXPECT_FLOAT_EQ(quad[2].position[0], c.hx);
        EXPECT_FLOAT_EQ(quad[2].position[1], c.hy);
        EXPECT_FLOAT_EQ(quad[0].position[0], -c.hx);
        EXPECT_FLOAT_EQ(quad[0].position[1], -c.hy);
        EXPECT_EQ(quad[0].tex_coords, (std::array<float, 2> { 0, 1 }));
    }
}

TEST(SharedQuad, PixelQuadMapsWindowPixelsToClipSpace)
{
    // Pixel (X, Y) is (2X / w - 1, 1 - 2Y / h).
    auto const quad = pixel_quad(100, 50, 300, 150, 400, 200);
    // Columns 100 and 300 of a 400-wide window map to -0.5 and 0.5; rows 150 and 50 of a 200-high
    // window map to -0.5 and 0.5, so the larger row is the bottom edge.
    EXPECT_EQ(quad[0].position, (std::array<float, 3> { -0.5f, -0.5f, 0 })); // bottom-left
    EXPECT_EQ(quad[2].position, (std::array<float, 3> { 0.5f, 0.5f, 0 })); // top-right
    EXPECT_EQ(quad[3].tex_coords, (std::array<float, 2> { 0, 0 }));
    // A window side of 0 counts as 1 instead of dividing by zero.
    auto const degenerate = pixel_quad(0, 0, 1, 1, 0, 0);
    // With the window taken as 1×1, column 0 maps to -1 and column 1 to 1, and row 1 maps to -1
    // and row 0 to 1.
    EXPECT_EQ(degenerate[0].position, (std::array<float, 3> { -1, -1, 0 }));
    EXPECT_EQ(degenerate[2].position, (std::array<float, 3> { 1, 1, 0 }));
}

TEST(Uniforms, FadeLayoutPutsProgressAtThirtyTwo)
{
    // Two four-float rects come first, so progress is float 8 (byte 32); the whole struct is 12
    // floats (48 bytes), and the test expects the float after progress to read 0.
    Fade const fade { .from_rect = { 1, 2, 3, 4 }, .to_rect = { 5, 6, 7, 8 }, .progress = 0.25f };
    auto const floats = floats_of(fade);
    ASSERT_EQ(floats.size(), 12u);
    EXPECT_EQ(floats[0], 1);
    EXPECT_EQ(floats[4], 5);
    EXPECT_EQ(floats[8], 0.25f);
    EXPECT_EQ(floats[9], 0);
}

}
}
