/*
 * Checks how values compare, how they print in display and debug form, how strings are escaped,
 * and how the typed accessors and clones behave. Most tests are tables of cases run through a
 * loop, and each failure is labelled with its row. Equality is checked in both argument orders.
 * Float text is checked against fixed strings, then against random bit patterns that are parsed
 * back by the tokenizer's float reader. Accessor tests check the payload on success and the
 * error's message or kind on failure.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "sumwright/src/error.hpp"
#include "sumwright/src/token/tokenizer.hpp"
#include "sumwright/src/value.hpp"

namespace sumwright {
namespace {

// Copies the brace list into a vector, because of_tuple takes a vector; this keeps the case tables
// short, and an empty list gives an empty tuple.
Value tuple_of(std::initializer_list<Value> elements)
{
    return Value::of_tuple(std::vector<Value>(elements));
}

// Used as float inputs below; -nan flips the sign bit, and the table expects the same "NaN" text
// for both signs.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One equality row; equal is the expected result for both a.eq(b) and b.eq(a).
struct EqCase {
    char const* name;
    Value a;
    Value b;
    bool equal;
};

// Equality does not cross kinds (Int 1 differs from Float 1.0) and follows IEEE for floats: NaN
// differs from itself and 0.0 equals -0.0. Empty differs from an empty tuple, and a shorter tuple
// that is a prefix of a longer one is not equal to it.
TEST(ValueTest, EqualityIsStrictAndIeee)
{
    const EqCase cases[] = {
        { "int vs float", Value::of_int(1), Value::of_float(1.0), false },
        { "nan vs itself", Value::of_float(nan), Value::of_float(nan), false },
        { "zero vs negative zero", Value::of_float(0.0), Value::of_float(-0.0), true },
        { "empty tuples", tuple_of({}), tuple_of({}), true },
        { "prefix tuple", tuple_of({ Value::of_int(1) }), tuple_of({ Value::of_int(1), Value::of_int(2) }),
            false },
        { "nested equal", tuple_of({ tuple_of({ Value::of_string("a") }) }),
            tuple_of({ tuple_of({ Value::of_string("a") }) }), true },
        { "strings by bytes", Value::of_string("abc"), Value::of_string("abc"), true },
        { "strings differ", Value::of_string("abc"), Value::of_string("abd"), false },
        { "string with nul", Value::of_string(std::string("a\0b", 3)), Value::of_string("a"), false },
        { "booleans", Value::of_boolean(true), Value::of_boolean(true), true },
        { "empty vs empty", Value::empty(), Value::empty(), true },
        { "empty vs empty tuple", Value::empty(), tuple_of({}), false },
        { "int limits", Value::of_int(std::numeric_limits<std::int64_t>::min()),
            Value::of_int(std::numeric_limits<std::int64_t>::min()), true },
    };
    // Both orders are checked, so a one-sided eq implementation fails here.
    for (EqCase const& c : cases) {
        EXPECT_EQ(c.a.eq(c.b), c.equal) << c.name;
        EXPECT_EQ(c.b.eq(c.a), c.equal) << c.name;
    }
}

// A display of nullptr skips the display check; it is used where the plain decimal text is too
// long to write out.
struct FloatForms {
    double number;
    char const* display;
    char const* debug;
};

// Display always writes positional digits: 1e16 gives 17 digits and 1e-7 gives "0.0000001". Debug
// uses the shortest digits, keeps ".0" on integral values and switches to exponent form at some
// magnitudes: 0.0001 stays positional but 0.00001 becomes "1e-5", and 9999999999999998.0 stays
// positional while 1e16 does not.
TEST(ValueTest, FloatDisplayAndDebugForms)
{
    const FloatForms cases[] = {
        { 3.0, "3", "Float(3.0)" },
        { 0.5, "0.5", "Float(0.5)" },
        { 0.1 + 0.2, "0.30000000000000004", "Float(0.30000000000000004)" },
        { 1e16, "10000000000000000", "Float(1e16)" },
        { 9999999999999998.0, "9999999999999998", "Float(9999999999999998.0)" },
        { 1e20, "100000000000000000000", "Float(1e20)" },
        { 1.2345678901234568e20, "123456789012345680000", "Float(1.2345678901234568e20)" },
        { 1e15 + 0.5, "1000000000000000.5", "Float(1000000000000000.5)" },
        { 0.0001, "0.0001", "Float(0.0001)" },
        { 0.00001, "0.00001", "Float(1e-5)" },
        { 1.5e-5, "0.000015", "Float(1.5e-5)" },
        { 1e-7, "0.0000001", "Float(1e-7)" },
        { -2.5, "-2.5", "Float(-2.5)" },
        { -1e16, "-10000000000000000", "Float(-1e16)" },
        { 0.0, "0", "Float(0.0)" },
        { -0.0, "-0", "Float(-0.0)" },
        { 123.456, "123.456", "Float(123.456)" },
        { 1.5e300, nullptr, "Float(1.5e300)" },
        { 5e-324, nullptr, "Float(5e-324)" },
        { nan, "NaN", "Float(NaN)" },
        { -nan, "NaN", "Float(NaN)" },
        { inf, "inf", "Float(inf)" },
        { -inf, "-inf", "Float(-inf)" },
    };
    for (FloatForms const& c : cases) {
        Value value = Value::of_float(c.number);
        if (c.display != nullptr) {
            // The debug text labels a display failure, because FloatForms has no name field.
            EXPECT_EQ(value.display(), c.display) << c.debug;
        }
        EXPECT_EQ(value.debug(), c.debug);
    }
    // The longest fixed forms still round-trip.
    std::string tiny = Value::of_float(5e-324).display();
    // 5e-324 displays as "0." (2 chars), then 323 zeros, then the digit 5, so 326 chars in total.
    EXPECT_EQ(tiny.size(), 2u + 323u + 1u);
    // The largest finite double has 309 integer digits and no fraction, so its display is exactly
    // 309 chars.
    EXPECT_EQ(Value::of_float(1.7976931348623157e308).display().size(), 309u);
}

TEST(ValueTest, FloatFormsReadBackAsTheSameDouble)
{
    // The fixed seed makes every run see the same 20000 patterns.
    std::mt19937_64 bits(20261216);
    for (int i = 0; i < 20000; ++i) {
        // Reinterpreting random 64-bit words covers the whole exponent range, including
        // subnormals; the infinities and NaNs this can produce are skipped.
        double number = std::bit_cast<double>(bits());
        if (!std::isfinite(number))
            continue;
        std::string display = Value::of_float(number).display();
        // Display must never fall back to exponent form for any finite double.
        ASSERT_EQ(display.find('e'), std::string::npos) << display;
        // Only the magnitude is passed to parse_float_literal, so a leading '-' is stripped here
        // and put back below.
        std::string_view magnitude = display;
        if (magnitude.front() == '-')
            magnitude.remove_prefix(1);
        std::optional<double> read = parse_float_literal(magnitude);
        ASSERT_TRUE(read.has_value()) << display;
        // The sign is restored from signbit, so -0.0 (displayed "-0") comes back negative; the ==
        // compare requires the text to read back as exactly this double.
        EXPECT_EQ(std::signbit(number) ? -*read : *read, number) << display;
        // The debug form's digits are the same shortest digits.
        std::string debug = Value::of_float(number).debug();
        // Drops the 6-char "Float(" prefix and the closing ")": "Float(-2.5)" has 11 chars, and
        // substr(6, 4) gives "-2.5"; exponent forms such as "1e16" must parse too.
        std::string_view inner = std::string_view(debug).substr(6, debug.size() - 7);
        if (inner.front() == '-')
            inner.remove_prefix(1);
        read = parse_float_literal(inner);
        ASSERT_TRUE(read.has_value()) << debug;
        EXPECT_EQ(std::signbit(number) ? -*read : *read, number) << debug;
    }
}

struct Forms {
    char const* name;
    Value value;
    char const* display;
    char const* debug;
};

// Display quotes strings but does not escape them ("a\"b" keeps a bare quote); debug escapes them.
// Empty and the empty tuple both display as "()", but their debug forms differ. Inside a tuple,
// floats display without ".0".
TEST(ValueTest, DisplayAndDebugFormsOfEveryKind)
{
    const Forms cases[] = {
        { "int", Value::of_int(42), "42", "Int(42)" },
        { "int max", Value::of_int(std::numeric_limits<std::int64_t>::max()), "9223372036854775807",
            "Int(9223372036854775807)" },
        { "int min", Value::of_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
            "Int(-9223372036854775808)" },
        { "true", Value::of_boolean(true), "true", "Boolean(true)" },
        { "false", Value::of_boolean(false), "false", "Boolean(false)" },
        { "empty", Value::empty(), "()", "Empty" },
        { "string", Value::of_string("abc"), "\"abc\"", "String(\"abc\")" },
        { "string quote bare", Value::of_string("a\"b"), "\"a\"b\"", "String(\"a\\\"b\")" },
        { "tuple", tuple_of({ Value::of_int(1), Value::of_int(2) }), "(1, 2)", "Tuple([Int(1), Int(2)])" },
        { "empty tuple", tuple_of({}), "()", "Tuple([])" },
        { "nested tuple",
            tuple_of({ Value::of_int(1), Value::empty(), tuple_of({ Value::of_boolean(true) }) }),
            "(1, (), (true))", "Tuple([Int(1), Empty, Tuple([Boolean(true)])])" },
        { "tuple of string", tuple_of({ Value::of_string("a"), Value::of_float(2.0) }), "(\"a\", 2)",
            "Tuple([String(\"a\"), Float(2.0)])" },
    };
    for (Forms const& c : cases) {
        EXPECT_EQ(c.value.display(), c.display) << c.name;
        EXPECT_EQ(c.value.debug(), c.debug) << c.name;
    }
}

struct Escape {
    // Held as std::string so that embedded nul bytes in the rows are kept.
    std::string text;
    char const* debug;
};

TEST(ValueTest, DebugFormEscapesStrings)
{
    const Escape cases[] = {
        { "plain 'single'", "\"plain 'single'\"" },
        { "q\"b\\s", "\"q\\\"b\\\\s\"" },
        { std::string("nul\0", 4), "\"nul\\0\"" },
        { "t\tn\nr\r", "\"t\\tn\\nr\\r\"" },
        { "bell\a", "\"bell\\u{7}\"" },
        { "del\x7f", "\"del\\u{7f}\"" },
        { "caf\xc3\xa9", "\"caf\xc3\xa9\"" }, // é stands unchanged
        { "e\xcc\x81", "\"e\\u{301}\"" }, // combining acute accent
        { "nb\xc2\xa0sp", "\"nb\\u{a0}sp\"" }, // no-break space is invisible
        { "\xe2\x80\x8b", "\"\\u{200b}\"" }, // zero-width space (format)
        { "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"" }, // emoji is printable
        { "", "\"\"" },
        { "a\xc3", "\"a\xc3\"" }, // cut-off character: bytes as they are
        { "\xff"
          "b",
            "\"\xff"
            "b\"" },
    };
    for (Escape const& c : cases) {
        // Each row starts from an empty string, since fmt_debug_string writes into the caller's
        // buffer.
        std::string out;
        fmt_debug_string(c.text, out);
        EXPECT_EQ(out, c.debug) << c.text;
    }
}

TEST(ValueTest, ToTextGivesStringsBareAndOthersInDisplayForm)
{
    // Only a top-level string loses its quotes; a string inside a tuple keeps them, as the last
    // line shows.
    EXPECT_EQ(Value::of_string("abc").to_text(), "abc");
    EXPECT_EQ(Value::of_string("abc").display().size(), 5u);
    EXPECT_EQ(Value::of_float(2.0).to_text(), "2");
    EXPECT_EQ(Value::empty().to_text(), "()");
    EXPECT_EQ(tuple_of({ Value::of_int(1), Value::of_string("a") }).to_text(), "(1, \"a\")");
}

TEST(ValueTest, AccessorsGiveThePayloadOrTheirError)
{
    EXPECT_EQ(*Value::of_int(3).as_number(), 3.0);
    EXPECT_EQ(*Value::of_float(2.5).as_number(), 2.5);
    // Int max 9223372036854775807 cannot be held exactly by a double and becomes 2^63 =
    // 9223372036854775808.0.
    EXPECT_EQ(
        Value::of_int(std::numeric_limits<std::int64_t>::max()).as_number().value(), 9223372036854775808.0);
    // Error messages name the expected kinds and end with the debug form of the value actually
    // received.
    EXPECT_EQ(Value::of_string("x").as_number().error().display(),
        "Expected a Value::Float or Value::Int, but got String(\"x\").");
    EXPECT_EQ(Value::of_float(2.0).as_int().error().display(), "Expected a Value::Int, but got Float(2.0).");
    EXPECT_EQ(*Value::of_int(-4).as_int(), -4);
    EXPECT_EQ(Value::of_int(1).as_boolean().error().display(), "Expected a Value::Boolean, but got Int(1).");
    EXPECT_TRUE(*Value::of_boolean(true).as_boolean());
    EXPECT_EQ(*Value::of_string("s").as_string(), "s");
    EXPECT_EQ(Value::empty().as_string().error().display(), "Expected a Value::String, but got Empty.");

    // An empty string passes too; the check is on the kind only, not on the content.
    for (Value const& ok : { Value::of_string(""), Value::of_float(1), Value::of_int(1) })
        EXPECT_TRUE(ok.check_number_or_string().has_value()) << ok.debug();
    for (Value const& bad : { Value::of_boolean(true), tuple_of({}), Value::empty() }) {
        auto checked = bad.check_number_or_string();
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().kind(), EvalErrorKind::ExpectedNumberOrString);
        // The error carries the rejected value as actual, read through get_if for that error
        // alternative.
        EXPECT_TRUE(checked.error().get_if<EvalError::ExpectedNumberOrString>()->actual.eq(bad));
    }
}

TEST(ValueTest, TupleInRange)
{
    // Lengths 2 and 3 are accepted and 4 is refused; the message writes this range as "2 to 3".
    CountRange range { 2, 3 };
    Value four = tuple_of({ Value::of_int(1), Value::of_int(2), Value::of_int(3), Value::of_int(4) });
    auto refused = four.as_tuple_in_range(range);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
        "Expected a Value::Tuple of length 2 to 3, but got Tuple([Int(1), Int(2), Int(3), Int(4)]).");
    // A non-tuple fails with the ExpectedTuple kind, just as a tuple of the wrong length does.
    EXPECT_EQ(Value::of_string("s").as_tuple_in_range(range).error().kind(), EvalErrorKind::ExpectedTuple);
    auto two = tuple_of({ Value::of_int(1), Value::of_string("x") }).as_tuple_in_range(range);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_TRUE((*two)[1].eq(Value::of_string("x")));
    // A range of {0, 0} accepts only the empty tuple.
    EXPECT_EQ(tuple_of({}).as_tuple_in_range({ 0, 0 })->size(), 0u);
}

TEST(ValueTest, ClonesShareNothing)
{
    Value original = tuple_of({ Value::of_string("a"), tuple_of({ Value::of_int(1) }) });
    Value copy = original.clone();
    EXPECT_TRUE(copy.eq(original));
    // clone_values copies the elements of the original; replacing one copy must leave the
    // original's display untouched.
    std::vector<Value> elements = clone_values(*original.tuple_if());
    elements[0] = Value::of_string("changed");
    EXPECT_EQ(original.display(), "(\"a\", (1))");
    EXPECT_EQ(value_type_name(ValueType::Boolean), "Boolean");
    std::string types;
    // fmt_debug on a list of types writes the bracketed type names, separated by commas.
    fmt_debug(std::vector<ValueType> { ValueType::String, ValueType::Int }, types);
    EXPECT_EQ(types, "[String, Int]");
}

}
}
