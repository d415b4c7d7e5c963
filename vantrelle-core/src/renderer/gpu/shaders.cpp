#include "vantrelle-core/src/renderer/gpu/shaders.hpp"

#include <array>
#include <cstddef>

namespace vantrelle_core::renderer::gpu {

namespace {

// A shader's text from pieces, joined when the program is compiled; the array ends in a NUL
// the view leaves out.
template <std::size_t... N>
constexpr auto joined(char const (&... pieces)[N])
{
    std::array<char, ((N - 1) + ... + 1)> text {};
    std::size_t at = 0;
    for (std::string_view piece : { std::string_view(pieces, N - 1)... })
        for (char c : piece)
            text[at++] = c;
    return text;
}

// What the shaders that draw a textured quad from the shared vertex buffer have in common.
constexpr char VERTEX_INPUT[] = R"wgsl(
struct VertexInput {
    @location(0) position: vec3<f32>,
    @location(1) tex_coords: vec2<f32>,
};
)wgsl";

constexpr char TEXTURED_OUTPUT[] = R"wgsl(
struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
    @location(0) tex_coords: vec2<f32>,
};
)wgsl";

constexpr char TEXTURE_BINDINGS[] = R"wgsl(
@group(0) @binding(0) var t_texture: texture_2d<f32>;
@group(0) @binding(1) var t_sampler: sampler;
)wgsl";

// Whether texture coordinates fall inside the texture.
constexpr char INSIDE[] = R"wgsl(
fn inside(uv: vec2<f32>) -> bool {
    return uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0;
}
)wgsl";

}

// The still parts under everything else, over the whole window from one triangle: the
// texture laid over the clear colour inside the face, the clear colour around it. Every
// pixel is written whole, so the layer needs neither a clear before it nor blending. The
// face test runs on pixel centres with the rasteriser's own rule (left and top edges in,
// right and bottom out), so the face covers the pixels a quad of it would.
constexpr char BACKGROUND_COMMON[] = R"wgsl(
struct Backdrop {
    clear: vec4<f32>,
    face: vec4<f32>,
};

@group(0) @binding(0) var t_texture: texture_2d<f32>;
@group(0) @binding(1) var t_sampler: sampler;
@group(1) @binding(0) var<uniform> backdrop: Backdrop;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    let x = f32((index << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(index & 2u) * 2.0 - 1.0;
    return vec4<f32>(x, y, 0.0, 1.0);
}

fn on_face(pixel: vec2<f32>) -> bool {
    return pixel.x >= backdrop.face.x && pixel.x < backdrop.face.z && pixel.y >= backdrop.face.y && pixel.y < backdrop.face.w;
}
)wgsl";

// Filtered: for a texture scaled onto the face, or one whose corner falls between pixels.
constexpr auto BACKGROUND_SHADER_TEXT = joined(BACKGROUND_COMMON, R"wgsl(
@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let uv = (position.xy - backdrop.face.xy) / (backdrop.face.zw - backdrop.face.xy);
    let color = textureSample(t_texture, t_sampler, uv);
    return select(backdrop.clear, color + backdrop.clear * (1.0 - color.a), on_face(position.xy));
}
)wgsl");
std::string_view const BACKGROUND_SHADER { BACKGROUND_SHADER_TEXT.data(), BACKGROUND_SHADER_TEXT.size() - 1 };

// One texel per pixel: where the face is as large as the texture and starts on a whole
// pixel, the filter would read each texel at its centre, which is the texel itself.
constexpr auto BACKGROUND_EXACT_SHADER_TEXT = joined(BACKGROUND_COMMON, R"wgsl(
@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    if (!on_face(position.xy)) {
        return backdrop.clear;
    }
    let color = textureLoad(t_texture, vec2<i32>(position.xy - backdrop.face.xy), 0);
    return color + backdrop.clear * (1.0 - color.a);
}
)wgsl");
std::string_view const BACKGROUND_EXACT_SHADER { BACKGROUND_EXACT_SHADER_TEXT.data(),
    BACKGROUND_EXACT_SHADER_TEXT.size() - 1 };

// A part's texture covers only the part, so the quad is the texture's own box turned about
// the pivot; the vertices' texture coordinates pick the corners. The turn is in window
// pixels, which are square, so nothing is sheared. Only the fitted face is drawn on, as a
// face-sized quad would be; texels from outside the texture are transparent, so the edge
// pixels are not smeared out.
constexpr char DYNAMIC_TRANSFORM[] = R"wgsl(
struct Transform {
    matrix: mat4x4<f32>,
    pivot: vec4<f32>,
    box: vec4<f32>,
    face: vec4<f32>,
};
)wgsl";

constexpr char DYNAMIC_VERTEX[] = R"wgsl(@group(1) @binding(0) var<uniform> transform: Transform;

@vertex
fn vs_main(vert: VertexInput) -> VertexOutput {
    // A pixel wider all round, so that where the box ends at the face's edge the fragment's
    // own tests decide, as they do for a face-sized quad.
    let uv = (vert.tex_coords * (transform.box.zw + 2.0) - 1.0) / transform.box.zw;
    // Turned from the box's own corner, which the matrix's last column takes to where it
    // lands: the offsets stay as small as the box, however far the pivot is.
    let offset = uv * transform.box.zw;
    let turned = (transform.matrix * vec4<f32>(offset, 0.0, 1.0)).xy;
    var result: VertexOutput;
    result.tex_coords = uv;
    result.clip_position = vec4<f32>(2.0 * turned.x / transform.pivot.z - 1.0, 1.0 - 2.0 * turned.y / transform.pivot.w, 0.0, 1.0);
    return result;
}
)wgsl";

constexpr char ON_FACE[] = R"wgsl(
fn on_face(pixel: vec2<f32>) -> bool {
    return pixel.x >= transform.face.x && pixel.x < transform.face.z && pixel.y >= transform.face.y && pixel.y < transform.face.w;
}
)wgsl";

constexpr auto DYNAMIC_SHADER_TEXT = joined(VERTEX_INPUT, TEXTURED_OUTPUT, DYNAMIC_TRANSFORM,
    TEXTURE_BINDINGS, DYNAMIC_VERTEX, INSIDE, ON_FACE,
    R"wgsl(
@fragment
fn fs_main(frag: VertexOutput) -> @location(0) vec4<f32> {
    let color = textureSample(t_texture, t_sampler, frag.tex_coords);
    if (!inside(frag.tex_coords) || !on_face(frag.clip_position.xy)) {
        return vec4<f32>(0.0, 0.0, 0.0, 0.0);
    }
    return color;
}
)wgsl");
std::string_view const DYNAMIC_SHADER { DYNAMIC_SHADER_TEXT.data(), DYNAMIC_SHADER_TEXT.size() - 1 };

// Unturned on whole pixels: each pixel is the texel under it, which the filter would give
// at the texel's centre.
constexpr auto DYNAMIC_EXACT_SHADER_TEXT =
    joined(VERTEX_INPUT, TEXTURED_OUTPUT, DYNAMIC_TRANSFORM, TEXTURE_BINDINGS, DYNAMIC_VERTEX, ON_FACE,
        R"wgsl(
@fragment
fn fs_main(frag: VertexOutput) -> @location(0) vec4<f32> {
    let texel = vec2<i32>(floor(frag.clip_position.xy - transform.box.xy));
    let size = vec2<i32>(transform.box.zw);
    if (texel.x < 0 || texel.y < 0 || texel.x >= size.x || texel.y >= size.y || !on_face(frag.clip_position.xy)) {
        return vec4<f32>(0.0, 0.0, 0.0, 0.0);
    }
    return textureLoad(t_texture, texel, 0);
}
)wgsl");
std::string_view const DYNAMIC_EXACT_SHADER { DYNAMIC_EXACT_SHADER_TEXT.data(),
    DYNAMIC_EXACT_SHADER_TEXT.size() - 1 };

// Both glyphs are premultiplied, so a transparent pixel adds no colour and what the two
// share stays steady while the rest fades. Texture coordinates come from the window
// pixel, not from the vertices, so one quad covers both rectangles.
constexpr auto FADE_SHADER_TEXT = joined(VERTEX_INPUT,
    R"wgsl(
struct VertexOutput {
    @builtin(position) clip_position: vec4<f32>,
};

struct Fade {
    from_rect: vec4<f32>,
    to_rect: vec4<f32>,
    progress: f32,
};

@group(0) @binding(0) var from_texture: texture_2d<f32>;
@group(0) @binding(1) var to_texture: texture_2d<f32>;
@group(0) @binding(2) var glyph_sampler: sampler;
@group(1) @binding(0) var<uniform> fade: Fade;

@vertex
fn vs_main(vert: VertexInput) -> VertexOutput {
    var result: VertexOutput;
    result.clip_position = vec4<f32>(vert.position, 1.0);
    return result;
}
)wgsl",
    INSIDE,
    R"wgsl(
@fragment
fn fs_main(frag: VertexOutput) -> @location(0) vec4<f32> {
    let pixel = frag.clip_position.xy;
    let clear = vec4<f32>(0.0, 0.0, 0.0, 0.0);

    // texel_at for each glyph: the sample inside its rectangle, transparent outside.
    let from_uv = (pixel - fade.from_rect.xy) / fade.from_rect.zw;
    let from_texel = select(clear, textureSampleLevel(from_texture, glyph_sampler, from_uv, 0.0), inside(from_uv));
    let to_uv = (pixel - fade.to_rect.xy) / fade.to_rect.zw;
    let to_texel = select(clear, textureSampleLevel(to_texture, glyph_sampler, to_uv, 0.0), inside(to_uv));

    return from_texel * (1.0 - fade.progress) + to_texel * fade.progress;
}
)wgsl");
std::string_view const FADE_SHADER { FADE_SHADER_TEXT.data(), FADE_SHADER_TEXT.size() - 1 };

// One triangle over the whole window from the vertex index alone: (-1, -1), (3, -1),
// (-1, 3). The old frame has the window's size, so a pixel is a texel and is loaded
// without a sampler. It is opaque, so the premultiplied blend gives
// opacity × old + (1 - opacity) × new.
std::string_view const CROSSFADE_SHADER = R"wgsl(
@group(0) @binding(0) var old_frame: texture_2d<f32>;
@group(0) @binding(1) var<uniform> opacity: vec4<f32>;

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4<f32> {
    let x = f32((index << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(index & 2u) * 2.0 - 1.0;
    return vec4<f32>(x, y, 0.0, 1.0);
}

@fragment
fn fs_main(@builtin(position) position: vec4<f32>) -> @location(0) vec4<f32> {
    let texel = textureLoad(old_frame, vec2<i32>(position.xy), 0);
    return texel * opacity;
}
)wgsl";

}
