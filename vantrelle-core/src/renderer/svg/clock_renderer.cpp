/*
 * Drives an SVG clock face frame by frame. Each render first retires a finished cross-fade and
 * collects the results of background jobs: a prepared style, or a full-size background that
 * replaces the preview. It then opens a compositor frame, updates every element renderer and
 * describes the layers. It draws again only the window rectangles where a renderer's DrawnState
 * differs from the one saved after the last frame, unless something forces the whole window. Jobs
 * are polled, never waited on, and a style change is looked for only while no style job runs and
 * no cross-fade lasts. resize builds a new layout aside and replaces the held one only once its
 * renderers could be made.
 */
#include "vantrelle-core/src/renderer/svg/clock_renderer.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/src/timing/duration.hpp"
#include "vantrelle-core/src/timing/phase_timer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantrelle_core::renderer::svg {

namespace {

using namespace std::chrono_literals;
using timing::format_duration;
using timing::seconds_f32;
using vantrelle_core::svg::parse_svg_tree;
using vantrelle_core::svg::rasterize_svg;
using vantrelle_core::svg::tree_size;

// While anything animates, next_frame_time asks for a frame 16 ms after the last one, about 62
// frames a second.
constexpr auto animation_frame = 16ms;

// Gives format_duration one duration type whatever the clock's own type is; duration_cast
// truncates anything finer than a nanosecond.
std::chrono::nanoseconds nanoseconds(auto duration)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
}

// Only narrows each channel to float for the backdrop's clear colour; the values are not scaled or
// converted.
std::array<float, 4> color_floats(platform::gpu::Color const& color)
{
    return { static_cast<float>(color.r), static_cast<float>(color.g), static_cast<float>(color.b),
        static_cast<float>(color.a) };
}

}

SvgClockRenderer::SvgClockRenderer(SvgClockRendererParts parts)
    : m_compositor(std::move(parts.compositor))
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
{
    // Every later now() goes through this pointer, so a missing clock is replaced by the system
    // clock before any use.
    if (!m_tools.clock)
        m_tools.clock = timing::system_clock();
    m_job_started = m_tools.clock->now();
    m_last_frame = m_job_started;
    // The parts handed in are taken as laid out for the compositor's present size.
    m_layout_window = window_size();
}

SvgClockRenderer::~SvgClockRenderer() = default;

SharedGpu SvgClockRenderer::shared_gpu() const
{
    // Jobs get the compositor's own image store and device memory, so the textures they make
    // belong to the same device as the frames.
    return { .images = m_compositor->images(), .device_memory = m_compositor->device_memory() };
}

void SvgClockRenderer::render(ClockTime const& time)
{
    auto const& clock = *m_tools.clock;
    // The fade ends once elapsed time reaches its duration; resetting it drops the old background
    // and old renderers.
    if (m_cross_fade && clock.now() - m_cross_fade->started >= m_cross_fade->duration) {
        m_cross_fade.reset();
        // The old look leaves every pixel of the face it was mixed into.
        m_whole_frame_due = true;
    }

    // A finished style job is taken before looking for a change, so a new change can be noticed in
    // the same frame the last job ended, unless taking it started a cross-fade.
    if (m_style_job)
        poll_style_job();
    if (!m_style_job)
        look_for_style_change(time);

    // Runs after the style step because taking a prepared style clears the wish for a full-size
    // background.
    if (m_full_size_wanted)
        start_full_size_job();
    if (m_full_size_job)
        poll_full_size_job();

    // Set before begin_frame, so a refused frame still moves next_frame_time along.
    m_last_frame = clock.now();

    auto begun = m_compositor->begin_frame();
    // No frame could be started: nothing is updated or drawn, and the next frame must cover the
    // whole window.
    if (!begun) {
        m_whole_frame_due = true;
        return;
    }

    for (auto& renderer : m_renderers)
        renderer->update(time);
    if (m_cross_fade) {
        for (auto& renderer : m_cross_fade->old_renderers)
            renderer->update(time);
    }

    std::vector<std::vector<frame::Layer>> parts;
    // describe fills parts with one layer list per renderer, in the order of m_renderers.
    auto frame = describe(&parts);
    // Only frames with an old look record an opacity, so the last value drawn stays readable after
    // the fade ends.
    if (frame.old_look)
        m_last_opacity = frame.old_opacity;
    // The face moved or the colour changed: every pixel may differ.
    if (m_drawn_backdrop != frame.look.backdrop)
        m_whole_frame_due = true;
    m_drawn_backdrop = frame.look.backdrop;

    PixelSize const size = window_size();
    std::vector<DrawnState> states;
    states.reserve(parts.size());
    for (auto const& layers : parts)
        states.push_back(frame::drawn_state(layers));
    // frame_damage replaces the contents of states with each renderer's own drawn_state; those are
    // what is saved below for the next frame's comparison.
    auto const damage = frame_damage(size, *begun, states);
    auto const rects = damage.rects();
    // The pixel count is summed in 64 bits; two damaged 64-pixel tiles side by side merge into one
    // 128x64 rectangle, counted as 8192 pixels.
    uint64_t drawn = 0;
    for (auto const& rect : rects)
        drawn += uint64_t { rect.width } * rect.height;
    m_last_damage = { .pixels = drawn,
        .window_pixels = uint64_t { size.width } * size.height,
        .rects = rects.size(),
        .whole = damage.everything() };
    // Raw pointers are kept only for identity: a replaced renderer list (new style, resize) has
    // other addresses and forces a whole frame.
    m_drawn_renderers.clear();
    for (auto const& renderer : m_renderers)
        m_drawn_renderers.push_back(renderer.get());
    m_drawn_states = std::move(states);
    m_drawn_size = size;
    // If end_frame reports failure, the next frame is drawn whole.
    m_whole_frame_due = !m_compositor->end_frame(frame, rects, damage.everything());
}

frame::Frame SvgClockRenderer::describe(std::vector<std::vector<frame::Layer>>* parts) const
{
    // The backdrop and layout size are taken at the moment of the call, so calling describe twice
    // can give two opacities during a fade.
    frame::Frame frame {
        .look = { .backdrop = backdrop(*m_background) },
        .layout_width = m_layout_window.width,
        .layout_height = m_layout_window.height,
    };
    for (auto const& renderer : m_renderers) {
        std::vector<frame::Layer> layers;
        renderer->draw(layers);
        frame.look.layers.insert(frame.look.layers.end(), layers.begin(), layers.end());
        if (parts)
            parts->push_back(std::move(layers));
    }
    if (m_cross_fade) {
        frame::Look old { .backdrop = backdrop(*m_cross_fade->old_background) };
        for (auto const& renderer : m_cross_fade->old_renderers)
            renderer->draw(old.layers);
        frame.old_look = std::move(old);
        // The opacity comes from the clock now, not from the last frame's time.
        frame.old_opacity = crossfade_opacity(m_tools.clock->now());
    }
    return frame;
}

DamageGrid SvgClockRenderer::frame_damage(
    PixelSize size, bool keeps_last_frame, std::vector<DrawnState>& states) const
{
    DamageGrid damage(size.width, size.height);
    states.clear();
    for (auto const& renderer : m_renderers)
        states.push_back(renderer->drawn_state());
    // Parts compare equal only when the same renderer objects stand in the same order, which makes
    // comparing states by index valid.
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
    // Each renderer is compared with its own state from the last frame; an unchanged state adds
    // nothing.
    for (std::size_t i = 0; i < states.size(); ++i)
        damage.add_change(m_drawn_states[i], states[i]);
    return damage;
}

frame::Backdrop SvgClockRenderer::backdrop(frame::LayerImage const& image) const
{
    return { .image = &image,
        .face = backdrop_face(),
        .clear = color_floats(m_clear_color),
        .exact = exact_background(image) };
}

std::array<float, 4> SvgClockRenderer::backdrop_face() const
{
    // The parts are placed for the window their layout was made for; where a resize could not
    // make a new one, the face is stretched with them to the window as it is now.
    auto const window = window_size();
    // Worked example: with a layout window of 800x600, a window of 1600x600, a face of 400x400 and
    // an origin of (200, 100), the scales are 2 and 1 and the face spans (400, 100) to (1200,
    // 500).
    float const x_scale = static_cast<float>(window.width) / static_cast<float>(m_layout_window.width);
    float const y_scale = static_cast<float>(window.height) / static_cast<float>(m_layout_window.height);
    auto const [left, top] = face_origin(m_face_size, m_layout_window);
    return { left * x_scale, top * y_scale, (left + static_cast<float>(m_face_size.width)) * x_scale,
        (top + static_cast<float>(m_face_size.height)) * y_scale };
}

bool SvgClockRenderer::exact_background(frame::LayerImage const& background) const
{
    auto const [left, top] = face_origin(m_face_size, window_size());
    // True only when the window is the layout's, the image has the face's exact size and the
    // origin falls on whole pixels; an origin of 150.5 makes it false.
    return m_layout_window == window_size() && background.width() == m_face_size.width
        && background.height() == m_face_size.height && left == std::floor(left) && top == std::floor(top);
}

void SvgClockRenderer::poll_style_job()
{
    auto received = m_style_job->try_receive();
    // Nothing arrived yet: the job stays and is polled again next frame.
    if (std::holds_alternative<NothingYet>(received))
        return;
    // Any answer ends the job, including one that is not a PreparationMessage.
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
    // The texture is made first; if that fails, nothing of the old look has been replaced.
    auto texture = m_compositor->images()->make(pixels_of(style.background), "Background");
    if (!texture) {
        platform::log::warn(RENDERER_LOG_TARGET, "The clock keeps its look: {}", texture.error());
        return;
    }
    auto old_background = std::exchange(m_background, std::move(*texture));
    m_whole_frame_due = true;
    // The fade applies only when the style asks for one and the face keeps its size; otherwise the
    // old background and renderers are destroyed when this function returns.
    auto old_renderers = std::exchange(m_renderers, std::move(style.renderers));
    if (style.fade && style.face_size == m_face_size)
        start_cross_fade(
            std::move(old_background), std::move(old_renderers), metadata::fade_nanoseconds(*style.fade));
    m_element_svg = std::move(style.element_svg);
    m_background_svg = std::move(style.background_svg);
    m_elements = std::move(style.elements);
    m_face_size = style.face_size;
    // The new renderers were prepared for the window size at the time the job started.
    m_layout_window = window_size();
    m_size_factor = style.size_factor;
    // The style came with its own full-size background.
    m_full_size_job.reset();
    m_full_size_wanted = false;
    platform::log::info(RENDERER_LOG_TARGET, "New style drawn in {}",
        format_duration(nanoseconds(m_tools.clock->now() - m_job_started)));
}

void SvgClockRenderer::look_for_style_change(ClockTime const& time)
{
    if (m_cross_fade)
        return;
    // An error is logged and the look is kept; a value holding no style means nothing changed.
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
    // Cleared before trying, so a job that cannot start is not retried every frame.
    m_full_size_wanted = false;
    // The canvas is sized for the layout window, not the live window, so the background matches
    // the parts it is drawn under.
    auto const canvas = canvas_size(m_layout_window, m_size_factor);
    platform::log::debug(
        RENDERER_LOG_TARGET, "Rendering full size background {}x{}...", canvas.width, canvas.height);
    auto job =
        start_full_size_background(m_tools, m_background_svg, canvas, m_compositor->images()->max_side());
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
    // m_full_size_job is reset on any answer; only a FullSizeBackground that becomes a texture
    // replaces the preview.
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
        auto texture = m_compositor->images()->make(pixels_of(full->background), "Background");
        if (!texture) {
            platform::log::warn(RENDERER_LOG_TARGET, "Full size background failed: {}", texture.error());
            return;
        }
        // The larger texture covers the same face, so every pixel may change and the frame is
        // drawn whole.
        m_background = std::move(*texture);
        m_whole_frame_due = true;
        platform::log::info(RENDERER_LOG_TARGET, "Full size background ready {} after the preview",
            format_duration(nanoseconds(m_tools.clock->now() - m_job_started)));
    }
}

void SvgClockRenderer::start_cross_fade(
    frame::SharedImage old_background, ElementRenderers old_renderers, std::chrono::nanoseconds duration)
{
    m_cross_fade = CrossFade {
        .old_background = std::move(old_background),
        .old_renderers = std::move(old_renderers),
        .started = m_tools.clock->now(),
        .duration = duration,
    };
    platform::log::debug(RENDERER_LOG_TARGET, "The old style fades out in {}", format_duration(duration));
}

float SvgClockRenderer::crossfade_opacity(timing::Clock::Instant now) const
{
    // A zero or negative duration hides the old look at once.
    float const duration = seconds_f32(m_cross_fade->duration);
    if (duration <= 0.0f)
        return 0.0f;
    // Elapsed time below zero counts as zero. Worked example: a 500 ms fade after 125 ms gives 1 -
    // 0.25 = 0.75.
    float const elapsed =
        seconds_f32(std::max(nanoseconds(now - m_cross_fade->started), std::chrono::nanoseconds::zero()));
    return std::clamp(1.0f - elapsed / duration, 0.0f, 1.0f);
}

std::optional<Renderer::Instant> SvgClockRenderer::next_frame_time() const
{
    bool const animating = m_cross_fade
        || std::ranges::any_of(m_renderers, [](auto const& renderer) { return renderer->is_animating(); });
    // With no animation there is no next frame time, so frames come only from outside calls.
    if (!animating)
        return std::nullopt;
    return m_last_frame + animation_frame;
}

void SvgClockRenderer::resize(uint32_t width, uint32_t height)
{
    // A zero-sized window is ignored; every later step keeps the layout it has.
    if (width == 0 || height == 0)
        return;
    // If the fitted size equals what the compositor already has, nothing is laid out again.
    if (frame::fitted_size(m_compositor->capacity(), width, height)
        == frame::FrameSize { m_compositor->width(), m_compositor->height() }) {
        platform::log::debug(RENDERER_LOG_TARGET, "Resize to unchanged size {}x{} - skipped", width, height);
        return;
    }
    timing::PhaseTimer timer("Resize");
    // A style job prepared for the old size is dropped, together with the style's remembered
    // values.
    if (m_style_job) {
        m_style_job.reset();
        m_style.clear_last_values();
    }
    // The old look's renderers are laid out for the old window, so the fade ends here.
    m_cross_fade.reset();
    // Resized first, so window_size reports the new size; if a later step fails, m_layout_window
    // stays old, frame_damage draws whole frames and backdrop_face stretches the face.
    m_compositor->resize(width, height);

    // The new layout is made aside and taken whole: should the budget refuse it or a part fail,
    // the background and every part keep the layout they have, so they still line up.
    auto const window = window_size();
    auto const canvas = canvas_size(window, m_size_factor);
    auto const box = preview_box(canvas);
    auto rasteriser = m_tools.make_rasteriser();
    if (!rasteriser) {
        platform::log::warn(RENDERER_LOG_TARGET, "Failed to draw the face on resize: {}", rasteriser.error());
        return;
    }
    (*rasteriser)->start_budget();
    auto preview = rasterize_svg(
        **rasteriser, m_background_svg, box.width, box.height, m_compositor->images()->max_side());
    // A failed preview is turned into the texture error, logged, and the old background is kept
    // while the rest goes on.
    auto texture = preview ? m_compositor->images()->make(pixels_of(*preview), "Background")
                           : std::expected<frame::SharedImage, std::string>(std::unexpected(preview.error()));
    if (!texture)
        platform::log::warn(
            RENDERER_LOG_TARGET, "Failed to draw the background on resize: {}", texture.error());
    // The same text parsed for its preview; should it fail now, the face keeps its size.
    auto face = m_face_size;
    // The face size is fitted from the background's tree size to the new canvas; if parsing fails,
    // the old face size stays.
    if (auto tree = parse_svg_tree(**rasteriser, m_background_svg))
        face = svg::face_size(tree_size(**tree), fit_scale(tree_size(**tree), canvas));
    timer.phase("background preview");

    auto tree = parse_svg_tree(**rasteriser, m_element_svg);
    if (!tree) {
        platform::log::warn(RENDERER_LOG_TARGET, "Failed to parse SVG on resize: {}", tree.error());
        return;
    }
    SharedGpu const gpu = shared_gpu();
    // A larger window makes every texture larger: the budget is checked before any is made.
    auto renderers =
        create_element_renderers(gpu, m_element_svg, **tree, metadata::clone_element_descriptions(m_elements),
            { .window = window, .canvas = canvas, .face = face }, m_tools);
    if (!renderers) {
        platform::log::warn(
            RENDERER_LOG_TARGET, "Failed to re-prepare the renderers on resize: {}", renderers.error());
        return;
    }

    // Only here, after every part was made, are renderers, background, face and layout replaced
    // together.
    m_renderers = std::move(*renderers);
    if (texture)
        m_background = std::move(*texture);
    m_face_size = face;
    m_layout_window = window;
    m_full_size_job.reset();
    // The next render starts a full-size background for the new canvas.
    m_full_size_wanted = true;
    timer.phase("element renderers");
    timer.total();
}

}
