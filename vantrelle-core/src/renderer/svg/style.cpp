/*
 * Works out a face's look from its style actions and turns a changed look into the texts and parts
 * a new drawing is prepared from. StyleState::update evaluates every action and the size factor,
 * and compares them with the last ones it kept. Only on a change does it build the edits, recolour
 * the source, strip the clock and hidden groups from that recoloured text to make the background,
 * and drop the hidden elements. The free functions are those steps, each taking the action list
 * and the value list in the same order.
 */
#include "vantrelle-core/src/renderer/svg/style.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/svg/processor.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

namespace vantrelle_core::renderer {

namespace {

// Used only by the warning when the background cannot be stripped.
constexpr std::string_view log_target = "vantrelle_core::renderer::svg::renderer";

using vantrelle_core::svg::RecolorFill;
using vantrelle_core::svg::RecolorRequest;
using vantrelle_core::svg::RecolorTint;

// "<stem>_0" to "<stem>_9", appended.
void append_numbered_ids(std::vector<std::string>& ids, std::string_view stem)
{
    // Ten ids: for the stem "hour", "hour_0" up to "hour_9".
    for (int digit = 0; digit <= 9; ++digit)
        ids.push_back(fmt::format("{}_{}", stem, digit));
}

}

StyleUpdate StyleState::update(ClockTime const& time)
{
    // A style that does not read the time cannot have changed since it was worked out. Whether
    // it reads the time is asked once: asking tries the formulas.
    if (!needs_time)
        needs_time = metadata.style_needs_time();
    // clear_last_values leaves needs_time as it is, so the formulas are not tried again after a
    // clear.
    if (last_values && !*needs_time)
        return std::optional<StyledFace> {};

    StyleValues values = evaluate_style_actions(metadata.actions, time);
    float const size_factor = style_size_factor(metadata, time);

    std::optional<Fade> fade;
    if (last_values) {
        // Exact float comparison is enough because style_size_factor never returns a NaN.
        if (size_factor == last_size_factor && values == *last_values)
            return std::optional<StyledFace> {};
        // Only a change after a previous look fades; the first look has nothing to fade from.
        fade = changed_action_fade(metadata.actions, *last_values, values);
    }

    // Kept whatever follows, so a look that cannot be drawn is not tried again for the same values.
    last_values = values;
    last_size_factor = size_factor;

    StyleEdits const edits = build_style_edits(metadata.actions, values);
    auto recolored = vantrelle_core::svg::recolor_svg(source_svg, edits.recolors);
    if (!recolored)
        return std::unexpected(std::move(recolored.error()));

    // Stripped from the recoloured text, so the background shows the same colours as the parts.
    // Every element in the metadata is stripped, hidden or not, along with the hidden ids.
    std::string background = strip_clock_elements(*recolored, metadata.elements, edits.ids_to_hide);
    // Cloned because the metadata keeps its own descriptions for later updates.
    auto elements =
        retain_shown_elements(metadata::clone_element_descriptions(metadata.elements), edits.ids_to_hide);
    return std::optional<StyledFace> { StyledFace {
        .element_svg = std::move(*recolored),
        .background_svg = std::move(background),
        .elements = std::move(elements),
        .fade = fade,
        .size_factor = size_factor,
    } };
}

StyleValues evaluate_style_actions(std::span<StyleAction const> actions, ClockTime const& time)
{
    StyleValues values;
    values.reserve(actions.size());
    for (auto const& action : actions)
        values.push_back(action.evaluate(&time));
    return values;
}

float style_size_factor(FaceMetadata const& metadata, ClockTime const& time)
{
    float const scale = metadata.size_scale(&time).value_or(metadata::default_size_factor);
    // A factor that is not a number would differ from itself and count as a change on
    // every update; it is taken as no size at all.
    return std::isnan(scale) ? metadata::default_size_factor : scale;
}

std::optional<Fade> changed_action_fade(std::span<StyleAction const> actions,
    std::span<std::optional<FormulaValue> const> old_values,
    std::span<std::optional<FormulaValue> const> new_values)
{
    // Entries past the shortest span are ignored: with 3 actions and 2 values, only the first two
    // are compared.
    std::size_t const count = std::min({ actions.size(), old_values.size(), new_values.size() });
    std::optional<Fade> longest;
    for (std::size_t index = 0; index < count; ++index) {
        auto const& fade = actions[index].fade;
        if (!fade || old_values[index] == new_values[index])
            continue;
        // With >=, a tie goes to the later action: with changed fades of 2, 3 and 3, the third
        // action's fade is returned.
        if (!longest || *fade >= *longest)
            longest = fade;
    }
    return longest;
}

StyleEdits build_style_edits(
    std::span<StyleAction const> actions, std::span<std::optional<FormulaValue> const> values)
{
    StyleEdits edits;
    std::size_t const count = std::min(actions.size(), values.size());
    for (std::size_t index = 0; index < count; ++index) {
        auto const& action = actions[index];
        auto const& value = values[index];
        // An action whose formula gave no value of its kind makes no edit.
        if (!value)
            continue;
        if (action.kind.is_show()) {
            // A show that gives true, or a value that is not a boolean, hides nothing.
            if (auto const* shown = value->boolean_if(); shown && !*shown)
                edits.ids_to_hide.insert(edits.ids_to_hide.end(), action.ids.begin(), action.ids.end());
        } else if (auto const* tint = action.kind.tint_if()) {
            // A tint recolours from its own from colour to the value's colour; a value that is not
            // a colour makes no request.
            if (auto const* color = value->color_if())
                edits.recolors.push_back(RecolorRequest {
                    .ids = action.ids, .mode = RecolorTint { .from = tint->from, .to = *color } });
        } else if (action.kind.is_fill()) {
            if (auto const* color = value->color_if())
                edits.recolors.push_back(
                    RecolorRequest { .ids = action.ids, .mode = RecolorFill { .color = *color } });
        }
    }
    return edits;
}

std::vector<ElementDescription> retain_shown_elements(
    std::vector<ElementDescription> elements, std::span<std::string const> ids_to_hide)
{
    // A show may list thousands of ids.
    std::unordered_set<std::string_view> const hidden(ids_to_hide.begin(), ids_to_hide.end());
    // Elements whose own id is hidden go; the set's views point into ids_to_hide, which outlives
    // it here.
    std::erase_if(elements, [&](ElementDescription const& element) { return hidden.contains(element.id); });
    return elements;
}

std::string strip_clock_elements(std::string_view svg_text, std::span<ElementDescription const> elements,
    std::span<std::string const> ids_to_hide)
{
    std::vector<std::string> ids;
    for (auto const& element : elements) {
        auto group_ids = element_group_ids(element);
        ids.insert(
            ids.end(), std::make_move_iterator(group_ids.begin()), std::make_move_iterator(group_ids.end()));
    }
    // The hidden ids follow the element groups, so a hidden element's id may appear twice in the
    // list.
    ids.insert(ids.end(), ids_to_hide.begin(), ids_to_hide.end());

    auto stripped = vantrelle_core::svg::remove_elements_by_id(svg_text, ids);
    if (!stripped) {
        platform::log::warn(log_target, "Clock elements stay in the background: {}", stripped.error());
        return std::string(svg_text);
    }
    return std::move(*stripped);
}

std::vector<std::string> element_group_ids(ElementDescription const& element)
{
    // The element's own id always comes first; a transform that is neither a rotate nor a sprite
    // adds nothing to it.
    std::vector<std::string> ids { element.id };
    if (auto const* rotate = element.transform.rotate_if()) {
        if (rotate->pivot)
            ids.push_back(*rotate->pivot);
    } else if (auto const* sprite = element.transform.sprite_if()) {
        if (sprite->glyphs) {
            auto glyph_ids = glyph_group_ids(*sprite->glyphs);
            ids.insert(ids.end(), std::make_move_iterator(glyph_ids.begin()),
                std::make_move_iterator(glyph_ids.end()));
            ids.push_back(sprite->glyphs->marker);
        } else {
            // A plain sprite occupies its numbered frames: "sec" gives "sec", "sec_0" to "sec_9".
            append_numbered_ids(ids, element.id);
        }
    }
    return ids;
}

std::vector<std::string> glyph_group_ids(GlyphPlacement const& glyphs)
{
    std::vector<std::string> ids;
    // append_numbered_ids adds exactly ten ids.
    ids.reserve(10);
    append_numbered_ids(ids, glyphs.prefix);
    return ids;
}

}
