#pragma once
// The running renderer of an SVG face: each frame it says what every layer draws and hands
// the list to its compositor. Each frame it also looks after the slow work on
// the workers: it replaces the preview background by the full-size one, notices a change of
// the face's style, has the new style prepared and lets the old look fade out over the new.
// Event-loop thread only.
#include "vantrelle-core/src/renderer/frame/compositor.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"
#include "vantrelle-core/src/renderer/svg/damage.hpp"
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/log_targets.hpp"
#include "vantrelle-core/src/renderer/svg/sizes.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-core/src/timing/clock.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer::svg {

// What the last frame drew again: the pixels of the rectangles it drew every layer in.
struct FrameDamage {
    uint64_t pixels = 0;
    uint64_t window_pixels = 0;
    std::size_t rects = 0;
    bool whole = false;
};

// Everything the renderer is built from.
struct SvgClockRendererParts {
    std::unique_ptr<frame::Compositor> compositor;
    frame::SharedImage background;
    ElementRenderers renderers;
    std::string element_svg;
    std::string background_svg;
    std::vector<ElementDescription> elements; // the shown elements the renderers were made for
    StyleState style;
    platform::gpu::Color clear_color { 0.0, 0.0, 0.0, 1.0 };
    PixelSize face_size;
    float size_factor = metadata::default_size_factor;
    PreparationTools tools;
};

class SvgClockRenderer final : public Renderer {
public:
    explicit SvgClockRenderer(SvgClockRendererParts parts);
    ~SvgClockRenderer() override;

    void render(ClockTime const& time) override;
    void resize(uint32_t width, uint32_t height) override;
    std::optional<Instant> next_frame_time() const override;
    void content_lost() override { m_whole_frame_due = true; }

    // The frame as it would be drawn now, after the last update: every layer of every part,
    // and each part's layers (one list per renderer, in order).
    frame::Frame describe(std::vector<std::vector<frame::Layer>>* parts = nullptr) const;

    // What the renderer holds at the moment, for the view's tests and the benchmarks.
    bool full_size_job_running() const { return m_full_size_job.has_value(); }
    bool style_job_running() const { return m_style_job.has_value(); }
    bool cross_fading() const { return m_cross_fade.has_value(); }
    // The opacity of the old look in the last frame drawn during a cross-fade.
    std::optional<float> last_crossfade_opacity() const { return m_last_opacity; }
    PixelSize face_size() const { return m_face_size; }
    PixelSize window_size() const { return { m_compositor->width(), m_compositor->height() }; }
    float size_factor() const { return m_size_factor; }
    std::span<std::unique_ptr<ElementRenderer> const> renderers() const { return m_renderers; }
    frame::LayerImage const& background() const { return *m_background; }
    frame::Compositor& compositor() const { return *m_compositor; }
    FrameDamage const& last_damage() const { return m_last_damage; }

private:
    struct CrossFade {
        frame::SharedImage old_background;
        ElementRenderers old_renderers;
        timing::Clock::Instant started;
        std::chrono::nanoseconds duration;
    };

    SharedGpu shared_gpu() const;
    // The damage of a frame into a texture of that size, and the states it leaves.
    DamageGrid frame_damage(PixelSize size, bool keeps_last_frame, std::vector<DrawnState>& states) const;
    frame::Backdrop backdrop(frame::LayerImage const& image) const;
    std::array<float, 4> backdrop_face() const;
    bool exact_background(frame::LayerImage const& background) const;
    void poll_style_job();
    void take_prepared_style(PreparedStyle style);
    void look_for_style_change(ClockTime const& time);
    void start_full_size_job();
    void poll_full_size_job();
    void start_cross_fade(
        frame::SharedImage old_background, ElementRenderers old_renderers, std::chrono::nanoseconds duration);
    float crossfade_opacity(timing::Clock::Instant now) const;

    std::unique_ptr<frame::Compositor> m_compositor;
    frame::SharedImage m_background;
    ElementRenderers m_renderers;
    std::string m_element_svg;
    std::string m_background_svg;
    std::vector<ElementDescription> m_elements;
    StyleState m_style;
    platform::gpu::Color m_clear_color;
    PixelSize m_face_size;
    PixelSize m_layout_window; // the window the background and parts are laid out for
    float m_size_factor = metadata::default_size_factor;
    bool m_full_size_wanted = true;
    std::optional<PreparationReceiver> m_full_size_job;
    std::optional<PreparationReceiver> m_style_job;
    timing::Clock::Instant m_job_started;
    timing::Clock::Instant m_last_frame;
    std::optional<CrossFade> m_cross_fade;
    std::optional<float> m_last_opacity;
    PreparationTools m_tools;
    // The backdrop of the last frame drawn: a new one changes every pixel.
    std::optional<frame::Backdrop> m_drawn_backdrop;
    // What the last frame drew, for the damage of the next: each renderer and its state.
    std::vector<ElementRenderer const*> m_drawn_renderers;
    std::vector<DrawnState> m_drawn_states;
    PixelSize m_drawn_size;
    // The next frame is drawn and shown whole (first frame, new background or style, lost
    // contents, a frame that failed).
    bool m_whole_frame_due = true;
    FrameDamage m_last_damage;
};

}
