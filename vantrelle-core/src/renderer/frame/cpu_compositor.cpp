/*
 * Draws a frame on the CPU into the window's shared-memory image, then puts the damaged part into
 * the window. end_frame turns the damaged rectangles into disjoint areas and plans every kernel
 * call as a Step: clear fills, the backdrop, each layer, and for a cross-fade the old look drawn
 * into its own buffer and laid over. draw_steps then cuts the areas' rows into bands and runs the
 * whole step list per band, on this thread or the pool. begin_frame reports whether the image
 * still holds the last frame shown; resize and a failed put reset this.
 */
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"

#include "platform/compose/compose.hpp"
#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/frame/band_workers.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <thread>

namespace vantrelle_core::renderer::frame {

namespace {

namespace pc = platform::compose;
using platform::gpu::PixelRect;

constexpr std::string_view log_target = "vantrelle_core::renderer::frame::cpu";

// create and capacity() both use the window image's own limits, so no frame is sized past what the
// image can hold.
constexpr Capacity window_image_capacity { .max_side = platform::x11::WindowImage::max_side,
    .max_pixels = platform::x11::WindowImage::max_pixels };

// The cast holds only for images made by CpuImageMaker, which this compositor hands out through
// images().
CpuImage const& cpu_image(LayerImage const& image) { return static_cast<CpuImage const&>(image.drawn()); }

pc::Image view_of(LayerImage const& image)
{
    auto const& cpu = cpu_image(image);
    return { .pixels = cpu.pixels().data(),
        .width = cpu.width(),
        .height = cpu.height(),
        .stride = std::size_t { cpu.width() } * 4 };
}

// Turns x, y, width and height into half-open edges: {10, 20, 5, 3} gives left 10, top 20, right
// 15 and bottom 23.
pc::Rect rect_of(PixelRect const& rect)
{
    return { .left = static_cast<int32_t>(rect.x),
        .top = static_cast<int32_t>(rect.y),
        .right = static_cast<int32_t>(rect.x + rect.width),
        .bottom = static_cast<int32_t>(rect.y + rect.height) };
}

pc::Rect intersect(pc::Rect a, pc::Rect const& b)
{
    a.left = std::max(a.left, b.left);
    a.top = std::max(a.top, b.top);
    // Right and bottom never fall below left and top, so rectangles that do not meet give an empty
    // one of zero size. For example, [0, 10) and [20, 30) give [20, 20).
    a.right = std::max(a.left, std::min(a.right, b.right));
    a.bottom = std::max(a.top, std::min(a.bottom, b.bottom));
    return a;
}

// The pixels whose centres lie in [left, right) × [top, bottom), as the GPU's face test
// takes them.
pc::Rect centres_in(float left, float top, float right, float bottom)
{
    auto const first = [](float edge) {
        // A centre at i + 0.5 is at or past the edge when i ≥ edge − 0.5, so the first pixel is
        // ceil(edge − 0.5): 3.5 gives 3 and 3.6 gives 4. As a right edge, 5.5 gives 5, leaving out
        // pixel 5, whose centre lies on the edge. The clamp keeps far edges inside int32.
        double const pixel = std::ceil(double(edge) - 0.5);
        return static_cast<int32_t>(std::clamp(pixel, -1.0e9, 1.0e9));
    };
    return { .left = first(left), .top = first(top), .right = first(right), .bottom = first(bottom) };
}

uint8_t unit_byte(float value)
{
    return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
}

// The clear colour as a window pixel: B, G, R, A in memory.
uint32_t clear_pixel(std::array<float, 4> const& clear)
{
    // Red at index 0 goes to bits 16–23, so an opaque red {1, 0, 0, 1} gives 0xFFFF0000.
    return uint32_t { unit_byte(clear[2]) } | uint32_t { unit_byte(clear[1]) } << 8
        | uint32_t { unit_byte(clear[0]) } << 16 | uint32_t { unit_byte(clear[3]) } << 24;
}

struct Scale {
    double x = 1;
    double y = 1;
};

// A glyph giving way to the next, mixed per pixel and laid over, each read texel for texel.
void draw_fade(pc::Target const& target, pc::Rect const& area, Layer const& layer, Scale scale)
{
    auto const& from = cpu_image(*layer.image);
    auto const& to = cpu_image(*layer.next);
    // Reads a layout position, relative to the glyph's box, as a texel of that glyph. Anything
    // outside the image reads as 0, so a glyph adds nothing beyond its own box.
    auto const texel = [](CpuImage const& image, std::array<float, 4> const& box, int x, int y, int channel) {
        int const u = static_cast<int>(std::floor(x + 0.5 - box[0]));
        int const v = static_cast<int>(std::floor(y + 0.5 - box[1]));
        if (u < 0 || v < 0 || u >= static_cast<int>(image.width()) || v >= static_cast<int>(image.height()))
            return 0.0f;
        return static_cast<float>(
            image.pixels()[(std::size_t(v) * image.width() + std::size_t(u)) * 4 + channel]);
    };
    float const p = layer.progress;
    for (int32_t y = area.top; y < area.bottom; ++y) {
        auto* row = target.pixels + std::size_t(y) * target.stride;
        for (int32_t x = area.left; x < area.right; ++x) {
            // Scales the window pixel's centre into layout units and floors it to the layout pixel
            // it falls in. At scale 0.5, window pixels 6 and 7 both read layout pixel 3.
            int const lx = static_cast<int>(std::floor((x + 0.5) * scale.x));
            int const ly = static_cast<int>(std::floor((y + 0.5) * scale.y));
            float mixed[4];
            // Mixes the two glyphs linearly by progress: at p = 0.25, a texel of alpha 255 fading
            // to alpha 0 gives 191.25.
            for (int c = 0; c < 4; ++c)
                mixed[c] =
                    texel(from, layer.box, lx, ly, c) * (1 - p) + texel(to, layer.next_box, lx, ly, c) * p;
            if (mixed[3] <= 0)
                continue;
            auto* pixel = row + std::size_t(x) * 4;
            // Premultiplied source-over: the destination keeps 1 − alpha of itself. At alpha
            // 191.25, a destination byte of 100 contributes 25.
            float const keep = 1 - mixed[3] / 255.0f;
            for (int c = 0; c < 4; ++c)
                pixel[c] =
                    static_cast<uint8_t>(std::clamp(std::lround(mixed[c] + pixel[c] * keep), 0l, 255l));
        }
    }
}

// Window pixel centres to the image's texels: the stretch from the window to the layout,
// the turn undone about the pivot, then the box to texels.
pc::Affine layer_affine(Layer const& layer, Scale scale)
{
    auto const& t = layer.turn;
    // Inverts the turn's 2×2 matrix through its determinant. The layout point is pivot + inverse ×
    // (point − pivot); folded into one affine, this gives the x0 and y0 terms below.
    double const det = double(t.a) * t.d - double(t.b) * t.c;
    double const ia = t.d / det, ib = -t.b / det, ic = -t.c / det, id = t.a / det;
    double const px = layer.pivot[0], py = layer.pivot[1];
    double const kx = layer.box[2] > 0 ? layer.image->width() / double(layer.box[2]) : 0;
    double const ky = layer.box[3] > 0 ? layer.image->height() / double(layer.box[3]) : 0;
    // With no turn, a scale of 1, box {10, 20, 50, 50} and a 100 × 100 image, kx is 2 and x0 is
    // −20, so window x 15 maps to texel 10.
    return {
        .xx = kx * ia * scale.x,
        .xy = kx * ib * scale.y,
        .x0 = kx * (px - layer.box[0] - ia * px - ib * py),
        .yx = ky * ic * scale.x,
        .yy = ky * id * scale.y,
        .y0 = ky * (py - layer.box[1] - ic * px - id * py),
    };
}

}

struct CpuCompositor::Step {
    enum class Kind : uint8_t { Fill, Over, Sampled, Fade };
    Kind kind = Kind::Fill;
    pc::Target target {};
    // Where the call draws; a band draws the part within its rows.
    pc::Rect area {};
    uint32_t pixel = 0; // Fill
    pc::Image image {}; // Over and Sampled
    int32_t dx = 0; // Over
    int32_t dy = 0;
    float opacity = 1;
    pc::Affine affine {}; // Sampled
    Layer const* fade = nullptr; // Fade
    Scale scale {};
};

namespace {

using Step = CpuCompositor::Step;

bool is_empty(pc::Rect const& r) { return r.left >= r.right || r.top >= r.bottom; }

PixelRect pixel_rect_of(pc::Rect const& r)
{
    return { static_cast<uint32_t>(r.left), static_cast<uint32_t>(r.top), static_cast<uint32_t>(r.right - r.left),
        static_cast<uint32_t>(r.bottom - r.top) };
}

// The rectangles within the window, with what an earlier one covers taken out of each later
// one, so that every pixel is drawn once and layers can be laid rectangle after rectangle.
// Returns their pixels.
uint64_t disjoint_areas(std::span<PixelRect const> rects, uint32_t width, uint32_t height,
    std::vector<PixelRect>& areas)
{
    areas.clear();
    pc::Rect const window { 0, 0, int32_t(width), int32_t(height) };
    std::vector<pc::Rect> pieces;
    std::vector<pc::Rect> left;
    for (auto const& rect : rects) {
        // Each rectangle is first cut to the window, then every earlier area is taken out of what
        // is left of it.
        pieces.assign(1, intersect(rect_of(rect), window));
        for (auto const& earlier : areas) {
            pc::Rect const e = rect_of(earlier);
            left.clear();
            for (auto const& p : pieces) {
                // For example, an earlier area [0, 10) × [0, 10) and a new [5, 15) × [5, 15)
                // overlap in [5, 10) × [5, 10). What survives is the piece below, [5, 15) × [10,
                // 15), and the piece to the right, [10, 15) × [5, 10): 75 pixels in all.
                pc::Rect const overlap = intersect(p, e);
                if (is_empty(overlap)) {
                    left.push_back(p);
                    continue;
                }
                // What lies above, below, left and right of the overlap.
                left.push_back({ p.left, p.top, p.right, overlap.top });
                left.push_back({ p.left, overlap.bottom, p.right, p.bottom });
                left.push_back({ p.left, overlap.top, overlap.left, overlap.bottom });
                left.push_back({ overlap.right, overlap.top, p.right, overlap.bottom });
            }
            std::erase_if(left, is_empty);
            pieces.swap(left);
        }
        for (auto const& p : pieces)
            if (!is_empty(p))
                areas.push_back(pixel_rect_of(p));
    }
    uint64_t pixels = 0;
    for (auto const& area : areas)
        pixels += uint64_t { area.width } * area.height;
    return pixels;
}

// The kernel calls of a look over disjoint areas of the target: the clear colour and the
// backdrop in every area, then layer after layer, each over the areas it touches. Each
// layer's image, mapping and clip are worked out once.
void plan_look(std::vector<Step>& steps, pc::Target const& target, Frame const& frame, Look const& look,
    std::span<PixelRect const> areas)
{
    uint32_t const width = target.width, height = target.height;
    uint32_t const clear = clear_pixel(look.backdrop.clear);
    // Fills come first so that each area starts from the clear colour, since every later step lays
    // over what is below it.
    for (auto const& area : areas)
        steps.push_back({ .kind = Step::Kind::Fill, .target = target, .area = rect_of(area), .pixel = clear });
    auto const& face = look.backdrop.face;
    if (look.backdrop.image != nullptr) {
        auto const& image = *look.backdrop.image;
        pc::Rect const on_face = centres_in(face[0], face[1], face[2], face[3]);
        Step step { .target = target, .image = view_of(image) };
        // An exact backdrop is copied texel for texel at the face's corner, truncated to whole
        // pixels. Otherwise it is stretched: a 3840-wide image over a 1920-wide face gives kx = 2.
        if (look.backdrop.exact) {
            step.kind = Step::Kind::Over;
            step.dx = static_cast<int32_t>(face[0]);
            step.dy = static_cast<int32_t>(face[1]);
        } else {
            double const kx = image.width() / double(face[2] - face[0]);
            double const ky = image.height() / double(face[3] - face[1]);
            step.kind = Step::Kind::Sampled;
            step.affine = { .xx = kx, .xy = 0, .x0 = -face[0] * kx, .yx = 0, .yy = ky, .y0 = -face[1] * ky };
        }
        for (auto const& area : areas) {
            step.area = intersect(rect_of(area), on_face);
            if (!is_empty(step.area))
                steps.push_back(step);
        }
    }
    // Layout units per window pixel: a 1920 × 1080 layout in a 3840 × 2160 window gives 0.5 on
    // each axis. Dividing layout coordinates by this gives window coordinates.
    Scale const scale { double(frame.layout_width) / width, double(frame.layout_height) / height };
    // A straight copy at an integer offset is right only when layout pixels and window pixels
    // coincide.
    bool const layout_fits = frame.layout_width == width && frame.layout_height == height;
    std::vector<PixelRect> in_layout;
    in_layout.reserve(areas.size());
    for (auto const& area : areas)
        in_layout.push_back(layout_rect(frame, area, width, height));
    for (auto const& layer : look.layers) {
        if (layer.image == nullptr)
            continue;
        auto const& clip = layer.clip;
        pc::Rect const clipped =
            centres_in(clip[0] / scale.x, clip[1] / scale.y, clip[2] / scale.x, clip[3] / scale.y);
        Step step { .target = target };
        pc::Rect fading {};
        if (layer.next != nullptr) {
            // Only the two glyphs' rectangles hold anything.
            auto const& a = layer.box;
            auto const& b = layer.next_box;
            fading = centres_in(std::min(a[0], b[0]) / scale.x, std::min(a[1], b[1]) / scale.y,
                std::max(a[0] + a[2], b[0] + b[2]) / scale.x, std::max(a[1] + a[3], b[1] + b[3]) / scale.y);
            step.kind = Step::Kind::Fade;
            step.fade = &layer;
            step.scale = scale;
        } else if (layer.exact && layout_fits) {
            step.kind = Step::Kind::Over;
            step.image = view_of(*layer.image);
            step.dx = static_cast<int32_t>(layer.box[0]);
            step.dy = static_cast<int32_t>(layer.box[1]);
        } else {
            step.kind = Step::Kind::Sampled;
            step.image = view_of(*layer.image);
            step.affine = layer_affine(layer, scale);
        }
        for (std::size_t i = 0; i < areas.size(); ++i) {
            if (!layer_touches(layer, in_layout[i]))
                continue;
            pc::Rect const area = rect_of(areas[i]);
            step.area = intersect(area, clipped);
            if (is_empty(step.area))
                continue;
            // A fade's step covers the part of the area within both glyphs' boxes; the clip
            // decides only whether the area is drawn at all.
            if (step.kind == Step::Kind::Fade)
                step.area = intersect(area, fading);
            steps.push_back(step);
        }
    }
}

// The steps within rows [top, bottom).
void draw_band(std::span<Step const> steps, int32_t top, int32_t bottom)
{
    // Every step runs in list order, but only on this band's rows. Bands never share a row, so
    // each band's result does not depend on the others.
    for (auto const& step : steps) {
        pc::Rect area = step.area;
        area.top = std::max(area.top, top);
        area.bottom = std::min(area.bottom, bottom);
        if (is_empty(area))
            continue;
        switch (step.kind) {
        case Step::Kind::Fill:
            pc::fill(step.target, area, step.pixel);
            break;
        case Step::Kind::Over:
            pc::over(step.target, area, step.image, step.dx, step.dy, step.opacity);
            break;
        case Step::Kind::Sampled:
            pc::over_sampled(step.target, area, step.image, step.affine);
            break;
        case Step::Kind::Fade:
            draw_fade(step.target, area, *step.fade, step.scale);
            break;
        }
    }
}

// Row edges that cut the areas' rows into `count` bands of about equal pixels (fewer when
// the rows are fewer): band i holds rows [edges[i], edges[i + 1]).
std::vector<int32_t> band_edges(std::span<PixelRect const> areas, uint32_t count)
{
    // The areas must not be empty, or top stays above bottom; draw_steps returns before calling
    // this when there are none.
    uint32_t top = std::numeric_limits<uint32_t>::max(), bottom = 0;
    for (auto const& area : areas) {
        top = std::min(top, area.y);
        bottom = std::max(bottom, area.y + area.height);
    }
    // Counts the damaged pixels on each row between the areas' top and bottom; rows with none
    // still fall in some band.
    std::vector<uint64_t> row_pixels(bottom - top);
    uint64_t total = 0;
    for (auto const& area : areas) {
        for (uint32_t y = area.y; y < area.y + area.height; ++y)
            row_pixels[y - top] += area.width;
        total += uint64_t { area.width } * area.height;
    }
    std::vector<int32_t> edges { static_cast<int32_t>(top) };
    uint64_t sum = 0;
    // An edge follows the row where the running sum reaches the next share, total × edges / count.
    // For one area 100 wide and 10 rows high cut into 4 bands, the shares are 250, 500 and 750, so
    // the bands are 3, 2, 3 and 2 rows.
    for (uint32_t y = top; y < bottom; ++y) {
        sum += row_pixels[y - top];
        uint64_t const due = total * edges.size() / count;
        if (sum >= due && edges.size() < count && y + 1 < bottom)
            edges.push_back(static_cast<int32_t>(y + 1));
    }
    edges.push_back(static_cast<int32_t>(bottom));
    return edges;
}

}

CpuImage::CpuImage(uint32_t width, uint32_t height, std::vector<uint8_t> bgra, std::vector<PixelRect> ink)
    : LayerImage(width, height, std::move(ink))
    , m_pixels(std::move(bgra))
{
}

std::expected<SharedImage, std::string> CpuImageMaker::make(PixelsView pixels, std::string_view label) const
{
    // The source must hold exactly width × height × 4 bytes; a 2 × 2 image needs 16.
    std::size_t const size = std::size_t { pixels.width } * pixels.height * 4;
    if (pixels.width == 0 || pixels.height == 0 || pixels.data.size() != size)
        return std::unexpected(fmt::format(
            "Image '{}': {} bytes for {}x{} pixels", label, pixels.data.size(), pixels.width, pixels.height));
    // The window's byte order: red and blue change places.
    std::vector<uint8_t> bgra(size);
    auto const* source = reinterpret_cast<uint8_t const*>(pixels.data.data());
    for (std::size_t i = 0; i < size; i += 4) {
        bgra[i] = source[i + 2];
        bgra[i + 1] = source[i + 1];
        bgra[i + 2] = source[i];
        bgra[i + 3] = source[i + 3];
    }
    auto ink = svg::ink_rects({ source, size }, pixels.width, pixels.height);
    return std::make_shared<CpuImage const>(pixels.width, pixels.height, std::move(bgra), std::move(ink));
}

uint32_t Banding::default_helpers()
{
    uint32_t const cores = std::thread::hardware_concurrency();
    // Clamps the core count to 1..3, then leaves out the event loop's own thread. One core gives 0
    // helpers, 2 give 1 and 8 give 2; a reported count of 0 gives 0.
    return std::clamp(cores, 1u, 3u) - 1;
}

std::expected<std::unique_ptr<CpuCompositor>, std::string> CpuCompositor::create(
    platform::x11::WindowImage image, uint32_t width, uint32_t height, Banding banding)
{
    // The window is fitted before the image is first sized, so a window past the image's limits
    // still gets an image, at the fitted size.
    auto const size = fit_window(window_image_capacity, width, height, "CPU");
    if (auto resized = image.resize(size.width, size.height); !resized)
        return std::unexpected(std::move(resized.error()));
    return std::unique_ptr<CpuCompositor>(new CpuCompositor(std::move(image), banding));
}

CpuCompositor::CpuCompositor(platform::x11::WindowImage image, Banding banding)
    : m_image(std::move(image))
    , m_banding(banding)
{
    if (m_banding.helpers == 0)
        return;
    m_workers = std::make_unique<BandWorkers>(m_banding.helpers);
    // The pool may start fewer threads than asked; the compositor goes on with those it has.
    if (!m_workers->failure().empty())
        platform::log::warn(log_target, "Large frames are drawn on {} threads rather than {}: {}",
            m_workers->helpers() + 1, m_banding.helpers + 1, m_workers->failure());
}

CpuCompositor::~CpuCompositor() = default;

Capacity CpuCompositor::capacity() const { return window_image_capacity; }

void CpuCompositor::resize(uint32_t width, uint32_t height)
{
    // After a resize the image no longer holds the frame shown, so begin_frame returns false and
    // the next frame is drawn whole. The old-look buffer is dropped, to be sized again later.
    m_holds_frame = false;
    m_old_look = {};
    auto const size = fit_window(capacity(), width, height, "CPU");
    uint32_t const old_width = m_image.width(), old_height = m_image.height();
    auto resized = m_image.resize(size.width, size.height);
    if (resized)
        return;
    // An image that could not be made leaves none: frames go on at the size before.
    if (m_image.pixels().empty() && old_width > 0 && old_height > 0)
        (void)m_image.resize(old_width, old_height);
    platform::log::warn(log_target, "Failed to resize the window image: {}; frames keep {}x{}",
        resized.error(), m_image.width(), m_image.height());
}

std::expected<bool, std::string> CpuCompositor::begin_frame()
{
    if (m_image.pixels().empty())
        return std::unexpected(std::string("the window image has no pixels"));
    return m_holds_frame;
}

void CpuCompositor::draw_look(std::span<uint32_t> target, uint32_t width, uint32_t height,
    std::size_t row_words, Frame const& frame, Look const& look, PixelRect const& rect)
{
    // Draws one rectangle as a single band spanning every row, on the calling thread. Being
    // static, it touches no compositor state.
    pc::Target const pixels { .pixels = reinterpret_cast<uint8_t*>(target.data()),
        .width = width,
        .height = height,
        .stride = row_words * 4 };
    std::vector<PixelRect> areas;
    disjoint_areas({ &rect, 1 }, width, height, areas);
    std::vector<Step> steps;
    plan_look(steps, pixels, frame, look, areas);
    draw_band(steps, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

bool CpuCompositor::end_frame(Frame const& frame, std::span<PixelRect const> rects, bool whole)
{
    uint32_t const w = width(), h = height();
    pc::Target const pixels { .pixels = reinterpret_cast<uint8_t*>(m_image.pixels().data()),
        .width = w,
        .height = h,
        .stride = m_image.row_words() * 4 };
    uint64_t const area = disjoint_areas(rects, w, h, m_areas);
    m_steps.clear();
    plan_look(m_steps, pixels, frame, frame.look, m_areas);
    pc::Target old_pixels {};
    if (frame.old_look && !m_areas.empty()) {
        // The old look is opaque: drawn in the same rectangles and laid over at its opacity,
        // it mixes with the new one.
        m_old_look.resize(std::size_t { w } * h);
        old_pixels = { .pixels = reinterpret_cast<uint8_t*>(m_old_look.data()),
            .width = w,
            .height = h,
            .stride = std::size_t { w } * 4 };
        plan_look(m_steps, old_pixels, frame, *frame.old_look, m_areas);
        pc::Image const old { .pixels = old_pixels.pixels, .width = w, .height = h, .stride = old_pixels.stride };
        // These overlays follow the old look's own steps in the list. Each band runs them in order
        // over the same rows of both images, so the buffer's rows are drawn before they are laid
        // over.
        for (auto const& rect : m_areas)
            m_steps.push_back({ .kind = Step::Kind::Over,
                .target = pixels,
                .area = rect_of(rect),
                .image = old,
                .opacity = frame.old_opacity });
    } else if (!frame.old_look) {
        m_old_look = {};
    }
    draw_steps(area);
    std::vector<platform::x11::ImageRect> puts;
    puts.reserve(rects.size());
    for (auto const& rect : rects)
        puts.push_back({ rect.x, rect.y, rect.width, rect.height });
    // A whole frame puts the entire image; otherwise only the given rectangles are put, overlaps
    // included.
    auto const put = whole ? m_image.put() : m_image.put(puts);
    if (!put) {
        platform::log::debug(log_target, "Frame not shown: {}", put.error());
        // The window may not show what the image holds, so the next frame must be drawn whole.
        m_holds_frame = false;
        return false;
    }
    m_holds_frame = m_holds_frame || whole;
    return true;
}

void CpuCompositor::draw_steps(uint64_t pixels)
{
    if (m_areas.empty())
        return;
    uint64_t const band_pixels = std::max<uint64_t>(m_banding.band_pixels, 1);
    // At most a band a row.
    uint64_t const wanted = std::min<uint64_t>((pixels + band_pixels - 1) / band_pixels, height());
    auto const edges = band_edges(m_areas, static_cast<uint32_t>(std::max<uint64_t>(wanted, 1)));
    uint32_t const bands = static_cast<uint32_t>(edges.size() - 1);
    // Draws on this thread when there is no pool, the pool has no threads, fewer than from_pixels
    // pixels are damaged, or only one band came out.
    if (!m_workers || m_workers->helpers() == 0 || pixels < m_banding.from_pixels || bands < 2) {
        for (uint32_t band = 0; band < bands; ++band)
            draw_band(m_steps, edges[band], edges[band + 1]);
        return;
    }
    BandWorkers::Job const job = [&](uint32_t band) { draw_band(m_steps, edges[band], edges[band + 1]); };
    m_workers->run(bands, job);
}

}
