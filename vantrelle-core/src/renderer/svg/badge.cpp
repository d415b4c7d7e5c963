/*
 * Places the built-in badge image below the face and hands it to the frame as one layer.
 * badge_placement works out size and position from the window and canvas heights; prepare decodes
 * the PNG, draws it at exactly that size into a pixmap and makes an image from it through the
 * context; draw then pushes that image each frame, clipped to the window. Nothing is drawn until a
 * prepare has succeeded.
 */
#include "vantrelle-core/src/renderer/svg/badge.hpp"

#include "platform/svg/image.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

namespace {

// The badge's height as a share of the window's smaller side.
constexpr float height_share = 0.019f;

}

BadgePlacement badge_placement(uint32_t window_width, uint32_t window_height, uint32_t canvas_height,
    uint32_t image_width, uint32_t image_height)
{
    float const w_window = static_cast<float>(window_width);
    float const h_window = static_cast<float>(window_height);
    // In a 1920x1080 window the badge is round(1080 × 0.019) = round(20.52) = 21 pixels high.
    uint32_t const height =
        std::max<uint32_t>(1, saturating_u32(std::round(std::min(w_window, h_window) * height_share)));
    // A zero image height counts as 1, so the width division never divides by zero.
    float const image_h = image_height == 0 ? 1.0f : static_cast<float>(image_height);
    // An image 300 by 100 at height 21 gives round(300 × 21 / 100) = 63 pixels wide.
    uint32_t const width = std::max<uint32_t>(1,
        saturating_u32(std::round(static_cast<float>(image_width) * static_cast<float>(height) / image_h)));
    // The strip below the canvas area is half of what the canvas leaves of the window's height.
    float const margin =
        canvas_height > window_height ? 0.0f : static_cast<float>(window_height - canvas_height);
    // The strip below the canvas is margin / 2, so its middle lies margin / 4 above the bottom:
    // with a 1000-high canvas, y = round(1080 - 20 - 10.5) = 1050 and x = round((1920 - 63) / 2) =
    // 929. A canvas taller than the window gives margin 0, so half the badge hangs below the
    // window.
    return {
        .x = std::round((w_window - static_cast<float>(width)) * 0.5f),
        .y = std::round(h_window - margin * 0.5f * 0.5f - 0.5f * static_cast<float>(height)),
        .width = width,
        .height = height,
    };
}

std::unique_ptr<BadgeRenderer> BadgeRenderer::create()
{
    return std::unique_ptr<BadgeRenderer>(new BadgeRenderer());
}

std::expected<void, std::string> BadgeRenderer::prepare(PrepareContext const& context)
{
    auto image = platform::svg::image::decode_png(std::as_bytes(std::span(BADGE_PNG)));
    if (!image)
        return std::unexpected(fmt::format("Badge does not load: {}", image.error()));
    auto const place = badge_placement(
        context.window_width, context.window_height, context.canvas_height, image->width(), image->height());
    auto pixmap = platform::svg::Pixmap::make(place.width, place.height);
    if (!pixmap)
        return std::unexpected(std::string("Badge has no size"));
    // The scale factors stretch the image exactly onto the pixmap's placement size.
    auto drawn = platform::svg::image::draw_scaled(*pixmap, *image,
        {
            .scale_x = static_cast<double>(place.width) / image->width(),
            .scale_y = static_cast<double>(place.height) / image->height(),
        });
    if (!drawn)
        return std::unexpected(fmt::format("Badge does not load: {}", drawn.error()));
    auto badge = context.images->make(pixels_of(*pixmap), "Badge Texture");
    if (!badge)
        return std::unexpected(std::move(badge.error()));
    // State changes only after every step succeeded, so a failed prepare keeps the previous badge
    // drawn as before.
    m_image = std::move(*badge);
    m_placement = place;
    m_window_width = context.window_width;
    m_window_height = context.window_height;
    return {};
}

void BadgeRenderer::draw(std::vector<frame::Layer>& layers) const
{
    if (!m_placement || !m_image)
        return;
    auto const& place = *m_placement;
    // The layer is marked exact only when both corner coordinates are whole numbers.
    auto const whole = [](float pixel) { return pixel == std::floor(pixel); };
    layers.push_back({
        .image = m_image.get(),
        .box = { place.x, place.y, static_cast<float>(place.width), static_cast<float>(place.height) },
        .clip = { 0, 0, static_cast<float>(m_window_width), static_cast<float>(m_window_height) },
        .exact = whole(place.x) && whole(place.y),
    });
}

}
