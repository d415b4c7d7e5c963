#include "vantrelle-core/src/svg/recolor.hpp"

#include "platform/log/log.hpp"
#include "platform/text/number.hpp"
#include "platform/text/white_space.hpp"
#include "platform/xml/xml.hpp"
#include "vantrelle-core/src/svg/processor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <numbers>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vantrelle_core::svg {

namespace xml = platform::xml;

namespace {

constexpr std::string_view log_target = "vantrelle_core::svg::recolor";

constexpr std::string_view paint_properties[] = { "fill", "stroke" };
constexpr std::string_view stop_properties[] = { "stop-color" };

// The span [start, end) of `text` without white space at either end.
ColorSpan trim(std::string_view text, std::size_t start, std::size_t end)
{
    auto const trimmed = platform::text::trim_white_space(text.substr(start, end - start));
    auto const first = static_cast<std::size_t>(trimmed.data() - text.data());
    return { first, first + trimmed.size() };
}

std::string_view span_text(std::string_view text, ColorSpan span)
{
    return text.substr(span.start, span.end - span.start);
}

// What recolouring needs of a document, gathered in one read that keeps no tree: every
// element with its place in the tree, its colour-bearing attributes and its reference.
class Outline : public xml::ElementSink {
public:
    using Index = std::uint32_t;
    static constexpr Index none = UINT32_MAX;

    enum class PaintKind : std::uint8_t { Fill, Stroke, StopColor, Style };

    // A colour-bearing attribute with bytes of its own in the source: an unprefixed fill,
    // stroke or stop-color, or a style attribute of any prefix.
    struct Paint {
        PaintKind kind;
        xml::ByteRange value;
    };

    struct Element {
        Index parent = none;
        Index subtree_end = 0; // one past the last descendant element
        bool is_stop = false; // local name `stop`, whatever the namespace
        Index first_paint = 0;
        Index paint_count = 0;
        Index reference = none; // into `references_`: the gradient's `href`
    };

    std::span<Element const> elements() const { return elements_; }
    std::span<Paint const> paints(Element const& element) const
    {
        return std::span<Paint const>(paints_).subspan(element.first_paint, element.paint_count);
    }
    std::string_view reference(Element const& element) const
    {
        return element.reference == none ? std::string_view {}
                                         : std::string_view(references_[element.reference]);
    }
    bool has_reference(Element const& element) const { return element.reference != none; }

    // The first element in document order whose unprefixed id equals `id`.
    Index find(std::string_view id) const
    {
        auto found = first_by_id_.find(id);
        return found == first_by_id_.end() ? none : found->second;
    }

    void start_element(xml::Node const& node, std::span<xml::Attribute const> attributes) override
    {
        auto const index = static_cast<Index>(elements_.size());
        Element element {
            .parent = open_.empty() ? none : open_.back(),
            .is_stop = node.local_name == "stop",
            .first_paint = static_cast<Index>(paints_.size()),
        };
        // The metadata is no part of the drawing: nothing in it is found or recoloured.
        if (metadata_depth_ > 0 || node.local_name == metadata_element_name) {
            ++metadata_depth_;
            elements_.push_back(element);
            open_.push_back(index);
            return;
        }
        xml::Attribute const* id = nullptr;
        xml::Attribute const* href = nullptr;
        xml::Attribute const* xlink_href = nullptr;
        for (auto const& attribute : attributes) {
            auto const unprefixed = attribute.namespace_uri.empty();
            if (unprefixed && !id && attribute.local_name == "id")
                id = &attribute;
            if (attribute.local_name == "href") {
                if (unprefixed && !href)
                    href = &attribute;
                else if (!xlink_href && attribute.namespace_uri == xml::xlink_namespace)
                    xlink_href = &attribute;
            }
            // A value the DTD or an entity supplies has no bytes of its own to rewrite.
            if (!attribute.in_source)
                continue;
            if (attribute.prefix.empty()) {
                if (attribute.local_name == "fill")
                    paints_.push_back({ PaintKind::Fill, attribute.value_range });
                else if (attribute.local_name == "stroke")
                    paints_.push_back({ PaintKind::Stroke, attribute.value_range });
                else if (attribute.local_name == "stop-color")
                    paints_.push_back({ PaintKind::StopColor, attribute.value_range });
                else if (attribute.local_name == "style")
                    paints_.push_back({ PaintKind::Style, attribute.value_range });
            } else if (attribute.local_name == "style") {
                paints_.push_back({ PaintKind::Style, attribute.value_range });
            }
        }
        element.paint_count = static_cast<Index>(paints_.size()) - element.first_paint;
        if (id && id->prefix.empty())
            first_by_id_.try_emplace(id->value, index);
        if (href && !href->prefix.empty())
            href = nullptr;
        if (auto const* chosen = href ? href : xlink_href) {
            element.reference = static_cast<Index>(references_.size());
            references_.push_back(chosen->value);
        }
        elements_.push_back(element);
        open_.push_back(index);
    }

    void end_element(xml::ByteRange) override
    {
        elements_[open_.back()].subtree_end = static_cast<Index>(elements_.size());
        open_.pop_back();
        if (metadata_depth_ > 0)
            --metadata_depth_;
    }

private:
    std::vector<Element> elements_;
    std::vector<Paint> paints_;
    std::vector<std::string> references_;
    std::map<std::string, Index, std::less<>> first_by_id_;
    std::vector<Index> open_;
    std::size_t metadata_depth_ = 0; // open elements at or inside a metadata element
};

bool is_named(Outline::PaintKind kind, std::span<std::string_view const> names)
{
    constexpr std::string_view kind_names[] = { "fill", "stroke", "stop-color" };
    auto const name = kind_names[static_cast<std::size_t>(kind)];
    return std::ranges::find(names, name) != names.end();
}

bool is_listed(std::string_view name, std::span<std::string_view const> names)
{
    return std::ranges::find(names, name) != names.end();
}

// The colour values of one element for the given property names, in attribute order:
// unprefixed presentation attributes and the declarations of `style`; appended to `spans`.
void collect_color_spans(std::string_view text, Outline const& outline, Outline::Element const& element,
    std::span<std::string_view const> names, std::vector<ColorSpan>& spans)
{
    for (auto const& paint : outline.paints(element)) {
        auto const raw = paint.value;
        if (paint.kind != Outline::PaintKind::Style) {
            if (is_named(paint.kind, names))
                spans.push_back(trim(text, raw.start, raw.end));
            continue;
        }
        auto piece_start = raw.start;
        while (piece_start <= raw.end) {
            auto piece_end = text.substr(0, raw.end).find(';', piece_start);
            if (piece_end == std::string_view::npos)
                piece_end = raw.end;
            auto const piece = text.substr(piece_start, piece_end - piece_start);
            if (auto colon = piece.find(':'); colon != std::string_view::npos) {
                auto const name = trim(text, piece_start, piece_start + colon);
                if (is_listed(span_text(text, name), names))
                    spans.push_back(trim(text, piece_start + colon + 1, piece_end));
            }
            piece_start = piece_end + 1;
        }
    }
}

// A gradient's own stops: its child elements named `stop`, whatever their namespace.
std::vector<Outline::Index> collect_gradient_stops(Outline const& outline, Outline::Index gradient)
{
    std::vector<Outline::Index> stops;
    auto const elements = outline.elements();
    for (auto child = gradient + 1; child < elements[gradient].subtree_end;
         child = elements[child].subtree_end)
        if (elements[child].is_stop)
            stops.push_back(child);
    return stops;
}

std::vector<ColorSpan> next_stop_color_span(
    std::string_view text, Outline const& outline, std::span<Outline::Index const> stops)
{
    std::vector<ColorSpan> spans;
    for (auto stop : stops)
        collect_color_spans(text, outline, outline.elements()[stop], stop_properties, spans);
    std::erase_if(spans, [&](ColorSpan span) { return !is_hex_color_span(span_text(text, span)); });
    return spans;
}

struct PreparedRecolor {
    std::span<std::string const> ids;
    RecolorMode mode;
    Oklch from;
    Oklch to;
    double lightness_scale = 1;
};

std::vector<PreparedRecolor> prepare_recolor_requests(std::span<RecolorRequest const> requests)
{
    std::vector<PreparedRecolor> prepared;
    for (auto const& request : requests) {
        PreparedRecolor entry { .ids = request.ids, .mode = request.mode };
        if (auto const* tint = std::get_if<RecolorTint>(&request.mode)) {
            if (tint->from == tint->to)
                continue;
            entry.from = srgb_to_oklch(tint->from);
            entry.to = srgb_to_oklch(tint->to);
            // A tint darkens the parts when the target is darker, and never lightens them.
            entry.lightness_scale = entry.from.l > 0 ? std::min(entry.to.l / entry.from.l, 1.0) : 1.0;
        }
        prepared.push_back(entry);
    }
    return prepared;
}

Rgb apply(PreparedRecolor const& request, Rgb color)
{
    if (auto const* fill = std::get_if<RecolorFill>(&request.mode))
        return fill->color;
    auto const c = srgb_to_oklch(color);
    Oklch result { .l = c.l * request.lightness_scale };
    if (request.from.c < 0.0001) {
        // A grey reference has no hue to move from: the parts take the target's.
        result.c = request.to.c;
        result.h = request.to.h;
    } else {
        constexpr auto turn = 2 * std::numbers::pi;
        result.c = c.c * request.to.c / request.from.c;
        result.h = std::fmod(c.h + request.to.h - request.from.h, turn);
        if (result.h < 0)
            result.h += turn;
    }
    return oklch_to_srgb(result);
}

// What `url(...)` names, when it is a local reference: the id after "#".
std::optional<std::string_view> url_reference(std::string_view text, ColorSpan span)
{
    auto const value = span_text(text, span);
    if (!value.starts_with("url("))
        return std::nullopt;
    auto const close = value.find(')', 4);
    if (close == std::string_view::npos)
        return std::nullopt;
    auto const inner = trim(text, span.start + 4, span.start + close);
    auto reference = span_text(text, inner);
    while (!reference.empty() && (reference.front() == '"' || reference.front() == '\''))
        reference.remove_prefix(1);
    while (!reference.empty() && (reference.back() == '"' || reference.back() == '\''))
        reference.remove_suffix(1);
    if (!reference.starts_with('#'))
        return std::nullopt;
    return reference.substr(1);
}

// Everything one call needs to find elements and gradients, built once. Each element is
// visited at most once per call and each gradient resolved at most once, so the work is
// linear in the document however often the requests name the same groups.
class Recolorer {
public:
    Recolorer(std::string_view text, Outline const& outline)
        : text_(text)
        , outline_(outline)
        , visited_(outline.elements().size(), false)
        , gradients_(outline.elements().size())
    {
    }

    std::string run(std::span<PreparedRecolor const> requests)
    {
        for (auto const& request : requests) {
            // A group repeats few colours: each is converted once per request.
            converted_.clear();
            gather_edits(request);
        }
        std::string result;
        result.reserve(text_.size() + 3 * edits_.size());
        std::size_t cursor = 0;
        for (auto const& [start, edit] : edits_) {
            result.append(text_.substr(cursor, start - cursor));
            result.append(edit.color.data(), edit.color.size());
            cursor = edit.end;
        }
        result.append(text_.substr(cursor));
        return result;
    }

private:
    using ColorText = std::array<char, 7>; // "#rrggbb"
    using Index = Outline::Index;

    struct Edit {
        std::size_t end;
        ColorText color;
    };

    // Where a gradient's `href` chain leads: to the gradient that holds the stops, to nothing
    // (missing, or a reference that is not local), or round a cycle.
    enum class GradientState : std::uint8_t { Unresolved, Resolving, Stops, Missing, Cycle };
    struct Gradient {
        GradientState state = GradientState::Unresolved;
        Index stops_holder = Outline::none;
    };

    // The text form of a colour, "#rrggbb" in lower case.
    static ColorText color_text(Rgb color)
    {
        constexpr char digits[] = "0123456789abcdef";
        return { '#', digits[color.r >> 4], digits[color.r & 15], digits[color.g >> 4], digits[color.g & 15],
            digits[color.b >> 4], digits[color.b & 15] };
    }

    // The first request that reaches a colour text decides it; a later one changes nothing.
    void enter(PreparedRecolor const& request, ColorSpan span)
    {
        if (edits_.contains(span.start))
            return;
        auto const source = parse_hex_color_span(span_text(text_, span));
        auto const key = std::uint32_t { source.r } << 16 | std::uint32_t { source.g } << 8 | source.b;
        auto [found, fresh] = converted_.try_emplace(key);
        if (fresh)
            found->second = color_text(apply(request, source));
        edits_.emplace(span.start, Edit { span.end, found->second });
    }

    // The colour texts of one request's groups, in the order its ids and their elements
    // reach them. An element visited before (by this request or an earlier one) has had all
    // its colours, and those of the gradients it uses, entered already.
    void gather_edits(PreparedRecolor const& request)
    {
        auto const elements = outline_.elements();
        for (auto const& id : request.ids) {
            auto const group = outline_.find(id);
            if (group == Outline::none) {
                if (missing_reported_.insert(id).second)
                    platform::log::warn(log_target, "Recolor target {} not found in the drawing", id);
                continue;
            }
            for (auto i = group; i < elements[group].subtree_end;) {
                if (visited_[i]) {
                    i = elements[i].subtree_end;
                    continue;
                }
                visited_[i] = true;
                element_spans_.clear();
                collect_color_spans(text_, outline_, elements[i], paint_properties, element_spans_);
                for (auto span : element_spans_) {
                    if (auto reference = url_reference(text_, span))
                        enter_gradient(request, *reference);
                    else if (is_hex_color_span(span_text(text_, span)))
                        enter(request, span);
                }
                ++i;
            }
        }
    }

    // The stop colours that a url() reference reaches; every span that refers to a gradient
    // that is missing or has no stops is warned about.
    void enter_gradient(PreparedRecolor const& request, std::string_view id)
    {
        auto const found = outline_.find(id);
        auto const gradient =
            found == Outline::none ? Gradient { GradientState::Missing } : resolve_gradient(found);
        if (gradient.state == GradientState::Missing) {
            platform::log::warn(log_target, "Gradient {} not found or has no stops", id);
            return;
        }
        // A cycle of references among gradients without stops changes nothing.
        if (gradient.state != GradientState::Stops || entered_stops_.contains(gradient.stops_holder))
            return;
        entered_stops_.insert(gradient.stops_holder);
        auto const stops = collect_gradient_stops(outline_, gradient.stops_holder);
        for (auto span : next_stop_color_span(text_, outline_, stops))
            enter(request, span);
    }

    // Follows `href` from a gradient without stops of its own until one with stops, a missing
    // link or a cycle; every gradient on the way keeps the answer, so each is walked once.
    Gradient resolve_gradient(Index start)
    {
        auto const elements = outline_.elements();
        path_.clear();
        Gradient answer { GradientState::Missing };
        for (auto current = start;;) {
            auto& known = gradients_[current];
            if (known.state == GradientState::Resolving) {
                answer = { GradientState::Cycle };
                break;
            }
            if (known.state != GradientState::Unresolved) {
                answer = known;
                break;
            }
            if (has_stops(current)) {
                answer = { GradientState::Stops, current };
                break;
            }
            known.state = GradientState::Resolving;
            path_.push_back(current);
            auto const& element = elements[current];
            auto const href = outline_.reference(element);
            if (!outline_.has_reference(element) || !href.starts_with('#'))
                break;
            current = outline_.find(href.substr(1));
            if (current == Outline::none)
                break;
        }
        for (auto index : path_)
            gradients_[index] = answer;
        if (answer.state == GradientState::Stops)
            gradients_[answer.stops_holder] = answer;
        return answer;
    }

    bool has_stops(Index gradient) const
    {
        auto const elements = outline_.elements();
        for (auto child = gradient + 1; child < elements[gradient].subtree_end;
             child = elements[child].subtree_end)
            if (elements[child].is_stop)
                return true;
        return false;
    }

    std::string_view text_;
    Outline const& outline_;
    std::vector<bool> visited_; // per element: its colours were entered
    std::vector<Gradient> gradients_; // per element: where it leads as a gradient
    std::unordered_set<Index> entered_stops_; // gradients whose stops were entered
    std::vector<Index> path_; // of the gradient chain at hand
    std::unordered_set<std::string_view> missing_reported_;
    std::vector<ColorSpan> element_spans_; // of the element at hand
    std::unordered_map<std::uint32_t, ColorText> converted_;
    std::map<std::size_t, Edit> edits_; // by start offset; spans never overlap
};

// sRGB transfer function and its inverse.
double to_linear(std::uint8_t channel)
{
    auto const x = channel / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

std::uint8_t from_linear(double x)
{
    if (!(x > 0))
        x = 0;
    x = std::min(x, 1.0);
    auto const encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    return static_cast<std::uint8_t>(std::clamp(std::round(encoded * 255), 0.0, 255.0));
}

struct LinearRgb {
    double r, g, b;
};

LinearRgb oklab_to_linear(double l, double a, double b)
{
    auto const l_ = l + 0.3963377774 * a + 0.2158037573 * b;
    auto const m_ = l - 0.1055613458 * a - 0.0638541728 * b;
    auto const s_ = l - 0.0894841775 * a - 1.2914855480 * b;
    auto const lc = l_ * l_ * l_;
    auto const mc = m_ * m_ * m_;
    auto const sc = s_ * s_ * s_;
    return {
        +4.0767416621 * lc - 3.3077115913 * mc + 0.2309699292 * sc,
        -1.2684380046 * lc + 2.6097574011 * mc - 0.3413193965 * sc,
        -0.0041960863 * lc - 0.7034186147 * mc + 1.7076147010 * sc,
    };
}

bool in_gamut(LinearRgb c)
{
    constexpr double low = -0.000001, high = 1.000001;
    auto inside = [](double v) { return v >= low && v <= high; };
    return inside(c.r) && inside(c.g) && inside(c.b);
}

} // namespace

bool is_hex_color_span(std::string_view text)
{
    if ((text.size() != 4 && text.size() != 7) || text.front() != '#')
        return false;
    return std::ranges::all_of(
        text.substr(1), [](char c) { return platform::text::hex_digit_value(c).has_value(); });
}

Rgb parse_hex_color_span(std::string_view text)
{
    auto digit = [&](std::size_t i) -> std::uint8_t {
        return i < text.size() ? platform::text::hex_digit_value(text[i]).value_or(0) : std::uint8_t { 0 };
    };
    if (text.size() == 4)
        return { static_cast<std::uint8_t>(digit(1) * 17), static_cast<std::uint8_t>(digit(2) * 17),
            static_cast<std::uint8_t>(digit(3) * 17) };
    auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(digit(i) * 16 + digit(i + 1)); };
    return { pair(1), pair(3), pair(5) };
}

Oklch srgb_to_oklch(Rgb color)
{
    auto const r = to_linear(color.r), g = to_linear(color.g), b = to_linear(color.b);
    auto const l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    auto const m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    auto const s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    auto const lightness = 0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s;
    auto const a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    auto const bb = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    return { lightness, std::hypot(a, bb), std::atan2(bb, a) };
}

Rgb oklch_to_srgb(Oklch color)
{
    auto const l = std::isnan(color.l) ? 0.0 : std::clamp(color.l, 0.0, 1.0);
    auto const chroma = color.c > 0 ? color.c : 0.0;
    // A hue that is not a number has no direction; only grey can be made of it.
    auto const cos_h = std::isfinite(color.h) ? std::cos(color.h) : 0.0;
    auto const sin_h = std::isfinite(color.h) ? std::sin(color.h) : 0.0;
    auto candidate = [&](double c) { return oklab_to_linear(l, c * cos_h, c * sin_h); };

    auto used = std::isfinite(chroma) ? chroma : 1.0;
    if (!in_gamut(candidate(used))) {
        double low = 0, high = used;
        for (int step = 0; step < 24; ++step) {
            auto const mid = (low + high) / 2;
            if (in_gamut(candidate(mid)))
                low = mid;
            else
                high = mid;
        }
        used = low;
    }
    auto const linear = candidate(used);
    return { from_linear(linear.r), from_linear(linear.g), from_linear(linear.b) };
}

std::expected<std::string, std::string> recolor_svg(
    std::string_view svg_text, std::span<RecolorRequest const> requests)
{
    auto const prepared = prepare_recolor_requests(requests);
    if (prepared.empty())
        return std::string(svg_text);
    Outline outline;
    if (auto read = xml::read_elements(svg_text, face_xml_options, outline); !read)
        return std::unexpected(fmt::format("Failed to parse SVG: {}", read.error().text()));
    return Recolorer(svg_text, outline).run(prepared);
}

}
