/*
 * Carries out the behaviour of the metadata records. The style and size checks run the shared
 * compiled formulas through evaluate_at, which turns any error into none. The debug forms write
 * nested records as "Name { field: value }" and optionals as None or Some(...). Floats are written
 * with the shortest digits that read back to the same float, and fades as durations in the largest
 * unit that holds at least 1. The clone helpers copy records whose ValueExpressions keep pointing
 * at the same compiled formulas.
 */
#include "vantrelle-core/src/metadata/model.hpp"

#include "sumwright/src/value.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace vantrelle_core::metadata {

namespace {

// Every text field in a debug form goes through sumwright::fmt_debug_string, so strings are
// written one way throughout.
void append_text(std::string& out, std::string_view text) { sumwright::fmt_debug_string(text, out); }

template <typename T, typename Write>
void append_optional(std::string& out, std::optional<T> const& value, Write write)
{
    // `write` appends to the same `out` it captured by reference, and it runs only for a present
    // value, between "Some(" and ")".
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    write(*value);
    out += ')';
}

void append_glyphs(std::string& out, GlyphPlacement const& glyphs)
{
    out += "GlyphPlacement { prefix: ";
    append_text(out, glyphs.prefix);
    out += ", marker: ";
    append_text(out, glyphs.marker);
    out += ", position: ";
    out += debug_form(glyphs.position);
    out += ", fade: ";
    out += debug_form(glyphs.fade);
    out += " }";
}

// "whole[.fraction]", the fraction written in fraction_digits places less its trailing zeros.
std::string decimal_of(std::uint64_t whole, std::uint64_t fraction, int fraction_digits)
{
    // `fraction` must have at most fraction_digits digits. The loop fills the places from the
    // right, so its leading zeros stay: fraction 5 in 3 places gives "005" and "1.005". With 1,
    // 500000000 and 9 places, "500000000" is trimmed to "5", giving "1.5".
    std::string out = std::to_string(whole);
    if (fraction == 0)
        return out;
    std::string digits(static_cast<std::size_t>(fraction_digits), '0');
    // Writes the fraction's last digit into the last place, then moves left; places beyond the
    // fraction's digits keep their '0'.
    for (int i = fraction_digits - 1; i >= 0; --i) {
        digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    // Cannot empty the string: a non-zero fraction leaves at least one non-zero digit.
    while (!digits.empty() && digits.back() == '0')
        digits.pop_back();
    out += '.';
    out += digits;
    return out;
}

std::optional<FormulaValue> evaluate_at(ValueExpression const& expression, ClockTime const* time)
{
    // The error text is dropped; callers only need to know whether there is a value.
    auto value = expression.formula()->evaluate(time);
    if (!value)
        return std::nullopt;
    return *value;
}

}

std::chrono::nanoseconds fade_nanoseconds(Fade fade)
{
    // The largest millisecond count whose nanoseconds still fit the signed rep. Any count up to it
    // is multiplied without overflow, and anything above it gives the maximum. For example, 1500
    // ms gives 1'500'000'000 ns.
    constexpr auto most = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
    if (fade.count() > most)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds { static_cast<std::chrono::nanoseconds::rep>(fade.count()) * 1'000'000 };
}

std::expected<std::optional<GlyphPlacement>, std::string> GlyphPlacement::create(
    std::optional<std::string_view> glyphs, std::optional<std::string_view> at, std::optional<Fade> fade)
{
    // Checked before anything else, so one alone is refused even though the other is absent.
    if (glyphs.has_value() != at.has_value())
        return std::unexpected(std::string("glyphs and at must be given together"));
    if (!glyphs)
        return std::optional<GlyphPlacement> {};
    return std::optional<GlyphPlacement> { GlyphPlacement {
        .prefix = std::string(*glyphs),
        .marker = std::string(*at),
        .position = std::nullopt,
        .fade = fade,
    } };
}

std::string GlyphPlacement::fmt_debug() const
{
    std::string out;
    append_glyphs(out, *this);
    return out;
}

std::string ElementTransform::fmt_debug() const
{
    std::string out;
    // One branch per alternative of the variant. A pivot is written as quoted text, and glyphs are
    // written in the GlyphPlacement form.
    if (auto const* rotate = rotate_if()) {
        out += "Rotate { angle_expr: ";
        out += rotate->angle_expr.debug_form();
        out += ", center: ";
        out += debug_form(rotate->center);
        out += ", pivot: ";
        append_optional(out, rotate->pivot, [&](std::string const& pivot) { append_text(out, pivot); });
        out += " }";
    } else if (auto const* text = text_if()) {
        out += "Text { value_expr: ";
        out += text->value_expr.debug_form();
        out += " }";
    } else if (auto const* sprite = sprite_if()) {
        out += "Sprite { value_expr: ";
        out += sprite->value_expr.debug_form();
        out += ", glyphs: ";
        append_optional(
            out, sprite->glyphs, [&](GlyphPlacement const& glyphs) { append_glyphs(out, glyphs); });
        out += " }";
    }
    return out;
}

// Tries the formula with no clock. It fails when it reads a clock variable, because the context
// then has none of them. Any other failure also counts as needing the time.
bool StyleAction::needs_time() const { return !value.formula()->evaluate(nullptr).has_value(); }

std::optional<FormulaValue> StyleAction::evaluate(ClockTime const* time) const
{
    auto result = evaluate_at(value, time);
    if (!result)
        return std::nullopt;
    // The value's kind is checked at every evaluation: Show accepts only true or false, and Tint
    // and Fill accept only a colour.
    bool const fits = kind.is_show() ? result->boolean_if() != nullptr : result->color_if() != nullptr;
    if (!fits)
        return std::nullopt;
    return result;
}

bool FaceMetadata::style_needs_time() const
{
    // Stops at the first action that needs the time; the size formula is only tried when none
    // does.
    for (auto const& action : actions) {
        if (action.needs_time())
            return true;
    }
    // No size formula means the size cannot need the time.
    return size && !size->formula()->evaluate(nullptr).has_value();
}

std::optional<float> FaceMetadata::size_scale(ClockTime const* time) const
{
    if (!size)
        return std::nullopt;
    auto value = evaluate_at(*size, time);
    if (!value || value->number_if() == nullptr)
        return std::nullopt;
    double const percent = *value->number_if();
    // NaN would make every comparison of size factors see a change.
    if (std::isnan(percent))
        return std::nullopt;
    // Clamps to 10 to 100 percent and then divides. 150 gives 1.0, 5 gives 0.1, 45 gives 0.45. An
    // infinite value clamps as well, +inf to 1.0.
    double const limited = percent < 10.0 ? 10.0 : (percent > 100.0 ? 100.0 : percent);
    return static_cast<float>(limited) / 100.0f;
}

std::vector<ElementDescription> clone_element_descriptions(std::vector<ElementDescription> const& elements)
{
    // ValueExpression copies share the compiled formula; nothing compiles again.
    return std::vector<ElementDescription>(elements.begin(), elements.end());
}

std::vector<StyleAction> clone_style_actions(std::vector<StyleAction> const& actions)
{
    return std::vector<StyleAction>(actions.begin(), actions.end());
}

std::string debug_form_f32(float value)
{
    // NaN and the infinities are named outright, because to_chars spells them differently.
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    // The shortest digits that read back as the same float, as d.ddde[-]x; the fixed form is
    // laid out from them (to_chars' own fixed form writes every digit of large values).
    std::array<char, 64> buffer {};
    auto const [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
    // The stored "NaN" only keeps the result from being empty.
    if (ec != std::errc {})
        return "NaN"; // cannot happen with this buffer; never leave the text empty
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    std::string out;
    // The sign is copied first and removed, so the digit and exponent parsing below sees only the
    // magnitude.
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    // The mantissa's digits without the point: "1.25e+02" gives "125", with exponent 2.
    auto const e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    int exponent = 0;
    // std::from_chars for int takes no leading '+', so the exponent is read past it.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);

    float const magnitude = std::fabs(value);
    // Very large and very small magnitudes keep the scientific layout, written as d[.ddd]e<exp>
    // with no '+': 1e16f gives "1e16", 1e-5f gives "1e-5".
    if (magnitude >= 1e16f || (magnitude > 0 && magnitude < 1e-4f)) {
        out += digits.front();
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(exponent);
        return out;
    }
    auto const count = static_cast<int>(digits.size());
    // A negative exponent e needs -e-1 zeros after "0.": 5e-02 gives "0.05".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else if (exponent + 1 >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return out;
}

std::string debug_form(std::optional<CanvasPosition> const& position)
{
    std::string out;
    append_optional(out, position, [&](CanvasPosition const& point) {
        out += '(';
        out += debug_form_f32(point.x);
        out += ", ";
        out += debug_form_f32(point.y);
        out += ')';
    });
    return out;
}

std::string debug_form_duration(std::uint64_t seconds, std::uint32_t nanoseconds)
{
    // With any whole seconds, the nanoseconds become a nine-place fraction: 1 s and 500'000'000 ns
    // give "1.5s".
    if (seconds > 0)
        return decimal_of(seconds, nanoseconds, 9) + "s";
    // Below one second, the largest unit with a whole part of at least 1 is used: 1'500'000 ns
    // gives "1.5ms", 2'500 ns gives "2.5µs".
    if (nanoseconds >= 1'000'000)
        return decimal_of(nanoseconds / 1'000'000, nanoseconds % 1'000'000, 6) + "ms";
    if (nanoseconds >= 1'000)
        return decimal_of(nanoseconds / 1'000, nanoseconds % 1'000, 3) + "µs";
    return std::to_string(nanoseconds) + "ns";
}

std::string debug_form(Fade fade)
{
    auto const milliseconds = fade.count();
    // The remainder is below 1000, so times 1'000'000 it stays under 10^9 and fits in 32 bits.
    // 1500 ms gives 1 s and 500'000'000 ns, and 0 gives "0ns".
    return debug_form_duration(
        milliseconds / 1000, static_cast<std::uint32_t>(milliseconds % 1000) * 1'000'000u);
}

std::string debug_form(std::optional<Fade> const& fade)
{
    std::string out;
    append_optional(out, fade, [&](Fade value) { out += debug_form(value); });
    return out;
}

}
