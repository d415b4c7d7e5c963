#include "vantrelle-core/src/renderer/svg/loading_indicator.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/src/timing/duration.hpp"

#include <cmath>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

namespace pg = platform::gpu;
using timing::seconds_f32;

namespace {

// One turn of the rings, in seconds.
constexpr float turn_seconds = 2.2f;

// The ease-in-out curve through (0, 0), (0.55, 0), (0.45, 1), (1, 1), as x and y of s.
float ease_x(float s)
{
    return 3.0f * s * (1.0f - s) * (1.0f - s) * 0.55f + 3.0f * s * s * (1.0f - s) * 0.45f + s * s * s;
}
float ease_y(float s) { return 3.0f * s * s * (1.0f - s) + s * s * s; }

void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}

float loading_angle(std::chrono::nanoseconds elapsed)
{
    if (elapsed < LoadingIndicator::still_time)
        return 0.0f;
    float const t = seconds_f32(elapsed - LoadingIndicator::still_time);
    float const p = std::fmod(t, turn_seconds) / turn_seconds;
    // The curve's x rises monotonically, so bisection finds the s at which it reaches p.
    float low = 0.0f;
    float high = 1.0f;
    for (int i = 0; i < 30; ++i) {
        float const middle = (low + high) / 2.0f;
        if (p > ease_x(middle))
            low = middle;
        else
            high = middle;
    }
    return 360.0f * ease_y((low + high) / 2.0f);
}

std::string loading_indicator_svg(float angle)
{
    std::string text(LOADING_INDICATOR_SVG);
    // fmt keeps the sign of a negative zero, so the outer ring of a still indicator reads -0.0.
    replace_all(text, "{MIDDLE}", fmt::format("{:.1f}", angle));
    replace_all(text, "{OUTER}", fmt::format("{:.1f}", -angle));
    return text;
}

LoadingIndicator::LoadingIndicator(pg::Device device, pg::Queue queue,
    std::shared_ptr<gpu::RenderResources const> resources, uint32_t window_width, uint32_t window_height,
    std::shared_ptr<timing::Clock const> clock)
    : m_device(std::move(device))
    , m_queue(std::move(queue))
    , m_resources(std::move(resources))
    , m_window_width(window_width)
    , m_window_height(window_height)
    , m_clock(std::move(clock))
    , m_started(m_clock->now())
{
}

void LoadingIndicator::draw_frame(pg::Surface const& surface)
{
    auto const now = m_clock->now();
    if (m_last_frame && now - *m_last_frame < frame_interval)
        return;
    auto frame = surface.get_current_texture();
    if (!frame)
        return;
    auto view = frame->texture().create_view();
    if (!view)
        return;
    if (auto drawn = draw(*view, now - m_started); !drawn) {
        platform::log::debug(LOADING_LOG_TARGET, "Loading indicator frame not drawn: {}", drawn.error());
        return;
    }
    frame->present();
    platform::log::debug(LOADING_LOG_TARGET, "Loading indicator frame presented");
    m_last_frame = m_clock->now();
}

std::expected<void, std::string> LoadingIndicator::draw(
    pg::TextureView const& target, std::chrono::nanoseconds elapsed) const
{
    auto const text = loading_indicator_svg(loading_angle(elapsed));
    auto pixmap = vantrelle_core::svg::rasterize_svg(text, m_window_width, m_window_height);
    if (!pixmap)
        return std::unexpected(std::move(pixmap.error()));

    float const width = m_window_width == 0 ? 1.0f : static_cast<float>(m_window_width);
    float const height = m_window_height == 0 ? 1.0f : static_cast<float>(m_window_height);
    auto const quad = gpu::centred_quad(
        static_cast<float>(pixmap->width()) / width, static_cast<float>(pixmap->height()) / height);
    if (auto written = m_queue.write_buffer(m_resources->vertex_buffer, 0, gpu::bytes_of(quad)); !written)
        return std::unexpected(written.error().text());

    auto texture = gpu::upload_texture(m_device, m_queue, *pixmap, "Loading Indicator");
    if (!texture)
        return std::unexpected(std::move(texture.error()));

    auto encoder = m_device.create_command_encoder({ .label = "Loading Encoder" });
    if (!encoder)
        return std::unexpected(encoder.error().text());
    {
        auto pass = encoder->begin_render_pass({
            .label = "Loading Render Pass",
            .color_attachments = { { .view = &target,
                .load_op = pg::LoadOp::Clear,
                .store_op = pg::StoreOp::Store,
                .clear_value = clear_color } },
        });
        pass.set_vertex_buffer(0, m_resources->vertex_buffer);
        pass.set_index_buffer(m_resources->index_buffer, pg::IndexFormat::Uint16);
        pass.set_pipeline(m_resources->static_pipeline);
        pass.set_bind_group(0, texture->bind_group);
        pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
        pass.end();
    }
    if (auto submitted = m_queue.submit(encoder->finish()); !submitted)
        return std::unexpected(submitted.error().text());
    return {};
}

}
