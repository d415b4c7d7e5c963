/*
 * Builds the four-vertex quads drawn with the shared index buffer (0, 1, 2, 0, 2, 3) and describes
 * the vertex layout the pipelines read them with.
 */
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

namespace vantrelle_core::renderer::gpu {

namespace pg = platform::gpu;

Quad face_quad(uint32_t face_width, uint32_t face_height, uint32_t window_width, uint32_t window_height)
{
    // A zero window side is treated as 1 to avoid dividing by zero. The face size then becomes a
    // fraction of the window.
    float const w = window_width == 0 ? 1.0f : static_cast<float>(window_width);
    float const h = window_height == 0 ? 1.0f : static_cast<float>(window_height);
    return centred_quad(static_cast<float>(face_width) / w, static_cast<float>(face_height) / h);
}

Quad pixel_quad(
    float left, float top, float right, float bottom, uint32_t window_width, uint32_t window_height)
{
    float const w = window_width == 0 ? 1.0f : static_cast<float>(window_width);
    float const h = window_height == 0 ? 1.0f : static_cast<float>(window_height);
    // Converts pixels to clip space, with y flipped so that top is +1. For example, in an 800×600
    // window, left 200 gives x = −0.5 and top 0 gives y = 1.
    auto x = [w](float pixel) { return 2.0f * pixel / w - 1.0f; };
    auto y = [h](float pixel) { return 1.0f - 2.0f * pixel / h; };
    // Vertices run from bottom-left counter-clockwise, with texture v = 0 at the top edge.
    return { {
        { { x(left), y(bottom), 0.0f }, { 0.0f, 1.0f } },
        { { x(right), y(bottom), 0.0f }, { 1.0f, 1.0f } },
        { { x(right), y(top), 0.0f }, { 1.0f, 0.0f } },
        { { x(left), y(top), 0.0f }, { 0.0f, 0.0f } },
    } };
}

pg::VertexBufferLayout vertex_buffer_layout()
{
    // Shader locations 0 and 1 match `position` and `tex_coords` in `VertexInput`.
    return {
        .array_stride = sizeof(Vertex),
        .step_mode = pg::VertexStepMode::Vertex,
        .attributes = {
            { .format = pg::VertexFormat::Float32x3, .offset = offsetof(Vertex, position), .shader_location = 0 },
            { .format = pg::VertexFormat::Float32x2, .offset = offsetof(Vertex, tex_coords), .shader_location = 1 },
        },
    };
}

}
