#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include "vantrelle-core/src/renderer/svg/sizes.hpp"

#include <cmath>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

uint32_t count_sprite_frames(SvgTree const& tree, std::string_view id)
{
    uint32_t count = 0;
    while (count < 10 && tree.node_kind(fmt::format("{}_{}", id, count)).has_value())
        ++count;
    return count == 0 ? 1 : count;
}

PartFrame PartFrame::of(PrepareContext const& context)
{
    return { .window_width = context.window_width,
        .window_height = context.window_height,
        .face_width = context.face_width,
        .face_height = context.face_height };
}

// The face quad is centred in the window, so its corner may fall on half a pixel; the part
// keeps that offset to sample as the face would.
gpu::PartPlacement PartFrame::placement(vantrelle_core::svg::PixelBox box) const
{
    auto const width = static_cast<float>(face_width);
    auto const height = static_cast<float>(face_height);
    return {
        .face_origin = face_origin({ face_width, face_height }, { window_width, window_height }),
        .face_size = { width, height },
        .box = { static_cast<float>(box.left), static_cast<float>(box.top), static_cast<float>(box.width),
            static_cast<float>(box.height) },
    };
}

gpu::PartPlacement part_placement(PrepareContext const& context, vantrelle_core::svg::PixelBox box)
{
    return PartFrame::of(context).placement(box);
}

std::expected<PartTexture, std::string> upload_part(
    PrepareContext const& context, vantrelle_core::svg::BoxedElement const& part, std::string_view label)
{
    return upload_part(context.device, context.queue, PartFrame::of(context), part, label);
}

std::expected<PartTexture, std::string> upload_part(platform::gpu::Device const& device,
    platform::gpu::Queue const& queue, PartFrame const& frame, vantrelle_core::svg::BoxedElement const& part,
    std::string_view label)
{
    auto texture = gpu::upload_texture(device, queue, part.pixmap, label);
    if (!texture)
        return std::unexpected(std::move(texture.error()));
    auto const placement = frame.placement(part.box);
    auto const quad = gpu::part_quad(placement, frame.window_width, frame.window_height);
    auto buffer = device.create_buffer_init({
        .label = fmt::format("{} Vertices", label),
        .contents = gpu::bytes_of(quad),
        .usage = platform::gpu::BufferUsage::Vertex,
    });
    if (!buffer)
        return std::unexpected(buffer.error().text());
    return PartTexture {
        .texture = std::move(*texture), .quad = std::move(*buffer), .box = part.box, .placement = placement
    };
}

WindowQuad part_window_quad(PartTexture const& part)
{
    auto const& p = part.placement;
    return box_quad(p.face_origin[0] + p.box[0], p.face_origin[1] + p.box[1], p.box[2], p.box[3]);
}

void draw_part(platform::gpu::RenderPassEncoder& pass, PartTexture const& part)
{
    pass.set_vertex_buffer(0, part.quad);
    pass.set_bind_group(0, part.texture.bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
}

}
