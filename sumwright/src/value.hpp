#pragma once
// The dynamically typed value that every operator and built-in function takes and gives.
// The accessors return EvalError, which holds Values: include "sumwright/src/error.hpp" (which
// includes this header) wherever they are called.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sumwright {

class EvalError;
class Value;

// The six kinds of value, in the order of their tags.
enum class ValueType : std::uint8_t { String, Float, Int, Boolean, Tuple, Empty };

using TupleType = std::vector<Value>;

// An inclusive range of counts (argument counts, tuple lengths).
struct CountRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    friend bool operator==(CountRange const&, CountRange const&) = default;
};

class Value {
public:
    using String = std::string;
    using Float = double;
    using Int = std::int64_t;
    using Boolean = bool;
    using Tuple = TupleType;
    struct Empty {
        friend bool operator==(Empty, Empty) = default;
    };
    // Alternatives in tag order: String, Float, Int, Boolean, Tuple, Empty.
    using Payload = std::variant<String, Float, Int, Boolean, Tuple, Empty>;

    Value() = default; // Empty
    static Value of_string(std::string text)
    {
        return Value(Payload(std::in_place_index<0>, std::move(text)));
    }
    static Value of_float(double number) { return Value(Payload(std::in_place_index<1>, number)); }
    static Value of_int(std::int64_t number) { return Value(Payload(std::in_place_index<2>, number)); }
    static Value of_boolean(bool truth) { return Value(Payload(std::in_place_index<3>, truth)); }
    static Value of_tuple(Tuple elements)
    {
        return Value(Payload(std::in_place_index<4>, std::move(elements)));
    }
    static Value empty() { return Value(); }

    ValueType type() const { return static_cast<ValueType>(m_payload.index()); }
    Payload const& payload() const { return m_payload; }

    bool is_string() const { return type() == ValueType::String; }
    bool is_float() const { return type() == ValueType::Float; }
    bool is_int() const { return type() == ValueType::Int; }
    bool is_boolean() const { return type() == ValueType::Boolean; }
    bool is_tuple() const { return type() == ValueType::Tuple; }
    bool is_empty() const { return type() == ValueType::Empty; }

    // Borrowed views of the payload; nullptr for another kind.
    std::string const* string_if() const { return std::get_if<0>(&m_payload); }
    double const* float_if() const { return std::get_if<1>(&m_payload); }
    std::int64_t const* int_if() const { return std::get_if<2>(&m_payload); }
    bool const* boolean_if() const { return std::get_if<3>(&m_payload); }
    Tuple const* tuple_if() const { return std::get_if<4>(&m_payload); }

    // Accessors: the payload, or the error of the expected kind with a copy of this value.
    std::expected<double, EvalError> as_number() const;
    std::expected<std::int64_t, EvalError> as_int() const;
    std::expected<bool, EvalError> as_boolean() const;
    std::expected<std::string, EvalError> as_string() const;
    std::expected<Tuple, EvalError> as_tuple_in_range(CountRange lengths) const;
    std::expected<void, EvalError> check_number_or_string() const;

    // A String's own text; any other kind in its display form.
    std::string to_text() const;

    Value clone() const { return *this; }

    // Strict equality: no conversion between kinds, IEEE equality for floats.
    bool eq(Value const& other) const;
    friend bool operator==(Value const& a, Value const& b) { return a.eq(b); }

    // The display form: strings in bare double quotes, floats without exponent.
    void fmt_display(std::string& out) const;
    std::string display() const;
    // The debug form: Kind(payload), strings escaped, floats keep a fraction digit.
    void fmt_debug(std::string& out) const;
    std::string debug() const;

private:
    explicit Value(Payload payload)
        : m_payload(std::move(payload))
    {
    }

    Payload m_payload { std::in_place_index<5> };
};

std::vector<Value> clone_values(std::vector<Value> const& values);

std::string_view value_type_name(ValueType type);
void fmt_debug(ValueType type, std::string& out);
// [String, Int]
void fmt_debug(std::vector<ValueType> const& types, std::string& out);

// A text in double quotes with the escapes of the debug form.
void fmt_debug_string(std::string_view text, std::string& out);
// Floats in display form (shortest round-trip digits, never an exponent).
void fmt_display_float(double number, std::string& out);
// Floats in debug form (1.0, 1e16, 1.5e-5).
void fmt_debug_float(double number, std::string& out);

}
