#include "vantrelle-core/src/renderer/svg/sprite.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

namespace pg = platform::gpu;

std::expected<std::unique_ptr<SpriteRenderer>, std::string> SpriteRenderer::create(ElementDescription description)
{
    if (!description.transform.sprite_if())
        return std::unexpected(fmt::format("SpriteRenderer requires Sprite transform, got {}", description.transform.fmt_debug()));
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
    uint32_t const frames = count_sprite_frames(context.tree, id);
    m_textures.clear();
    for (uint32_t i = 0; i < frames; ++i) {
        platform::log::debug(SPRITE_LOG_TARGET, "  Rendering sprite texture for digit {}", i);
        auto pixmap = vantrelle_core::svg::rasterize_element(context.tree, fmt::format("{}_{}", id, i),
            context.canvas_width, context.canvas_height);
        if (!pixmap)
            return std::unexpected(fmt::format("Failed to create sprite texture for digit {}: {}", i, pixmap.error()));
        auto texture = gpu::upload_texture(context.device, context.queue, *pixmap, fmt::format("{} Sprite {} Texture", id, i));
        if (!texture)
            return std::unexpected(fmt::format("Failed to create sprite texture for digit {}: {}", i, texture.error()));
        m_textures.push_back(std::move(*texture));
    }
    platform::log::debug(SPRITE_LOG_TARGET, "  All sprite textures created successfully");
    return {};
}

void SpriteRenderer::update(pg::Queue const&, ClockTime const& time)
{
    uint32_t const last = m_textures.empty() ? 0 : static_cast<uint32_t>(m_textures.size() - 1);
    m_frame_index = std::min(saturating_u32(m_value_expr.evaluate_number(&time)), last);
}

void SpriteRenderer::render(pg::RenderPassEncoder& pass, ClockTime const&)
{
    if (m_frame_index >= m_textures.size())
        return;
    pass.set_bind_group(0, m_textures[m_frame_index].bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
}

}
