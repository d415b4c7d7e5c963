#pragma once
// What the window shows while a face is prepared: two rings of a fixed drawing that turn
// against each other with an eased motion over a near-black background. Every frame is
// drawn from scratch: the ring angles are written into the drawing, which is rasterised at
// window size and shown as one image. Event-loop thread only.
#include "platform/gpu/gpu.hpp"
#include "vantrelle-core/src/renderer/frame/compositor.hpp"
#include "vantrelle-core/src/renderer/svg/log_targets.hpp"
#include "vantrelle-core/src/timing/clock.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::svg {

// A square drawing (view box 0 0 1300 1300) whose middle-ring and outer-ring groups turn
// about the centre by the angles written where {MIDDLE} and {OUTER} stand.
extern std::string_view const LOADING_INDICATOR_SVG;

class LoadingIndicator {
public:
    // One frame at most this often.
    static constexpr std::chrono::nanoseconds frame_interval { 16'000'000 };
    // The rings stand still this long before they start to turn.
    static constexpr std::chrono::nanoseconds still_time { 300'000'000 };
    // The clear colour around and behind the drawing.
    static constexpr platform::gpu::Color clear_color { .r = 0.008, .g = 0.008, .b = 0.01, .a = 1.0 };

    // The window size is kept (a later resize does not reach the indicator). Starts its time
    // now and draws nothing yet.
    LoadingIndicator(uint32_t window_width, uint32_t window_height,
        std::shared_ptr<timing::Clock const> clock = timing::system_clock());

    // Draws one frame whole through the compositor and stamps it, unless one was shown less
    // than 16 ms ago or the compositor has no image to draw into (then it is tried again at
    // the next call).
    void draw_frame(frame::Compositor& compositor);
    // When the last frame was shown; none before the first.
    std::optional<timing::Clock::Instant> last_frame() const { return m_last_frame; }

    // The frame as it looks `elapsed` after the start, drawn whole through the compositor:
    // what draw_frame does without its pacing.
    std::expected<void, std::string> draw(
        frame::Compositor& compositor, std::chrono::nanoseconds elapsed) const;

private:
    uint32_t m_window_width = 0;
    uint32_t m_window_height = 0;
    std::shared_ptr<timing::Clock const> m_clock;
    timing::Clock::Instant m_started;
    std::optional<timing::Clock::Instant> m_last_frame;
};

// The turn of the middle ring in degrees, `elapsed` after the start: 0 for the first 0.3 s,
// then one eased full turn every 2.2 s.
float loading_angle(std::chrono::nanoseconds elapsed);

// The drawing with the middle ring at `angle` and the outer ring at its negation, each with
// one decimal ("-0.0" for the negated zero).
std::string loading_indicator_svg(float angle);

}
