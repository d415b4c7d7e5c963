// The built-in functions as a formula sees them: names resolved by the evaluation, arguments
// passed as one value, one Tuple or Empty.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "sumwright/src/evaluate.hpp"

namespace sumwright {
namespace {

// One formula and its outcome. check_formulas takes the error branch exactly when debug is
// nullptr, so error must then be set.
struct FormulaCase {
    char const* text;
    char const* debug; // the value's debug form, or nullptr when the formula fails
    char const* error { nullptr };
};

// Evaluates each text against an EmptyContext, so only built-in names resolve. It compares either
// the value's debug form or the error's display form.
void check_formulas(std::initializer_list<FormulaCase> cases)
{
    EmptyContext const context;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // A failed ASSERT returns from check_formulas, so the remaining cases of that list do not
        // run; SCOPED_TRACE names the formula that stopped them.
        auto const result = evaluate_text(c.text, context);
        if (c.debug) {
            ASSERT_TRUE(result.has_value()) << result.error().display();
            EXPECT_EQ(result->debug(), c.debug);
        } else {
            // Prints what a formula that was expected to fail produced instead.
            ASSERT_FALSE(result.has_value()) << result->debug();
            EXPECT_EQ(result.error().display(), c.error);
        }
    }
}

// A name must match whole, with its namespace and case. Unqualified, recapitalised or unknown
// names all end in the unbound-identifier error, which quotes the name as written.
TEST(BuiltinFormula, NamesAreWholeIdentifiersWithCase)
{
    check_formulas({
        { "math::abs(-3)", "Int(3)" },
        { "math::sin(0)", "Float(0.0)" },
        { "abs(-3)", nullptr, "Function identifier is not bound to anything by context: \"abs\"." },
        { "sqrt(4)", nullptr, "Function identifier is not bound to anything by context: \"sqrt\"." },
        { "ln(1)", nullptr, "Function identifier is not bound to anything by context: \"ln\"." },
        { "pow(2, 3)", nullptr, "Function identifier is not bound to anything by context: \"pow\"." },
        { "Math::sin(0)", nullptr,
            "Function identifier is not bound to anything by context: \"Math::sin\"." },
        { "MATH::ABS(1)", nullptr,
            "Function identifier is not bound to anything by context: \"MATH::ABS\"." },
        { "Min(1, 2)", nullptr, "Function identifier is not bound to anything by context: \"Min\"." },
        { "math::log1p(1)", nullptr,
            "Function identifier is not bound to anything by context: \"math::log1p\"." },
        { "math::round(1)", nullptr,
            "Function identifier is not bound to anything by context: \"math::round\"." },
        { "math::pi()", nullptr, "Function identifier is not bound to anything by context: \"math::pi\"." },
    });
}

// The argument list becomes one value: no arguments give Empty, one argument gives itself, and
// several give a Tuple. So len((1, 2), 3) and len(((1, 2), 3)) both see a pair and give 2, while
// math::pow(2) sees an Int.
TEST(BuiltinFormula, ArgumentsArriveAsOneValue)
{
    check_formulas({
        { "typeof()", "String(\"empty\")" },
        { "typeof(1)", "String(\"int\")" },
        { "typeof(1, 2)", "String(\"tuple\")" },
        { "len((1, 2), 3)", "Int(2)" },
        { "len(((1, 2), 3))", "Int(2)" },
        { "math::pow(2)", nullptr, "Expected a Value::Tuple, but got Int(2)." },
        { "math::pow(2, 3, 4)", nullptr,
            "Expected a Value::Tuple of length 2, but got Tuple([Int(2), Int(3), Int(4)])." },
        { "str::from()", "String(\"()\")" },
        { "len()", nullptr, "Expected one of [String, Tuple], but got Empty." },
        { "min(5)", nullptr, "Expected a Value::Tuple, but got Int(5)." },
        { "min(1, (2, 3))", nullptr,
            "Expected a Value::Float or Value::Int, but got Tuple([Int(2), Int(3)])." },
    });
}

// Worked: shl(1, 64) shifts by 0 and gives 1, and shr(-16, 2) gives -4, so the sum is -3. min
// skips the NaN from math::sqrt(-1) and gives 2.0.
TEST(BuiltinFormula, CallsNestAndEvaluateEveryArgument)
{
    check_formulas({
        { "math::is_nan(math::sqrt(-1))", "Boolean(true)" },
        { "math::is_infinite(math::exp(1000))", "Boolean(true)" },
        { "min(math::sqrt(-1), 2.0)", "Float(2.0)" },
        { "math::abs(-9223372036854775807 - 1)", nullptr, "Error negating --9223372036854775808" },
        { "if(true, 1, 2)", "Int(1)" },
        { "if(1 < 2, \"yes\", \"no\")", "String(\"yes\")" },
        // Both branches are evaluated before the choice.
        { "if(true, 1, 1 / 0)", nullptr, "Error dividing 1 / 0" },
        { "if(1, 2, 3)", nullptr, "Expected a Value::Boolean, but got Int(1)." },
        { "floor(7) == 7.0", "Boolean(true)" },
        { "str::to_uppercase(\"stra\xC3\x9F"
          "e\")",
            "String(\"STRASSE\")" },
        { "len(\"h\xC3\xA9llo\")", "Int(6)" },
        { "str::substring(\"h\xC3\xA9llo\", 1, 3)", "String(\"\xC3\xA9\")" },
        { "str::substring(\"h\xC3\xA9llo\", 1, 2)", nullptr,
            "Tried to access a tuple or string at an invalid index" },
        { "str::from((1, \"a\"))", "String(\"(1, \\\"a\\\")\")" },
        { "contains((1, 2, 3), 2)", "Boolean(true)" },
        { "contains_any((1, 2), (1, (3, 4)))", nullptr,
            "Expected one of [String, Int, Float, Boolean], but got Tuple([Int(3), Int(4)])." },
        { "shl(1, 64) + shr(-16, 2)", "Int(-3)" },
        { "math::log(1000, 10)", "Float(2.9999999999999996)" },
        { "max(-1e19, -2e19)", "Float(-1e19)" },
    });
}

}
}
