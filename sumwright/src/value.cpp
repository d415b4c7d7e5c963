/*
 * Writes Values as text in two forms and converts them to the types the evaluation asks for.
 * write_display gives the plain form: strings quoted but unescaped, and floats laid out
 * positionally from their shortest digits. write_debug gives the typed form, with escaped strings
 * and scientific floats at the ends of the range. The as_ and check_ functions return the value or
 * an EvalError holding a copy of it, and eq compares type and contents, element by element for
 * tuples.
 */
#include "platform/text/utf8.hpp"
#include "sumwright/src/error.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>

namespace sumwright {

namespace {

// Looked up by ValueType's numeric value, so the order must follow that enum's.
constexpr std::array<std::string_view, 6> value_type_names { "String", "Float", "Int", "Boolean", "Tuple",
    "Empty" };

// Returns false and writes nothing for a finite number.
bool write_non_finite(double number, std::string& out)
{
    if (std::isnan(number)) {
        out += "NaN";
        return true;
    }
    if (std::isinf(number)) {
        out += number < 0 ? "-inf" : "inf";
        return true;
    }
    return false;
}

// The shortest round-trip digits of a finite double: value = 0.d1d2d3... * 10^(exponent + 1).
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Reads the shortest scientific form from to_chars. 1234.5 gives 1.2345e+03, so digits 12345 and
// exponent 3; 0.05 gives 5e-02, so digits 5 and exponent -2. The exponent always carries a sign,
// which is dropped before parsing.
ShortestDigits shortest_digits(double number)
{
    std::array<char, 32> buffer {};
    auto [end, ec] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), number, std::chars_format::scientific);
    (void)ec;
    std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
    ShortestDigits result;
    if (text.front() == '-') {
        result.negative = true;
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    for (char c : text.substr(0, e)) {
        if (c != '.')
            result.digits += c;
    }
    std::string_view exponent = text.substr(e + 1);
    bool negative_exponent = exponent.front() == '-';
    exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.exponent);
    if (negative_exponent)
        result.exponent = -result.exponent;
    return result;
}

void append_hex(std::uint32_t code_point, std::string& out)
{
    std::array<char, 8> digits {};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), code_point, 16);
    (void)ec;
    out += "\\u{";
    out.append(digits.data(), end);
    out += '}';
}

// Shown as \u{...}: controls, format and unassigned characters, separators other than the
// blank (they would be invisible), and characters that extend the previous grapheme.
bool needs_code_point_escape(UChar32 c)
{
    if (c == ' ')
        return false;
    // C covers control, format, surrogate, private-use and unassigned characters; Z covers space,
    // line and paragraph separators.
    std::int32_t mask = U_GET_GC_MASK(c);
    if ((mask & (U_GC_C_MASK | U_GC_Z_MASK)) != 0)
        return true;
    return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
}

void write_display(Value const& value, std::string& out);
void write_debug(Value const& value, std::string& out);

using Writer = void (*)(Value const& value, std::string& out);

// The writer is a template argument, so each instantiation binds one function.
template <Writer Write>
std::string written(Value const& value)
{
    std::string out;
    Write(value, out);
    return out;
}

// The elements apart by ", ", each written by `write`.
void write_elements(Value::Tuple const& elements, std::string& out, Writer write)
{
    bool first = true;
    for (Value const& element : elements) {
        if (!first)
            out += ", ";
        first = false;
        write(element, out);
    }
}

// Display form: strings are quoted without escapes, tuples appear as (1, 2), and Empty as ().
void write_display(Value const& value, std::string& out)
{
    switch (value.type()) {
    case ValueType::String:
        out += '"';
        out += *value.string_if();
        out += '"';
        return;
    case ValueType::Float:
        fmt_display_float(*value.float_if(), out);
        return;
    case ValueType::Int: {
        // 24 characters hold any int64 with its sign.
        std::array<char, 24> digits {};
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), *value.int_if());
        (void)ec;
        out.append(digits.data(), end);
        return;
    }
    case ValueType::Boolean:
        out += *value.boolean_if() ? "true" : "false";
        return;
    case ValueType::Tuple: {
        out += '(';
        write_elements(*value.tuple_if(), out, write_display);
        out += ')';
        return;
    }
    case ValueType::Empty:
        out += "()";
        return;
    }
}

// Debug form: the type name, then the payload in parentheses, as in Int(5), Float(3.0) and
// Tuple([Int(1), String("a")]); Empty is the name alone.
void write_debug(Value const& value, std::string& out)
{
    out += value_type_name(value.type());
    switch (value.type()) {
    case ValueType::String:
        out += '(';
        fmt_debug_string(*value.string_if(), out);
        out += ')';
        return;
    case ValueType::Float:
        out += '(';
        fmt_debug_float(*value.float_if(), out);
        out += ')';
        return;
    case ValueType::Int:
    case ValueType::Boolean:
        out += '(';
        write_display(value, out);
        out += ')';
        return;
    case ValueType::Tuple: {
        out += "([";
        write_elements(*value.tuple_if(), out, write_debug);
        out += "])";
        return;
    }
    case ValueType::Empty:
        return;
    }
}

}

std::string_view value_type_name(ValueType type) { return value_type_names[static_cast<std::size_t>(type)]; }

void fmt_debug(ValueType type, std::string& out) { out += value_type_name(type); }

void fmt_debug(std::vector<ValueType> const& types, std::string& out)
{
    out += '[';
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i != 0)
            out += ", ";
        out += value_type_name(types[i]);
    }
    out += ']';
}

void fmt_debug_string(std::string_view text, std::string& out)
{
    out += '"';
    std::size_t offset = 0;
    while (offset < text.size()) {
        platform::text::Utf8Char d = platform::text::decode_utf8_at(text, offset);
        std::string_view bytes = text.substr(offset, d.length);
        offset += d.length;
        if (!d.valid) {
            // Not UTF-8: the bytes stand as they are.
            out += bytes;
            continue;
        }
        switch (d.code_point) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\0':
            out += "\\0";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        if (needs_code_point_escape(static_cast<UChar32>(d.code_point)))
            append_hex(static_cast<std::uint32_t>(d.code_point), out);
        else
            out += bytes;
    }
    out += '"';
}

// For exponent >= 0, the first exponent + 1 digits form the integer part, padded with zeros if
// fewer: 1e20 gives 1 and 20 zeros, and 12345 with exponent 3 gives 1234.5. For exponent < 0 it
// writes 0., then -exponent - 1 zeros, then the digits, so 0.05 gives 0.05. Zero gives 0 and
// negative zero -0.
void fmt_display_float(double number, std::string& out)
{
    if (write_non_finite(number, out))
        return;
    // Fixed notation of to_chars prints the exact value of large doubles (…683968), not the
    // shortest digits (…680000); so take the shortest digits and lay them out here.
    ShortestDigits shortest = shortest_digits(number);
    if (shortest.negative)
        out += '-';
    std::string_view digits = shortest.digits;
    if (shortest.exponent >= 0) {
        auto integer_length = static_cast<std::size_t>(shortest.exponent) + 1;
        if (digits.size() <= integer_length) {
            out += digits;
            out.append(integer_length - digits.size(), '0');
        } else {
            out += digits.substr(0, integer_length);
            out += '.';
            out += digits.substr(integer_length);
        }
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-shortest.exponent - 1), '0');
        out += digits;
    }
}

// Scientific for nonzero magnitudes below 1e-4 or from 1e16 up. Otherwise it writes the display
// form with .0 added to whole numbers, so 3 gives 3.0 and 0 gives 0.0.
void fmt_debug_float(double number, std::string& out)
{
    if (write_non_finite(number, out))
        return;
    double magnitude = std::fabs(number);
    if (magnitude >= 1e16 || (magnitude > 0 && magnitude < 1e-4)) {
        // to_chars writes 1.5e-05 and 1e+16; the debug form wants 1.5e-5 and 1e16.
        std::array<char, 32> digits {};
        auto [end, ec] = std::to_chars(
            digits.data(), digits.data() + digits.size(), number, std::chars_format::scientific);
        (void)ec;
        std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
        std::size_t e = text.find('e');
        out += text.substr(0, e + 1);
        std::string_view exponent = text.substr(e + 1);
        if (exponent.front() == '-')
            out += '-';
        exponent.remove_prefix(1);
        // Leading zeros of the exponent go, keeping at least one digit.
        while (exponent.size() > 1 && exponent.front() == '0')
            exponent.remove_prefix(1);
        out += exponent;
        return;
    }
    fmt_display_float(number, out);
    if (std::trunc(number) == number)
        out += ".0";
}

// Ints convert to double, which rounds magnitudes beyond 2^53.
std::expected<double, EvalError> Value::as_number() const
{
    if (double const* number = float_if())
        return *number;
    if (std::int64_t const* number = int_if())
        return static_cast<double>(*number);
    return std::unexpected(EvalError(EvalError::ExpectedNumber { *this }));
}

std::expected<std::int64_t, EvalError> Value::as_int() const
{
    if (std::int64_t const* number = int_if())
        return *number;
    return std::unexpected(EvalError(EvalError::ExpectedInt { *this }));
}

std::expected<bool, EvalError> Value::as_boolean() const
{
    if (bool const* truth = boolean_if())
        return *truth;
    return std::unexpected(EvalError(EvalError::ExpectedBoolean { *this }));
}

std::expected<std::string, EvalError> Value::as_string() const
{
    if (std::string const* text = string_if())
        return *text;
    return std::unexpected(EvalError(EvalError::ExpectedString { *this }));
}

// Both bounds are inclusive; the elements are returned as a copy.
std::expected<Value::Tuple, EvalError> Value::as_tuple_in_range(CountRange lengths) const
{
    Tuple const* elements = tuple_if();
    if (elements == nullptr)
        return std::unexpected(EvalError(EvalError::ExpectedTuple { *this }));
    if (elements->size() < lengths.first || elements->size() > lengths.last)
        return std::unexpected(EvalError(EvalError::ExpectedTupleOfLengthRange { lengths, *this }));
    return clone_values(*elements);
}

std::expected<void, EvalError> Value::check_number_or_string() const
{
    if (is_string() || is_float() || is_int())
        return {};
    return std::unexpected(EvalError(EvalError::ExpectedNumberOrString { *this }));
}

// Strings come back bare and other values in display form, so the string a gives a, not "a".
std::string Value::to_text() const
{
    if (std::string const* text = string_if())
        return *text;
    return display();
}

// Values of different types never compare equal, so Int 1 and Float 1.0 differ. Floats compare
// with ==, so NaN is unequal to itself and 0.0 equals -0.0. Tuples recurse once per nesting level.
bool Value::eq(Value const& other) const
{
    if (type() != other.type())
        return false;
    switch (type()) {
    case ValueType::String:
        return *string_if() == *other.string_if();
    case ValueType::Float:
        return *float_if() == *other.float_if();
    case ValueType::Int:
        return *int_if() == *other.int_if();
    case ValueType::Boolean:
        return *boolean_if() == *other.boolean_if();
    case ValueType::Tuple: {
        Tuple const& a = *tuple_if();
        Tuple const& b = *other.tuple_if();
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!a[i].eq(b[i]))
                return false;
        }
        return true;
    }
    case ValueType::Empty:
        return true;
    }
    return false;
}

void Value::fmt_display(std::string& out) const { write_display(*this, out); }

std::string Value::display() const { return written<write_display>(*this); }

void Value::fmt_debug(std::string& out) const { write_debug(*this, out); }

std::string Value::debug() const { return written<write_debug>(*this); }

// Copies through Value's copy constructor.
std::vector<Value> clone_values(std::vector<Value> const& values) { return values; }

}
