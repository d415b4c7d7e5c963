#pragma once
// Textures made from rasterised pixmaps, with the bind group the static and dynamic
// pipelines sample them through.
#include "platform/gpu/gpu.hpp"
#include "platform/svg/pixmap.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::gpu {

// 8-bit RGBA with premultiplied alpha, rows top to bottom without padding.
struct PixmapView {
    uint32_t width = 0;
    uint32_t height = 0;
    std::span<std::byte const> data;
};

// A rasterised pixmap seen as the bytes a texture is filled with.
PixmapView pixmap_view(platform::svg::Pixmap const& pixmap);

// Owned by whoever made it.
struct GpuTexture {
    platform::gpu::Texture texture;
    platform::gpu::TextureView view;
    // "texture_bind_group": binding 0 the view, binding 1 the texture's own sampler.
    platform::gpu::BindGroup bind_group;
};

// The texture's format: plain, not sRGB, so colour values reach the screen unchanged.
inline constexpr platform::gpu::TextureFormat PIXMAP_FORMAT = platform::gpu::TextureFormat::Rgba8Unorm;

// Uploads the pixmap into a new texture labelled `label`. Fails with a text naming the
// label when the pixmap's bytes do not match its size or the device refuses the texture
// (a side of 0 or beyond the device limit).
std::expected<GpuTexture, std::string> upload_texture(platform::gpu::Device const& device,
    platform::gpu::Queue const& queue, PixmapView pixmap, std::string_view label);
std::expected<GpuTexture, std::string> upload_texture(platform::gpu::Device const& device,
    platform::gpu::Queue const& queue, platform::svg::Pixmap const& pixmap, std::string_view label);

// `texture_bind_group_layout`: binding 0 a filterable 2D float texture, binding 1 a
// filtering sampler, both for the fragment stage. Layouts from equal descriptors are
// interchangeable, so each texture makes its own copy.
platform::gpu::BindGroupLayoutDescriptor texture_bind_group_layout_descriptor();

// Linear magnification and minification, nearest mipmap, clamp to edge on every axis.
platform::gpu::SamplerDescriptor texture_sampler_descriptor();

}
