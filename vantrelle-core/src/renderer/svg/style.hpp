#pragma once
// The look of a face: which groups are hidden, how groups are recoloured and how much of the
// window the face fills. StyleState remembers the last look it worked out and, when the
// style formulas give something new, yields a StyledFace: the texts and the moving parts
// from which a drawing is prepared, with the fade by which the new look replaces the old.
#include "vantrelle-core/src/metadata/model.hpp"
#include "vantrelle-core/src/svg/recolor.hpp"

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer {

// The model's names, as aliases so that other renderer headers may declare them too.
using ClockTime = metadata::formula::ClockTime;
using ElementDescription = metadata::ElementDescription;
using FaceMetadata = metadata::FaceMetadata;
using Fade = metadata::Fade;
using FormulaValue = metadata::formula::FormulaValue;
using GlyphPlacement = metadata::GlyphPlacement;
using StyleAction = metadata::StyleAction;

// One entry per style action, in the order of the actions: none where the formula gave no
// value of the action's kind. Two entries are equal when both are none, or both hold the
// same kind and value (a number that is not a number equals nothing): optional's ==.
using StyleValues = std::vector<std::optional<FormulaValue>>;

// What a changed style yields.
struct StyledFace {
    std::string element_svg; // the source recoloured, nothing else changed
    std::string background_svg; // element_svg without clock and hidden groups
    std::vector<ElementDescription> elements; // the face's elements that are not hidden
    std::optional<Fade> fade; // how the new look replaces the old
    float size_factor = metadata::default_size_factor;
};

// No value: the style is as it was. An error: the recolouring's text.
using StyleUpdate = std::expected<std::optional<StyledFace>, std::string>;

struct StyleState {
    // Evaluates the style at that time; a StyledFace when it differs from the last one (the
    // first update always gives one, without a fade). The new values are kept even when the
    // recolouring then fails, so the same values are not tried again.
    StyleUpdate update(ClockTime const& time);
    // The next update behaves as the first.
    void clear_last_values() { last_values.reset(); }

    std::string source_svg; // the face's SVG text as read
    FaceMetadata metadata;
    std::optional<StyleValues> last_values; // none before the first update
    float last_size_factor = metadata::default_size_factor;
    std::optional<bool> needs_time; // whether the style reads the time; asked on the first update
};

// The edits that one list of values makes, both in the order of the actions.
struct StyleEdits {
    std::vector<std::string> ids_to_hide;
    std::vector<vantrelle_core::svg::RecolorRequest> recolors;
};

// Every action's value at that time, in order.
StyleValues evaluate_style_actions(std::span<StyleAction const> actions, ClockTime const& time);

// The face's size factor at that time: its size formula's share of the window, or
// default_size_factor when it gives none.
float style_size_factor(FaceMetadata const& metadata, ClockTime const& time);

// The longest fade of the actions whose value changed; none when no changed action fades.
std::optional<Fade> changed_action_fade(std::span<StyleAction const> actions,
    std::span<std::optional<FormulaValue> const> old_values,
    std::span<std::optional<FormulaValue> const> new_values);

// A show that gives false hides its ids; a tint or fill that gives a colour recolours them.
StyleEdits build_style_edits(
    std::span<StyleAction const> actions, std::span<std::optional<FormulaValue> const> values);

// The elements whose id is none of the hidden ones, in order.
std::vector<ElementDescription> retain_shown_elements(
    std::vector<ElementDescription> elements, std::span<std::string const> ids_to_hide);

// The text without the groups of every clock element and without the hidden groups. A text
// that cannot be parsed comes back unchanged, with the warning "Clock elements stay in the
// background: {}".
std::string strip_clock_elements(std::string_view svg_text, std::span<ElementDescription const> elements,
    std::span<std::string const> ids_to_hide);

// The ids of the SVG groups that an element occupies: its own, its pivot marker, its sprite
// frames, or its glyph groups and their marker.
std::vector<std::string> element_group_ids(ElementDescription const& element);

// "<prefix>_0" to "<prefix>_9".
std::vector<std::string> glyph_group_ids(GlyphPlacement const& glyphs);

}
