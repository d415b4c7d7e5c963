#include "vantrelle-core/src/renderer/svg/digit.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/svg/processor.hpp"

#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

namespace pg = platform::gpu;

namespace {

constexpr std::string_view log_target = "vantrelle_core::renderer::svg::element::digit";

// The element alone at its place in the whole drawing fitted into width by height. The
// id names a text element, not a group, so the renderer's one-node drawing serves directly.
std::expected<vantrelle_core::svg::Pixmap, std::string> rasterize_text_element(std::string_view svg_text,
    std::string_view id, uint32_t width, uint32_t height)
{
    auto tree = vantrelle_core::svg::parse_svg_tree(svg_text);
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    auto const fitted = vantrelle_core::svg::fitted_size(vantrelle_core::svg::tree_size(*tree), width, height);
    auto pixmap = vantrelle_core::svg::Pixmap::make(fitted.width, fitted.height);
    if (!pixmap)
        return pixmap;
    if (!tree->node_kind(id))
        return std::unexpected(fmt::format("Element '{}' not found in SVG", id));
    // Nothing to paint (an empty text) leaves the pixmap transparent, which is what it shows.
    if (tree->ink_bounds(id)) {
        if (auto drawn = tree->render_node(*pixmap, id, platform::svg::Transform::scale(fitted.scale)); !drawn)
            return std::unexpected(std::move(drawn.error()));
    }
    return pixmap;
}

}

std::expected<std::unique_ptr<DigitRenderer>, std::string> DigitRenderer::create(ElementDescription description)
{
    if (!description.transform.text_if())
        return std::unexpected(fmt::format("DigitRenderer requires Text transform, got {}", description.transform.fmt_debug()));
    return std::unique_ptr<DigitRenderer>(new DigitRenderer(std::move(description)));
}

DigitRenderer::DigitRenderer(ElementDescription description)
    : m_description(std::move(description))
    , m_value_expr(m_description.transform.text_if()->value_expr)
{
}

std::expected<void, std::string> DigitRenderer::prepare(PrepareContext const& context)
{
    m_svg_text = std::string(context.svg_text);
    m_canvas_width = context.canvas_width;
    m_canvas_height = context.canvas_height;
    m_device = context.device;
    auto texture = render_value(context.device, context.queue, 0);
    if (!texture)
        return std::unexpected(std::move(texture.error()));
    m_texture = std::move(*texture);
    m_shown_value = 0;
    return {};
}

void DigitRenderer::update(pg::Queue const& queue, ClockTime const& time)
{
    uint32_t const value = saturating_u32(m_value_expr.evaluate_number(&time));
    if (m_shown_value == value || !m_device)
        return;
    auto texture = render_value(*m_device, queue, value);
    if (!texture) {
        // Not tried again until the value changes; the last value drawn stays.
        platform::log::warn(log_target, "Element '{}' cannot show {}: {}", m_description.id, value, texture.error());
    } else {
        m_texture = std::move(*texture);
    }
    m_shown_value = value;
}

void DigitRenderer::render(pg::RenderPassEncoder& pass, ClockTime const&)
{
    if (!m_texture)
        return;
    pass.set_bind_group(0, m_texture->bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
}

std::expected<gpu::GpuTexture, std::string> DigitRenderer::render_value(pg::Device const& device, pg::Queue const& queue,
    uint32_t value) const
{
    ++m_values_rendered;
    auto const& id = m_description.id;
    auto const text = vantrelle_core::svg::replace_element_text(m_svg_text, id, fmt::format("{}", value));
    auto pixmap = rasterize_text_element(text, id, m_canvas_width, m_canvas_height);
    if (!pixmap)
        return std::unexpected(std::move(pixmap.error()));
    return gpu::upload_texture(device, queue, *pixmap, fmt::format("{} Texture", id));
}

}
