/*
 * Builds the software-drawn message screen and shows it in an X11 window. message_layout sizes the
 * logo and text from the window's size, and message_svg writes the title and lines as SVG text at
 * those places. MessageRenderer::create binds a frame buffer to the window and lays out at the
 * window's current size. Each accepted resize redraws the whole frame into m_pixels (opaque
 * canvas, logo, then text shrunk to fit, packed as 0x00RRGGBB), and each render only copies those
 * words into the frame buffer and presents them.
 */
#include "vantrelle-core/src/renderer/message.hpp"

#include "vantrelle-core/src/metadata/model.hpp"
#include "vantrelle-core/src/svg/raster.hpp"

#include "platform/log/log.hpp"
#include "platform/svg/image.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

namespace vantrelle_core::renderer {

// The logo's PNG bytes, embedded at build time from vantrelle-core/resources/logo.png.
extern std::string_view const EMBEDDED_LOGO_PNG;

namespace {

constexpr std::string_view log_target = "vantrelle_core::renderer::message";

constexpr std::string_view no_gpu_title = "The screensaver cannot run on this computer";
constexpr std::array<std::string_view, 2> no_gpu_lines {
    "No graphics card is available through Vulkan, Metal or Direct3D 12.",
    "This is usual in a virtual machine.",
};

constexpr std::string_view title_colour = "#e0e0e0";
constexpr std::string_view line_colour = "#a0a0a0";
// The logo's own width in pixels, which its drawn side is a fraction of.
constexpr float logo_pixels = 512;

// The shortest digits that read back as the same float, whole numbers without ".0". The
// numbers of a layout stay far inside the range that is written without an exponent.
std::string number(float value)
{
    auto text = metadata::debug_form_f32(value);
    // A text such as "12.0" loses its last two characters and reads "12"; "12.5" is kept as it is.
    if (text.ends_with(".0"))
        text.resize(text.size() - 2);
    return text;
}

// Escapes only the characters that could open a tag or an entity; the content goes between tags
// and never into an attribute, so quotes are left alone.
std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Writes one text element; the document's text-anchor="middle" makes x the centre of the text, not
// its left edge.
void append_text(
    std::string& out, float x, float y, float size, std::string_view fill, std::string_view content)
{
    out += "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" font-size=\"" + number(size) + "\" fill=\"";
    out += fill;
    out += "\">";
    out += escaped(content);
    out += "</text>";
}

}

// The title and lines point at the namespace-scope constants above, so the views and span in the
// Message stay valid for the whole run.
Message no_gpu_message() { return { no_gpu_title, no_gpu_lines }; }

MessageLayout message_layout(std::uint32_t width, std::uint32_t height)
{
    auto const w = static_cast<float>(width);
    auto const h = static_cast<float>(height);
    MessageLayout layout;
    // For 1920x1080: logo side 216, left (1920 - 216) / 2 = 852, top 540 - 216 = 324, so the logo
    // ends at row 540.
    layout.logo_size = static_cast<float>(std::min(width, height)) * 0.2f;
    layout.logo_left = (w - layout.logo_size) / 2;
    layout.logo_top = h / 2 - layout.logo_size;
    layout.title_size = std::max(0.032f * h, 12.0f);
    layout.x = w / 2;
    layout.baseline = h / 2 + 2.2f * layout.title_size;
    layout.line_size = 0.7f * layout.title_size;
    return layout;
}

std::string message_svg(Message const& message, std::uint32_t width, std::uint32_t height)
{
    auto const layout = message_layout(width, height);
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width)
        + "\" height=\"" + std::to_string(height) + "\" font-family=\"sans-serif\" text-anchor=\"middle\">";
    append_text(out, layout.x, layout.baseline, layout.title_size, title_colour, message.title);
    // Each line steps 1.5 line sizes down from a point 0.8 title sizes below the title's baseline:
    // at 1080 high the first line sits at 616.032 + 27.648 + 36.288 = 679.968, the next at
    // 716.256.
    float y = layout.baseline + 0.8f * layout.title_size;
    for (auto const line : message.lines) {
        y = y + 1.5f * layout.line_size;
        append_text(out, layout.x, y, layout.line_size, line_colour, line);
    }
    out += "</svg>";
    return out;
}

std::expected<std::unique_ptr<MessageRenderer>, RendererError> MessageRenderer::create(
    std::shared_ptr<ClockWindow const> window, Message message,
    platform::window::FrameBufferOptions const& surface_options)
{
    // Failures here are of kind Other, not NoGpu, so the message screen gets no replacement of its
    // own.
    auto const fail = [](std::string_view why) {
        return std::unexpected(
            RendererError::other(fmt::format("Failed to create the drawing surface: {}", why)));
    };
    auto const display = window->raw_display_handle();
    auto const handle = window->raw_window_handle();
    // Only an X11 display and window can carry the frame buffer; any other window system fails
    // here.
    auto const* xlib_display = std::get_if<XlibDisplayHandle>(&display);
    auto const* xlib_window = std::get_if<XlibWindowHandle>(&handle);
    if (xlib_display == nullptr || xlib_window == nullptr)
        return fail("the window is not an X11 window");
    auto surface =
        platform::window::FrameBuffer::create(xlib_display->display, xlib_window->window, surface_options);
    if (!surface)
        return fail(surface.error());

    // The constructor is private, so the renderer is made with new rather than make_unique.
    std::unique_ptr<MessageRenderer> renderer(new MessageRenderer(window, std::move(*surface), message));
    auto const size = window->inner_size();
    // The first layout happens through resize; if it fails, m_pixels stays empty and render leaves
    // the window untouched.
    renderer->resize(size.width, size.height);
    return renderer;
}

MessageRenderer::MessageRenderer(
    std::shared_ptr<ClockWindow const> window, platform::window::FrameBuffer surface, Message message)
    : m_window(std::move(window))
    , m_surface(std::move(surface))
    , m_message(message)
{
}

void MessageRenderer::render(ClockTime const&)
{
    // Nothing laid out yet, or the layout was dropped after a failed resize: nothing is copied.
    if (m_pixels.empty())
        return;
    auto buffer = m_surface.buffer();
    // A frame laid out for one size is never copied partly into a buffer of another size.
    if (buffer.size() != m_pixels.size())
        return;
    std::ranges::copy(m_pixels, buffer.begin());
    // A failed present is only logged; the next render copies and presents again.
    if (auto presented = m_surface.present(); !presented)
        platform::log::warn(log_target, "Could not show the message: {}", presented.error());
}

void MessageRenderer::resize(uint32_t width, uint32_t height)
{
    // A zero side or the size already laid out leaves everything as it is.
    if (width == 0 || height == 0 || (InnerSize { width, height } == m_size))
        return;
    // The surface takes signed 32-bit sides, so anything above 2147483647 is refused before the
    // surface is touched.
    constexpr auto int_max = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width > int_max || height > int_max) {
        platform::log::warn(log_target, "Could not resize the message surface: {}",
            fmt::format("a side of {}x{} pixels does not fit a signed 32-bit number", width, height));
        return;
    }
    if (auto resized = m_surface.resize(width, height); !resized) {
        platform::log::warn(log_target, "Could not resize the message surface: {}", resized.error());
        // A refused size leaves the surface as it was; one it could not make leaves it empty,
        // and then the frame laid out for it has nowhere to go.
        if (m_surface.buffer().empty()) {
            m_pixels.clear();
            m_size = {};
        }
        return;
    }
    // The size is recorded only once the surface holds it, and the frame is redrawn for exactly
    // that size.
    m_size = { width, height };
    lay_out(width, height);
}

// The screen never animates; it is redrawn only when the clock asks for a frame.
std::optional<Renderer::Instant> MessageRenderer::next_frame_time() const { return std::nullopt; }

std::expected<void, std::string> draw_logo(
    platform::svg::Pixmap& pixmap, MessageLayout const& layout, std::span<std::byte const> png)
{
    auto logo = platform::svg::image::decode_png(png);
    if (!logo)
        return std::unexpected(fmt::format("Could not decode the logo: {}", logo.error()));
    // Scales the logo's 512-pixel side to the layout's side: at 1080 high, 216 / 512 = 0.421875 on
    // both axes.
    auto drawn = platform::svg::image::draw_scaled(pixmap, *logo,
        {
            .x = layout.logo_left,
            .y = layout.logo_top,
            .scale_x = layout.logo_size / logo_pixels,
            .scale_y = layout.logo_size / logo_pixels,
        });
    if (!drawn)
        return std::unexpected(fmt::format("Could not draw the logo: {}", drawn.error()));
    return {};
}

void MessageRenderer::lay_out(std::uint32_t width, std::uint32_t height)
{
    // Without a pixmap the old frame is dropped too, so render shows nothing rather than a frame
    // of the wrong size.
    auto pixmap = svg::Pixmap::make(width, height);
    if (!pixmap) {
        m_pixels.clear();
        return;
    }
    auto bytes = pixmap->data();
    // Every fourth byte is alpha in the RGBA pixmap; setting it to 255 makes the canvas opaque
    // before the logo and text go onto it.
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        bytes[i] = 255;

    auto const layout = message_layout(width, height);
    // A logo that fails is only logged; the text is still drawn.
    if (auto drawn = draw_logo(*pixmap, layout, std::as_bytes(std::span(EMBEDDED_LOGO_PNG))); !drawn)
        platform::log::warn(log_target, "{}", drawn.error());

    // Our own drawing over the logo, so drawn here, onto the pixmap as it is.
    auto tree = svg::parse_svg_tree(message_svg(m_message, width, height));
    if (!tree) {
        platform::log::warn(log_target, "Could not lay out the message: {}", tree.error());
    } else {
        // Text wider than 90 % of the window shrinks about the title's baseline at the centre.
        auto const bounds = tree->content_bounds();
        double const content_width = bounds ? bounds->width : 0;
        // Text 2000 pixels wide in a 1920 window scales by 0.9 × 1920 / 2000 = 0.864; narrower
        // text, no bounds or a zero width keep scale 1.
        double const scale = content_width > 0 ? std::min(0.9 * width / content_width, 1.0) : 1.0;
        double const x = layout.x;
        double const y0 = layout.baseline;
        auto const transform = platform::svg::Transform::translate(x, y0)
                                   .after(platform::svg::Transform::scale(scale))
                                   .after(platform::svg::Transform::translate(-x, -y0));
        if (auto drawn = tree->render(*pixmap, transform); !drawn)
            platform::log::warn(log_target, "Could not lay out the message: {}", drawn.error());
    }

    // The count is multiplied in size_t, so large sides do not wrap as a 32-bit product would.
    std::vector<std::uint32_t> pixels(std::size_t { width } * height);
    auto const* rgba = pixmap->data().data();
    for (std::size_t i = 0; i < pixels.size(); ++i, rgba += 4)
        pixels[i] = (std::uint32_t { rgba[0] } << 16) | (std::uint32_t { rgba[1] } << 8) | rgba[2];
    m_pixels = std::move(pixels);
}

}
