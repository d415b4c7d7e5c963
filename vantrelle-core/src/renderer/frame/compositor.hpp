#pragma once
// What draws a frame's list into the window: the GPU compositor (a real GPU; the software
// Vulkan device when asked for), or the CPU compositor where the only device is a software
// one. The clock describes its frames; a compositor draws them and makes their images.
// Event-loop thread only, but for the image maker, which the workers share.
#include "vantrelle-core/src/renderer/frame/layers.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::frame {

// The largest frame a compositor can draw: at most `max_side` pixels on a side and
// `max_pixels` in all. A window past it is drawn at a size that fits.
struct Capacity {
    uint32_t max_side = 0;
    uint64_t max_pixels = 0;
};

struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;

    friend constexpr bool operator==(FrameSize const&, FrameSize const&) = default;
};

// The size a window of width × height is drawn at: its own where it fits, else each side cut
// to the largest and then both scaled down alike to the pixels; never less than 1 × 1.
FrameSize fitted_size(Capacity const& capacity, uint32_t width, uint32_t height);

// The same, with a warning naming the compositor (`who`) when the window is cut to fit.
FrameSize fit_window(Capacity const& capacity, uint32_t width, uint32_t height, std::string_view who);

class Compositor {
public:
    virtual ~Compositor() = default;

    // Makes the images this compositor draws; shared with the workers.
    virtual std::shared_ptr<ImageMaker const> images() const = 0;
    // The memory the device has for images; none when it does not say.
    virtual std::optional<uint64_t> device_memory() const = 0;

    // The largest frame this compositor draws.
    virtual Capacity capacity() const = 0;

    // The window's size as frames are drawn into it: the window's own, or what of it fits.
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    // Draws the next frames at the window's new size, or at the size that fits; a size that
    // cannot be had leaves the one before.
    virtual void resize(uint32_t width, uint32_t height) = 0;

    // Takes the image the next frame goes into: true when it still holds the last frame
    // shown, so that drawing only what changed is enough. Fails when there is none now (the
    // next frame is tried again whole).
    virtual std::expected<bool, std::string> begin_frame() = 0;
    // Draws the frame into the image begun, every layer inside each rectangle (the whole
    // window when `whole`), and shows what changed; nothing drawn for no rectangle. False
    // when it could not be drawn, so that the next frame is drawn whole.
    virtual bool end_frame(
        Frame const& frame, std::span<platform::gpu::PixelRect const> rects, bool whole) = 0;
};

}
