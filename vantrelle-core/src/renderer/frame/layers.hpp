#pragma once
// One description of a frame: what every layer draws, as a list. The clock and its parts say
// what they draw here; a compositor (on the GPU, or on the CPU where the only device is a
// software one) draws the list, and the damage between two frames is worked out from the
// same list, so that what is drawn and what is damaged cannot disagree.
#include "platform/gpu/types.hpp"
#include "vantrelle-core/src/renderer/svg/damage.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer::frame {

using svg::DrawnState;

// 8-bit RGBA with premultiplied alpha, rows top to bottom without padding.
struct PixelsView {
    uint32_t width = 0;
    uint32_t height = 0;
    std::span<std::byte const> data;
};

// An image a compositor holds for drawing: a texture on the GPU, pixels in memory on the CPU.
// Immutable once made, and shared by the parts that draw it.
class LayerImage {
public:
    explicit LayerImage(uint32_t width, uint32_t height, std::vector<platform::gpu::PixelRect> ink);
    virtual ~LayerImage() = default;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    // Texel rectangles outside which the image is transparent.
    std::span<platform::gpu::PixelRect const> ink() const { return m_ink; }
    // Distinct for every image the process makes, so that a frame can tell images apart.
    uint64_t serial() const { return m_serial; }
    // The image a compositor draws: this one, or what it was made into once its compositor
    // was known.
    virtual LayerImage const& drawn() const { return *this; }

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<platform::gpu::PixelRect> m_ink;
    uint64_t m_serial = 0;
};

using SharedImage = std::shared_ptr<LayerImage const>;

// Makes the images of one compositor from pixmaps; used on worker threads and the event-loop
// thread alike.
class ImageMaker {
public:
    virtual ~ImageMaker() = default;
    // Fails with a text naming `label` when the compositor cannot hold the image.
    virtual std::expected<SharedImage, std::string> make(PixelsView pixels, std::string_view label) const = 0;
    // The longest side of an image the compositor holds: what parts and backgrounds are
    // drawn within.
    virtual uint32_t max_side() const = 0;
};

// x' = a dx + b dy, y' = c dx + d dy about a pivot; degrees clockwise on the screen.
struct Turn {
    float a = 1, b = 0, c = 0, d = 1;

    friend constexpr bool operator==(Turn const&, Turn const&) = default;
};

// One image laid over what is below it, source-over, in window pixels (y down) of the window
// the layout was made for.
struct Layer {
    LayerImage const* image = nullptr;
    // Left, top, width and height of the image unturned; the image fills it.
    std::array<float, 4> box {};
    Turn turn {};
    std::array<float, 2> pivot {};
    // Left, top, right and bottom: nothing is drawn outside (the face, for its parts).
    std::array<float, 4> clip {};
    // One texel per pixel: unturned, as large as the image, on whole pixels.
    bool exact = false;
    // A glyph changing: the image gives way to `next`, read texel for texel in `next_box`,
    // by `progress` (0 the image alone, 1 `next` alone).
    LayerImage const* next = nullptr;
    std::array<float, 4> next_box {};
    float progress = 0;

    friend constexpr bool operator==(Layer const&, Layer const&) = default;
};

// The still parts under every layer: the clear colour over the whole window, the background
// image over the face.
struct Backdrop {
    LayerImage const* image = nullptr;
    // Left, top, right and bottom of the face.
    std::array<float, 4> face {};
    // Premultiplied RGBA, 0 to 1.
    std::array<float, 4> clear { 0, 0, 0, 1 };
    // One texel per pixel: the image as large as the face, which starts on a whole pixel.
    bool exact = false;

    friend constexpr bool operator==(Backdrop const&, Backdrop const&) = default;
};

// One look of the clock: the backdrop and the layers in drawing order.
struct Look {
    Backdrop backdrop;
    std::vector<Layer> layers;
};

// A frame: the look, and while the style cross-fades the old look laid over it whole at an
// opacity. Layer positions are in the pixels of `layout`, the window the layout was made for;
// a compositor stretches them to the window it draws into.
struct Frame {
    Look look;
    std::optional<Look> old_look;
    float old_opacity = 0;
    uint32_t layout_width = 1;
    uint32_t layout_height = 1;
};

// Where the layers' pixels may land, and what decides them: equal states draw equal pixels.
DrawnState drawn_state(std::span<Layer const> layers);

// True when the layer may draw into the rectangle, in the pixels of the frame's layout.
bool layer_touches(Layer const& layer, platform::gpu::PixelRect const& rect);

// The pixels of the frame's layout a rectangle of a window of that size covers, rounded out.
platform::gpu::PixelRect layout_rect(
    Frame const& frame, platform::gpu::PixelRect const& rect, uint32_t width, uint32_t height);

// The four corners of the layer's box, turned, in order round it.
svg::WindowQuad layer_quad(Layer const& layer);

}
