/*
 * Four WGSL sources held as string constants for the translator tests. The first is a plain
 * textured quad. The second is a quad whose texture coordinates turn about a pivot. The third
 * fades between two textures placed by pixel rectangles. The fourth is a full-screen pass that
 * scales a frame by an opacity uniform. Each declares one vertex entry point vs_main followed by
 * one fragment entry point fs_main, the order the entry-point tests check.
 */
#pragma once

// The four clock shaders, written for the tests from what each must do.

#include <string_view>

namespace platform::wgsl::test {

// Passes the texture coordinates through unchanged and samples binding 0 with the sampler at
// binding 1. The position gets w = 1 with no transform applied.
inline constexpr std::string_view static_shader = R"(
struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
}

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
}

@group(0) @binding(0) var t_texture: texture_2d<f32>;
@group(0) @binding(1) var t_sampler: sampler;

@vertex
fn vs_main(in: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.tex_coords = in.tex_coords;
    out.clip_position = vec4<f32>(in.position, 1.0);
    return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    return textureSample(t_texture, t_sampler, in.tex_coords);
}
)";

// Turns the texture coordinates about transform.pivot.xy using the upper-left 2x2 of the matrix,
// indexed m[column][row]. x is multiplied by pivot.z before the turn and divided by it after, so
// the turn is even on a non-square area. The fragment stage samples before the range test, which
// keeps textureSample out of the branch. Coordinates that leave 0..1 come out transparent black.
inline constexpr std::string_view dynamic_shader = R"(
struct Transform {
    matrix: mat4x4<f32>,
    pivot: vec4<f32>,
}

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
}

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
}

@group(0) @binding(0) var t_texture: texture_2d<f32>;
@group(0) @binding(1) var t_sampler: sampler;
@group(1) @binding(0) var<uniform> transform: Transform;

@vertex
fn vs_main(in: VertexInput) -> VertexOutput {
    let aspect = transform.pivot.z;
    var offset = in.tex_coords - transform.pivot.xy;
    offset.x = offset.x * aspect;
    let m = transform.matrix;
    var rotated = vec2<f32>(
        m[0][0] * offset.x + m[1][0] * offset.y,
        m[0][1] * offset.x + m[1][1] * offset.y,
    );
    rotated.x = rotated.x / aspect;
    var out: VertexOutput;
    out.tex_coords = rotated + transform.pivot.xy;
    out.clip_position = vec4<f32>(in.position, 1.0);
    return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let uv = in.tex_coords;
    let color = textureSample(t_texture, t_sampler, uv);
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0) {
        return vec4<f32>(0.0, 0.0, 0.0, 0.0);
    }
    return color;
}
)";

// Maps each fragment's pixel position into a rectangle given as origin xy and size zw. For
// example, rect (100, 50, 200, 100) and pixel (150, 100) give uv (0.25, 0.5). Pixels outside a
// rectangle read as zero. Progress 0 shows only the from texture and 1 only the to texture.
inline constexpr std::string_view fade_shader = R"(
struct Fade {
    from_rect: vec4<f32>,
    to_rect: vec4<f32>,
    progress: f32,
}

struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
}

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
}

@group(0) @binding(0) var from_texture: texture_2d<f32>;
@group(0) @binding(1) var to_texture: texture_2d<f32>;
@group(0) @binding(2) var glyph_sampler: sampler;
@group(1) @binding(0) var<uniform> fade: Fade;

@vertex
fn vs_main(in: VertexInput) -> VertexOutput {
    var out: VertexOutput;
    out.clip_position = vec4<f32>(in.position, 1.0);
    return out;
}

fn texel_at(t: texture_2d<f32>, pixel: vec2<f32>, rect: vec4<f32>) -> vec4<f32> {
    let uv = (pixel - rect.xy) / rect.zw;
    let inside = all(uv >= vec2<f32>(0.0)) && all(uv <= vec2<f32>(1.0));
    let texel = textureSampleLevel(t, glyph_sampler, uv, 0.0);
    return select(vec4<f32>(0.0), texel, inside);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let pixel = position.xy;
    let from_texel = texel_at(from_texture, pixel, fade.from_rect);
    let to_texel = texel_at(to_texture, pixel, fade.to_rect);
    return mix(from_texel, to_texel, fade.progress);
}
)";

// Builds a triangle from vertex_index alone: indices 0, 1 and 2 give (-1, -1), (3, -1) and (-1,
// 3), which covers the whole clip square. The fragment reads the old frame at its integer pixel
// position and scales each channel by opacity.
inline constexpr std::string_view crossfade_shader = R"(
@group(0) @binding(0) var old_frame: texture_2d<f32>;
@group(0) @binding(1) var<uniform> opacity: vec4<f32>;

struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
}

@vertex
fn vs_main(@builtin(vertex_index) i: u32) -> VertexOutput {
    let x = f32((i << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(i & 2u) * 2.0 - 1.0;
    var out: VertexOutput;
    out.clip_position = vec4<f32>(x, y, 0.0, 1.0);
    return out;
}

@fragment
fn fs_main(in: VertexOutput) -> @location(0) vec4<f32> {
    let texel = textureLoad(old_frame, vec2<i32>(in.clip_position.xy), 0);
    return texel * opacity;
}
)";

}
