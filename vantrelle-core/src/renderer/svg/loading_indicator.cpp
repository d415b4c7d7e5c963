/*
 * Animates the loading indicator. loading_angle maps elapsed time to an eased ring angle, and
 * loading_indicator_svg writes that angle and its negation into the drawing's placeholders.
 * LoadingIndicator::draw rasterises the text at window size, makes it an image and presents it as
 * a centred backdrop in one whole-window frame. draw_frame adds pacing on top of draw, measured
 * from the last frame that was actually presented.
 */
#include "vantrelle-core/src/renderer/svg/loading_indicator.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/src/timing/duration.hpp"

#include <cmath>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

using timing::seconds_f32;

namespace {

// One turn of the rings, in seconds.
constexpr float turn_seconds = 2.2f;

// The ease-in-out curve through (0, 0), (0.55, 0), (0.45, 1), (1, 1), as x and y of s.
float ease_x(float s)
{
    // This is x(s) of the cubic Bézier with control x values 0, 0.55, 0.45 and 1; at s = 0.5 it
    // gives 0.20625 + 0.16875 + 0.125 = 0.5.
    return 3.0f * s * (1.0f - s) * (1.0f - s) * 0.55f + 3.0f * s * s * (1.0f - s) * 0.45f + s * s * s;
}
// This is y(s) with control y values 0, 0, 1 and 1, so it rises from 0 at s = 0 to 1 at s = 1.
float ease_y(float s) { return 3.0f * s * s * (1.0f - s) + s * s * s; }

void replace_all(std::string& text, std::string_view placeholder, std::string_view value)
{
    // Each search starts past the value just inserted, so a value that itself contains the
    // placeholder is not replaced again.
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
    // p is the fraction of the current turn, in [0, 1), because t is never negative past the still
    // time.
    float const p = std::fmod(t, turn_seconds) / turn_seconds;
    // The curve's x rises monotonically, so bisection finds the s at which it reaches p.
    float low = 0.0f;
    float high = 1.0f;
    // Thirty halvings narrow [0, 1] to an interval of about 1e-9, far finer than the one decimal
    // the drawing receives.
    for (int i = 0; i < 30; ++i) {
        float const middle = (low + high) / 2.0f;
        if (p > ease_x(middle))
            low = middle;
        else
            high = middle;
    }
    // Worked: 1.4 s elapsed gives t = 1.1, p = 0.5 and s = 0.5, and ease_y(0.5) = 0.375 + 0.125 =
    // 0.5, so the angle is 180 degrees.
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

LoadingIndicator::LoadingIndicator(
    uint32_t window_width, uint32_t window_height, std::shared_ptr<timing::Clock const> clock)
    : m_window_width(window_width)
    , m_window_height(window_height)
    , m_clock(std::move(clock))
    , m_started(m_clock->now())
{
}

void LoadingIndicator::draw_frame(frame::Compositor& compositor)
{
    auto const now = m_clock->now();
    // Pacing is measured from the last presented frame; before the first one, every call draws.
    if (m_last_frame && now - *m_last_frame < frame_interval)
        return;
    if (auto drawn = draw(compositor, now - m_started); !drawn) {
        platform::log::debug(LOADING_LOG_TARGET, "Loading indicator frame not drawn: {}", drawn.error());
        return;
    }
    platform::log::debug(LOADING_LOG_TARGET, "Loading indicator frame presented");
    // The stamp comes from a fresh clock read taken after presenting, and only on success, so a
    // frame that failed is tried again at the next call.
    m_last_frame = m_clock->now();
}

std::expected<void, std::string> LoadingIndicator::draw(
    frame::Compositor& compositor, std::chrono::nanoseconds elapsed) const
{
    auto const text = loading_indicator_svg(loading_angle(elapsed));
    // Our own drawing, turned every frame, so drawn here.
    auto pixmap = vantrelle_core::svg::rasterize_svg(text, m_window_width, m_window_height);
    if (!pixmap)
        return std::unexpected(std::move(pixmap.error()));
    auto image = compositor.images()->make(pixels_of(*pixmap), "Loading Indicator");
    if (!image)
        return std::unexpected(std::move(image.error()));
    // The image is made before the frame begins, and any failure up to end_frame returns without
    // presenting anything.
    if (auto begun = compositor.begin_frame(); !begun)
        return std::unexpected(std::move(begun.error()));

    // The drawing centred in the window over the clear colour.
    float const width = static_cast<float>(std::max(m_window_width, 1u));
    float const height = static_cast<float>(std::max(m_window_height, 1u));
    // The pixmap's size is whatever the rasteriser made of the square drawing, not necessarily the
    // window's: a 600-wide pixmap in an 801-wide window gives left = 100.5, which makes exact
    // false.
    float const left = (width - static_cast<float>(pixmap->width())) / 2;
    float const top = (height - static_cast<float>(pixmap->height())) / 2;
    frame::Frame const look {
        .look = { .backdrop = {
            .image = image->get(),
            .face = { left, top, left + static_cast<float>(pixmap->width()), top + static_cast<float>(pixmap->height()) },
            .clear = { static_cast<float>(clear_color.r), static_cast<float>(clear_color.g),
                static_cast<float>(clear_color.b), static_cast<float>(clear_color.a) },
            .exact = left == std::floor(left) && top == std::floor(top),
        } },
        .layout_width = m_window_width,
        .layout_height = m_window_height,
    };
    // One damage rectangle covers the whole compositor surface, so every frame replaces everything
    // on it.
    platform::gpu::PixelRect const whole { 0, 0, compositor.width(), compositor.height() };
    if (!compositor.end_frame(look, std::span { &whole, 1 }, true))
        return std::unexpected(std::string("the frame could not be drawn"));
    return {};
}

}
