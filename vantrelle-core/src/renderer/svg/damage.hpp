#pragma once
// What changed on the window from one frame to the next. Each part says where its pixels may
// land and what decides them; a part whose say changed damages where it was and where it is
// now. The damage is kept in square tiles of the window, so that a turning part's box is
// only as large as the tiles its turned quad touches, and is drawn as a few rectangles.
#include "platform/gpu/types.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrelle_core::renderer::svg {

// Window pixels, y down.
struct WindowPoint {
    float x = 0;
    float y = 0;

    friend constexpr bool operator==(WindowPoint const&, WindowPoint const&) = default;
};

// A convex quadrilateral, corners in order round it.
using WindowQuad = std::array<WindowPoint, 4>;

// The box from (left, top), width by height.
WindowQuad box_quad(float left, float top, float width, float height);

// Texel rectangles that cover every texel of a pixmap whose alpha is not 0, in cells of
// `cell` texels merged along each row; outside them the pixmap is transparent, which a
// premultiplied blend leaves as it was.
std::vector<platform::gpu::PixelRect> ink_rects(
    std::span<std::uint8_t const> rgba, uint32_t width, uint32_t height, uint32_t cell = 32);

// Where a part's pixels may land and what decides them: two equal states draw the same
// pixels. A state that covers everything is never equal to the next frame's.
struct DrawnState {
    std::vector<WindowQuad> quads;
    std::vector<float> key;
    bool everywhere = false;

    static DrawnState anywhere() { return { .everywhere = true }; }
    friend bool operator==(DrawnState const& a, DrawnState const& b)
    {
        return !a.everywhere && !b.everywhere && a.quads == b.quads && a.key == b.key;
    }
};

// True when the quad, grown by a pixel all round, meets the rectangle.
bool quad_touches(WindowQuad const& quad, platform::gpu::PixelRect const& rect);

class DamageGrid {
public:
    // On a software device every rectangle draws every layer again at a cost of its own, so
    // tiles are large enough to keep the rectangles few.
    static constexpr uint32_t default_tile_size = 64;

    DamageGrid(uint32_t width, uint32_t height, uint32_t tile_size = default_tile_size);

    void add_everything();
    // Every tile the quad, grown by a pixel all round, touches.
    void add(WindowQuad const& quad);
    void add(DrawnState const& state);
    // Both states' tiles when they differ.
    void add_change(DrawnState const& before, DrawnState const& after);

    bool empty() const;
    bool everything() const;
    // Pixels of the damaged tiles, within the window.
    uint64_t area() const;
    // The damage as few rectangles: runs of tiles along each row, merged with equal runs
    // below them; one rectangle of the whole window once most of it is damaged, where
    // drawing it whole costs less than drawing every layer in many pieces.
    std::vector<platform::gpu::PixelRect> rects() const;

private:
    platform::gpu::PixelRect tile_rect(
        uint32_t column, uint32_t row, uint32_t columns = 1, uint32_t rows = 1) const;

    uint32_t m_tile_size = default_tile_size;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_columns = 0;
    uint32_t m_rows = 0;
    std::vector<uint8_t> m_tiles;
};

}
