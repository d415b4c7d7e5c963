/*
 * Turns a digital-clock XML element into sprite element descriptions, one per recognised child
 * part, plus a Show action for the am/pm part. read_clock first checks that the clock's format
 * expression evaluates to 12 or 24 at midnight. From the format's text it builds a twelve-hour
 * test T and an hour formula H that picks $hour12 or $hour. read_part then gives each child its
 * digit formula, puts H into the hour digits, and uses the child's own fade or else the clock's. A
 * bad child is reported as a warning and skipped, while a bad clock element fails the whole call.
 */
#include "vantrelle-core/src/metadata/digital_clock.hpp"

#include "platform/text/excerpt.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

namespace vantrelle_core::metadata {

namespace xml = platform::xml;

namespace {

// The format is evaluated once at this default ClockTime, only to check what it yields.
constexpr ClockTime midnight {};

// Where a part's formula takes the hour from: the hour formula H, or a fixed text.
enum class PartSource { Hour, Fixed };

struct ClockPart {
    std::string_view tag;
    PartSource source;
    std::string_view formula; // "{}" stands for H when the source is the hour
    bool is_ampm = false;
};

// For format "12", hour1 becomes "if((12) == 12, $hour12, $hour) / 10"; the minute, second and
// am/pm parts read their time fields directly.
constexpr std::array clock_parts {
    ClockPart { "hour1", PartSource::Hour, "{} / 10" },
    ClockPart { "hour2", PartSource::Hour, "{} % 10" },
    ClockPart { "minute1", PartSource::Fixed, "$minute / 10" },
    ClockPart { "minute2", PartSource::Fixed, "$minute % 10" },
    ClockPart { "second1", PartSource::Fixed, "$second / 10" },
    ClockPart { "second2", PartSource::Fixed, "$second % 10" },
    ClockPart { "ampm", PartSource::Fixed, "$hour / 12", true },
};

// Linear search over the table; returns nullptr for a tag not in it.
ClockPart const* find_part(std::string_view tag)
{
    for (auto const& part : clock_parts) {
        if (part.tag == tag)
            return &part;
    }
    return nullptr;
}

struct ClockFormulas {
    std::string twelve_hour_test; // T: "(<format>) == 12"
    std::string hour; // H: "if(T, $hour12, $hour)"
    std::optional<Fade> fade; // the parts' default
};

struct PartResult {
    ElementDescription element;
    std::optional<StyleAction> action;
};

std::expected<ClockFormulas, std::string> read_clock(
    xml::Document const& document, xml::NodeIndex clock, settings::SettingsMap const& face_options)
{
    // A clock without a format attribute counts as 24-hour.
    std::string_view const format = attribute_of(document, clock, "format").value_or("24");
    auto expression = ValueExpression::create(format, face_options);
    if (!expression)
        return std::unexpected(std::move(expression.error()));
    // The compiled format is only tried; the parts carry its text.
    auto value = expression->evaluate(&midnight);
    if (!value)
        return std::unexpected(std::move(value.error()));
    double const* hours = value->number_if();
    // number_if is null for a result that is not a number, so text results are rejected along with
    // numbers other than 12 and 24.
    if (hours == nullptr || (*hours != 12.0 && *hours != 24.0))
        return std::unexpected(fmt::format("format '{}' must give 12 or 24", platform::text::excerpt(format)));
    auto fade = parse_fade_attribute(attribute_of(document, clock, "fade"));
    if (!fade)
        return std::unexpected(std::move(fade.error()));
    // The parentheses make the whole format text bind before the == comparison.
    std::string test = fmt::format("({}) == 12", format);
    std::string hour = fmt::format("if({}, $hour12, $hour)", test);
    return ClockFormulas { .twelve_hour_test = std::move(test), .hour = std::move(hour), .fade = *fade };
}

std::expected<PartResult, std::string> read_part(xml::Document const& document, xml::NodeIndex node,
    ClockFormulas const& clock, settings::SettingsMap const& face_options)
{
    auto const* part = find_part(document.node(node).local_name);
    if (part == nullptr)
        return std::unexpected(std::string("unknown part"));
    auto ids = parse_id_list(attribute_of(document, node, "id"));
    if (!ids)
        return std::unexpected(std::move(ids.error()));
    // Each part maps to a single element, so a list of more than one id is refused.
    if (ids->size() > 1)
        return std::unexpected(std::string("it is one group, id names several"));
    auto own_fade = parse_fade_attribute(attribute_of(document, node, "fade"));
    if (!own_fade)
        return std::unexpected(std::move(own_fade.error()));
    // The part's own fade wins; with none, the clock's fade (possibly none) is used.
    std::optional<Fade> const fade = own_fade->has_value() ? *own_fade : clock.fade;

    std::string const source = part->source == PartSource::Hour
        ? fmt::format(fmt::runtime(part->formula), clock.hour)
        : std::string(part->formula);
    auto expression = ValueExpression::create(source, face_options);
    if (!expression)
        return std::unexpected(std::move(expression.error()));
    auto glyphs = parse_glyph_placement(
        attribute_of(document, node, "glyphs"), attribute_of(document, node, "at"), fade);
    if (!glyphs)
        return std::unexpected(std::move(glyphs.error()));

    std::optional<StyleAction> action;
    // The am/pm part also gets a Show action on its element, driven by the twelve-hour test, in
    // addition to its sprite.
    if (part->is_ampm) {
        auto shown = ValueExpression::create(clock.twelve_hour_test, face_options);
        if (!shown)
            return std::unexpected(std::move(shown.error()));
        action = StyleAction { .ids = { ids->front() },
            .value = std::move(*shown),
            .fade = fade,
            .kind = { StyleActionKind::Show {} } };
    }
    return PartResult {
        .element = { .id = std::move(ids->front()),
            .transform = { ElementTransform::Sprite {
                .value_expr = std::move(*expression), .glyphs = std::move(*glyphs) } } },
        .action = std::move(action),
    };
}

}

// Appends to elements and actions and never clears them. Children that are not elements, such as
// text, are skipped. Only a failure in read_clock is returned as an error.
std::expected<void, std::string> parse_digital_clock(xml::Document const& document, xml::NodeIndex clock,
    settings::SettingsMap const& face_options, std::vector<ElementDescription>& elements,
    std::vector<StyleAction>& actions, WarningSink const& warn)
{
    auto const formulas = read_clock(document, clock, face_options);
    if (!formulas)
        return std::unexpected(formulas.error());
    for (auto child = document.node(clock).first_child; child != xml::no_node;
         child = document.node(child).next_sibling) {
        auto const& node = document.node(child);
        if (!node.is_element())
            continue;
        auto part = read_part(document, child, *formulas, face_options);
        // The warning names the child tag, its id suffix and the reason, and the loop goes on with
        // the next child.
        if (!part) {
            report_warning(warn,
                fmt::format("<{}><{}{}> ignored: {}", "digital-clock", node.local_name,
                    id_suffix(document, child), part.error()));
            continue;
        }
        elements.push_back(std::move(part->element));
        if (part->action)
            actions.push_back(std::move(*part->action));
    }
    return {};
}

}
