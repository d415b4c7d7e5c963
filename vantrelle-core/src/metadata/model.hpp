#pragma once
// What a face's <vantrelle> metadata says once it is read: the groups that move and how
// (ElementDescription), the groups that are shown, hidden or recoloured by formula
// (StyleAction), the face's size formula and the colour behind it. Every formula is a
// ValueExpression, so copies of these records share the compiled formulas.
#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/src/settings/settings.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrelle_core::metadata {

using formula::ClockTime;
using formula::FormulaValue;
using formula::ValueExpression;
using settings::Rgb;

// A fade of whole milliseconds; a face may write any unsigned 64-bit count.
using Fade = std::chrono::duration<std::uint64_t, std::milli>;

// The fade in nanoseconds, saturated: a count that a face may write overflows a plain
// duration_cast (beyond about 292 years).
std::chrono::nanoseconds fade_nanoseconds(Fade fade);

// A point in the document's canvas units (the drawing's width and height, every transform
// and the viewBox applied).
struct CanvasPosition {
    float x = 0;
    float y = 0;

    friend constexpr bool operator==(CanvasPosition const&, CanvasPosition const&) = default;
};

// A set of glyph groups drawn at a marker element.
struct GlyphPlacement {
    std::string prefix; // id prefix of the glyph groups
    std::string marker; // id of the marker element
    std::optional<CanvasPosition> position; // the marker's centre, filled in by the parser
    std::optional<Fade> fade; // how long a change of glyph fades

    // Both given: a placement without position. Neither: none. One alone: the reason
    // "glyphs and at must be given together".
    static std::expected<std::optional<GlyphPlacement>, std::string> create(
        std::optional<std::string_view> glyphs, std::optional<std::string_view> at, std::optional<Fade> fade);

    // GlyphPlacement { prefix: "p", marker: "m", position: Some((1.0, 2.5)), fade: None }
    std::string fmt_debug() const;
};

// What one moving group does.
struct ElementTransform {
    // Turns by angle_expr degrees about center (canvas units); without a center, about the
    // centre of the canvas. A pivot names the marker whose centre becomes center.
    struct Rotate {
        ValueExpression angle_expr;
        std::optional<CanvasPosition> center;
        std::optional<std::string> pivot;
    };
    // The group's text shows the number value_expr gives.
    struct Text {
        ValueExpression value_expr;
    };
    // value_expr chooses a frame, or with glyphs a glyph drawn at a marker.
    struct Sprite {
        ValueExpression value_expr;
        std::optional<GlyphPlacement> glyphs;
    };

    std::variant<Rotate, Text, Sprite> variant;

    Rotate const* rotate_if() const { return std::get_if<Rotate>(&variant); }
    Text const* text_if() const { return std::get_if<Text>(&variant); }
    Sprite const* sprite_if() const { return std::get_if<Sprite>(&variant); }
    Rotate* rotate_if() { return std::get_if<Rotate>(&variant); }
    Sprite* sprite_if() { return std::get_if<Sprite>(&variant); }

    // Rotate { angle_expr: ValueExpression("$second * 6"), center: None, pivot: None }
    std::string fmt_debug() const;
};

struct ElementDescription {
    std::string id; // the one SVG group this element moves
    ElementTransform transform;
};

// What a style action does with its groups.
struct StyleActionKind {
    struct Show { }; // drawn while the value is true
    struct Tint { // recoloured so that `from` becomes the value's colour
        Rgb from;
    };
    struct Fill { }; // fill and stroke become the value's colour

    std::variant<Show, Tint, Fill> variant;

    bool is_show() const { return std::holds_alternative<Show>(variant); }
    Tint const* tint_if() const { return std::get_if<Tint>(&variant); }
    bool is_fill() const { return std::holds_alternative<Fill>(variant); }
};

struct StyleAction {
    std::vector<std::string> ids; // one or more groups
    ValueExpression value; // Show: true or false; Tint and Fill: a colour
    std::optional<Fade> fade; // cross-fade when the value changes
    StyleActionKind kind;

    // True when the value cannot be had without the time (it fails without a ClockTime).
    bool needs_time() const;
    // The value at that time when its kind fits the action (a truth value for Show, a
    // colour for Tint and Fill); none for a failure or a value of another kind.
    std::optional<FormulaValue> evaluate(ClockTime const* time) const;
};

// The size factor when a face gives no usable size: 90 % of the window.
inline constexpr float default_size_factor = 0.9f;

struct FaceMetadata {
    std::vector<ElementDescription> elements; // in document order
    std::vector<StyleAction> actions; // in document order
    std::optional<ValueExpression> size; // percent of the window
    std::optional<Rgb> background; // every frame is cleared to it

    // True when a style action, or else the size formula, needs the time.
    bool style_needs_time() const;
    // The size formula's value limited to 10 to 100, as a share of the window (0.1 to 1.0).
    // None when there is no size formula, it fails, gives no number, or gives NaN, so
    // the caller's fallback (default_size_factor) applies. A present value is never NaN,
    // so factors compare with == without seeing a change on every update.
    std::optional<float> size_scale(ClockTime const* time) const;
};

// Copies that share every compiled formula with the originals.
std::vector<ElementDescription> clone_element_descriptions(std::vector<ElementDescription> const& elements);
std::vector<StyleAction> clone_style_actions(std::vector<StyleAction> const& actions);

// Debug forms of the parts of the records.
std::string debug_form(std::optional<CanvasPosition> const& position); // None, Some((250.0, 250.0))
std::string debug_form(std::optional<Fade> const& fade); // None, Some(0ns), Some(1.5s)
std::string debug_form_f32(float value); // 120.0, 1e16, 1e-5, NaN, inf
// The largest of s, ms, µs and ns in which the value is at least 1, no trailing zeros.
std::string debug_form_duration(std::uint64_t seconds, std::uint32_t nanoseconds);
std::string debug_form(Fade fade);

}
