#pragma once
// The vertex format every quad is drawn with, the shared quad, and the byte layouts of
// the shaders' uniforms. All GPU data is little-endian 32-bit floats.
#include "platform/gpu/gpu.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vantrelle_core::renderer::gpu {

// Clip-space position (x right, y up, z always 0) and texture coordinates (v = 0 is the
// pixmap's top row).
struct Vertex {
    std::array<float, 3> position {};
    std::array<float, 2> tex_coords {};
};

// Four vertices: bottom-left, bottom-right, top-right, top-left.
using Quad = std::array<Vertex, 4>;

// Both triangles wind counter-clockwise.
inline constexpr std::array<uint16_t, 6> QUAD_INDICES = { 0, 1, 2, 0, 2, 3 };
inline constexpr uint32_t QUAD_INDEX_COUNT = QUAD_INDICES.size();

// A quad centred in the window with half extents (hx, hy) in clip units.
constexpr Quad centred_quad(float hx, float hy)
{
    return { {
        { { -hx, -hy, 0.0f }, { 0.0f, 1.0f } },
        { { hx, -hy, 0.0f }, { 1.0f, 1.0f } },
        { { hx, hy, 0.0f }, { 1.0f, 0.0f } },
        { { -hx, hy, 0.0f }, { 0.0f, 0.0f } },
    } };
}

// The fitted face centred in the window: half extents face / window on each axis, a window
// side of 0 counting as 1.
Quad face_quad(uint32_t face_width, uint32_t face_height, uint32_t window_width, uint32_t window_height);

// The whole window, as the shared vertex buffer holds it when made.
inline constexpr Quad SHARED_QUAD = centred_quad(1.0f, 1.0f);

// The quad covering the window pixels (left, top) to (right, bottom), origin top-left.
Quad pixel_quad(
    float left, float top, float right, float bottom, uint32_t window_width, uint32_t window_height);

// Where a part's pixel box lies in the window: window pixels, not rounded.
struct PartPlacement {
    // The fitted face's top-left corner, and its size.
    std::array<float, 2> face_origin {};
    std::array<float, 2> face_size {};
    // Left, top, width, height of the box on the face.
    std::array<float, 4> box {};
};

// The vertex buffer layout of the dynamic and fade pipelines.
platform::gpu::VertexBufferLayout vertex_buffer_layout();

// `Transform` of the dynamic shader, in window pixels (y down): the turn as a matrix column
// after column (column c, row r at 16c + 4r), where the part's texture lies before the
// turn, and the fitted face, outside which nothing is drawn. The shader turns the offsets
// from the box's left, top corner, and the matrix's last column (x, y at 48 and 52) is where
// that corner lands: worked out in double, so that a far pivot costs no precision.
struct Transform {
    std::array<float, 16> matrix {};
    // x, y = pivot; z, w = the window's width and height.
    std::array<float, 4> pivot {};
    // Left, top, width, height of the texture unturned.
    std::array<float, 4> box {};
    // Left, top, right, bottom of the face.
    std::array<float, 4> face {};
};

// `Fade` of the fade shader: two rectangles in window pixels (x, y, width, height; y down)
// and how far the second has replaced the first.
struct Fade {
    std::array<float, 4> from_rect {};
    std::array<float, 4> to_rect {};
    float progress = 0.0f;
    std::array<float, 3> padding {};
};

// `Backdrop` of the background shaders: the clear colour, and the face's left, top, right
// and bottom in window pixels.
struct Backdrop {
    std::array<float, 4> clear {};
    std::array<float, 4> face {};

    friend constexpr bool operator==(Backdrop const&, Backdrop const&) = default;
};

// `opacity` of the cross-fade shader: all four the share of the old frame still seen.
struct Opacity {
    std::array<float, 4> opacity {};
};

static_assert(sizeof(Vertex) == 20);
static_assert(offsetof(Vertex, position) == 0);
static_assert(offsetof(Vertex, tex_coords) == 12);
static_assert(sizeof(Quad) == 80);
static_assert(sizeof(QUAD_INDICES) == 12);
static_assert(sizeof(Transform) == 112);
static_assert(offsetof(Transform, matrix) == 0);
static_assert(offsetof(Transform, pivot) == 64);
static_assert(offsetof(Transform, box) == 80);
static_assert(offsetof(Transform, face) == 96);
static_assert(sizeof(Fade) == 48);
static_assert(offsetof(Fade, from_rect) == 0);
static_assert(offsetof(Fade, to_rect) == 16);
static_assert(offsetof(Fade, progress) == 32);
static_assert(sizeof(Opacity) == 16);
static_assert(sizeof(Backdrop) == 32);

// The bytes of a plain record, for buffer writes.
template <typename T>
std::span<std::byte const> bytes_of(T const& value)
{
    return std::as_bytes(std::span<T const, 1>(&value, 1));
}

}
