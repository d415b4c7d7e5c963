/*
 * Turns a premultiplied RGBA pixmap into a sampled GPU texture. The byte count is checked first,
 * and only then is any GPU object made. After that come the texture, the pixel upload, a view, a
 * sampler, a layout and a bind group, each step ending the call with a labelled error if it fails.
 * Only the texture, its view and the bind group are handed back.
 */
#include "vantrelle-core/src/renderer/gpu/texture.hpp"

#include <fmt/format.h>

namespace vantrelle_core::renderer::gpu {

namespace pg = platform::gpu;

// Width and height come from the pixmap, and its pixel data is reinterpreted as raw bytes without
// copying.
PixmapView pixmap_view(platform::svg::Pixmap const& pixmap)
{
    return { .width = pixmap.width(), .height = pixmap.height(), .data = std::as_bytes(pixmap.data()) };
}

std::expected<GpuTexture, std::string> upload_texture(pg::Device const& device, pg::Queue const& queue,
    platform::svg::Pixmap const& pixmap, std::string_view label)
{
    // Delegates to the `PixmapView` overload, so both overloads share one set of checks.
    return upload_texture(device, queue, pixmap_view(pixmap), label);
}

// Both entries are visible to the fragment stage only, matching the group 0 bindings `t_texture`
// and `t_sampler` in the shaders.
pg::BindGroupLayoutDescriptor texture_bind_group_layout_descriptor()
{
    return {
        .label = "texture_bind_group_layout",
        .entries = {
            { .binding = 0,
                .visibility = pg::ShaderStage::Fragment,
                .type = pg::TextureBindingLayout {
                    .sample_type = pg::TextureSampleType::Float,
                    .view_dimension = pg::TextureViewDimension::D2,
                    .multisampled = false,
                } },
            { .binding = 1,
                .visibility = pg::ShaderStage::Fragment,
                .type = pg::SamplerBindingLayout { .type = pg::SamplerBindingType::Filtering } },
        },
    };
}

// Only one mip level is ever created, so the LOD clamps and the nearest mipmap filter have no
// visible effect. An anisotropy of 1 turns anisotropic filtering off.
pg::SamplerDescriptor texture_sampler_descriptor()
{
    return {
        .address_mode_u = pg::AddressMode::ClampToEdge,
        .address_mode_v = pg::AddressMode::ClampToEdge,
        .address_mode_w = pg::AddressMode::ClampToEdge,
        .mag_filter = pg::FilterMode::Linear,
        .min_filter = pg::FilterMode::Linear,
        .mipmap_filter = pg::MipmapFilterMode::Nearest,
        .lod_min_clamp = 0.0f,
        .lod_max_clamp = 32.0f,
        .compare = std::nullopt,
        .anisotropy_clamp = 1,
    };
}

std::expected<GpuTexture, std::string> upload_texture(
    pg::Device const& device, pg::Queue const& queue, PixmapView pixmap, std::string_view label)
{
    // Every error reads "Texture '<label>': <step>: <device message>", naming both the label and
    // the step that failed.
    auto fail = [label](std::string_view what, pg::Error const& error) {
        return std::unexpected(fmt::format("Texture '{}': {}: {}", label, what, error.message));
    };

    // The width is widened to 64 bits before multiplying, so that large sides cannot overflow
    // 32-bit arithmetic. For example, 100×50 needs 20000 bytes.
    uint64_t const expected_size = uint64_t { pixmap.width } * pixmap.height * 4;
    if (pixmap.data.size() != expected_size)
        return std::unexpected(fmt::format("Texture '{}': the pixmap holds {} bytes, {}x{} needs {}", label,
            pixmap.data.size(), pixmap.width, pixmap.height, expected_size));

    pg::Extent3d const extent { .width = pixmap.width, .height = pixmap.height, .depth_or_array_layers = 1 };
    // The usage allows the texture to be written from the queue and bound for sampling, but not to
    // be rendered into.
    auto texture = device.create_texture({
        .label = std::string(label),
        .size = extent,
        .mip_level_count = 1,
        .sample_count = 1,
        .dimension = pg::TextureDimension::D2,
        .format = PIXMAP_FORMAT,
        .usage = pg::TextureUsage::CopyDst | pg::TextureUsage::TextureBinding,
        .view_formats = {},
    });
    if (!texture)
        return fail("cannot create the texture", texture.error());

    // Rows are tightly packed at four bytes per pixel, so `bytes_per_row` is `width * 4` with no
    // padding.
    auto written = queue.write_texture(
        { .texture = &*texture, .mip_level = 0, .origin = {}, .aspect = pg::TextureAspect::All }, pixmap.data,
        { .offset = 0, .bytes_per_row = pixmap.width * 4, .rows_per_image = pixmap.height }, extent);
    if (!written)
        return fail("cannot write the pixels", written.error());

    auto view = texture->create_view();
    if (!view)
        return fail("cannot create the view", view.error());
    auto sampler = device.create_sampler(texture_sampler_descriptor());
    if (!sampler)
        return fail("cannot create the sampler", sampler.error());
    auto layout = device.create_bind_group_layout(texture_bind_group_layout_descriptor());
    if (!layout)
        return fail("cannot create the bind group layout", layout.error());
    auto bind_group = device.create_bind_group({
        .label = "texture_bind_group",
        .layout = &*layout,
        .entries = {
            { .binding = 0, .resource = &*view },
            { .binding = 1, .resource = &*sampler },
        },
    });
    if (!bind_group)
        return fail("cannot create the bind group", bind_group.error());

    // The sampler and the layout are local objects and are not part of the result.
    return GpuTexture {
        .texture = std::move(*texture),
        .view = std::move(*view),
        .bind_group = std::move(*bind_group),
    };
}

}
