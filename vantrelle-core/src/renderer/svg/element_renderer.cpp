/*
 * Helpers shared by the SVG element renderers. They count a sprite's frames in the tree and
 * capture a preparation's window and face sizes as a PartFrame. They turn a rasterised part into
 * an image plus its window placement, and build the unturned layer clipped to the face that draws
 * it. `make_part` has two overloads: one reads everything from the PrepareContext, the other takes
 * a kept image maker and PartFrame for renderers that draw again after preparation. `drawn_state`
 * works a renderer's state out by running its own `draw` into a scratch list.
 */
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include "vantrelle-core/src/renderer/svg/sizes.hpp"

#include <cmath>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

uint32_t count_sprite_frames(SvgTree const& tree, std::string_view id)
{
    uint32_t count = 0;
    // The count stops at the first missing name. For ids x_0, x_1 and x_3 it gives 2.
    while (count < 10 && tree.node_kind(fmt::format("{}_{}", id, count)).has_value())
        ++count;
    // A sprite with no "{id}_0" still counts as one frame.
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
    // The box stays in fitted-canvas pixels, converted to float; only `face_origin` places it in
    // the window.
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

frame::PixelsView pixels_of(vantrelle_core::svg::Pixmap const& pixmap)
{
    auto const data = pixmap.data();
    // The view borrows the pixmap's bytes, so the pixmap must stay alive until the image is made.
    return { .width = pixmap.width(), .height = pixmap.height(), .data = std::as_bytes(data) };
}

std::expected<PartImage, std::string> make_part(
    PrepareContext const& context, vantrelle_core::svg::BoxedElement const& part, std::string_view label)
{
    return make_part(*context.images, PartFrame::of(context), part, label);
}

std::expected<PartImage, std::string> make_part(frame::ImageMaker const& images, PartFrame const& frame,
    vantrelle_core::svg::BoxedElement const& part, std::string_view label)
{
    auto image = images.make(pixels_of(part.pixmap), label);
    if (!image)
        return std::unexpected(std::move(image.error()));
    // The placement is computed from the same box the pixmap covers.
    return PartImage { .image = std::move(*image), .box = part.box, .placement = frame.placement(part.box) };
}

std::array<float, 4> face_clip(gpu::PartPlacement const& placement)
{
    auto const& origin = placement.face_origin;
    auto const& size = placement.face_size;
    // Right and bottom are origin plus size. For origin (10.5, 0) and size (300, 400) the result
    // is {10.5, 0, 310.5, 400}.
    return { origin[0], origin[1], origin[0] + size[0], origin[1] + size[1] };
}

frame::Layer part_layer(PartImage const& part)
{
    auto const& p = part.placement;
    // The window position is the face origin plus the box's offset on the canvas.
    float const left = p.face_origin[0] + p.box[0];
    float const top = p.face_origin[1] + p.box[1];
    // `exact` holds only when both corners fall on whole pixels. A left edge of 10.5 makes it
    // false.
    auto const whole = [](float pixel) { return pixel == std::floor(pixel); };
    return {
        .image = part.image.get(),
        .box = { left, top, p.box[2], p.box[3] },
        .clip = face_clip(p),
        .exact = whole(left) && whole(top),
    };
}

DrawnState ElementRenderer::drawn_state() const
{
    std::vector<frame::Layer> layers;
    // The layers come from the renderer's own `draw`, so the state always matches what it draws.
    draw(layers);
    return frame::drawn_state(layers);
}

}
