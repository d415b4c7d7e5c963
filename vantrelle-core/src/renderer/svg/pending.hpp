#pragma once
// An SVG face while it is being prepared: `create` works out the metadata and the first
// style on the event-loop thread and hands the slow steps to a worker at once, which parses
// and draws the preview and the parts while `create` sets up the compositor (the GPU and its
// pipelines, or the window's image for the CPU), then gets the compositor's image maker to
// make the parts' images while the loading indicator shows; `poll` keeps the indicator
// turning until the worker's drawing arrives and then builds the SvgClockRenderer.
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/frame/choice.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"
#include "vantrelle-core/src/renderer/svg/clock_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/sizes.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-core/src/settings/settings.hpp"
#include "vantrelle-core/src/timing/clock.hpp"
#include "vantrelle-core/src/timing/phase_timer.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantrelle_core::renderer::svg {

class LoadingIndicator;

using PollResult = PreparationPoll<SvgClockRenderer>;

// Test seams of the preparation and of the frames that follow it.
struct PendingSvgRendererTools {
    PreparationTools preparation;
    // Where the clock's frames go on the GPU, once the loading indicator is done.
    frame::AcquireFrame acquire = frame::acquire_surface_frame;
    // None: as the adapter and ORVEX_COMPOSITOR choose.
    std::optional<frame::CompositorKind> compositor;
};

class PendingSvgRenderer {
public:
    static std::expected<PendingSvgRenderer, RendererError> create(std::string svg_text,
        settings::SettingsMap const& settings, std::shared_ptr<ClockWindow const> window,
        std::shared_ptr<timing::Clock const> clock = timing::system_clock());
    static std::expected<PendingSvgRenderer, RendererError> create(std::string svg_text,
        settings::SettingsMap const& settings, std::shared_ptr<ClockWindow const> window,
        std::shared_ptr<timing::Clock const> clock, PendingSvgRendererTools tools);

    PendingSvgRenderer(PendingSvgRenderer&&) noexcept;
    PendingSvgRenderer& operator=(PendingSvgRenderer&&) noexcept;
    ~PendingSvgRenderer();

    PollResult poll();
    // When the loading indicator wants its next frame: its last frame + 16 ms, or now when it drew none.
    timing::Clock::Instant next_loading_frame() const;

private:
    PendingSvgRenderer(
        std::unique_ptr<frame::Compositor> compositor, StyleState style, timing::PhaseTimer timer);
    PollResult take_drawing(PreparedDrawing drawing);

    std::optional<PreparationReceiver> m_receiver;
    std::optional<std::string> m_start_failure; // the worker's thread could not be started
    std::string m_element_svg;
    std::string m_background_svg;
    std::vector<ElementDescription> m_elements;
    StyleState m_style;
    std::unique_ptr<frame::Compositor> m_compositor;
    std::unique_ptr<LoadingIndicator> m_loading;
    timing::PhaseTimer m_timer;
    platform::gpu::Color m_clear_color { 0.0, 0.0, 0.0, 1.0 };
    PixelSize m_window_size;
    float m_size_factor = metadata::default_size_factor;
    std::shared_ptr<timing::Clock const> m_clock;
    PendingSvgRendererTools m_tools;
};

}
