#pragma once
// The running GPU renderer of an SVG face. Each frame it also looks after the slow work on
// the workers: it replaces the preview background by the full-size one, notices a change of
// the face's style, has the new style prepared and lets the old look fade out over the new.
// Event-loop thread only.
#include "platform/gpu/gpu.hpp"
#include "vantrelle-core/src/renderer/gpu/context.hpp"
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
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

// The image one frame is drawn into and then shown.
class FrameImage {
public:
    virtual ~FrameImage() = default;
    virtual platform::gpu::Texture const& texture() const = 0;
    virtual void present() = 0;
    // True when the texture still holds the last frame presented, so that a frame may draw
    // only what changed.
    virtual bool keeps_last_frame() const { return false; }
    // Shows only these rectangles where the texture keeps the last frame (none: nothing).
    virtual void present_changed(std::span<platform::gpu::PixelRect const>) { present(); }
};

// The layers of one drawing, and where each part's pixels may land (one state per renderer;
// none: every renderer is drawn into every rectangle).
struct FrameLayers {
    gpu::RenderResources const& resources;
    gpu::GpuTexture const& background;
    // The `Backdrop` uniform of the background pipelines.
    platform::gpu::BindGroup const& backdrop;
    bool exact_background = false;
    // False while the parts are stretched from their layout's window to another: a part
    // read texel for texel would then not be where its turned quad is.
    bool exact_parts = true;
    std::span<std::unique_ptr<ElementRenderer> const> renderers;
    std::span<DrawnState const> states;
};

// What the last frame drew again: the pixels of the rectangles it drew every layer in.
struct FrameDamage {
    uint64_t pixels = 0;
    uint64_t window_pixels = 0;
    std::size_t rects = 0;
    bool whole = false;
};

// Where frames are drawn: the surface's current texture, or, in tests, what they hand in.
using AcquireFrame =
    std::function<std::expected<std::unique_ptr<FrameImage>, std::string>(platform::gpu::Surface const&)>;
std::expected<std::unique_ptr<FrameImage>, std::string> acquire_surface_frame(
    platform::gpu::Surface const& surface);

// Everything the renderer is built from.
struct SvgClockRendererParts {
    gpu::GpuContext gpu;
    std::shared_ptr<gpu::RenderResources const> resources;
    gpu::GpuTexture background;
    ElementRenderers renderers;
    std::string element_svg;
    std::string background_svg;
    std::vector<ElementDescription> elements; // the shown elements the renderers were made for
    StyleState style;
    platform::gpu::Color clear_color { 0.0, 0.0, 0.0, 1.0 };
    PixelSize face_size;
    float size_factor = metadata::default_size_factor;
    PreparationTools tools;
    AcquireFrame acquire = acquire_surface_frame;
};

class SvgClockRenderer final : public Renderer {
public:
    explicit SvgClockRenderer(SvgClockRendererParts parts);
    ~SvgClockRenderer() override;

    void render(ClockTime const& time) override;
    void resize(uint32_t width, uint32_t height) override;
    std::optional<Instant> next_frame_time() const override;
    void content_lost() override { m_whole_frame_due = true; }

    // Records one render pass that draws every layer again inside each rectangle (scissored),
    // leaving the rest of the target as it was.
    static void encode_pass(platform::gpu::CommandEncoder& encoder, platform::gpu::TextureView const& target,
        FrameLayers const& layers, std::span<platform::gpu::PixelRect const> rects, ClockTime const& time);

    // What the renderer holds at the moment, for the view's tests and the benchmarks.
    bool full_size_job_running() const { return m_full_size_job.has_value(); }
    bool style_job_running() const { return m_style_job.has_value(); }
    bool cross_fading() const { return m_cross_fade.has_value(); }
    // The opacity of the old look in the last frame drawn during a cross-fade.
    std::optional<float> last_crossfade_opacity() const { return m_last_opacity; }
    PixelSize face_size() const { return m_face_size; }
    PixelSize window_size() const { return { m_gpu.config.width, m_gpu.config.height }; }
    float size_factor() const { return m_size_factor; }
    std::span<std::unique_ptr<ElementRenderer> const> renderers() const { return m_renderers; }
    gpu::GpuTexture const& background() const { return m_background; }
    gpu::RenderResources const& resources() const { return *m_resources; }
    gpu::GpuContext const& gpu_context() const { return m_gpu; }
    FrameDamage const& last_damage() const { return m_last_damage; }

private:
    struct CrossFade {
        gpu::GpuTexture old_background;
        ElementRenderers old_renderers;
        platform::gpu::Texture old_frame;
        platform::gpu::TextureView old_frame_view;
        platform::gpu::Buffer opacity_buffer;
        platform::gpu::BindGroup bind_group;
        timing::Clock::Instant started;
        std::chrono::nanoseconds duration;
    };

    // The background's uniform and bind group, and the value last written into it.
    struct BackdropUniform {
        platform::gpu::Buffer buffer;
        platform::gpu::BindGroup bind_group;
        std::optional<gpu::Backdrop> written;
    };

    SharedGpu shared_gpu() const;
    // The damage of a frame into a texture of that size, and the states it leaves.
    DamageGrid frame_damage(PixelSize size, bool keeps_last_frame, std::vector<DrawnState>& states) const;
    // Writes the face's place and the clear colour; false when the uniform cannot be made.
    bool update_backdrop();
    std::array<float, 4> backdrop_face() const;
    bool exact_background(gpu::GpuTexture const& background) const;
    void poll_style_job();
    void take_prepared_style(PreparedStyle style);
    void look_for_style_change(ClockTime const& time);
    void start_full_size_job();
    void poll_full_size_job();
    void start_cross_fade(
        gpu::GpuTexture old_background, ElementRenderers old_renderers, std::chrono::nanoseconds duration);
    void write_background_quad() const;
    float crossfade_opacity(timing::Clock::Instant now) const;

    gpu::GpuContext m_gpu;
    std::shared_ptr<gpu::RenderResources const> m_resources;
    gpu::GpuTexture m_background;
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
    std::optional<gpu::CrossfadePipeline> m_crossfade_pipeline;
    std::optional<float> m_last_opacity;
    PreparationTools m_tools;
    AcquireFrame m_acquire;
    std::optional<BackdropUniform> m_backdrop;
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
