/*
 * Works out which parts of the window must be drawn again, in square tiles held as one byte each
 * in DamageGrid. add marks a tile when a quad touches it: the quad's bounding box, grown a pixel,
 * narrows the candidate tiles, then quad_touches tests each unmarked tile by separating axes.
 * add_change marks the tiles of both states, but only when they differ. rects turns the marked
 * tiles into row runs merged with equal runs below, or into one whole-window rectangle once most
 * tiles are marked. ink_rects is separate: it finds the cells of a pixmap with nonzero alpha.
 */
#include "vantrelle-core/src/renderer/svg/damage.hpp"

#include <algorithm>
#include <cmath>

namespace vantrelle_core::renderer::svg {

namespace pg = platform::gpu;

namespace {

// Above this share of the tiles the whole window is drawn as one rectangle.
constexpr uint64_t whole_numerator = 3;
// Worked example: in a 12x10 grid of 120 tiles, 90 damaged tiles give 90*4 = 360 >= 120*3 = 360,
// so the whole window is one rectangle.
constexpr uint64_t whole_denominator = 4;

bool finite(WindowQuad const& quad)
{
    // A NaN or infinite corner makes every placement test meaningless, so callers treat such a
    // quad as touching everything.
    return std::ranges::all_of(quad, [](WindowPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

struct Span {
    float low = 0;
    float high = 0;
};

// The low and high dot products of the points with (nx, ny); the axis is not normalised, which is
// fine as both shapes are projected on the same one. No points give an empty span from infinity to
// minus infinity.
template <typename Points>
Span projected(Points const& points, float nx, float ny)
{
    Span span { INFINITY, -INFINITY };
    for (auto const& p : points) {
        float const d = p.x * nx + p.y * ny;
        span.low = std::min(span.low, d);
        span.high = std::max(span.high, d);
    }
    return span;
}

}

WindowQuad box_quad(float left, float top, float width, float height)
{
    return { { { left, top }, { left + width, top }, { left + width, top + height },
        { left, top + height } } };
}

std::vector<pg::PixelRect> ink_rects(
    std::span<std::uint8_t const> rgba, uint32_t width, uint32_t height, uint32_t cell)
{
    // A zero cell would make no progress, so it becomes 1.
    cell = std::max(cell, 1u);
    std::vector<pg::PixelRect> rects;
    // A buffer too short for width*height RGBA pixels is reported as inked everywhere, one
    // rectangle of the whole pixmap.
    if (rgba.size() < std::size_t { width } * height * 4)
        return { { 0, 0, width, height } };
    auto const inked = [&](uint32_t column, uint32_t row) {
        for (uint32_t y = row * cell; y < std::min(height, (row + 1) * cell); ++y)
            for (uint32_t x = column * cell; x < std::min(width, (column + 1) * cell); ++x)
                if (rgba[(std::size_t { y } * width + x) * 4 + 3] != 0)
                    return true;
        return false;
    };
    // Cells round up; a width of 100 with 32-texel cells gives 4 columns, the last one min(100,
    // 128) - 96 = 4 texels wide.
    uint32_t const columns = (width + cell - 1) / cell;
    uint32_t const rows = (height + cell - 1) / cell;
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns;) {
            if (!inked(column, row)) {
                ++column;
                continue;
            }
            uint32_t end = column + 1;
            while (end < columns && inked(end, row))
                ++end;
            uint32_t const left = column * cell;
            uint32_t const top = row * cell;
            rects.push_back(
                { left, top, std::min(width, end * cell) - left, std::min(height, top + cell) - top });
            column = end;
        }
    return rects;
}

// Separating axes: the rectangle's two and the quad's edge normals.
bool quad_touches(WindowQuad const& quad, pg::PixelRect const& rect)
{
    // A non-finite quad counts as touching, so its damage is never lost.
    if (!finite(quad))
        return true;
    // The rectangle is grown by a pixel all round, which is the same test as growing the quad.
    float const left = static_cast<float>(rect.x) - 1.0f;
    float const top = static_cast<float>(rect.y) - 1.0f;
    float const right = static_cast<float>(rect.x) + static_cast<float>(rect.width) + 1.0f;
    float const bottom = static_cast<float>(rect.y) + static_cast<float>(rect.height) + 1.0f;
    std::array<WindowPoint, 4> const corners { { { left, top }, { right, top }, { right, bottom },
        { left, bottom } } };
    auto const x = projected(quad, 1.0f, 0.0f);
    auto const y = projected(quad, 0.0f, 1.0f);
    // The rectangle's own two axes are tested first, which settles most far-off tiles cheaply.
    if (x.high < left || x.low > right || y.high < top || y.low > bottom)
        return false;
    for (std::size_t i = 0; i < quad.size(); ++i) {
        auto const& a = quad[i];
        auto const& b = quad[(i + 1) % quad.size()];
        // (a.y - b.y, b.x - a.x) is perpendicular to the edge from a to b; an edge of two equal
        // corners has no normal and is skipped.
        float const nx = a.y - b.y;
        float const ny = b.x - a.x;
        if (nx == 0.0f && ny == 0.0f)
            continue;
        auto const q = projected(quad, nx, ny);
        auto const r = projected(corners, nx, ny);
        if (q.high < r.low || q.low > r.high)
            return false;
    }
    return true;
}

// Columns and rows round up: a width of 1000 with 64-pixel tiles gives 16 columns. A zero width or
// height gives no tiles.
DamageGrid::DamageGrid(uint32_t width, uint32_t height, uint32_t tile_size)
    : m_tile_size(std::max(tile_size, 1u))
    , m_width(width)
    , m_height(height)
    , m_columns((width + m_tile_size - 1) / m_tile_size)
    , m_rows((height + m_tile_size - 1) / m_tile_size)
    , m_tiles(std::size_t { m_columns } * m_rows, 0)
{
}

pg::PixelRect DamageGrid::tile_rect(uint32_t column, uint32_t row, uint32_t columns, uint32_t rows) const
{
    uint32_t const x = column * m_tile_size;
    uint32_t const y = row * m_tile_size;
    // Tiles on the far edge are clipped to the window: the 16th column of a 1000-wide window is
    // 1000 - 960 = 40 pixels wide.
    return { x, y, std::min(columns * m_tile_size, m_width - x), std::min(rows * m_tile_size, m_height - y) };
}

void DamageGrid::add_everything() { std::ranges::fill(m_tiles, 1); }

void DamageGrid::add(WindowQuad const& quad)
{
    // A grid of no tiles takes no damage.
    if (m_tiles.empty())
        return;
    if (!finite(quad))
        return add_everything();
    auto const x = projected(quad, 1.0f, 0.0f);
    auto const y = projected(quad, 0.0f, 1.0f);
    // Maps a pixel to its tile, clamped into the grid, so a quad reaching past an edge marks only
    // the edge tiles.
    auto const tile_of = [this](float pixel, uint32_t count) {
        float const tile = std::floor(pixel / static_cast<float>(m_tile_size));
        return static_cast<uint32_t>(std::clamp(tile, 0.0f, static_cast<float>(count - 1)));
    };
    // A quad more than a pixel outside the window on any side marks nothing.
    if (x.high < -1.0f || y.high < -1.0f || x.low > static_cast<float>(m_width) + 1.0f
        || y.low > static_cast<float>(m_height) + 1.0f)
        return;
    uint32_t const first_column = tile_of(x.low - 1.0f, m_columns);
    uint32_t const last_column = tile_of(x.high + 1.0f, m_columns);
    uint32_t const first_row = tile_of(y.low - 1.0f, m_rows);
    uint32_t const last_row = tile_of(y.high + 1.0f, m_rows);
    for (uint32_t row = first_row; row <= last_row; ++row)
        for (uint32_t column = first_column; column <= last_column; ++column) {
            auto& tile = m_tiles[std::size_t { row } * m_columns + column];
            // A tile already marked skips the exact test.
            if (!tile && quad_touches(quad, tile_rect(column, row)))
                tile = 1;
        }
}

void DamageGrid::add(DrawnState const& state)
{
    // A state that may draw anywhere marks the whole grid.
    if (state.everywhere)
        return add_everything();
    for (auto const& quad : state.quads)
        add(quad);
}

void DamageGrid::add_change(DrawnState const& before, DrawnState const& after)
{
    // Equal states draw the same pixels, so nothing is damaged. A state that covers everything is
    // never equal, so it always marks the whole grid.
    if (before == after)
        return;
    add(before);
    add(after);
}

bool DamageGrid::empty() const
{
    return std::ranges::none_of(m_tiles, [](uint8_t t) { return t != 0; });
}

bool DamageGrid::everything() const
{
    // An empty grid counts as neither everything nor anything damaged; empty() is true for it.
    return !m_tiles.empty() && std::ranges::all_of(m_tiles, [](uint8_t t) { return t != 0; });
}

uint64_t DamageGrid::area() const
{
    uint64_t pixels = 0;
    for (uint32_t row = 0; row < m_rows; ++row)
        for (uint32_t column = 0; column < m_columns; ++column)
            if (m_tiles[std::size_t { row } * m_columns + column]) {
                auto const rect = tile_rect(column, row);
                pixels += uint64_t { rect.width } * rect.height;
            }
    return pixels;
}

std::vector<pg::PixelRect> DamageGrid::rects() const
{
    auto const damaged =
        static_cast<uint64_t>(std::ranges::count_if(m_tiles, [](uint8_t t) { return t != 0; }));
    if (damaged == 0)
        return {};
    // At three quarters or more of the tiles, one rectangle of the window costs less than many
    // pieces.
    if (damaged * whole_denominator >= m_tiles.size() * whole_numerator)
        return { { 0, 0, m_width, m_height } };
    // Runs of tiles: first column, column count, first row, row count.
    struct Run {
        uint32_t column = 0;
        uint32_t columns = 0;
        uint32_t row = 0;
        uint32_t rows = 0;
    };
    // open holds only the runs of the previous row; each is either continued by an identical run
    // in this row or closed.
    std::vector<Run> closed;
    std::vector<Run> open;
    for (uint32_t row = 0; row < m_rows; ++row) {
        std::vector<Run> next;
        for (uint32_t column = 0; column < m_columns;) {
            if (!m_tiles[std::size_t { row } * m_columns + column]) {
                ++column;
                continue;
            }
            uint32_t end = column;
            while (end < m_columns && m_tiles[std::size_t { row } * m_columns + end])
                ++end;
            Run run { column, end - column, row, 1 };
            // Only a run with the same first column and the same width extends downward: columns
            // 2-3 marked in rows 0 and 1 become one 128x128 rectangle at (128, 0) with 64-pixel
            // tiles.
            auto above = std::ranges::find_if(
                open, [&](Run const& r) { return r.column == run.column && r.columns == run.columns; });
            if (above != open.end()) {
                run = *above;
                ++run.rows;
                open.erase(above);
            }
            next.push_back(run);
            column = end;
        }
        closed.insert(closed.end(), open.begin(), open.end());
        open = std::move(next);
    }
    // Runs still open after the last row are closed too; rectangles come out in the order their
    // runs were closed.
    closed.insert(closed.end(), open.begin(), open.end());
    std::vector<pg::PixelRect> rects;
    for (auto const& run : closed)
        rects.push_back(tile_rect(run.column, run.row, run.columns, run.rows));

    return rects;
}

}
