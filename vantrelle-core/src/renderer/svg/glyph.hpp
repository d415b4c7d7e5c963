#pragma once
// A digit drawn from a glyph set: the groups "{prefix}_0", "{prefix}_1", ... of the face,
// each rasterised once cropped to its own box and drawn as a small quad at a marker. All
// glyph elements of one preparation that name the same prefix share one GlyphSet. With a
// fade, a change of digit cross-fades the two glyphs through the fade pipeline.
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/timing/clock.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrelle_core::renderer::svg {

using metadata::CanvasPosition;
using vantrelle_core::svg::CanvasPoint;
using vantrelle_core::svg::CanvasRect;

struct Glyph {
    // Canvas units: the pixels of alpha above 15, and the texture's top-left corner.
    CanvasRect visible;
    CanvasPoint origin;
    // The texture's size in pixels.
    uint32_t width = 0;
    uint32_t height = 0;
    frame::SharedImage image;
};

// Window pixels.
struct PixelPoint {
    float x = 0;
    float y = 0;
};

// Immutable once built; shared by every glyph renderer of one preparation with its prefix.
struct GlyphSet {
    std::vector<Glyph> glyphs;
    // Canvas units: the middle of the band that all glyphs cover vertically; 0 without glyphs.
    float center_y = 0;
    // The fitted face's top-left corner in the window, not rounded.
    PixelPoint face_origin;
    // Pixels per canvas unit.
    float scale = 0;
};

// Where a glyph's texture lies in the window.
struct GlyphRect {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    friend constexpr bool operator==(GlyphRect const&, GlyphRect const&) = default;
};

// One rectangle per glyph of the set for a marker at `position`: each glyph's visible part
// centred horizontally on it, and the set's band centred vertically on it, so every glyph
// keeps its height relative to the others. Rounded half away from zero; saturated to the
// 32-bit range, NaN giving 0.
std::vector<GlyphRect> glyph_pixel_positions(GlyphSet const& set, CanvasPosition position);

class GlyphRenderer final : public ElementRenderer {
public:
    struct DigitFade {
        timing::Clock::Instant start;
        uint32_t from = 0;
    };

    // Refuses anything but a sprite with glyphs whose marker was resolved. Makes no image.
    static std::expected<std::unique_ptr<GlyphRenderer>, std::string> create(
        ElementDescription description, std::shared_ptr<timing::Clock const> clock = timing::system_clock());

    // Takes the prefix's set from the context's cache, building it on a miss. On failure the
    // renderer keeps what it had.
    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    void update(ClockTime const& time) override;
    // The shown glyph at its rectangle; while a fade runs, the glyph it leaves giving way to it.
    void draw(std::vector<frame::Layer>& layers) const override;
    // True while a fade runs.
    bool is_animating() const override { return m_digit_fade.has_value(); }

    ElementDescription const& description() const { return m_description; }
    std::shared_ptr<GlyphSet const> const& glyph_set() const { return m_glyph_set; }
    std::span<GlyphRect const> glyph_rects() const { return m_glyph_rects; }
    std::optional<uint32_t> current_glyph() const { return m_current_glyph; }
    std::optional<DigitFade> const& digit_fade() const { return m_digit_fade; }

private:
    GlyphRenderer(ElementDescription description, std::shared_ptr<timing::Clock const> clock);

    std::expected<std::shared_ptr<GlyphSet const>, std::string> shared_glyph_set(
        PrepareContext const& context) const;
    // How far the running fade is at that time.
    float fade_progress(timing::Clock::Instant now) const;

    ElementDescription m_description;
    metadata::ValueExpression m_value_expr;
    std::string m_prefix;
    std::string m_marker;
    CanvasPosition m_position;
    std::optional<Fade> m_fade;
    std::shared_ptr<timing::Clock const> m_clock;

    std::shared_ptr<GlyphSet const> m_glyph_set;
    std::vector<GlyphRect> m_glyph_rects;
    std::optional<uint32_t> m_current_glyph;
    std::optional<DigitFade> m_digit_fade;
    float m_fade_progress = 0.0f; // of the last update, while a fade runs
    uint32_t m_window_width = 0;
    uint32_t m_window_height = 0;
};

}
