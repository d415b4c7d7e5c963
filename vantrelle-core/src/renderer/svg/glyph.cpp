/*
 * Builds glyph sets and the renderer that shows one glyph of a set at a marker. A set is built by
 * rasterising each "{prefix}_i" element cropped at the face's fit scale and making one image per
 * crop. The set also records the vertical centre of the band all glyphs cover and the face's
 * window origin. `shared_glyph_set` caches each set by prefix in the preparation's cache.
 * `prepare` turns the set into per-glyph window rectangles for this renderer's marker. `update`
 * clamps the formula's value to the last glyph and, with a fade, starts or ends a DigitFade timed
 * by the renderer's own clock. `draw` emits one layer, which during a fade carries both glyphs and
 * the progress.
 */
#include "vantrelle-core/src/renderer/svg/glyph.hpp"

#include "vantrelle-core/src/timing/duration.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace vantrelle_core::renderer::svg {

namespace {

using timing::seconds_f32;
using vantrelle_core::svg::CroppedElement;

struct ErrorText {
    std::string_view wrong_transform;
    std::string_view marker_not_resolved;
};
constexpr ErrorText errors {
    .wrong_transform = "GlyphRenderer requires Sprite transform with glyphs, got {}",
    .marker_not_resolved = "Marker '{}' of element '{}' was not resolved",
};

// Half away from zero, then saturated into the signed 32-bit range; NaN gives 0.
int32_t rounded_i32(float value)
{
    // NaN is handled before rounding because converting NaN to an integer is undefined.
    if (std::isnan(value))
        return 0;
    float const rounded = std::round(value);
    // 2147483648 is 2^31, the smallest float above INT32_MAX, so any rounded value at or above it
    // saturates. -2^31 itself is exactly INT32_MIN and converts directly.
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (rounded < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

std::array<float, 4> rect_floats(GlyphRect const& rect)
{
    return { static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
        static_cast<float>(rect.height) };
}

std::expected<std::vector<CroppedElement>, std::string> rasterize_glyphs(
    SvgTree const& tree, std::string_view prefix, float scale, uint32_t max_side)
{
    // The count is at least 1, so a prefix with no frames still asks for "{prefix}_0".
    uint32_t const count = count_sprite_frames(tree, prefix);
    std::vector<CroppedElement> cropped;
    cropped.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto glyph = vantrelle_core::svg::rasterize_element_cropped(
            tree, fmt::format("{}_{}", prefix, i), scale, max_side);
        // The first glyph that fails aborts the whole set.
        if (!glyph)
            return std::unexpected(std::move(glyph.error()));
        cropped.push_back(std::move(*glyph));
    }
    return cropped;
}

std::expected<std::vector<Glyph>, std::string> create_glyph_textures(
    PrepareContext const& context, std::string_view prefix, std::vector<CroppedElement> const& cropped)
{
    std::vector<Glyph> glyphs;
    glyphs.reserve(cropped.size());
    for (std::size_t i = 0; i < cropped.size(); ++i) {
        auto const& element = cropped[i];
        // For prefix "d" and index 3 the label is "Glyph d 3 Texture".
        auto image = context.images->make(
            pixels_of(element.pixmap), fmt::format("Glyph {} Texture", fmt::format("{} {}", prefix, i)));
        if (!image)
            return std::unexpected(std::move(image.error()));
        glyphs.push_back({
            .visible = element.visible,
            .origin = element.origin,
            .width = element.pixmap.width(),
            .height = element.pixmap.height(),
            .image = std::move(*image),
        });
    }
    return glyphs;
}

float band_center_y(std::span<Glyph const> glyphs)
{
    if (glyphs.empty())
        return 0;
    // Starting from the first glyph keeps the min and max over real values; y grows downward, so
    // top is the smaller value.
    float top = glyphs.front().visible.top;
    float bottom = glyphs.front().visible.bottom;
    for (auto const& glyph : glyphs) {
        top = std::min(top, glyph.visible.top);
        bottom = std::max(bottom, glyph.visible.bottom);
    }
    // A band from 2 to 10 has its centre at 6.
    return (top + bottom) / 2;
}

std::expected<std::shared_ptr<GlyphSet const>, std::string> build_glyph_set(
    PrepareContext const& context, std::string_view prefix)
{
    auto const document = vantrelle_core::svg::tree_size(context.tree);
    // The document is fitted inside the canvas keeping its aspect. A 400 by 300 canvas and a 200
    // by 200 document give min(2, 1.5) = 1.5.
    float const scale = std::min(static_cast<float>(context.canvas_width) / document.width,
        static_cast<float>(context.canvas_height) / document.height);
    auto cropped = rasterize_glyphs(context.tree, prefix, scale, context.images->max_side());
    if (!cropped)
        return std::unexpected(std::move(cropped.error()));
    auto glyphs = create_glyph_textures(context, prefix, *cropped);
    if (!glyphs)
        return std::unexpected(std::move(glyphs.error()));
    float const center_y = band_center_y(*glyphs);
    // The face is centred without rounding. A 401-pixel-wide window and a 300-pixel-wide face give
    // x = 50.5.
    return std::make_shared<GlyphSet const>(GlyphSet {
        .glyphs = std::move(*glyphs),
        .center_y = center_y,
        .face_origin = {
            .x = (static_cast<float>(context.window_width) - static_cast<float>(context.face_width)) / 2,
            .y = (static_cast<float>(context.window_height) - static_cast<float>(context.face_height)) / 2,
        },
        .scale = scale,
    });
}

}

std::vector<GlyphRect> glyph_pixel_positions(GlyphSet const& set, CanvasPosition position)
{
    float const s = set.scale;
    std::vector<GlyphRect> rects;
    rects.reserve(set.glyphs.size());
    for (auto const& glyph : set.glyphs) {
        // This is the horizontal middle of the glyph's visible pixels, in canvas units.
        float const middle = (glyph.visible.left + glyph.visible.right) / 2;
        rects.push_back({
            .x = rounded_i32((position.x - middle + glyph.origin.x) * s + set.face_origin.x),
            .y = rounded_i32((position.y - set.center_y + glyph.origin.y) * s + set.face_origin.y),
            .width = glyph.width,
            .height = glyph.height,
        });
    }
    return rects;
}

std::expected<std::unique_ptr<GlyphRenderer>, std::string> GlyphRenderer::create(
    ElementDescription description, std::shared_ptr<timing::Clock const> clock)
{
    auto const* sprite = description.transform.sprite_if();
    if (sprite == nullptr || !sprite->glyphs)
        return std::unexpected(fmt::format(errors.wrong_transform, description.transform.fmt_debug()));
    if (!sprite->glyphs->position)
        return std::unexpected(
            fmt::format(errors.marker_not_resolved, sprite->glyphs->marker, description.id));
    // A null clock is replaced by the system clock, so `m_clock` is never null.
    if (!clock)
        clock = timing::system_clock();
    return std::unique_ptr<GlyphRenderer>(new GlyphRenderer(std::move(description), std::move(clock)));
}

// The constructor dereferences the sprite, its glyphs and the resolved position without checks,
// relying on `create` having checked all three.
GlyphRenderer::GlyphRenderer(ElementDescription description, std::shared_ptr<timing::Clock const> clock)
    : m_description(std::move(description))
    , m_value_expr(m_description.transform.sprite_if()->value_expr)
    , m_prefix(m_description.transform.sprite_if()->glyphs->prefix)
    , m_marker(m_description.transform.sprite_if()->glyphs->marker)
    , m_position(*m_description.transform.sprite_if()->glyphs->position)
    , m_fade(m_description.transform.sprite_if()->glyphs->fade)
    , m_clock(std::move(clock))
{
}

// The cache stays locked through a whole build, so a set is rasterised once per preparation
// however many renderers name its prefix; a failed build leaves nothing behind.
std::expected<std::shared_ptr<GlyphSet const>, std::string> GlyphRenderer::shared_glyph_set(
    PrepareContext const& context) const
{
    // The lock is held across the whole build, so concurrent preparations of one prefix wait
    // rather than build twice.
    std::scoped_lock lock(context.glyph_sets.mutex);
    auto& sets = context.glyph_sets.sets;
    if (auto found = sets.find(m_prefix); found != sets.end())
        return found->second;
    auto built = build_glyph_set(context, m_prefix);
    if (!built)
        return built;
    // A set is stored only after it was built successfully.
    sets.emplace(m_prefix, *built);
    return built;
}

std::expected<void, std::string> GlyphRenderer::prepare(PrepareContext const& context)
{
    auto set = shared_glyph_set(context);
    if (!set)
        return std::unexpected(std::move(set.error()));
    // The rectangles are taken before the set is moved into the member.
    auto rects = glyph_pixel_positions(**set, m_position);
    m_glyph_set = std::move(*set);
    m_glyph_rects = std::move(rects);
    m_window_width = context.window_width;
    m_window_height = context.window_height;
    // The glyph shown stays, so it is drawn at once in the new size; a fade does not survive.
    m_digit_fade.reset();
    return {};
}

void GlyphRenderer::update(ClockTime const& time)
{
    // Without a set, the last index is 0, so every value clamps to 0.
    std::size_t const count = m_glyph_set ? m_glyph_set->glyphs.size() : 0;
    uint32_t const last = count == 0 ? 0 : static_cast<uint32_t>(count - 1);
    // Values past the set clamp to its last glyph: 12 with 10 glyphs shows glyph 9.
    uint32_t const glyph = std::min(saturating_u32(m_value_expr.evaluate_number(&time)), last);
    auto const now = m_clock->now();

    // Without a fade the glyph simply switches and no fade state is touched.
    if (!m_fade) {
        m_current_glyph = glyph;
        return;
    }
    // A change is only noticed once a glyph was shown, so the first update never starts a fade.
    if (m_current_glyph && *m_current_glyph != glyph) {
        // Replaces a running fade, which then starts from the glyph that was fading in.
        m_digit_fade = DigitFade { .start = now, .from = *m_current_glyph };
    } else if (m_digit_fade && now - m_digit_fade->start >= metadata::fade_nanoseconds(*m_fade)) {
        m_digit_fade.reset();
    }
    m_current_glyph = glyph;
    // The progress is stored only while a fade runs, since `draw` reads it only then.
    if (m_digit_fade)
        m_fade_progress = fade_progress(now);
}

float GlyphRenderer::fade_progress(timing::Clock::Instant now) const
{
    float const duration = seconds_f32(metadata::fade_nanoseconds(*m_fade));
    // A clock that stood still or went back counts as the fade's start.
    float const elapsed = std::max(0.0f, seconds_f32(now - m_digit_fade->start));
    // A zero duration counts as finished. With 0.25 s elapsed of 0.5 s the progress is 0.5.
    return duration == 0.0f ? 1.0f : std::min(1.0f, elapsed / duration);
}

void GlyphRenderer::draw(std::vector<frame::Layer>& layers) const
{
    if (!m_glyph_set || !m_current_glyph)
        return;
    auto const& set = *m_glyph_set;
    uint32_t const current = *m_current_glyph;
    // Both the glyph index and the rectangle index are checked before either is read.
    if (current >= set.glyphs.size() || current >= m_glyph_rects.size())
        return;
    // Glyphs are laid on whole pixels at their own size, anywhere in the window.
    frame::Layer layer {
        .image = set.glyphs[current].image.get(),
        .box = rect_floats(m_glyph_rects[current]),
        .clip = { 0, 0, static_cast<float>(m_window_width), static_cast<float>(m_window_height) },
        .exact = true,
    };
    // During a fade the layer starts from the glyph being left and names the shown glyph as
    // `next`, each at its own rectangle.
    if (m_digit_fade && m_digit_fade->from < set.glyphs.size() && m_digit_fade->from < m_glyph_rects.size()) {
        uint32_t const from = m_digit_fade->from;
        layer.image = set.glyphs[from].image.get();
        layer.box = rect_floats(m_glyph_rects[from]);
        layer.next = set.glyphs[current].image.get();
        layer.next_box = rect_floats(m_glyph_rects[current]);
        layer.progress = m_fade_progress;
    }
    layers.push_back(layer);
}

}
