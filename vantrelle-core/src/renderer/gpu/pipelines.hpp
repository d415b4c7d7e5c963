#pragma once
// The shared drawing objects: the pipelines of the face's parts, the glyph-fade and
// cross-fade pipelines, and the buffers of the shared quad. Immutable once made and shared
// by reference count with the workers that prepare element renderers.
#include "platform/gpu/gpu.hpp"

#include <expected>
#include <memory>
#include <string>

namespace vantrelle_core::renderer::gpu {

// Mixes the glyph a position leaves with the one it shows next.
struct FadePipeline {
    // Every part fails with a text naming the object that could not be made.
    static std::expected<FadePipeline, std::string> create(
        platform::gpu::Device const& device, platform::gpu::TextureFormat surface_format);

    platform::gpu::RenderPipeline pipeline;
    // "Fade Digits Layout": binding 0 from_texture, 1 to_texture, 2 the sampler.
    platform::gpu::BindGroupLayout digits_layout;
    // "Fade Uniform Layout": binding 0 the `Fade` uniform, with a dynamic offset.
    platform::gpu::BindGroupLayout uniform_layout;
    // "Fade Sampler": nearest filtering, clamp to edge.
    platform::gpu::Sampler sampler;
};

// Lays the old style's frame over the new one; made on a renderer's first cross-fade.
struct CrossfadePipeline {
    static std::expected<CrossfadePipeline, std::string> create(
        platform::gpu::Device const& device, platform::gpu::TextureFormat surface_format);

    platform::gpu::RenderPipeline pipeline;
    // "Crossfade Layout": binding 0 the old frame (not filterable), 1 the opacity uniform.
    platform::gpu::BindGroupLayout layout;
};

struct RenderResources {
    // Made again on every resize; whoever still holds the old one keeps it until released.
    static std::expected<std::shared_ptr<RenderResources const>, std::string> create(
        platform::gpu::Device const& device, platform::gpu::TextureFormat surface_format);

    // The background layer over the whole window, without blending: filtered, and one
    // texel per pixel for a texture as large as the face on whole pixels.
    platform::gpu::RenderPipeline background_pipeline;
    platform::gpu::RenderPipeline background_exact_pipeline;
    // "Backdrop Layout": group 1 of the background pipelines, the `Backdrop` uniform.
    platform::gpu::BindGroupLayout backdrop_layout;
    // Every part of the face, turned or not: the texture turned about a pivot.
    platform::gpu::RenderPipeline dynamic_pipeline;
    // The same for a part unturned on whole pixels of the window its layout was made for,
    // one texel per pixel.
    platform::gpu::RenderPipeline dynamic_exact_pipeline;
    FadePipeline fade_pipeline;
    // "Vertex Buffer": the shared quad, 80 bytes; overwritten by whoever draws a centred
    // picture with it.
    platform::gpu::Buffer vertex_buffer;
    // "Index Buffer": 0, 1, 2, 0, 2, 3 as 16-bit indices.
    platform::gpu::Buffer index_buffer;
    // Group 1 of the dynamic pipeline, for the hands' transform bind groups; read by both stages.
    platform::gpu::BindGroupLayout transform_bind_group_layout;
};

}
