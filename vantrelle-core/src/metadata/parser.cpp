/*
 * Reads a face's metadata out of SVG text. The text is parsed as XML, and the element children of
 * every metadata element are collected in node order. The option children are read first and
 * adjusted by the user's settings into the face options. Every formula is then compiled against
 * those options, so this order is required. Next come the background colour and the first metadata
 * element's size. Each remaining child becomes a style action or a moving element, or else a
 * warning, and the face is read on. Last, pivots and glyph markers are located in the drawn SVG.
 * Apart from the XML parse, this is the only step whose failure refuses the whole face.
 */
#include "vantrelle-core/src/metadata/parser.hpp"

#include "platform/log/log.hpp"
#include "platform/svg/svg.hpp"
#include "platform/text/excerpt.hpp"
#include "platform/text/number.hpp"
#include "platform/text/white_space.hpp"
#include "sumwright/src/value.hpp"
#include "vantrelle-core/src/metadata/digital_clock.hpp"
#include "vantrelle-core/src/svg/processor.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vantrelle_core::metadata {

namespace xml = platform::xml;
using settings::OptionKind;
using settings::OptionValue;
using settings::SettingsMap;

namespace {

// A value-initialised ClockTime. Every formula is tried once at it while reading: an error refuses
// the child, and the result's kind is checked against what the child needs.
constexpr ClockTime midnight {};

// The children of a metadata element, by tag.
enum class ChildKind { Option, Show, Tint, Fill, Rotate, Text, Sprite, DigitalClock, OldElement, Unknown };

struct ChildTag {
    std::string_view tag;
    ChildKind kind;
};

// Tags match exactly and are case-sensitive; any tag not listed here is Unknown.
constexpr std::array child_tags {
    ChildTag { "option", ChildKind::Option },
    ChildTag { "show", ChildKind::Show },
    ChildTag { "tint", ChildKind::Tint },
    ChildTag { "fill", ChildKind::Fill },
    ChildTag { "rotate", ChildKind::Rotate },
    ChildTag { "text", ChildKind::Text },
    ChildTag { "sprite", ChildKind::Sprite },
    ChildTag { "digital-clock", ChildKind::DigitalClock },
    ChildTag { "element", ChildKind::OldElement },
};

ChildKind child_kind(std::string_view tag)
{
    // A linear search of a nine-entry table; a missing tag gives Unknown, which the caller reports
    // as a warning.
    for (auto const& entry : child_tags) {
        if (entry.tag == tag)
            return entry.kind;
    }
    return ChildKind::Unknown;
}

// A child read into the face's list, or why it was not.
template <typename T>
std::expected<void, std::string> append_read(std::vector<T>& list, std::expected<T, std::string> read)
{
    // A refused child leaves the list as it was; the reason goes to the caller, which turns it
    // into a warning.
    if (!read)
        return std::unexpected(std::move(read.error()));
    list.push_back(std::move(*read));
    return {};
}

namespace reason {
// These texts become the part after "ignored:" in warning_for_child's message.
constexpr std::string_view needs_id = "it needs id";
constexpr std::string_view several_ids = "it moves one group, id names several";
constexpr std::string_view needs_value = "it needs value";
constexpr std::string_view tint_needs_from = "tint needs from, the color the parts are drawn in, as #rrggbb";
constexpr std::string_view centre_pair = "center-x and center-y must be given together";
constexpr std::string_view unknown_tag = "unknown tag";
constexpr std::string_view old_format =
    "the old format: the action is now the tag, such as <rotate id=\"...\" value=\"...\"/>, "
    "see svg-clock-reference.adoc in the plan repository";
}

std::string_view value_kind_text(FormulaValue const& value)
{
    switch (value.kind()) {
    case formula::FormulaValueKind::Number:
        return "a number";
    case formula::FormulaValueKind::Boolean:
        return "true or false";
    case formula::FormulaValueKind::Color:
        return "a color";
    }
    // Reached only for a kind outside the enumerators.
    return "a number";
}

std::vector<std::string> split_white_space(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    std::size_t i = 0;
    while (i < text.size()) {
        // white_space_length_at gives the length of the white-space run at i, or 0 when none
        // starts there. Runs of any length split words, and leading or trailing space adds no
        // empty word: "a  b " gives ["a", "b"].
        if (auto const space = platform::text::white_space_length_at(text, i)) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
            i += space;
            continue;
        }
        current += text[i];
        ++i;
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number that a float cannot hold is infinity when large and zero when small, as
// rounding gives; long double still tells the two apart for every exponent a face writes.
bool beyond_float_range_is_large(std::string_view text)
{
    // If long double holds the value, its size decides: "1e50" overflows a float but reads as
    // 1e50, so it is large; "1e-50" is small.
    long double wide = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (ec == std::errc {})
        return std::fabs(wide) >= 1.0L;
    auto const exponent = text.find_first_of("eE");
    // If long double also fails, the exponent's sign decides: "1e99999" is large, "1e-99999" is
    // small.
    return exponent != std::string_view::npos && exponent + 1 < text.size() && text[exponent + 1] != '-';
}

std::string warning_for_child(std::string_view tag, std::string_view id_text, std::string_view why)
{
    // id_text is empty or starts with a space, as id_suffix writes it, giving for example: <rotate
    // id="h"> ignored: it needs value.
    return fmt::format("<{}{}> ignored: {}", tag, id_text, why);
}

std::string display_number(double value)
{
    std::string out;
    sumwright::fmt_display_float(value, out);
    return out;
}

// The one place where the XML reader's children are walked: every element child of every
// metadata element, in document order.
std::vector<xml::NodeIndex> metadata_children(xml::Document const& document, xml::NodeIndex& first_metadata)
{
    // Reset first, so the out parameter stays no_node when no metadata element exists.
    first_metadata = xml::no_node;
    std::vector<xml::NodeIndex> children;
    auto const nodes = document.nodes();
    // The parent of a top-level node may be no_node, which must be checked before indexing.
    auto const is_metadata = [&](xml::NodeIndex index) {
        return index != xml::no_node && nodes[index].is_element()
            && nodes[index].local_name == svg::metadata_element_name;
    };
    // Only direct children of a metadata element are taken, and a metadata element inside another
    // counts as well. Grandchildren are not taken.
    for (xml::NodeIndex i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].is_element())
            continue;
        if (first_metadata == xml::no_node && is_metadata(i))
            first_metadata = i;
        if (is_metadata(nodes[i].parent))
            children.push_back(i);
    }
    return children;
}

// Steps of one action or element child; each gives the reason that refuses it.
class ChildReader {
public:
    // Keeps references only: the document and the face options must outlive the reader.
    ChildReader(xml::Document const& document, SettingsMap const& face_options)
        : m_document(document)
        , m_face_options(face_options)
    {
    }

    std::expected<StyleAction, std::string> read_action(xml::NodeIndex child, ChildKind kind) const
    {
        // The checks run in a fixed order: id, then from for tint, the formula, the value's kind
        // and finally fade. The first failure is the reason reported.
        auto ids = parse_id_list(attribute(child, "id"));
        if (!ids)
            return std::unexpected(std::move(ids.error()));
        // Show is the starting kind; only Tint and Fill replace it.
        StyleActionKind action_kind { StyleActionKind::Show {} };
        if (kind == ChildKind::Tint) {
            auto const from_text = attribute(child, "from");
            // A missing from and an unreadable one give the same reason.
            auto const from = from_text ? settings::parse_color(*from_text) : std::nullopt;
            if (!from)
                return std::unexpected(std::string(reason::tint_needs_from));
            action_kind.variant = StyleActionKind::Tint { .from = *from };
        } else if (kind == ChildKind::Fill) {
            action_kind.variant = StyleActionKind::Fill {};
        }
        auto formula = formula_of(child);
        if (!formula)
            return std::unexpected(std::move(formula.error()));
        auto& [expression, value] = *formula;
        bool const wants_truth = kind == ChildKind::Show;
        // Only the midnight value is checked here. StyleAction::evaluate checks the kind again at
        // every later time.
        bool const fits = wants_truth ? value.boolean_if() != nullptr : value.color_if() != nullptr;
        if (!fits)
            return std::unexpected(fmt::format("value must be {}, it is {}",
                wants_truth ? "true or false" : "a color", value_kind_text(value)));
        auto fade = parse_fade_attribute(attribute(child, "fade"));
        if (!fade)
            return std::unexpected(std::move(fade.error()));
        return StyleAction {
            .ids = std::move(*ids), .value = std::move(expression), .fade = *fade, .kind = action_kind
        };
    }

    std::expected<ElementDescription, std::string> read_element(xml::NodeIndex child, ChildKind kind) const
    {
        // At most one id is accepted, because an element moves a single group.
        auto ids = parse_id_list(attribute(child, "id"));
        if (!ids)
            return std::unexpected(std::move(ids.error()));
        if (ids->size() > 1)
            return std::unexpected(std::string(reason::several_ids));
        auto formula = formula_of(child);
        if (!formula)
            return std::unexpected(std::move(formula.error()));
        auto& [expression, value] = *formula;
        // Only a colour is refused here: a true/false value passes, like a number.
        if (value.color_if() != nullptr)
            return std::unexpected(
                fmt::format("formula '{}' gives a color, not a number", platform::text::excerpt(expression.source())));

        // parse_id_list never returns an empty list, so front() always exists.
        std::string id = std::move(ids->front());
        switch (kind) {
        case ChildKind::Rotate: {
            // center-x and center-y are read now. A pivot is kept as a name only and turned into a
            // centre in resolve_markers, which also refuses a pivot given together with a centre.
            auto center = parse_center(attribute(child, "center-x"), attribute(child, "center-y"));
            if (!center)
                return std::unexpected(std::move(center.error()));
            std::optional<std::string> pivot;
            if (auto const text = attribute(child, "pivot"))
                pivot = std::string(*text);
            return ElementDescription { .id = std::move(id),
                .transform = { ElementTransform::Rotate {
                    .angle_expr = std::move(expression), .center = *center, .pivot = std::move(pivot) } } };
        }
        case ChildKind::Sprite: {
            // The fade is checked even without glyphs, but only a GlyphPlacement stores it.
            auto fade = parse_fade_attribute(attribute(child, "fade"));
            if (!fade)
                return std::unexpected(std::move(fade.error()));
            auto glyphs = parse_glyph_placement(attribute(child, "glyphs"), attribute(child, "at"), *fade);
            if (!glyphs)
                return std::unexpected(std::move(glyphs.error()));
            return ElementDescription { .id = std::move(id),
                .transform = { ElementTransform::Sprite {
                    .value_expr = std::move(expression), .glyphs = std::move(*glyphs) } } };
        }
        // Only Text reaches this branch, since the caller passes Rotate, Text or Sprite.
        default:
            return ElementDescription { .id = std::move(id),
                .transform = { ElementTransform::Text { .value_expr = std::move(expression) } } };
        }
    }

private:
    std::optional<std::string_view> attribute(xml::NodeIndex element, std::string_view name) const
    {
        return attribute_of(m_document, element, name);
    }

    std::expected<ValueExpression, std::string> expression_of(xml::NodeIndex child) const
    {
        // The value attribute is compiled with the face options as its variables.
        auto const source = attribute(child, "value");
        if (!source)
            return std::unexpected(std::string(reason::needs_value));
        return ValueExpression::create(*source, m_face_options);
    }

    // The child's formula with what it gives at midnight, which tells its kind.
    struct ReadFormula {
        ValueExpression expression;
        FormulaValue value;
    };

    // Compiles the value attribute, then evaluates it at midnight. Either step's error becomes the
    // child's reason.
    std::expected<ReadFormula, std::string> formula_of(xml::NodeIndex child) const
    {
        auto expression = expression_of(child);
        if (!expression)
            return std::unexpected(std::move(expression.error()));
        auto value = expression->evaluate(&midnight);
        if (!value)
            return std::unexpected(std::move(value.error()));
        return ReadFormula { std::move(*expression), std::move(*value) };
    }

    xml::Document const& m_document;
    SettingsMap const& m_face_options;
};

// Step 5: the size formula of the first metadata element, or none with a warning.
std::optional<ValueExpression> read_size(
    std::string_view written, SettingsMap const& face_options, WarningSink const& warn)
{
    // One trailing '%' is dropped after trimming, so "80%" and "80" compile alike.
    auto text = settings::trim_white_space(written);
    if (!text.empty() && text.back() == '%')
        text.remove_suffix(1);
    // Each refusal logs "Default size used: ..." and leaves the face without a size formula, so
    // size_scale gives none.
    auto refuse = [&](std::string_view why) {
        report_warning(warn, fmt::format("Default size used: {}", why));
        return std::nullopt;
    };
    auto expression = ValueExpression::create(text, face_options);
    if (!expression)
        return refuse(expression.error());
    auto value = expression->evaluate(&midnight);
    if (!value)
        return refuse(value.error());
    double const* percent = value->number_if();
    if (percent == nullptr)
        return refuse(fmt::format(
            "size '{}' must give a number of percent, it gives {}", platform::text::excerpt(written),
            value_kind_text(*value)));
    // NaN cannot be limited to any size; the face is drawn at the default size instead.
    if (std::isnan(*percent))
        return refuse(fmt::format(
            "size '{}' must give a number of percent, it gives NaN", platform::text::excerpt(written)));
    // A value out of range is kept and only warned about; size_scale clamps the value again at
    // every evaluation.
    if (*percent < 10.0 || *percent > 100.0) {
        report_warning(warn,
            fmt::format("Size {}% at midnight is taken as the nearest of {}% and {}%",
                display_number(*percent), display_number(10.0), display_number(100.0)));
    }
    return std::move(*expression);
}

// Steps 2 and 3 and the face options map.
SettingsMap read_face_options(xml::Document const& document, std::span<xml::NodeIndex const> children,
    SettingsMap const& settings, WarningSink const& warn)
{
    std::vector<DeclaredOption> declared;
    // Non-option children give none without a warning. Option children that cannot be read give
    // none after their own warning.
    for (auto const child : children) {
        if (auto option = parse_option_element(document, child, warn))
            declared.push_back(std::move(*option));
    }
    SettingsMap face_options;
    // Options come in declared order, each with the value its setting may have replaced.
    for (auto const& option : apply_settings_to_face_options(declared, settings, warn))
        face_options.insert(option.name, option.value);
    return face_options;
}

class SvgMarkers final : public MarkerLocator {
public:
    explicit SvgMarkers(std::unique_ptr<platform::svg::Drawing> document)
        : m_document(std::move(document))
    {
    }

    std::optional<CanvasBox> bounds(std::string_view id) const override
    {
        // ink_bounds gives x, y, width and height; these become a min/max box in floats, so x 10
        // and width 20 give 10 to 30.
        auto const rect = m_document->ink_bounds(id);
        if (!rect)
            return std::nullopt;
        return CanvasBox {
            .min_x = static_cast<float>(rect->x),
            .min_y = static_cast<float>(rect->y),
            .max_x = static_cast<float>(rect->x + rect->width),
            .max_y = static_cast<float>(rect->y + rect->height),
        };
    }

private:
    std::unique_ptr<platform::svg::Drawing> m_document;
};

// Only a rotate with a pivot or a sprite with glyphs needs the drawn SVG.
bool needs_markers(std::vector<ElementDescription> const& elements)
{
    for (auto const& element : elements) {
        if (auto const* rotate = element.transform.rotate_if(); rotate && rotate->pivot)
            return true;
        if (auto const* sprite = element.transform.sprite_if(); sprite && sprite->glyphs)
            return true;
    }
    return false;
}

// Step 12: every pivot and glyph marker becomes a position in canvas units.
std::expected<void, std::string> resolve_markers(std::string_view svg_text,
    std::vector<ElementDescription>& elements, MarkerLocatorFactory const& open_markers)
{
    // Without pivots or glyphs, the SVG is never drawn, so such faces need no renderer.
    if (!needs_markers(elements))
        return {};
    if (!open_markers)
        return std::unexpected(std::string("Failed to parse SVG for markers: no SVG renderer"));
    // An empty factory and a factory that returns a null locator both count as no renderer.
    auto locator = open_markers(svg_text);
    if (!locator)
        return std::unexpected(fmt::format("Failed to parse SVG for markers: {}", locator.error()));
    if (!*locator)
        return std::unexpected(std::string("Failed to parse SVG for markers: no SVG renderer"));
    for (auto& element : elements) {
        if (auto* rotate = element.transform.rotate_if(); rotate && rotate->pivot) {
            // The centre was already set from center-x and center-y, so a pivot beside it is
            // refused, and so is the whole face.
            if (rotate->center)
                return std::unexpected(fmt::format(
                    "Element '{}' has both pivot and center-x/center-y, use one of them",
                    platform::text::excerpt(element.id)));
            auto const box = (*locator)->bounds(*rotate->pivot);
            if (!box)
                return std::unexpected(
                    fmt::format("Pivot marker '{}' of element '{}' not found",
                        platform::text::excerpt(*rotate->pivot), platform::text::excerpt(element.id)));
            // The pivot marker's ink centre replaces the missing centre, in canvas units.
            rotate->center = box->centre();
        } else if (auto* sprite = element.transform.sprite_if(); sprite && sprite->glyphs) {
            auto const box = (*locator)->bounds(sprite->glyphs->marker);
            if (!box)
                return std::unexpected(
                    fmt::format("Marker '{}' of element '{}' not found",
                        platform::text::excerpt(sprite->glyphs->marker), platform::text::excerpt(element.id)));
            sprite->glyphs->position = box->centre();
        }
    }
    return {};
}

}

CanvasPosition CanvasBox::centre() const
{
    // The midpoint of the box: 10 to 30 gives 20.
    return { .x = min_x + 0.5f * (max_x - min_x), .y = min_y + 0.5f * (max_y - min_y) };
}

std::expected<std::unique_ptr<MarkerLocator>, std::string> open_svg_markers(std::string_view svg_text)
{
    // The factory captures `here` by reference and is called at once, while `here` still exists.
    // The locator it returns owns the parsed drawing.
    platform::svg::InProcessRasteriser here;
    return svg_markers_in(here)(svg_text);
}

MarkerLocatorFactory svg_markers_in(platform::svg::Rasteriser& rasteriser)
{
    // Captures the rasteriser by reference, so the rasteriser must outlive every call of the
    // returned factory.
    return [&rasteriser](
               std::string_view svg_text) -> std::expected<std::unique_ptr<MarkerLocator>, std::string> {
        // Markers are drawn elements: the metadata's own ids name none of them.
        auto document = rasteriser.parse(svg_text, { .private_element = svg::metadata_element_name });
        if (!document)
            return std::unexpected(std::move(document.error()));
        return std::make_unique<SvgMarkers>(std::move(*document));
    };
}

void report_warning(WarningSink const& warn, std::string_view text)
{
    // Every warning is logged, and it also reaches the sink when one is set.
    platform::log::warn(parser_log_target, "{}", text);
    if (warn)
        warn(text);
}

std::optional<std::string_view> attribute_of(
    xml::Document const& document, xml::NodeIndex element, std::string_view name)
{
    // An index at or past the document's size has no attributes.
    if (element >= document.size())
        return std::nullopt;
    if (auto const* found = document.attribute(element, name))
        return std::string_view(found->value);
    return std::nullopt;
}

std::string id_suffix(xml::Document const& document, xml::NodeIndex element)
{
    // Starts with a space, so it follows the tag name directly in warning_for_child, and the id is
    // shortened by excerpt.
    if (auto const id = attribute_of(document, element, "id"))
        return fmt::format(" id=\"{}\"", platform::text::excerpt(*id));
    return {};
}

std::expected<std::vector<std::string>, std::string> parse_id_list(std::optional<std::string_view> attribute)
{
    if (!attribute)
        return std::unexpected(std::string(reason::needs_id));
    // An attribute that is empty or only white space counts as missing.
    auto ids = split_white_space(*attribute);
    if (ids.empty())
        return std::unexpected(std::string(reason::needs_id));
    return ids;
}

std::expected<std::optional<Fade>, std::string> parse_fade_attribute(
    std::optional<std::string_view> attribute)
{
    // A missing attribute means no fade, which is not an error.
    if (!attribute)
        return std::optional<Fade> {};
    auto refuse = [&] {
        return std::unexpected(
            fmt::format("fade must be a whole number of milliseconds, got '{}'",
                platform::text::excerpt(*attribute)));
    };
    // Takes surrounding white space and one leading '+'. After that only ASCII digits pass, so
    // "-5" and "1.5" are refused and " +250 " gives 250 ms.
    auto text = settings::trim_white_space(*attribute);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return refuse();
    for (char const c : text) {
        if (!is_digit(c))
            return refuse();
    }
    std::uint64_t milliseconds = 0;
    // from_chars still refuses digit runs beyond 18446744073709551615 with result_out_of_range.
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (ec != std::errc {} || end != text.data() + text.size())
        return refuse();
    return std::optional<Fade> { Fade { milliseconds } };
}

std::optional<float> parse_f32(std::string_view written)
{
    auto text = settings::trim_white_space(written);
    bool negative = false;
    // The sign is taken here because float from_chars takes no leading '+'; a NaN drops it.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    float const sign = negative ? -1.0f : 1.0f;
    // inf, infinity and nan match in any letter case after the sign.
    if (platform::text::equals_ignoring_ascii_case(text, "inf")
        || platform::text::equals_ignoring_ascii_case(text, "infinity"))
        return sign * std::numeric_limits<float>::infinity();
    if (platform::text::equals_ignoring_ascii_case(text, "nan"))
        return std::numeric_limits<float>::quiet_NaN();
    // The platform's decimal check decides which texts from_chars may read.
    if (!platform::text::is_decimal_number(text))
        return std::nullopt;
    float value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow becomes a signed infinity and underflow a signed zero: "-1e50" gives -inf, "1e-50"
    // gives 0.
    if (ec == std::errc::result_out_of_range)
        return sign * (beyond_float_range_is_large(text) ? std::numeric_limits<float>::infinity() : 0.0f);
    if (ec != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return sign * value;
}

std::expected<std::optional<CanvasPosition>, std::string> parse_center(
    std::optional<std::string_view> center_x, std::optional<std::string_view> center_y)
{
    // An infinite or NaN centre would place the group nowhere.
    auto read =
        [](std::string_view name,
            std::optional<std::string_view> text) -> std::expected<std::optional<float>, std::string> {
        if (!text)
            return std::optional<float> {};
        auto const value = parse_f32(*text);
        // inf and nan parse, but are refused here like text that is not a number.
        if (!value || !std::isfinite(*value))
            return std::unexpected(fmt::format("{} must be a number, got '{}'", name, platform::text::excerpt(*text)));
        return value;
    };
    // center-x is checked first, so its error is the one reported when both are bad.
    auto const x = read("center-x", center_x);
    if (!x)
        return std::unexpected(x.error());
    auto const y = read("center-y", center_y);
    if (!y)
        return std::unexpected(y.error());
    // One coordinate without the other is refused; neither means no centre.
    if (x->has_value() != y->has_value())
        return std::unexpected(std::string(reason::centre_pair));
    if (!x->has_value())
        return std::optional<CanvasPosition> {};
    return std::optional<CanvasPosition> { CanvasPosition { .x = **x, .y = **y } };
}

std::expected<std::optional<GlyphPlacement>, std::string> parse_glyph_placement(
    std::optional<std::string_view> glyphs, std::optional<std::string_view> at, std::optional<Fade> fade)
{
    return GlyphPlacement::create(glyphs, at, fade);
}

std::optional<DeclaredOption> parse_option_element(
    xml::Document const& document, xml::NodeIndex element, WarningSink const& warn)
{
    if (element >= document.size())
        return std::nullopt;
    // A node that is not an <option> element gives none without a warning.
    auto const& node = document.node(element);
    if (!node.is_element() || node.local_name != "option")
        return std::nullopt;
    auto const name = attribute_of(document, element, "name");
    if (!name) {
        report_warning(warn, "Option ignored: it has no name");
        return std::nullopt;
    }
    auto const written = attribute_of(document, element, "value");
    if (!written) {
        report_warning(warn, fmt::format("Option {} ignored: it has no value", platform::text::excerpt(*name)));
        return std::nullopt;
    }
    // Compared after trimming and case-sensitively: "true" and "false" are truth values, and
    // "True" falls through to the number test.
    auto const text = settings::trim_white_space(*written);
    std::optional<OptionValue> value;
    if (text == "false" || text == "true")
        value = OptionValue::boolean(text == "true");
    else if (!text.empty() && text.front() == '#') {
        // An unreadable '#' value is still tried as a whole number and then refused with the
        // warning below.
        if (auto const color = settings::parse_color(text))
            value = OptionValue::color(*color);
    }
    if (!value) {
        if (auto const number = settings::parse_whole_number(text))
            value = OptionValue::number(*number);
    }
    if (!value) {
        report_warning(warn,
            fmt::format("Option {} ignored: its value {} must be true, false, #rrggbb or a whole number",
                platform::text::excerpt(*name), platform::text::excerpt(*written)));
        return std::nullopt;
    }
    return DeclaredOption { .name = std::string(*name), .value = *value };
}

std::vector<DeclaredOption> apply_settings_to_face_options(
    std::span<DeclaredOption const> declared, SettingsMap const& settings, WarningSink const& warn)
{
    std::vector<DeclaredOption> result;
    result.reserve(declared.size());
    // Every declared option is kept, in order. Settings whose names are not declared are not used.
    for (auto const& option : declared) {
        DeclaredOption applied = option;
        auto const setting = settings.get(option.name);
        if (setting) {
            auto const declared_kind = option.value.kind();
            auto const time_format = setting->as_time_format();
            // A setting of auto is never applied; the declared value stays.
            if (time_format == settings::TimeFormat::Auto) {
                report_warning(warn,
                    fmt::format("Setting {} = auto ignored: the settings give the time format of the system "
                                "in its place",
                        platform::text::excerpt(option.name)));
            } else if (time_format && declared_kind == OptionKind::Number) {
                applied.value = *setting;
            } else if (!time_format && setting->kind() == declared_kind) {
                applied.value = *setting;
            } else {
                report_warning(warn,
                    fmt::format("Setting {} = {} ignored: the clock declares it as {}",
                        platform::text::excerpt(option.name), *setting,
                        option.value));
            }
        }
        result.push_back(std::move(applied));
    }
    return result;
}

std::expected<FaceMetadata, std::string> parse_face_metadata(
    std::string_view svg_text, SettingsMap const& settings, FaceParseOptions const& options)
{
    // A DTD is allowed and the node count is limited only by UINT32_MAX.
    auto const document = xml::Document::parse(svg_text, { .allow_dtd = true, .node_limit = UINT32_MAX });
    if (!document)
        return std::unexpected(fmt::format("Failed to parse SVG: {}", document.error().text()));
    auto const& warn = options.warnings;

    xml::NodeIndex first_metadata = xml::no_node;
    auto const children = metadata_children(*document, first_metadata);
    // The options are read before any other child, because every formula below compiles against
    // them.
    auto const face_options = read_face_options(*document, children, settings, warn);

    FaceMetadata face;
    // The face's own backgroundcolor option wins over the setting of that name.
    if (auto const color = face_options.get_color("backgroundcolor"))
        face.background = *color;
    else if (auto const setting = settings.get_color("backgroundcolor"))
        face.background = *setting;

    if (first_metadata != xml::no_node) {
        // Only the first metadata element's size attribute counts.
        if (auto const size = attribute_of(*document, first_metadata, "size"))
            face.size = read_size(*size, face_options, warn);
    }

    ChildReader const reader(*document, face_options);
    for (auto const child : children) {
        auto const& tag = document->node(child).local_name;
        auto const kind = child_kind(tag);
        std::expected<void, std::string> outcome;
        switch (kind) {
        case ChildKind::Option:
            // Options were read above, so they are skipped here.
            continue;
        case ChildKind::Show:
        case ChildKind::Tint:
        case ChildKind::Fill:
            outcome = append_read(face.actions, reader.read_action(child, kind));
            break;
        case ChildKind::Rotate:
        case ChildKind::Text:
        case ChildKind::Sprite:
            outcome = append_read(face.elements, reader.read_element(child, kind));
            break;
        case ChildKind::DigitalClock:
            // Adds its own records to both lists and reports its own failures through the result.
            outcome = parse_digital_clock(*document, child, face_options, face.elements, face.actions, warn);
            break;
        case ChildKind::OldElement:
            outcome = std::unexpected(std::string(reason::old_format));
            break;
        case ChildKind::Unknown:
            outcome = std::unexpected(std::string(reason::unknown_tag));
            break;
        }
        // A refused child costs only a warning; the face keeps everything read so far.
        if (!outcome)
            report_warning(warn, warning_for_child(tag, id_suffix(*document, child), outcome.error()));
    }

    // Markers are located last, once every element is read, and a failure here refuses the face.
    if (auto resolved = resolve_markers(svg_text, face.elements, options.open_markers); !resolved)
        return std::unexpected(std::move(resolved.error()));
    return face;
}

}
