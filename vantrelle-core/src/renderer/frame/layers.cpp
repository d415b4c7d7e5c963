/*
 * Describes where each layer's ink may land, as turned quads, and a float key of everything that
 * decides its pixels; it also maps rectangles between window and layout pixels. drawn_state walks
 * the layers in order and skips any without an image. For each remaining layer it adds one quad
 * per ink rectangle of the image and of `next`, then appends both serials and every drawing field
 * to the key. All corner maths goes through turned, so layer_quad and layer_touches see the same
 * geometry as the quads. Each LayerImage takes its serial from one process-wide counter when it is
 * made.
 */
#include "vantrelle-core/src/renderer/frame/layers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace vantrelle_core::renderer::frame {

namespace {

uint64_t next_serial()
{
    // Pre-incremented from 0, so the first image gets 1 and no image ever gets 0, which is the
    // value append_serial writes for a null image; the atomic add keeps serials distinct across
    // threads.
    static std::atomic<uint64_t> serial { 0 };
    return ++serial;
}

// A serial as floats that hold it exactly, 24 bits each.
void append_serial(std::vector<float>& key, LayerImage const* image)
{
    uint64_t const serial = image != nullptr ? image->serial() : 0;
    // A float holds integers up to 2^24 exactly, so the serial goes in 24-bit pieces, low piece
    // first: 16777217 becomes 1, 1, 0. The top piece keeps the remaining 16 bits.
    key.push_back(static_cast<float>(serial & 0xFFFFFF));
    key.push_back(static_cast<float>((serial >> 24) & 0xFFFFFF));
    key.push_back(static_cast<float>(serial >> 48));
}

// In double: about a far pivot, floats would lose the pixels the turn brings back.
svg::WindowPoint turned(Layer const& layer, float x, float y)
{
    // Taken relative to the pivot, through the matrix, and back: with a=0, b=-1, c=1, d=0 and
    // pivot (100, 100), the point (110, 100) goes to (100, 110).
    double const dx = double(x) - layer.pivot[0];
    double const dy = double(y) - layer.pivot[1];
    auto const& t = layer.turn;
    return { static_cast<float>(t.a * dx + t.b * dy + layer.pivot[0]),
        static_cast<float>(t.c * dx + t.d * dy + layer.pivot[1]) };
}

// The quads of an image's ink laid in `box`, turned, a pixel wider all round for the filter.
void add_ink_quads(std::vector<svg::WindowQuad>& quads, Layer const& layer, LayerImage const& image,
    std::array<float, 4> const& box)
{
    // Maps texels to box pixels; a zero-sized image keeps scale 1 rather than divide by zero. An
    // image 200 texels wide in a box 100 wide gives sx 0.5, so ink at x 40, width 20 spans
    // box[0]+19 to box[0]+31.
    float const sx = image.width() == 0 ? 1.0f : box[2] / static_cast<float>(image.width());
    float const sy = image.height() == 0 ? 1.0f : box[3] / static_cast<float>(image.height());
    for (auto const& ink : image.ink()) {
        float const left = box[0] + static_cast<float>(ink.x) * sx - 1.0f;
        float const top = box[1] + static_cast<float>(ink.y) * sy - 1.0f;
        float const right = box[0] + static_cast<float>(ink.x + ink.width) * sx + 1.0f;
        float const bottom = box[1] + static_cast<float>(ink.y + ink.height) * sy + 1.0f;
        // Corners go in the same order layer_quad uses: top left, top right, bottom right, bottom
        // left.
        quads.push_back({ turned(layer, left, top), turned(layer, right, top), turned(layer, right, bottom),
            turned(layer, left, bottom) });
    }
}

}

LayerImage::LayerImage(uint32_t width, uint32_t height, std::vector<platform::gpu::PixelRect> ink)
    : m_width(width)
    , m_height(height)
    , m_ink(std::move(ink))
    , m_serial(next_serial())
{
}

DrawnState drawn_state(std::span<Layer const> layers)
{
    DrawnState state;
    for (auto const& layer : layers) {
        if (layer.image == nullptr)
            continue;
        add_ink_quads(state.quads, layer, *layer.image, layer.box);
        if (layer.next != nullptr)
            add_ink_quads(state.quads, layer, *layer.next, layer.next_box);
        append_serial(state.key, layer.image);
        append_serial(state.key, layer.next);
        // Each drawn layer adds 26 floats in a fixed order (6 serial, 4 box, 4 turn, 2 pivot, 4
        // clip, 4 next box, progress, exact), so keys compare field for field.
        auto& key = state.key;
        key.insert(key.end(), layer.box.begin(), layer.box.end());
        key.insert(key.end(), { layer.turn.a, layer.turn.b, layer.turn.c, layer.turn.d });
        key.insert(key.end(), layer.pivot.begin(), layer.pivot.end());
        key.insert(key.end(), layer.clip.begin(), layer.clip.end());
        key.insert(key.end(), layer.next_box.begin(), layer.next_box.end());
        key.push_back(layer.progress);
        key.push_back(layer.exact ? 1.0f : 0.0f);
    }
    return state;
}

svg::WindowQuad layer_quad(Layer const& layer)
{
    auto const& box = layer.box;
    return { turned(layer, box[0], box[1]), turned(layer, box[0] + box[2], box[1]),
        turned(layer, box[0] + box[2], box[1] + box[3]), turned(layer, box[0], box[1] + box[3]) };
}

bool layer_touches(Layer const& layer, platform::gpu::PixelRect const& rect)
{
    if (layer.image == nullptr)
        return false;
    // While a glyph changes, the layer counts as touching any rectangle, and `next_box` is not
    // tested.
    if (layer.next != nullptr)
        return true;
    // An empty or inverted box holds no pixel of the image (a NaN side counts as empty).
    if (!(layer.box[2] > 0 && layer.box[3] > 0))
        return false;
    return svg::quad_touches(layer_quad(layer), rect);
}

platform::gpu::PixelRect layout_rect(
    Frame const& frame, platform::gpu::PixelRect const& rect, uint32_t width, uint32_t height)
{
    if (frame.layout_width == width && frame.layout_height == height)
        return rect;
    // Layout pixels per window pixel; a zero window side is taken as 1. With layout 1000 wide and
    // window 300, sx is about 3.33, so a rect at x 1, width 1 floors to 3 and ceils to 7, giving
    // width 4.
    double const sx = double(frame.layout_width) / std::max(width, 1u);
    double const sy = double(frame.layout_height) / std::max(height, 1u);
    // Rounding the low edge down and the high edge up keeps every covered layout pixel; negatives
    // clamp to 0 before the cast.
    auto const low = [](double v) { return static_cast<uint32_t>(std::max(std::floor(v), 0.0)); };
    auto const high = [](double v) { return static_cast<uint32_t>(std::max(std::ceil(v), 0.0)); };
    uint32_t const left = low(rect.x * sx), top = low(rect.y * sy);
    uint32_t const right = high((rect.x + rect.width) * sx), bottom = high((rect.y + rect.height) * sy);
    return { left, top, right - left, bottom - top };
}

}
