/*
 * Fits a window's size to what a compositor can draw. Each side is clamped to the largest side,
 * then both are scaled by one factor until the pixel count fits. fit_window warns when the result
 * comes out smaller than asked.
 */
#include "vantrelle-core/src/renderer/frame/compositor.hpp"

#include "platform/log/log.hpp"

#include <algorithm>
#include <cmath>

namespace vantrelle_core::renderer::frame {

namespace {

constexpr std::string_view log_target = "vantrelle_core::renderer::frame";

}

FrameSize fitted_size(Capacity const& capacity, uint32_t width, uint32_t height)
{
    // A max_side of 0 would leave no valid range to clamp to, so it counts as 1.
    uint32_t const side = std::max(capacity.max_side, 1u);
    FrameSize size { std::clamp(width, 1u, side), std::clamp(height, 1u, side) };
    uint64_t const pixels = uint64_t { size.width } * size.height;
    if (capacity.max_pixels > 0 && pixels > capacity.max_pixels) {
        // Truncating after the square-root scale keeps the product under the limit. For example,
        // 4000 × 3000 against 8,000,000 pixels scales by about 0.8165, giving 3265 × 2449.
        double const scale = std::sqrt(double(capacity.max_pixels) / double(pixels));
        size.width = std::max(1u, static_cast<uint32_t>(size.width * scale));
        size.height = std::max(1u, static_cast<uint32_t>(size.height * scale));
    }
    return size;
}

FrameSize fit_window(Capacity const& capacity, uint32_t width, uint32_t height, std::string_view who)
{
    auto const size = fitted_size(capacity, width, height);
    // A side of 0 made 1 is no window past the capacity.
    if (size.width < width || size.height < height)
        platform::log::warn(log_target,
            "The window of {}x{} pixels is larger than the {} compositor can draw ({} on a side, {} in all): "
            "the clock is drawn at {}x{}",
            width, height, who, capacity.max_side, capacity.max_pixels, size.width, size.height);
    return size;
}

}
