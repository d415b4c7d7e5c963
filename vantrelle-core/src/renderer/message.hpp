#pragma once
// The message screen: drawn in software in place of the clock when the GPU cannot be used
// for the window. The logo, a title and explanatory lines are laid out once per window size
// as a small SVG document and copied into the window on every frame.
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"

#include "platform/svg/pixmap.hpp"
#include "platform/window/frame_buffer.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer {

struct Message {
    std::string_view title;
    std::span<std::string_view const> lines;
};

// The one message the system shows: no GPU for the clock.
Message no_gpu_message();

// Where the parts of the message go in a window of that size, in window pixels.
struct MessageLayout {
    float logo_size = 0; // the logo's side
    float logo_left = 0;
    float logo_top = 0; // the logo ends at the vertical middle
    float title_size = 0; // the title's font size
    float x = 0; // the centre of every text
    float baseline = 0; // the title's baseline
    float line_size = 0; // the font size of the lines
};

MessageLayout message_layout(std::uint32_t width, std::uint32_t height);

// The SVG text of the title and lines for that size: no logo, no line breaks.
std::string message_svg(Message const& message, std::uint32_t width, std::uint32_t height);

// Decodes the logo's PNG bytes and draws them at the layout's place; fails with
// "Could not decode the logo: {}" or "Could not draw the logo: {}".
std::expected<void, std::string> draw_logo(
    platform::svg::Pixmap& pixmap, MessageLayout const& layout, std::span<std::byte const> png);

class MessageRenderer final : public Renderer {
public:
    // Fails with "Failed to create the drawing surface: {}" when no frame buffer can be made
    // on the window; lays the message out for the window's size.
    static std::expected<std::unique_ptr<MessageRenderer>, RendererError> create(
        std::shared_ptr<ClockWindow const> window, Message message,
        platform::window::FrameBufferOptions const& surface_options = {});

    void render(ClockTime const& time) override;
    void resize(uint32_t width, uint32_t height) override;
    std::optional<Instant> next_frame_time() const override;

    // The laid-out frame as 0x00RRGGBB words; empty until a layout succeeded.
    std::span<std::uint32_t const> pixels() const { return m_pixels; }
    // The last accepted size; (0, 0) before the first, and after a resize that left the frame
    // buffer without an image (so that the next resize, to whatever size, lays out again).
    InnerSize size() const { return m_size; }
    // What the window was last given (or will be given on the next render).
    std::span<std::uint32_t const> frame_buffer() const { return m_surface.buffer(); }

private:
    MessageRenderer(
        std::shared_ptr<ClockWindow const> window, platform::window::FrameBuffer surface, Message message);

    void lay_out(std::uint32_t width, std::uint32_t height);

    std::shared_ptr<ClockWindow const> m_window;
    platform::window::FrameBuffer m_surface;
    Message m_message;
    std::vector<std::uint32_t> m_pixels;
    InnerSize m_size;
};

}
