/*
 * Checks each built-in function by calling it directly, without parsing a formula. Each Case names
 * a function, passes one argument Value built with I, F, S, B, T or E, and holds an Expectation
 * made by gives, near or fails. check looks the name up and calls it. It then compares the
 * result's debug form, its distance in units in the last place for near, or the display form of
 * the error. The lookup tests also match builtin_function_names against lookup_builtin_function,
 * probe names close to real ones, and check that copies made by clone_box answer like the
 * functions they came from.
 */
#include "sumwright/src/function/builtin.hpp"

#include "platform/text/utf16.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sumwright {
namespace {

// Infinity and a quiet NaN serve as edge arguments and expected results; a NaN expectation still
// matches because check compares debug forms, not values.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793;
// int_min has no positive Int counterpart. int_max is not exactly representable as a double and
// becomes 9223372036854775808.0 when converted.
constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();

// Short builders so that each Case fits on one line; each wraps the matching Value factory.
Value I(std::int64_t n) { return Value::of_int(n); }
Value F(double x) { return Value::of_float(x); }
Value S(std::string text) { return Value::of_string(std::move(text)); }
Value B(bool truth) { return Value::of_boolean(truth); }
// The elements are cloned because an initializer_list gives only const access, so its elements
// cannot be moved out.
Value T(std::initializer_list<Value> elements)
{
    Value::Tuple tuple;
    tuple.reserve(elements.size());
    for (auto const& element : elements)
        tuple.push_back(element.clone());
    return Value::of_tuple(std::move(tuple));
}
Value E() { return Value::empty(); }

// What a call should give: a value (floats compared exactly, or within a number of units in the
// last place for transcendental functions), or an error with its exact message.
struct Expectation {
    // Left unset for an expected failure; check then takes the error branch and compares error
    // with the EvalError's display form.
    std::optional<Value> value;
    // 0 asks for an exact match of debug forms. A positive count accepts a Float result that is at
    // most that many representable doubles away from value.
    int ulps { 0 };
    std::string error;
};

// Exact expectation: the debug forms of result and value must be equal, which also checks the
// kind, so Int(1) never matches Float(1.0).
Expectation gives(Value value)
{
    Expectation expectation;
    expectation.value.emplace(std::move(value));
    return expectation;
}

// For transcendental results, whose last bit can vary between math library implementations. One
// unit by default, so near(3.0) also accepts the double just above or just below 3.0.
Expectation near(double value, int ulps = 1)
{
    Expectation expectation = gives(F(value));
    expectation.ulps = ulps;
    return expectation;
}
// The designated initializer leaves value empty and ulps at 0, so only the message decides the
// case.
Expectation fails(std::string message) { return { .error = std::move(message) }; }

struct Case {
    std::string_view name;
    Value argument;
    Expectation expected;
};

// Distance in representable doubles; both must be finite or equal.
std::uint64_t ulp_distance(double a, double b)
{
    // Equal values are 0 apart, and that includes 0.0 against -0.0 and two equal infinities. A NaN
    // or opposite signs give the largest count, which fails any ulps bound.
    if (a == b)
        return 0;
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
        return std::numeric_limits<std::uint64_t>::max();
    // Between doubles of one sign, the bit patterns read as unsigned integers are ordered like the
    // values, so their difference counts the steps between them: 1.0 is 0x3FF0000000000000, and
    // the next double up is one more.
    auto const x = std::bit_cast<std::uint64_t>(a);
    auto const y = std::bit_cast<std::uint64_t>(b);
    return x > y ? x - y : y - x;
}

std::string describe(std::expected<Value, EvalError> const& result)
{
    // Turns either outcome into one string, so two calls can be compared on their errors as well
    // as on their values.
    return result ? "value " + result->debug() : "error " + result.error().display();
}

// Runs one case. A failed ASSERT returns from check only, so check_all still runs the following
// cases. A name missing from the table stops at the nullptr check before call is reached.
void check(Case const& c)
{
    SCOPED_TRACE(std::string(c.name) + " of " + c.argument.debug());
    auto function = lookup_builtin_function(c.name);
    ASSERT_NE(function, nullptr);
    auto const result = function->call(c.argument);
    // Expected failure: if a value came back instead, describe prints it in the failure message.
    if (!c.expected.value) {
        ASSERT_FALSE(result.has_value()) << describe(result);
        EXPECT_EQ(result.error().display(), c.expected.error);
        return;
    }
    ASSERT_TRUE(result.has_value()) << describe(result);
    // Comparing debug forms instead of using == lets gives(F(nan)) match a NaN result, because eq
    // follows IEEE equality, under which NaN differs from itself.
    if (c.expected.ulps == 0) {
        // The debug form tells every double apart (signed zeros included) and nests tuples.
        EXPECT_EQ(result->debug(), c.expected.value->debug());
        return;
    }
    // near always builds a Float expectation with F. The result must therefore be a Float before
    // its payload is read through float_if.
    ASSERT_TRUE(result->is_float()) << describe(result);
    EXPECT_LE(ulp_distance(*result->float_if(), *c.expected.value->float_if()),
        static_cast<std::uint64_t>(c.expected.ulps))
        << describe(result) << " against " << c.expected.value->debug();
}

// Each case is checked on its own, and a failure is reported under its own SCOPED_TRACE of name
// and argument.
void check_all(std::initializer_list<Case> cases)
{
    for (auto const& c : cases)
        check(c);
}

// The exact accessor messages, built from the debug form of the rejected value; for example,
// expected_number("Empty") gives "Expected a Value::Float or Value::Int, but got Empty.".
std::string expected_number(std::string debug)
{
    return "Expected a Value::Float or Value::Int, but got " + debug + ".";
}
std::string expected_int(std::string debug) { return "Expected a Value::Int, but got " + debug + "."; }
std::string expected_string(std::string debug) { return "Expected a Value::String, but got " + debug + "."; }
std::string expected_boolean(std::string debug)
{
    return "Expected a Value::Boolean, but got " + debug + ".";
}
std::string expected_tuple(std::string debug) { return "Expected a Value::Tuple, but got " + debug + "."; }
// For tuples of one allowed length. Ranges such as 2 to 3 for str::substring are spelled out in
// full where they are used.
std::string expected_length(int length, std::string debug)
{
    return "Expected a Value::Tuple of length " + std::to_string(length) + ", but got " + debug + ".";
}
// The message for a contains or contains_any needle that is not one of the four scalar kinds.
std::string expected_needle(std::string debug)
{
    return "Expected one of [String, Int, Float, Boolean], but got " + debug + ".";
}
// The message for every rejected str::substring index: negative, past the end, reversed, or inside
// a multi-byte character.
constexpr std::string_view invalid_index = "Tried to access a tuple or string at an invalid index";

// Names ----------------------------------------------------------------------------------------

TEST(BuiltinLookup, FindsEveryNameOfTheTableAndNothingElse)
{
    // The table has 49 names, all distinct. Each is found by lookup and is 2 ("if") to 17
    // ("math::is_infinite") characters long.
    auto const names = builtin_function_names();
    ASSERT_EQ(names.size(), 49u);
    // A set of the names must be as large as the list, so a duplicate name would show up here.
    std::set<std::string_view> const unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), 49u);
    for (auto name : names) {
        EXPECT_NE(lookup_builtin_function(name), nullptr) << name;
        EXPECT_GE(name.size(), 2u);
        EXPECT_LE(name.size(), 17u);
    }
    // A few names are also looked up as literals, so an empty or wrong name list cannot pass on
    // its own.
    for (std::string_view name : { "math::abs", "math::sin", "str::to_uppercase", "if", "contains_any" })
        EXPECT_NE(lookup_builtin_function(name), nullptr) << name;
}

TEST(BuiltinLookup, NamesMatchExactlyWithCaseAndPrefix)
{
    // Unqualified names, other capitalisations, leading or trailing spaces, a single colon, an
    // extra letter, a bare namespace and the empty name must all fail to resolve.
    for (std::string_view name : { "abs", "sqrt", "ln", "pow", "Math::sin", "MATH::ABS", "Min", "math::log1p",
             "math::round", "math::pi", "", "m", "math::sin ", " math::sin", "math:sin",
             "math::", "str::to_uppercasee", "math::is_infinitely", "IF", "sin", "str::len", "typeOf" }) {
        EXPECT_EQ(lookup_builtin_function(name), nullptr) << '"' << name << '"';
    }
    // The comparison covers the whole length: an embedded NUL does not end the name.
    EXPECT_EQ(lookup_builtin_function(std::string_view("min\0x", 5)), nullptr);
    // With the NUL kept in the view, the name is four characters long and must not match the
    // three-letter "min".
    EXPECT_EQ(lookup_builtin_function(std::string_view("min\0", 4)), nullptr);
}

// For each name, the test builds every prefix, the name with x appended, and each one-character
// change. Each variant must resolve exactly when it is itself a name; for example, cutting the
// last character off "math::log2" gives "math::log", which must be found.
TEST(BuiltinLookup, PrefixesAndNearMissesAreFoundOnlyWhenTheyAreNames)
{
    auto const names = builtin_function_names();
    std::set<std::string_view> const known(names.begin(), names.end());
    for (auto name : names) {
        std::string const full(name);
        for (std::size_t length = 0; length <= full.size() + 1; ++length) {
            // length runs one past the name. Lengths up to size() give the prefixes, starting with
            // the empty string, and size() + 1 gives the name followed by x.
            std::string const variant = length <= full.size() ? full.substr(0, length) : full + "x";
            EXPECT_EQ(lookup_builtin_function(variant) != nullptr, known.contains(variant)) << variant;
        }
        for (std::size_t i = 0; i < full.size(); ++i) {
            // 'A' - 'a' is -32, which turns a lower-case letter into upper case. On ':' or '_' it
            // gives some other byte, and known.contains decides the expected outcome either way.
            for (int delta : { -1, 1, 'A' - 'a' }) {
                std::string variant = full;
                variant[i] = static_cast<char>(variant[i] + delta);
                EXPECT_EQ(lookup_builtin_function(variant) != nullptr, known.contains(variant)) << variant;
            }
        }
    }
}

TEST(BuiltinLookup, EveryNameGivesItsOwnFunction)
{
    // The same argument tells the neighbours of the table apart.
    EXPECT_EQ(lookup_builtin_function("min")->call(T({ I(1), I(2) }))->debug(), "Int(1)");
    // Worked: for (1, 2), min gives 1 and max gives 2. 8 shifted by 1 gives 16 to the left and 4
    // to the right. Infinity is infinite but not NaN.
    EXPECT_EQ(lookup_builtin_function("max")->call(T({ I(1), I(2) }))->debug(), "Int(2)");
    EXPECT_EQ(lookup_builtin_function("shl")->call(T({ I(8), I(1) }))->debug(), "Int(16)");
    EXPECT_EQ(lookup_builtin_function("shr")->call(T({ I(8), I(1) }))->debug(), "Int(4)");
    EXPECT_EQ(lookup_builtin_function("math::is_nan")->call(F(inf))->debug(), "Boolean(false)");
    EXPECT_EQ(lookup_builtin_function("math::is_infinite")->call(F(inf))->debug(), "Boolean(true)");
}

TEST(BuiltinLookup, CopiesBehaveLikeTheirOriginals)
{
    // One argument of each kind, plus the tuple shapes the functions accept: a pair of Ints for
    // the bit functions, min and max; a text with start and end for str::substring; condition and
    // branches for if; a tuple and a needle for contains; and a pair of Floats for the two-number
    // functions.
    std::vector<Value> const arguments {
        I(2),
        I(-7),
        F(0.5),
        F(-0.0),
        S("a\xC3\x9F "),
        B(true),
        E(),
        T({ I(12), I(10) }),
        T({ S("hello"), I(1), I(3) }),
        T({ B(false), I(1), F(2.0) }),
        T({ T({ I(1), I(2) }), I(2) }),
        T({ F(2.0), F(8.0) }),
    };
    for (auto name : builtin_function_names()) {
        auto const original = lookup_builtin_function(name);
        // A copy of a copy is made too, to check that cloning can be repeated without drifting
        // from the original.
        auto const copy = original->clone_box();
        auto const copy_of_copy = copy->clone_box();
        for (auto const& argument : arguments) {
            SCOPED_TRACE(std::string(name) + " of " + argument.debug());
            // describe covers errors as well, so copies must fail with the same message wherever
            // the original fails.
            auto const expected = describe(original->call(argument));
            EXPECT_EQ(describe(copy->call(argument)), expected);
            EXPECT_EQ(describe(copy_of_copy->call(argument)), expected);
            // Calls leave nothing behind.
            EXPECT_EQ(describe(original->call(argument)), expected);
        }
    }
}

TEST(BuiltinLookup, FunctionsWithoutFieldsAreSharedNotAllocated)
{
    // Every call of a built-in looks it up again, on every frame: the functions without fields
    // hand out one shared object, and only the classification functions make a small one.
    std::set<std::string_view> const classification { "math::is_nan", "math::is_finite", "math::is_infinite",
        "math::is_normal" };
    // Counts the names whose lookups and copies all return one object.
    std::size_t shared = 0;
    for (auto name : builtin_function_names()) {
        SCOPED_TRACE(std::string(name));
        auto const first = lookup_builtin_function(name);
        auto const second = lookup_builtin_function(name);
        auto const copy = second->clone_box();
        bool const fieldless = !classification.contains(name);
        // Pointer identity is checked both ways. A fieldless function must be the same object on
        // every lookup and after clone_box, and a classification function must never be.
        EXPECT_EQ(first.get() == second.get(), fieldless);
        EXPECT_EQ(copy.get() == second.get(), fieldless);
        shared += fieldless ? 1 : 0;
    }
    // 49 names minus the four classification functions.
    EXPECT_EQ(shared, 45u);
}

TEST(BuiltinLookup, PredicateFunctionHoldsItsPredicate)
{
    // Built directly instead of looked up, so the predicate must be carried over by clone_box. The
    // Int -1 is accepted as a number and counts as negative.
    FloatPredicateFunction const negative([](double x) { return x < 0; });
    auto const copy = negative.clone_box();
    EXPECT_EQ(copy->call(I(-1))->debug(), "Boolean(true)");
    EXPECT_EQ(copy->call(F(1.5))->debug(), "Boolean(false)");
    // A String is rejected with the same number error that the accessors give.
    EXPECT_EQ(copy->call(S("x")).error().display(), expected_number("String(\"x\")"));
}

// Mathematics ----------------------------------------------------------------------------------

TEST(BuiltinMath, FunctionsOfOneNumber)
{
    // Each function of one number accepts an Int or a Float and gives a Float. Values outside a
    // function's domain give NaN or an infinity rather than an error: ln(0) gives -inf and acos(2)
    // gives NaN. Any other kind fails with the number error. sin and sqrt keep the sign of -0.0.
    check_all({
        { "math::ln", F(0.0), gives(F(-inf)) },
        { "math::ln", I(1), gives(F(0.0)) },
        { "math::ln", F(2.718281828459045), near(1.0) },
        { "math::ln", F(-1.0), gives(F(nan)) },
        { "math::ln", S("e"), fails(expected_number("String(\"e\")")) },
        { "math::log2", I(8), near(3.0) },
        { "math::log2", F(0.0), gives(F(-inf)) },
        { "math::log2", B(true), fails(expected_number("Boolean(true)")) },
        { "math::log10", I(1000), near(3.0) },
        { "math::log10", E(), fails(expected_number("Empty")) },
        { "math::exp", I(0), gives(F(1.0)) },
        { "math::exp", I(1), near(2.718281828459045) },
        { "math::exp", I(1000), gives(F(inf)) },
        { "math::exp", F(-inf), gives(F(0.0)) },
        { "math::exp", T({ I(1), I(2) }), fails(expected_number("Tuple([Int(1), Int(2)])")) },
        { "math::exp2", I(10), near(1024.0) },
        { "math::exp2", I(-1), near(0.5) },
        { "math::exp2", S("2"), fails(expected_number("String(\"2\")")) },
        { "math::cos", I(0), gives(F(1.0)) },
        { "math::cos", F(pi), near(-1.0) },
        { "math::cos", F(inf), gives(F(nan)) },
        { "math::cos", B(false), fails(expected_number("Boolean(false)")) },
        { "math::acos", I(1), gives(F(0.0)) },
        { "math::acos", I(-1), near(pi) },
        { "math::acos", I(2), gives(F(nan)) },
        { "math::acos", S(""), fails(expected_number("String(\"\")")) },
        { "math::cosh", I(0), gives(F(1.0)) },
        { "math::cosh", I(1), near(1.5430806348152437) },
        { "math::cosh", E(), fails(expected_number("Empty")) },
        { "math::acosh", I(1), gives(F(0.0)) },
        { "math::acosh", I(0), gives(F(nan)) },
        { "math::acosh", I(2), near(1.3169578969248166) },
        { "math::acosh", S("1"), fails(expected_number("String(\"1\")")) },
        { "math::sin", I(0), gives(F(0.0)) },
        { "math::sin", F(-0.0), gives(F(-0.0)) },
        { "math::sin", F(pi / 2), near(1.0) },
        { "math::sin", S("x"), fails(expected_number("String(\"x\")")) },
        { "math::asin", I(1), near(pi / 2) },
        { "math::asin", F(1.5), gives(F(nan)) },
        { "math::asin", B(true), fails(expected_number("Boolean(true)")) },
        { "math::sinh", I(0), gives(F(0.0)) },
        { "math::sinh", I(1), near(1.1752011936438014) },
        { "math::sinh", E(), fails(expected_number("Empty")) },
        { "math::asinh", I(0), gives(F(0.0)) },
        { "math::asinh", I(1), near(0.881373587019543) },
        { "math::asinh", S("0"), fails(expected_number("String(\"0\")")) },
        { "math::tan", I(0), gives(F(0.0)) },
        { "math::tan", F(pi / 4), near(0.9999999999999999) },
        { "math::tan", T({}), fails(expected_number("Tuple([])")) },
        { "math::atan", I(1), near(pi / 4) },
        { "math::atan", F(inf), near(pi / 2) },
        { "math::atan", B(false), fails(expected_number("Boolean(false)")) },
        { "math::tanh", I(0), gives(F(0.0)) },
        { "math::tanh", I(1000), gives(F(1.0)) },
        { "math::tanh", S("t"), fails(expected_number("String(\"t\")")) },
        { "math::atanh", F(0.5), near(0.5493061443340548) },
        { "math::atanh", I(0), gives(F(0.0)) },
        { "math::atanh", I(1), gives(F(inf)) },
        { "math::atanh", I(-1), gives(F(-inf)) },
        { "math::atanh", I(2), gives(F(nan)) },
        { "math::atanh", E(), fails(expected_number("Empty")) },
        { "math::sqrt", I(4), gives(F(2.0)) },
        { "math::sqrt", I(2), gives(F(1.4142135623730951)) },
        { "math::sqrt", I(-1), gives(F(nan)) },
        { "math::sqrt", F(-0.0), gives(F(-0.0)) },
        { "math::sqrt", S("4"), fails(expected_number("String(\"4\")")) },
        { "math::cbrt", I(27), near(3.0) },
        { "math::cbrt", I(-8), near(-2.0) },
        { "math::cbrt", B(true), fails(expected_number("Boolean(true)")) },
    });
}

// math::log divides natural logarithms: log(1, 1) is 0 / 0 and gives NaN, and log(2, 1) is ln 2 /
// 0 and gives inf.
TEST(BuiltinMath, FunctionsOfTwoNumbers)
{
    // The two numbers arrive as a Tuple of exactly two. The errors are checked in this order: a
    // bare value fails as not a Tuple, then a wrong length fails, then the first bad element.
    // pow(NaN, 0) gives 1 and hypot(inf, NaN) gives inf, as with the C library's special cases.
    check_all({
        { "math::log", T({ I(8), I(2) }), near(3.0) },
        // The quotient of the natural logarithms, not a rounded base-10 logarithm.
        { "math::log", T({ I(1000), I(10) }), gives(F(2.9999999999999996)) },
        { "math::log", T({ I(1), I(1) }), gives(F(nan)) },
        { "math::log", T({ I(2), I(1) }), gives(F(inf)) },
        { "math::log", T({ F(0.5), I(2) }), near(-1.0) },
        { "math::log", I(8), fails(expected_tuple("Int(8)")) },
        { "math::log", T({ I(8) }), fails(expected_length(2, "Tuple([Int(8)])")) },
        { "math::log", T({ I(8), S("2") }), fails(expected_number("String(\"2\")")) },
        { "math::pow", T({ I(2), I(10) }), gives(F(1024.0)) },
        { "math::pow", T({ F(-8.0), F(1.0 / 3.0) }), gives(F(nan)) },
        { "math::pow", T({ I(0), I(-1) }), gives(F(inf)) },
        { "math::pow", T({ F(nan), I(0) }), gives(F(1.0)) },
        { "math::pow", I(2), fails(expected_tuple("Int(2)")) },
        { "math::pow", E(), fails(expected_tuple("Empty")) },
        { "math::pow", T({}), fails(expected_length(2, "Tuple([])")) },
        { "math::pow", T({ I(2), I(3), I(4) }),
            fails(expected_length(2, "Tuple([Int(2), Int(3), Int(4)])")) },
        { "math::pow", T({ I(2), S("a") }), fails(expected_number("String(\"a\")")) },
        // The first element that fails decides.
        { "math::pow", T({ B(true), S("a") }), fails(expected_number("Boolean(true)")) },
        { "math::atan2", T({ I(1), I(0) }), near(1.5707963267948966) },
        { "math::atan2", T({ I(0), I(-1) }), near(pi) },
        { "math::atan2", T({ F(-0.0), I(-1) }), near(-pi) },
        { "math::atan2", T({ I(0), I(0) }), gives(F(0.0)) },
        { "math::atan2", F(1.0), fails(expected_tuple("Float(1.0)")) },
        { "math::atan2", T({ I(1), T({}) }), fails(expected_number("Tuple([])")) },
        { "math::hypot", T({ I(3), I(4) }), gives(F(5.0)) },
        { "math::hypot", T({ F(1e308), F(1e308) }), near(1.4142135623730951e308) },
        { "math::hypot", T({ F(inf), F(nan) }), gives(F(inf)) },
        { "math::hypot", T({ I(3), I(4), I(5) }),
            fails(expected_length(2, "Tuple([Int(3), Int(4), Int(5)])")) },
        { "math::hypot", S("3, 4"), fails(expected_tuple("String(\"3, 4\")")) },
    });
}

// Rounding always gives a Float, Int arguments included, and has no error for NaN, infinities or
// magnitudes beyond the Int range.
TEST(BuiltinMath, RoundingGivesFloatsWithoutError)
{
    // round goes half away from zero: 2.5 gives 3.0 and -2.5 gives -3.0. 0.49999999999999994 must
    // give 0.0, although adding 0.5 to it rounds to 1.0 in doubles. 4503599627370497 (2^52 + 1)
    // must stay itself, although x + 0.5 is not representable at that size. ceil of 5e-324, the
    // smallest positive double, gives 1.0.
    check_all({
        { "floor", F(2.7), gives(F(2.0)) },
        { "floor", F(-2.5), gives(F(-3.0)) },
        { "floor", I(7), gives(F(7.0)) },
        { "floor", F(-0.0), gives(F(-0.0)) },
        { "floor", F(-0.5), gives(F(-1.0)) },
        { "floor", F(inf), gives(F(inf)) },
        { "floor", F(nan), gives(F(nan)) },
        { "floor", F(1e300), gives(F(1e300)) },
        { "floor", I(int_max), gives(F(9223372036854775808.0)) },
        { "floor", S("1"), fails(expected_number("String(\"1\")")) },
        { "round", F(2.5), gives(F(3.0)) },
        { "round", F(-2.5), gives(F(-3.0)) },
        { "round", F(0.5), gives(F(1.0)) },
        { "round", F(0.49999999999999994), gives(F(0.0)) },
        { "round", F(-0.4), gives(F(-0.0)) },
        { "round", F(4503599627370497.0), gives(F(4503599627370497.0)) },
        { "round", I(int_min), gives(F(-9223372036854775808.0)) },
        { "round", F(-inf), gives(F(-inf)) },
        { "round", F(nan), gives(F(nan)) },
        { "round", I(3), gives(F(3.0)) },
        { "round", B(true), fails(expected_number("Boolean(true)")) },
        { "ceil", F(-0.5), gives(F(-0.0)) },
        { "ceil", F(2.1), gives(F(3.0)) },
        { "ceil", I(-7), gives(F(-7.0)) },
        { "ceil", F(5e-324), gives(F(1.0)) },
        { "ceil", F(1e19), gives(F(1e19)) },
        { "ceil", F(nan), gives(F(nan)) },
        { "ceil", E(), fails(expected_number("Empty")) },
    });
}

TEST(BuiltinMath, ClassificationOfDoubles)
{
    // Ints are classified as the doubles they convert to: 0 is not normal, while any nonzero Int,
    // int_min included, is normal and finite. 5e-324 is subnormal, so it is finite but not normal.
    // 2.2250738585072014e-308, the smallest normal double, is normal.
    check_all({
        { "math::is_nan", F(nan), gives(B(true)) },
        { "math::is_nan", F(inf), gives(B(false)) },
        { "math::is_nan", I(0), gives(B(false)) },
        { "math::is_nan", B(true), fails(expected_number("Boolean(true)")) },
        { "math::is_finite", I(5), gives(B(true)) },
        { "math::is_finite", I(int_min), gives(B(true)) },
        { "math::is_finite", F(-inf), gives(B(false)) },
        { "math::is_finite", F(nan), gives(B(false)) },
        { "math::is_finite", F(5e-324), gives(B(true)) },
        { "math::is_finite", S("5"), fails(expected_number("String(\"5\")")) },
        { "math::is_infinite", F(inf), gives(B(true)) },
        { "math::is_infinite", F(-inf), gives(B(true)) },
        { "math::is_infinite", F(nan), gives(B(false)) },
        { "math::is_infinite", I(int_max), gives(B(false)) },
        { "math::is_infinite", E(), fails(expected_number("Empty")) },
        { "math::is_normal", I(0), gives(B(false)) },
        { "math::is_normal", I(1), gives(B(true)) },
        { "math::is_normal", I(int_min), gives(B(true)) },
        { "math::is_normal", F(-0.0), gives(B(false)) },
        { "math::is_normal", F(5e-324), gives(B(false)) },
        { "math::is_normal", F(2.2250738585072014e-308), gives(B(true)) },
        { "math::is_normal", F(inf), gives(B(false)) },
        { "math::is_normal", F(nan), gives(B(false)) },
        { "math::is_normal", T({ F(1.0) }), fails(expected_number("Tuple([Float(1.0)])")) },
    });
}

TEST(BuiltinMath, AbsoluteValueKeepsTheKind)
{
    // An Int gives an Int and a Float gives a Float. int_min + 1 is the most negative Int that has
    // a positive counterpart and gives int_max. For floats only the sign changes, so -0.0 gives
    // 0.0 and NaN stays NaN.
    check_all({
        { "math::abs", I(-3), gives(I(3)) },
        { "math::abs", I(3), gives(I(3)) },
        { "math::abs", I(0), gives(I(0)) },
        { "math::abs", I(int_max), gives(I(int_max)) },
        { "math::abs", I(int_min + 1), gives(I(int_max)) },
        // No positive counterpart: the overflow of a negation, not a negative result.
        { "math::abs", I(int_min), fails("Error negating --9223372036854775808") },
        { "math::abs", F(-2.5), gives(F(2.5)) },
        { "math::abs", F(-0.0), gives(F(0.0)) },
        { "math::abs", F(-inf), gives(F(inf)) },
        { "math::abs", F(nan), gives(F(nan)) },
        { "math::abs", F(-5e-324), gives(F(5e-324)) },
        { "math::abs", S("-1"), fails(expected_number("String(\"-1\")")) },
        { "math::abs", T({ I(-1) }), fails(expected_number("Tuple([Int(-1)])")) },
        { "math::abs", E(), fails(expected_number("Empty")) },
    });
    // A NaN with bit 63, the sign bit, set. The result must still be a NaN, with the sign bit
    // cleared, and signbit on the payload checks that directly.
    auto const negative_nan =
        std::bit_cast<double>(std::bit_cast<std::uint64_t>(nan) | (std::uint64_t { 1 } << 63));
    auto const result = lookup_builtin_function("math::abs")->call(F(negative_nan));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(std::isnan(*result->float_if()));
    EXPECT_FALSE(std::signbit(*result->float_if()));
}

// Kinds, choice and membership -----------------------------------------------------------------

TEST(BuiltinValues, TypeofNamesTheKind)
{
    // A lower-case String naming the kind, whatever the payload: the empty Tuple is still "tuple",
    // and the String "int" is "string".
    check_all({
        { "typeof", I(1), gives(S("int")) },
        { "typeof", F(1.0), gives(S("float")) },
        { "typeof", B(true), gives(S("boolean")) },
        { "typeof", T({ I(1), I(2) }), gives(S("tuple")) },
        { "typeof", T({}), gives(S("tuple")) },
        { "typeof", E(), gives(S("empty")) },
        { "typeof", S("int"), gives(S("string")) },
    });
}

TEST(BuiltinValues, MinAndMaxGiveOneOfTheirArguments)
{
    // The answer is the chosen argument with its own kind, so min(1, 2.5) gives Int(1). At equal
    // values the Float wins in either order, as min(1, 1.0), min(1.0, 1) and max(2, 2.0) show. NaN
    // elements are skipped unless every element is NaN. An empty Tuple fails with a range of 1 to
    // the largest uint64_t.
    check_all({
        { "min", T({ I(3), F(1.5), I(2) }), gives(F(1.5)) },
        { "min", T({ I(1), F(2.5) }), gives(I(1)) },
        { "min", T({ I(1), F(1.0) }), gives(F(1.0)) },
        { "min", T({ F(1.0), I(1) }), gives(F(1.0)) },
        { "max", T({ I(2), F(2.0) }), gives(F(2.0)) },
        { "max", T({ I(1), I(2), I(3) }), gives(I(3)) },
        { "min", T({ I(int_max) }), gives(I(int_max)) },
        { "max", T({ I(int_min) }), gives(I(int_min)) },
        { "min", T({ I(int_min), I(int_max) }), gives(I(int_min)) },
        { "min", T({ F(inf) }), gives(F(inf)) },
        { "max", T({ F(-inf) }), gives(F(-inf)) },
        { "min", T({ F(-0.0), F(0.0) }), gives(F(-0.0)) },
        { "min", T({ F(1.0), F(nan), F(0.5) }), gives(F(0.5)) },
        { "min", T({ F(nan), F(2.0) }), gives(F(2.0)) },
        { "max", T({ F(nan), I(-5) }), gives(I(-5)) },
        // Floats beyond the Int range and all-NaN floats are still the answer.
        { "min", T({ F(1e19), F(2e19) }), gives(F(1e19)) },
        { "max", T({ F(-1e19), F(-2e19) }), gives(F(-1e19)) },
        { "max", T({ I(int_max), F(1e19) }), gives(F(1e19)) },
        { "min", T({ I(int_min), F(-1e19) }), gives(F(-1e19)) },
        { "min", T({ F(nan), F(nan) }), gives(F(nan)) },
        { "max", T({ F(nan) }), gives(F(nan)) },
        { "min", T({}), fails("A function expected 1 to 18446744073709551615 arguments, but got 0.") },
        { "max", T({}), fails("A function expected 1 to 18446744073709551615 arguments, but got 0.") },
        { "min", I(5), fails(expected_tuple("Int(5)")) },
        { "max", E(), fails(expected_tuple("Empty")) },
        { "min", T({ I(1), S("a") }), fails(expected_number("String(\"a\")")) },
        { "min", T({ I(1), T({ I(2), I(3) }) }), fails(expected_number("Tuple([Int(2), Int(3)])")) },
        { "max", T({ B(true), S("a") }), fails(expected_number("Boolean(true)")) },
        { "max", T({ I(1), E() }), fails(expected_number("Empty")) },
    });
}

TEST(BuiltinValues, IfChoosesWithoutLookingAtTheBranches)
{
    // The condition must be a Boolean, with no truthiness for 1 or "true", and the Tuple must have
    // exactly three elements. The chosen branch comes back unchanged, whatever its kind, Empty and
    // nested Tuples included.
    check_all({
        { "if", T({ B(true), I(1), I(2) }), gives(I(1)) },
        { "if", T({ B(false), I(1), F(2.5) }), gives(F(2.5)) },
        { "if", T({ B(true), T({ S("a"), E() }), I(2) }), gives(T({ S("a"), E() })) },
        { "if", T({ B(false), I(1), E() }), gives(E()) },
        { "if", T({ I(1), I(2), I(3) }), fails(expected_boolean("Int(1)")) },
        { "if", T({ S("true"), I(2), I(3) }), fails(expected_boolean("String(\"true\")")) },
        { "if", T({ B(true), I(1) }), fails(expected_length(3, "Tuple([Boolean(true), Int(1)])")) },
        { "if", B(true), fails(expected_tuple("Boolean(true)")) },
    });
}

TEST(BuiltinValues, ContainsComparesWithoutConversion)
{
    // Membership uses the strict equality of eq: Int(2) does not match Float(2.0), a NaN never
    // matches, -0.0 matches 0.0, and a longer String does not match its prefix. The needle must be
    // a String, Int, Float or Boolean. A bad haystack is reported before a bad needle.
    check_all({
        { "contains", T({ T({ I(1), I(2), I(3) }), I(2) }), gives(B(true)) },
        { "contains", T({ T({ I(1), I(2), I(3) }), F(2.0) }), gives(B(false)) },
        { "contains", T({ T({ S("a"), B(false) }), B(false) }), gives(B(true)) },
        { "contains", T({ T({ S("ab") }), S("a") }), gives(B(false)) },
        { "contains", T({ T({ F(nan) }), F(nan) }), gives(B(false)) },
        { "contains", T({ T({ F(-0.0) }), F(0.0) }), gives(B(true)) },
        { "contains", T({ T({}), I(1) }), gives(B(false)) },
        { "contains", T({ T({ I(1), I(2) }), T({ I(1), I(2) }) }),
            fails(expected_needle("Tuple([Int(1), Int(2)])")) },
        { "contains", T({ T({ I(1) }), E() }), fails(expected_needle("Empty")) },
        { "contains", T({ I(5), T({ I(1), I(2) }) }), fails(expected_tuple("Int(5)")) },
        { "contains", T({ T({ I(1) }) }), fails(expected_length(2, "Tuple([Tuple([Int(1)])])")) },
        { "contains", S("abc"), fails(expected_tuple("String(\"abc\")")) },
    });
}

TEST(BuiltinValues, ContainsAnyVisitsEveryNeedle)
{
    // Exactly two arguments, both Tuples; an empty needle list gives false. Every needle's kind is
    // checked even after a match: in the fifth case the needle 1 is in the haystack, yet the Tuple
    // needle still fails.
    check_all({
        { "contains_any", T({ T({ I(1), I(2) }), T({ I(3), I(2) }) }), gives(B(true)) },
        { "contains_any", T({ T({ I(1), I(2) }), T({ I(3), I(4) }) }), gives(B(false)) },
        { "contains_any", T({ T({ I(1), I(2) }), T({}) }), gives(B(false)) },
        { "contains_any", T({ T({ S("x") }), T({ I(1), S("x") }) }), gives(B(true)) },
        { "contains_any", T({ T({ I(1), I(2) }), T({ I(1), T({ I(3), I(4) }) }) }),
            fails(expected_needle("Tuple([Int(3), Int(4)])")) },
        { "contains_any", T({ T({ I(1), I(2) }), I(1) }), fails(expected_tuple("Int(1)")) },
        { "contains_any", T({ I(1), T({ E() }) }), fails(expected_tuple("Int(1)")) },
        { "contains_any", T({ T({}), T({}), T({}) }),
            fails(expected_length(2, "Tuple([Tuple([]), Tuple([]), Tuple([])])")) },
    });
}

TEST(BuiltinValues, LenCountsBytesAndElements)
{
    // Strings are measured in bytes, not characters: the four-byte sequence gives 4. A Tuple gives
    // its number of elements, without counting the elements of nested Tuples.
    check_all({
        { "len", S("h\xC3\xA9llo"), gives(I(6)) },
        { "len", S(""), gives(I(0)) },
        { "len", S("\xF0\x9F\x98\x80"), gives(I(4)) },
        { "len", T({ I(1), T({ I(2), I(3) }) }), gives(I(2)) },
        { "len", T({}), gives(I(0)) },
        { "len", I(5), fails("Expected one of [String, Tuple], but got Int(5).") },
        { "len", E(), fails("Expected one of [String, Tuple], but got Empty.") },
    });
}

// Texts ----------------------------------------------------------------------------------------

TEST(BuiltinText, CaseMappingIsFullAndMayChangeTheLength)
{
    // Full case mapping: one character may map to several, so the result can be longer than the
    // input. Any kind other than String fails with the String error.
    check_all({
        { "str::to_uppercase",
            S("stra\xC3\x9F"
              "e"),
            gives(S("STRASSE")) },
        { "str::to_uppercase", S("\xC3\x9F"), gives(S("SS")) },
        { "str::to_uppercase", S("\xEF\xAC\x81"), gives(S("FI")) }, // the fi ligature
        { "str::to_uppercase", S("\xC4\xB1"), gives(S("I")) }, // dotless i, root locale
        { "str::to_uppercase", S("abc 123 \xC3\xA9"), gives(S("ABC 123 \xC3\x89")) },
        { "str::to_uppercase", S(""), gives(S("")) },
        { "str::to_uppercase",
            S("a\xFF"
              "b"),
            gives(S("A\xFF"
                    "B")) }, // stray bytes pass through
        { "str::to_uppercase", F(1.5), fails(expected_string("Float(1.5)")) },
        // ΟΔΟΣ: the sigma that ends the word becomes the final sigma.
        { "str::to_lowercase", S("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            gives(S("\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82")) },
        { "str::to_lowercase", S("\xCE\xA3"), gives(S("\xCF\x83")) },
        { "str::to_lowercase", S("\xCE\x91\xCE\xA3 \xCE\x92"), gives(S("\xCE\xB1\xCF\x82 \xCE\xB2")) },
        // İ lower-cases to i and a combining dot above in the root locale: two bytes become three.
        { "str::to_lowercase", S("\xC4\xB0"), gives(S("i\xCC\x87")) },
        { "str::to_lowercase", S("HeLLo"), gives(S("hello")) },
        { "str::to_lowercase", S("\xE6\x97\xA5\xE6\x9C\xAC"), gives(S("\xE6\x97\xA5\xE6\x9C\xAC")) },
        { "str::to_lowercase", I(5), fails(expected_string("Int(5)")) },
    });
}

TEST(BuiltinText, TrimRemovesWhiteSpaceAtBothEnds)
{
    // Removes characters with the Unicode White_Space property from both ends, multi-byte ones
    // included. Inner white space and bytes that are not UTF-8 are kept, and a text of only white
    // space becomes empty.
    check_all({
        { "str::trim", S("  \t\n inner  text \r\n"), gives(S("inner  text")) },
        { "str::trim", S("\xC2\xA0\xE3\x80\x80x\xC2\x85\xE2\x80\xA8"), gives(S("x")) },
        { "str::trim",
            S("\x0B\x0C"
              "a b"
              "\xE2\x80\x8A"),
            gives(S("a b")) },
        { "str::trim", S(" \t "), gives(S("")) },
        { "str::trim", S(""), gives(S("")) },
        { "str::trim",
            S("\xE2\x80\x8B"
              "a"),
            gives(S("\xE2\x80\x8B"
                    "a")) }, // zero width space is not white space
        { "str::trim", S(" \xC3\xA9 "), gives(S("\xC3\xA9")) },
        { "str::trim", S(" \xFF "), gives(S("\xFF")) },
        { "str::trim", B(true), fails(expected_string("Boolean(true)")) },
    });
}

TEST(BuiltinText, FromGivesTheTextForm)
{
    // Gives to_text: a String's own text without quotes, and any other kind in display form. So
    // Float(2.0) gives "2", Empty gives "()", and strings inside a Tuple keep their quotes.
    check_all({
        { "str::from", S("abc"), gives(S("abc")) },
        { "str::from", F(2.0), gives(S("2")) },
        { "str::from", F(0.5), gives(S("0.5")) },
        { "str::from", I(-12), gives(S("-12")) },
        { "str::from", B(true), gives(S("true")) },
        { "str::from", E(), gives(S("()")) },
        { "str::from", T({ I(1), S("a") }), gives(S("(1, \"a\")")) },
    });
}

TEST(BuiltinText, SubstringCutsAtCharacterBoundaries)
{
    std::string const hello = "h\xC3\xA9llo";
    // Indices are byte offsets, with an optional end that defaults to the length, so ("abc", 3)
    // gives the empty text. A start or end that is negative, past the length, before the start or
    // inside a multi-byte character fails with invalid_index, even at int_max and int_min. A Float
    // index fails as not an Int.
    check_all({
        { "str::substring", T({ S("hello"), I(1), I(3) }), gives(S("el")) },
        { "str::substring", T({ S("hello"), I(2) }), gives(S("llo")) },
        { "str::substring", T({ S("abc"), I(3) }), gives(S("")) },
        { "str::substring", T({ S("abc"), I(0), I(0) }), gives(S("")) },
        { "str::substring", T({ S("abc"), I(0), I(3) }), gives(S("abc")) },
        { "str::substring", T({ S(hello), I(1), I(3) }), gives(S("\xC3\xA9")) },
        { "str::substring", T({ S(hello), I(3) }), gives(S("llo")) },
        { "str::substring", T({ S(hello), I(1), I(2) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S(hello), I(2) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(4) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(-1) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(2), I(1) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(0), I(4) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(0), I(-1) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(int_max) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(int_min), I(int_max) }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), I(1), I(int_max) }), fails(std::string(invalid_index)) },
        // The negative start is reported before the end is looked at.
        { "str::substring", T({ S("abc"), I(-1), S("x") }), fails(std::string(invalid_index)) },
        { "str::substring", T({ S("abc"), F(1.0) }), fails(expected_int("Float(1.0)")) },
        { "str::substring", T({ S("abc"), I(0), F(1.0) }), fails(expected_int("Float(1.0)")) },
        { "str::substring", T({ I(1), I(2) }), fails(expected_string("Int(1)")) },
        { "str::substring", S("abc"), fails(expected_tuple("String(\"abc\")")) },
        { "str::substring", T({ S("abc") }),
            fails("Expected a Value::Tuple of length 2 to 3, but got Tuple([String(\"abc\")]).") },
        { "str::substring", T({ S("abc"), I(0), I(1), I(2) }),
            fails("Expected a Value::Tuple of length 2 to 3, but got Tuple([String(\"abc\"), Int(0), Int(1), "
                  "Int(2)]).") },
    });
}

TEST(BuiltinText, TrimAgreesWithTheWhiteSpaceProperty)
{
    auto const trim = lookup_builtin_function("str::trim");
    // Encodes one code point as UTF-8 with the platform text helper, so the test does not rely on
    // trim's own decoding.
    auto utf8 = [](char32_t c) {
        std::string out;
        platform::text::append_utf8(out, c);
        return out;
    };
    // Counts the code points that ICU reports as white space, so the test can confirm the loop
    // visited them all.
    int spaces = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        // Surrogates are not scalar values and have no UTF-8 form, so they are skipped.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        bool const white = u_isUWhiteSpace(static_cast<UChar32>(c));
        spaces += white;
        auto const text = utf8(c);
        // The text is x, c, x, c. The leading x leaves the front alone, and the inner c shows that
        // trimming stops at the first character that is not white space. So only the trailing c
        // may be removed, and only when it is white space.
        auto const trimmed = trim->call(S("x" + text + "x" + text));
        ASSERT_TRUE(trimmed.has_value());
        ASSERT_EQ(*trimmed->string_if(), white ? "x" + text + "x" : "x" + text + "x" + text)
            << std::hex << static_cast<std::uint32_t>(c);
    }
    // Unicode gives the White_Space property to 25 code points.
    EXPECT_EQ(spaces, 25);
}

// Bits -----------------------------------------------------------------------------------------

TEST(BuiltinBits, LogicAndShiftsWrapWithoutError)
{
    // Bit operations take Int only and wrap without error. Shifts use the low six bits of the
    // count: shl(1, 64) shifts by 0 and gives 1, shl(1, -1) shifts by 63 and gives int_min, and
    // shr(16, -62) shifts by 2 and gives 4. shr is arithmetic: -16 gives -4, and -1 stays -1 for
    // any count. shl(int_max, 1) wraps to -2.
    check_all({
        { "bitand", T({ I(12), I(10) }), gives(I(8)) },
        { "bitand", T({ I(-1), I(int_min) }), gives(I(int_min)) },
        { "bitand", T({ F(1.0), I(1) }), fails(expected_int("Float(1.0)")) },
        { "bitand", I(1), fails(expected_tuple("Int(1)")) },
        { "bitor", T({ I(12), I(10) }), gives(I(14)) },
        { "bitor", T({ I(int_min), I(int_max) }), gives(I(-1)) },
        { "bitor", T({ I(1), B(true) }), fails(expected_int("Boolean(true)")) },
        { "bitxor", T({ I(12), I(10) }), gives(I(6)) },
        { "bitxor", T({ I(-1), I(0) }), gives(I(-1)) },
        { "bitxor", T({ I(1), I(2), I(3) }), fails(expected_length(2, "Tuple([Int(1), Int(2), Int(3)])")) },
        { "bitnot", I(0), gives(I(-1)) },
        { "bitnot", I(int_min), gives(I(int_max)) },
        { "bitnot", F(1.5), fails(expected_int("Float(1.5)")) },
        { "bitnot", T({ I(1) }), fails(expected_int("Tuple([Int(1)])")) },
        { "shl", T({ I(1), I(3) }), gives(I(8)) },
        { "shl", T({ I(1), I(63) }), gives(I(int_min)) },
        { "shl", T({ I(1), I(-1) }), gives(I(int_min)) },
        { "shl", T({ I(1), I(64) }), gives(I(1)) },
        { "shl", T({ I(1), I(int_min) }), gives(I(1)) },
        { "shl", T({ I(3), I(63) }), gives(I(int_min)) },
        { "shl", T({ I(-1), I(1) }), gives(I(-2)) },
        { "shl", T({ I(int_min), I(1) }), gives(I(0)) },
        { "shl", T({ I(int_max), I(1) }), gives(I(-2)) },
        { "shl", T({ I(1), F(1.0) }), fails(expected_int("Float(1.0)")) },
        { "shr", T({ I(-16), I(2) }), gives(I(-4)) },
        { "shr", T({ I(1), I(65) }), gives(I(0)) },
        { "shr", T({ I(16), I(-62) }), gives(I(4)) },
        { "shr", T({ I(int_min), I(63) }), gives(I(-1)) },
        { "shr", T({ I(int_min), I(64) }), gives(I(int_min)) },
        { "shr", T({ I(-1), I(100) }), gives(I(-1)) },
        { "shr", T({ I(int_max), I(62) }), gives(I(1)) },
        { "shr", T({ I(int_max), I(int_max) }), gives(I(0)) },
        { "shr", S("16"), fails(expected_tuple("String(\"16\")")) },
    });
}

// Every name of the table appears in the cases above; this keeps it so when a name is added.
TEST(BuiltinLookup, EveryNameHasACheckedCall)
{
    std::set<std::string_view> const covered {
        "math::ln",
        "math::log",
        "math::log2",
        "math::log10",
        "math::exp",
        "math::exp2",
        "math::pow",
        "math::cos",
        "math::acos",
        "math::cosh",
        "math::acosh",
        "math::sin",
        "math::asin",
        "math::sinh",
        "math::asinh",
        "math::tan",
        "math::atan",
        "math::tanh",
        "math::atanh",
        "math::atan2",
        "math::sqrt",
        "math::cbrt",
        "math::hypot",
        "floor",
        "round",
        "ceil",
        "math::is_nan",
        "math::is_finite",
        "math::is_infinite",
        "math::is_normal",
        "math::abs",
        "typeof",
        "min",
        "max",
        "if",
        "contains",
        "contains_any",
        "len",
        "str::to_lowercase",
        "str::to_uppercase",
        "str::trim",
        "str::from",
        "str::substring",
        "bitand",
        "bitor",
        "bitxor",
        "bitnot",
        "shl",
        "shr",
    };
    auto const names = builtin_function_names();
    // The sets must match both ways: a name added to the table but not listed here fails, and so
    // does a listed name missing from the table.
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()), covered);
}

}
}
