#include "vantrelle-core/src/renderer/svg/clock_renderer.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/src/timing/duration.hpp"
#include "vantrelle-core/src/timing/phase_timer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrelle_core::renderer::svg {

namespace {

namespace pg = platform::gpu;
using namespace std::chrono_literals;
using timing::format_duration;
using timing::seconds_f32;
using vantrelle_core::svg::parse_svg_tree;
using vantrelle_core::svg::rasterize_svg;
using vantrelle_core::svg::tree_size;

constexpr auto animation_frame = 16ms;

std::chrono::nanoseconds nanoseconds(auto duration)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
}

class SurfaceFrame final : public FrameImage {
public:
    explicit SurfaceFrame(pg::SurfaceTexture texture)
        : m_texture(std::move(texture))
    {
    }
    pg::Texture const& texture() const override { return m_texture.texture(); }
    void present() override { m_texture.present(); }
    bool keeps_last_frame() const override { return m_texture.keeps_contents(); }
    void present_changed(std::span<pg::PixelRect const> changed) override { m_texture.present(changed); }

private:
    pg::SurfaceTexture m_texture;
};

}

std::expected<std::unique_ptr<FrameImage>, std::string> acquire_surface_frame(pg::Surface const& surface)
{
    auto texture = surface.get_current_texture();
    if (!texture)
        return std::unexpected(texture.error().text());
    return std::make_unique<SurfaceFrame>(std::move(*texture));
}

SvgClockRenderer::SvgClockRenderer(SvgClockRendererParts parts)
    : m_gpu(std::move(parts.gpu))
    , m_resources(std::move(parts.resources))
    , m_background(std::move(parts.background))
    , m_renderers(std::move(parts.renderers))
    , m_element_svg(std::move(parts.element_svg))
    , m_background_svg(std::move(parts.background_svg))
    , m_elements(std::move(parts.elements))
    , m_style(std::move(parts.style))
    , m_clear_color(parts.clear_color)
    , m_face_size(parts.face_size)
    , m_size_factor(parts.size_factor)
    , m_tools(std::move(parts.tools))
    , m_acquire(std::move(parts.acquire))
{
    if (!m_tools.clock)
        m_tools.clock = timing::system_clock();
    if (!m_acquire)
        m_acquire = acquire_surface_frame;
    m_job_started = m_tools.clock->now();
    m_last_frame = m_job_started;
    m_layout_window = window_size();
}

SvgClockRenderer::~SvgClockRenderer() = default;

SharedGpu SvgClockRenderer::shared_gpu() const
{
    return { .device = m_gpu.device, .queue = m_gpu.queue, .resources = m_resources };
}

void SvgClockRenderer::render(ClockTime const& time)
{
    auto const& clock = *m_tools.clock;
    if (m_cross_fade && clock.now() - m_cross_fade->started >= m_cross_fade->duration) {
        m_cross_fade.reset();
        // The old look leaves every pixel of the face it was mixed into.
        m_whole_frame_due = true;
    }

    if (m_style_job)
        poll_style_job();
    if (!m_style_job)
        look_for_style_change(time);

    if (m_full_size_wanted)
        start_full_size_job();
    if (m_full_size_job)
        poll_full_size_job();

    m_last_frame = clock.now();

    auto frame = m_acquire(m_gpu.surface);
    if (!frame) {
        platform::log::debug(
            RENDERER_LOG_TARGET, "Frame skipped, the surface is configured again: {}", frame.error());
        (void)m_gpu.surface.configure(m_gpu.device, m_gpu.config);
        m_whole_frame_due = true;
        return;
    }
    auto view = (*frame)->texture().create_view();
    if (!view || !update_backdrop()) {
        m_whole_frame_due = true;
        return;
    }

    for (auto& renderer : m_renderers)
        renderer->update(m_gpu.queue, time);
    if (m_cross_fade) {
        for (auto& renderer : m_cross_fade->old_renderers)
            renderer->update(m_gpu.queue, time);
    }

    PixelSize const size { (*frame)->texture().width(), (*frame)->texture().height() };
    std::vector<DrawnState> states;
    auto const damage = frame_damage(size, (*frame)->keeps_last_frame(), states);
    auto const rects = damage.rects();
    uint64_t drawn = 0;
    for (auto const& rect : rects)
        drawn += uint64_t { rect.width } * rect.height;
    m_last_damage = { .pixels = drawn,
        .window_pixels = uint64_t { size.width } * size.height,
        .rects = rects.size(),
        .whole = damage.everything() };
    m_drawn_renderers.clear();
    for (auto const& renderer : m_renderers)
        m_drawn_renderers.push_back(renderer.get());
    m_drawn_states = std::move(states);
    m_drawn_size = size;
    m_whole_frame_due = false;
    if (rects.empty())
        return (*frame)->present_changed({});

    auto encoder = m_gpu.device.create_command_encoder({ .label = "SvgClock Render Encoder" });
    if (!encoder) {
        m_whole_frame_due = true;
        return;
    }
    FrameLayers const layers {
        .resources = *m_resources,
        .background = m_background,
        .backdrop = m_backdrop->bind_group,
        .exact_background = exact_background(m_background),
        .exact_parts = size == m_layout_window,
        .renderers = m_renderers,
        .states = m_drawn_states,
    };
    encode_pass(*encoder, *view, layers, rects, time);

    if (m_cross_fade) {
        auto& fade = *m_cross_fade;
        pg::PixelRect const whole { 0, 0, size.width, size.height };
        FrameLayers const old_layers {
            .resources = *m_resources,
            .background = fade.old_background,
            .backdrop = m_backdrop->bind_group,
            .exact_background = exact_background(fade.old_background),
            .exact_parts = size == m_layout_window,
            .renderers = fade.old_renderers,
        };
        encode_pass(*encoder, fade.old_frame_view, old_layers, std::span { &whole, 1 }, time);
        float const opacity = crossfade_opacity(clock.now());
        m_last_opacity = opacity;
        gpu::Opacity const uniform { { opacity, opacity, opacity, opacity } };
        (void)m_gpu.queue.write_buffer(fade.opacity_buffer, 0, gpu::bytes_of(uniform));
        auto pass = encoder->begin_render_pass({
            .label = "Crossfade Render Pass",
            .color_attachments = { { .view = &*view,
                .load_op = pg::LoadOp::Load,
                .store_op = pg::StoreOp::Store } },
        });
        pass.set_pipeline(m_crossfade_pipeline->pipeline);
        pass.set_bind_group(0, fade.bind_group);
        pass.draw(3, 1, 0, 0);
        pass.end();
    }

    if (auto submitted = m_gpu.queue.submit(encoder->finish()); !submitted) {
        platform::log::debug(RENDERER_LOG_TARGET, "Frame not drawn: {}", submitted.error().text());
        m_whole_frame_due = true;
    }
    if (damage.everything())
        (*frame)->present();
    else
        (*frame)->present_changed(rects);
}

DamageGrid SvgClockRenderer::frame_damage(
    PixelSize size, bool keeps_last_frame, std::vector<DrawnState>& states) const
{
    DamageGrid damage(size.width, size.height);
    states.clear();
    for (auto const& renderer : m_renderers)
        states.push_back(renderer->drawn_state());
    bool const same_parts = m_drawn_renderers.size() == m_renderers.size()
        && std::ranges::equal(m_drawn_renderers, m_renderers,
            [](ElementRenderer const* drawn, auto const& renderer) { return drawn == renderer.get(); });
    // A cross-fade changes every pixel of the face each frame; the parts' boxes are in the
    // pixels of their layout's window, which are not the window's while a resize is refused.
    if (m_whole_frame_due || m_cross_fade || !keeps_last_frame || size != m_drawn_size
        || size != m_layout_window || !same_parts || m_drawn_states.size() != states.size()) {
        damage.add_everything();
        return damage;
    }
    for (std::size_t i = 0; i < states.size(); ++i)
        damage.add_change(m_drawn_states[i], states[i]);
    return damage;
}

bool SvgClockRenderer::update_backdrop()
{
    if (!m_backdrop) {
        auto buffer = m_gpu.device.create_buffer({
            .label = "Backdrop Uniform",
            .size = sizeof(gpu::Backdrop),
            .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst,
        });
        if (!buffer) {
            platform::log::warn(RENDERER_LOG_TARGET, "Frame not drawn: {}", buffer.error().text());
            return false;
        }
        // Layouts from equal descriptors are interchangeable, so the group outlives a resize's
        // new resources.
        auto bind_group = m_gpu.device.create_bind_group({
            .label = "Backdrop Bind Group",
            .layout = &m_resources->backdrop_layout,
            .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &*buffer } } },
        });
        if (!bind_group) {
            platform::log::warn(RENDERER_LOG_TARGET, "Frame not drawn: {}", bind_group.error().text());
            return false;
        }
        m_backdrop.emplace(
            BackdropUniform { .buffer = std::move(*buffer), .bind_group = std::move(*bind_group) });
    }
    auto const face = backdrop_face();
    gpu::Backdrop const backdrop {
        .clear = { static_cast<float>(m_clear_color.r), static_cast<float>(m_clear_color.g),
            static_cast<float>(m_clear_color.b), static_cast<float>(m_clear_color.a) },
        .face = face,
    };
    if (m_backdrop->written != backdrop) {
        if (!m_gpu.queue.write_buffer(m_backdrop->buffer, 0, gpu::bytes_of(backdrop)))
            return false;
        m_backdrop->written = backdrop;
        // The face moved or the colour changed: every pixel may differ.
        m_whole_frame_due = true;
    }
    return true;
}

std::array<float, 4> SvgClockRenderer::backdrop_face() const
{
    // The parts are placed for the window their layout was made for; where a resize could not
    // make a new one, the face is stretched with them to the window as it is now.
    auto const window = window_size();
    float const x_scale = static_cast<float>(window.width) / static_cast<float>(m_layout_window.width);
    float const y_scale = static_cast<float>(window.height) / static_cast<float>(m_layout_window.height);
    auto const [left, top] = face_origin(m_face_size, m_layout_window);
    return { left * x_scale, top * y_scale, (left + static_cast<float>(m_face_size.width)) * x_scale,
        (top + static_cast<float>(m_face_size.height)) * y_scale };
}

bool SvgClockRenderer::exact_background(gpu::GpuTexture const& background) const
{
    auto const [left, top] = face_origin(m_face_size, window_size());
    return m_layout_window == window_size() && background.texture.width() == m_face_size.width
        && background.texture.height() == m_face_size.height && left == std::floor(left)
        && top == std::floor(top);
}

void SvgClockRenderer::poll_style_job()
{
    auto received = m_style_job->try_receive();
    if (std::holds_alternative<NothingYet>(received))
        return;
    m_style_job.reset();
    auto* message = std::get_if<PreparationMessage>(&received);
    if (!message)
        return;
    if (auto* failed = std::get_if<Failed>(message)) {
        platform::log::warn(RENDERER_LOG_TARGET, "The clock keeps its look: {}", failed->message);
    } else if (auto* style = std::get_if<PreparedStyle>(message)) {
        take_prepared_style(std::move(*style));
    }
}

void SvgClockRenderer::take_prepared_style(PreparedStyle style)
{
    auto texture = gpu::upload_texture(m_gpu.device, m_gpu.queue, style.background, "Background");
    if (!texture) {
        platform::log::warn(RENDERER_LOG_TARGET, "The clock keeps its look: {}", texture.error());
        return;
    }
    auto old_background = std::exchange(m_background, std::move(*texture));
    m_whole_frame_due = true;
    auto old_renderers = std::exchange(m_renderers, std::move(style.renderers));
    if (style.fade && style.face_size == m_face_size)
        start_cross_fade(
            std::move(old_background), std::move(old_renderers), metadata::fade_nanoseconds(*style.fade));
    m_element_svg = std::move(style.element_svg);
    m_background_svg = std::move(style.background_svg);
    m_elements = std::move(style.elements);
    m_face_size = style.face_size;
    m_layout_window = window_size();
    m_size_factor = style.size_factor;
    // The style came with its own full-size background.
    m_full_size_job.reset();
    m_full_size_wanted = false;
    write_background_quad();
    platform::log::info(RENDERER_LOG_TARGET, "New style drawn in {}",
        format_duration(nanoseconds(m_tools.clock->now() - m_job_started)));
}

void SvgClockRenderer::look_for_style_change(ClockTime const& time)
{
    if (m_cross_fade)
        return;
    auto update = m_style.update(time);
    if (!update) {
        platform::log::warn(RENDERER_LOG_TARGET, "The clock keeps its look: {}", update.error());
        return;
    }
    if (!update->has_value())
        return;
    platform::log::info(RENDERER_LOG_TARGET, "The style of the clock changed, drawing it again");
    auto job = start_new_style(
        { .style = std::move(**update), .window = window_size(), .gpu = shared_gpu(), .tools = m_tools });
    if (!job) {
        platform::log::warn(RENDERER_LOG_TARGET, "The clock keeps its look: {}", job.error());
        return;
    }
    m_style_job = std::move(*job);
    m_job_started = m_tools.clock->now();
}

void SvgClockRenderer::start_full_size_job()
{
    m_full_size_wanted = false;
    auto const canvas = canvas_size(m_layout_window, m_size_factor);
    platform::log::debug(
        RENDERER_LOG_TARGET, "Rendering full size background {}x{}...", canvas.width, canvas.height);
    auto job = start_full_size_background(m_tools.start_thread, m_background_svg, canvas);
    if (!job) {
        m_full_size_job.reset();
        platform::log::warn(RENDERER_LOG_TARGET, "Full size background failed: {}", job.error());
        return;
    }
    m_full_size_job = std::move(*job);
    m_job_started = m_tools.clock->now();
}

void SvgClockRenderer::poll_full_size_job()
{
    auto received = m_full_size_job->try_receive();
    if (std::holds_alternative<NothingYet>(received))
        return;
    m_full_size_job.reset();
    auto* message = std::get_if<PreparationMessage>(&received);
    if (!message)
        return;
    if (auto* failed = std::get_if<Failed>(message)) {
        platform::log::warn(RENDERER_LOG_TARGET, "Full size background failed: {}", failed->message);
    } else if (auto* full = std::get_if<FullSizeBackground>(message)) {
        auto texture = gpu::upload_texture(m_gpu.device, m_gpu.queue, full->background, "Background");
        if (!texture) {
            platform::log::warn(RENDERER_LOG_TARGET, "Full size background failed: {}", texture.error());
            return;
        }
        m_background = std::move(*texture);
        m_whole_frame_due = true;
        platform::log::info(RENDERER_LOG_TARGET, "Full size background ready {} after the preview",
            format_duration(nanoseconds(m_tools.clock->now() - m_job_started)));
    }
}

void SvgClockRenderer::start_cross_fade(
    gpu::GpuTexture old_background, ElementRenderers old_renderers, std::chrono::nanoseconds duration)
{
    m_cross_fade.reset();
    if (!m_crossfade_pipeline) {
        auto pipeline = gpu::CrossfadePipeline::create(m_gpu.device, m_gpu.config.format);
        if (!pipeline) {
            platform::log::warn(RENDERER_LOG_TARGET, "The new style shows at once: {}", pipeline.error());
            return;
        }
        m_crossfade_pipeline = std::move(*pipeline);
    }
    auto old_frame = m_gpu.device.create_texture({
        .label = "Crossfade Old Frame",
        .size = { m_gpu.config.width, m_gpu.config.height, 1 },
        .format = m_gpu.config.format,
        .usage = pg::TextureUsage::TextureBinding | pg::TextureUsage::RenderAttachment,
    });
    if (!old_frame) {
        platform::log::warn(RENDERER_LOG_TARGET, "The new style shows at once: {}", old_frame.error().text());
        return;
    }
    auto view = old_frame->create_view();
    auto opacity = m_gpu.device.create_buffer({
        .label = "Crossfade Opacity",
        .size = sizeof(gpu::Opacity),
        .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst,
    });
    if (!view || !opacity) {
        platform::log::warn(RENDERER_LOG_TARGET, "The new style shows at once: {}",
            (!view ? view.error() : opacity.error()).text());
        return;
    }
    auto bind_group = m_gpu.device.create_bind_group({
        .label = "Crossfade Bind Group",
        .layout = &m_crossfade_pipeline->layout,
        .entries = {
            { .binding = 0, .resource = &*view },
            { .binding = 1, .resource = pg::BufferBinding { .buffer = &*opacity, .offset = 0 } },
        },
    });
    if (!bind_group) {
        platform::log::warn(
            RENDERER_LOG_TARGET, "The new style shows at once: {}", bind_group.error().text());
        return;
    }
    m_cross_fade.emplace(CrossFade {
        .old_background = std::move(old_background),
        .old_renderers = std::move(old_renderers),
        .old_frame = std::move(*old_frame),
        .old_frame_view = std::move(*view),
        .opacity_buffer = std::move(*opacity),
        .bind_group = std::move(*bind_group),
        .started = m_tools.clock->now(),
        .duration = duration,
    });
    platform::log::debug(RENDERER_LOG_TARGET, "The old style fades out in {}", format_duration(duration));
}

float SvgClockRenderer::crossfade_opacity(timing::Clock::Instant now) const
{
    float const duration = seconds_f32(m_cross_fade->duration);
    if (duration <= 0.0f)
        return 0.0f;
    float const elapsed =
        seconds_f32(std::max(nanoseconds(now - m_cross_fade->started), std::chrono::nanoseconds::zero()));
    return std::clamp(1.0f - elapsed / duration, 0.0f, 1.0f);
}

void SvgClockRenderer::write_background_quad() const
{
    auto const quad =
        gpu::face_quad(m_face_size.width, m_face_size.height, m_gpu.config.width, m_gpu.config.height);
    (void)m_gpu.queue.write_buffer(m_resources->vertex_buffer, 0, gpu::bytes_of(quad));
}

void SvgClockRenderer::encode_pass(pg::CommandEncoder& encoder, pg::TextureView const& target,
    FrameLayers const& layers, std::span<pg::PixelRect const> rects, ClockTime const& time)
{
    // Every pixel of a rectangle is written by the background, so what the target held
    // there needs no clear.
    auto pass = encoder.begin_render_pass({
        .label = "SvgClock Render Pass",
        .color_attachments = { { .view = &target,
            .load_op = pg::LoadOp::Load,
            .store_op = pg::StoreOp::Store } },
    });
    auto const& resources = layers.resources;
    for (auto const& rect : rects) {
        pass.set_scissor_rect(rect.x, rect.y, rect.width, rect.height);
        pass.set_pipeline(
            layers.exact_background ? resources.background_exact_pipeline : resources.background_pipeline);
        pass.set_bind_group(0, layers.background.bind_group);
        pass.set_bind_group(1, layers.backdrop);
        pass.draw(3, 1, 0, 0);
        pass.set_index_buffer(resources.index_buffer, pg::IndexFormat::Uint16);
        for (std::size_t i = 0; i < layers.renderers.size(); ++i) {
            if (i < layers.states.size() && !state_touches(layers.states[i], rect))
                continue;
            auto const& renderer = layers.renderers[i];
            pass.set_vertex_buffer(0, resources.vertex_buffer);
            auto pipeline = renderer->pipeline();
            if (pipeline == gpu::dynamic_exact_pipeline_index && !layers.exact_parts)
                pipeline = gpu::dynamic_pipeline_index;
            pass.set_pipeline(resources.pipeline(pipeline));
            renderer->render(pass, time);
        }
    }
    pass.end();
}

std::optional<Renderer::Instant> SvgClockRenderer::next_frame_time() const
{
    bool const animating = m_cross_fade
        || std::ranges::any_of(m_renderers, [](auto const& renderer) { return renderer->is_animating(); });
    if (!animating)
        return std::nullopt;
    return m_last_frame + animation_frame;
}

void SvgClockRenderer::resize(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return;
    if (width == m_gpu.config.width && height == m_gpu.config.height) {
        platform::log::debug(RENDERER_LOG_TARGET, "Resize to unchanged size {}x{} - skipped", width, height);
        return;
    }
    timing::PhaseTimer timer("Resize");
    if (m_style_job) {
        m_style_job.reset();
        m_style.clear_last_values();
    }
    m_cross_fade.reset();
    m_gpu.config.width = width;
    m_gpu.config.height = height;
    if (auto configured = m_gpu.surface.configure(m_gpu.device, m_gpu.config); !configured)
        platform::log::warn(
            RENDERER_LOG_TARGET, "Failed to configure the surface on resize: {}", configured.error().text());

    // The new layout is made aside and taken whole: should the budget refuse it or a part fail,
    // the background and every part keep the layout they have, so they still line up.
    auto const window = window_size();
    auto const canvas = canvas_size(window, m_size_factor);
    auto const box = preview_box(canvas);
    auto preview = rasterize_svg(m_background_svg, box.width, box.height);
    auto texture = preview ? gpu::upload_texture(m_gpu.device, m_gpu.queue, *preview, "Background")
                           : std::expected<gpu::GpuTexture, std::string>(std::unexpected(preview.error()));
    if (!texture)
        platform::log::warn(
            RENDERER_LOG_TARGET, "Failed to draw the background on resize: {}", texture.error());
    // The same text parsed for its preview; should it fail now, the face keeps its size.
    auto face = m_face_size;
    if (auto tree = parse_svg_tree(m_background_svg))
        face = svg::face_size(tree_size(*tree), fit_scale(tree_size(*tree), canvas));
    timer.phase("background preview");

    auto resources = gpu::RenderResources::create(m_gpu.device, m_gpu.config.format);
    if (!resources)
        platform::log::warn(
            RENDERER_LOG_TARGET, "Failed to create render resources on resize: {}", resources.error());
    auto tree = parse_svg_tree(m_element_svg);
    if (!tree) {
        platform::log::warn(RENDERER_LOG_TARGET, "Failed to parse SVG on resize: {}", tree.error());
        return;
    }
    SharedGpu const gpu {
        .device = m_gpu.device, .queue = m_gpu.queue, .resources = resources ? *resources : m_resources
    };
    // A larger window makes every texture larger: the budget is checked before any is made.
    auto renderers =
        create_element_renderers(gpu, m_element_svg, *tree, metadata::clone_element_descriptions(m_elements),
            { .window = window, .canvas = canvas, .face = face }, m_tools);
    if (!renderers) {
        platform::log::warn(
            RENDERER_LOG_TARGET, "Failed to re-prepare the renderers on resize: {}", renderers.error());
        return;
    }

    m_resources = gpu.resources;
    m_renderers = std::move(*renderers);
    if (texture)
        m_background = std::move(*texture);
    m_face_size = face;
    m_layout_window = window;
    m_full_size_job.reset();
    m_full_size_wanted = true;
    write_background_quad();
    timer.phase("element renderers");
    timer.total();
}

}
