#pragma once
// What a view draws the clock with, and why none could be made.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace vantrelle_core::metadata::formula {
struct ClockTime;
}

namespace vantrelle_core::renderer {

using ClockTime = metadata::formula::ClockTime;

class Renderer {
public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~Renderer() = default;

    // Draws and presents one frame; failures are handled inside.
    virtual void render(ClockTime const& time) = 0;
    // The window's new client size in physical pixels.
    virtual void resize(uint32_t width, uint32_t height) = 0;
    // When the renderer wants its next frame (animation); none when it only follows the clock.
    virtual std::optional<Instant> next_frame_time() const = 0;
    // The window lost what it showed (it was exposed): the next frame shows all of it again.
    virtual void content_lost() { }
};

// How a renderer under preparation stands when it is polled: still preparing, ready with the
// renderer it hands over, or failed with the text that says why.
struct PreparationPending { };
template <typename R>
struct PreparationReady {
    std::unique_ptr<R> renderer;
};
struct PreparationFailed {
    std::string message;
};
template <typename R>
using PreparationPoll = std::variant<PreparationPending, PreparationReady<R>, PreparationFailed>;

// Why no renderer could be made. Shown as its message alone.
struct RendererError {
    enum Kind {
        // The GPU cannot be used for this window (no adapter, no surface): the message
        // screen takes the clock's place.
        NoGpu,
        // Anything else: no renderer takes its place and the run ends.
        Other,
    };

    Kind kind = Other;
    std::string message;

    static RendererError no_gpu(std::string message) { return { NoGpu, std::move(message) }; }
    static RendererError other(std::string message) { return { Other, std::move(message) }; }

    bool operator==(RendererError const&) const = default;
};

}

template <>
struct fmt::formatter<vantrelle_core::renderer::RendererError> : fmt::formatter<std::string_view> {
    auto format(vantrelle_core::renderer::RendererError const& error, fmt::format_context& context) const
    {
        return fmt::formatter<std::string_view>::format(error.message, context);
    }
};
