/*
 * Draws an element as one of several pre-rasterised frames. prepare rasterises the child elements
 * named id_0, id_1 and so on into part images. Each update picks the frame the element's value
 * expression gives, clamped to the last frame, and draw pushes that frame as a layer.
 */
#include "vantrelle-core/src/renderer/svg/sprite.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

std::expected<std::unique_ptr<SpriteRenderer>, std::string> SpriteRenderer::create(
    ElementDescription description)
{
    // Only a Sprite transform carries the value expression that the constructor reads.
    if (!description.transform.sprite_if())
        return std::unexpected(fmt::format(
            "SpriteRenderer requires Sprite transform, got {}", description.transform.fmt_debug()));
    return std::unique_ptr<SpriteRenderer>(new SpriteRenderer(std::move(description)));
}

SpriteRenderer::SpriteRenderer(ElementDescription description)
    : m_description(std::move(description))
    , m_value_expr(m_description.transform.sprite_if()->value_expr)
{
}

std::expected<void, std::string> SpriteRenderer::prepare(PrepareContext const& context)
{
    auto const& id = m_description.id;
    platform::log::debug(SPRITE_LOG_TARGET, "Preparing sprite textures for element '{}'...", id);
    // A count of 0 leaves m_frames empty, and then draw adds nothing.
    uint32_t const count = count_sprite_frames(context.tree, id);
    // Drawn aside: a frame that fails leaves every frame as it was, not some at each size.
    std::vector<PartImage> frames;
    frames.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        platform::log::debug(SPRITE_LOG_TARGET, "  Rendering sprite texture for digit {}", i);
        // Frame i is the element whose id has _i appended. It is rasterised within the shared part
        // box on the fitted canvas and limited to the image maker's largest side.
        auto pixmap = vantrelle_core::svg::rasterize_element_boxed(context.tree, fmt::format("{}_{}", id, i),
            context.canvas_width, context.canvas_height, context.part_box, context.images->max_side());
        if (!pixmap)
            return std::unexpected(
                fmt::format("Failed to create sprite texture for digit {}: {}", i, pixmap.error()));
        auto frame = make_part(context, *pixmap, fmt::format("{} Sprite {} Texture", id, i));
        if (!frame)
            return std::unexpected(
                fmt::format("Failed to create sprite texture for digit {}: {}", i, frame.error()));
        frames.push_back(std::move(*frame));
    }
    m_frames = std::move(frames);
    platform::log::debug(SPRITE_LOG_TARGET, "  All sprite textures created successfully");
    return {};
}

void SpriteRenderer::update(ClockTime const& time)
{
    // With no frames, last is 0, and draw's bounds check then skips drawing.
    uint32_t const last = m_frames.empty() ? 0 : static_cast<uint32_t>(m_frames.size() - 1);
    // A value of 12 with ten frames gives index 9.
    m_frame_index = std::min(saturating_u32(m_value_expr.evaluate_number(&time)), last);
}

void SpriteRenderer::draw(std::vector<frame::Layer>& layers) const
{
    // This is false before prepare runs, or after a prepare that found no frames.
    if (m_frame_index < m_frames.size())
        layers.push_back(part_layer(m_frames[m_frame_index]));
}

}
