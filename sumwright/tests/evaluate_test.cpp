/*
 * Checks the evaluator from end to end. Each formula string goes through evaluate_text with a
 * context, and the test compares either the result's debug form or the error's kind and display
 * text with the expected one. TestContext answers variable and function lookups by overriding two
 * methods, while EmptyContext binds nothing. Further tests call Operator::evaluate directly with
 * hand-built argument vectors, and compare a power result within one unit in the last place. The
 * last test shows that one tree built from tokens can be evaluated again under different contexts
 * and give the same result.
 */
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "sumwright/src/evaluate.hpp"
#include "sumwright/src/token/tokenizer.hpp"

namespace sumwright {
namespace {

// Binds x = 2, flag = true, s = "str"; knows the function twice, and answers the name
// math::abs itself to show that the context hides a built-in.
class TestContext final : public EvaluationContext {
public:
    // Returns a pointer into the map, so it stays valid while the context lives; an unknown name
    // gives nullptr, which the evaluator turns into VariableNotBound, as the "false && y" case
    // shows.
    Value const* get_value(std::string_view identifier) const override
    {
        auto found = m_variables.find(std::string(identifier));
        return found == m_variables.end() ? nullptr : &found->second;
    }

    // Gets one Value per call. For twice, a non-Int argument passes the as_int error through
    // unchanged, so "twice(1.5)" fails with ExpectedInt. The cases show the context is asked
    // before the built-ins: "math::abs" yields "hidden". A FunctionNotBound answer still lets
    // "math::sqrt" reach its built-in, while the Custom error for "str::trim" ends the call.
    std::expected<Value, EvalError> call_function(
        std::string_view identifier, Value const& argument) const override
    {
        if (identifier == "twice") {
            auto n = argument.as_int();
            if (!n)
                return std::unexpected(n.error());
            return Value::of_int(*n * 2);
        }
        if (identifier == "math::abs")
            return Value::of_string("hidden");
        if (identifier == "str::trim")
            return std::unexpected(EvalError(EvalError::Custom { "refused" }));
        return std::unexpected(EvalError(EvalError::FunctionNotBound { std::string(identifier) }));
    }

private:
    // std::less<> makes the comparator transparent; each entry is a name and the value it is bound
    // to.
    std::map<std::string, Value, std::less<>> m_variables {
        { "x", Value::of_int(2) },
        { "flag", Value::of_boolean(true) },
        { "s", Value::of_string("str") },
    };
};

// One formula and the debug text its value must print.
struct ValueCase {
    char const* text;
    char const* debug;
};

TEST(EvaluateTest, ValuesOfFormulas)
{
    // Int division truncates toward zero (-7 / 2 gives -3), and % takes the sign of the left side
    // (-7 % 3 gives -1, 7 % -3 gives 1). Any Float operand makes the result Float, and ^ always
    // gives Float, grouping left: 2 ^ 3 ^ 2 is 8 ^ 2, which is 64. Unary minus binds looser than
    // ^, so -2 ^ 2 is -4. In (-8) ^ (1/3), 1/3 is Int 0, so the result is 1.0. Int and Float never
    // compare equal, and strings compare by bytes, so the two-byte letter sorts after "z".
    const ValueCase cases[] = {
        { "", "Empty" },
        { "()", "Empty" },
        { "7 / 2", "Int(3)" },
        { "-7 / 2", "Int(-3)" },
        { "7 / 2.0", "Float(3.5)" },
        { "1 / 3", "Int(0)" },
        { "1.0 / 0", "Float(inf)" },
        { "-1.0 / 0", "Float(-inf)" },
        { "0.0 / 0", "Float(NaN)" },
        { "7 % 3", "Int(1)" },
        { "-7 % 3", "Int(-1)" },
        { "7 % -3", "Int(1)" },
        { "7.5 % 2", "Float(1.5)" },
        { "-7.5 % 2", "Float(-1.5)" },
        { "1.0 % 0", "Float(NaN)" },
        { "2 ^ 3", "Float(8.0)" },
        { "(-8) ^ (1/3)", "Float(1.0)" },
        { "(-8) ^ 0.5", "Float(NaN)" },
        { "0 ^ -1", "Float(inf)" },
        { "2 ^ 3 ^ 2", "Float(64.0)" },
        { "-2 ^ 2", "Float(-4.0)" },
        { "9223372036854775807 + 1.0", "Float(9.223372036854776e18)" },
        { "-9223372036854775807 - 1", "Int(-9223372036854775808)" },
        { "-(0.0)", "Float(-0.0)" },
        { "1 + 0.5", "Float(1.5)" },
        { "\"a\" + \"b\"", "String(\"ab\")" },
        { "1 == 1.0", "Boolean(false)" },
        { "1 == 1", "Boolean(true)" },
        { "(1, 2) == (1, 2)", "Boolean(true)" },
        { "(1, 2) != (1, 2, 3)", "Boolean(true)" },
        { "0.0 / 0 == 0.0 / 0", "Boolean(false)" },
        { "1 < 1.5", "Boolean(true)" },
        { "\"ab\" < \"abc\"", "Boolean(true)" },
        { "\"ab\" < \"b\"", "Boolean(true)" },
        { "\"b\" >= \"ab\"", "Boolean(true)" },
        { "\"\xc3\xa9\" > \"z\"", "Boolean(true)" },
        { "9223372036854775807 > 9223372036854775806", "Boolean(true)" },
        { "0.0 / 0 < 1", "Boolean(false)" },
        { "0.0 / 0 >= 1", "Boolean(false)" },
        { "2 <= 2", "Boolean(true)" },
        { "true && false", "Boolean(false)" },
        { "false || true", "Boolean(true)" },
        { "!false", "Boolean(true)" },
        { "1; 2", "Int(2)" },
        { "1, 2", "Tuple([Int(1), Int(2)])" },
        { "1,,2", "Tuple([Int(1), Empty, Int(2)])" },
        { "x * 3", "Int(6)" },
        { "s", "String(\"str\")" },
        { "twice(x) + twice 4", "Int(12)" },
        { "math::abs(-3)", "String(\"hidden\")" },
        { "math::sqrt(4)", "Float(2.0)" },
        { "floor 2.7", "Float(2.0)" },
        { "if(flag, 1, 2.5)", "Int(1)" },
        { "len(\"h\xc3\xa9llo\")", "Int(6)" },
        { "typeof()", "String(\"empty\")" },
        { "shl(1, 64)", "Int(1)" },
        { "shl(1, -1)", "Int(-9223372036854775808)" },
        { "shr(-16, 2)", "Int(-4)" },
        { "2 * (3 + 4)", "Int(14)" },
    };
    // A single context serves every case, since evaluation here only reads it.
    TestContext context;
    for (ValueCase const& c : cases) {
        auto value = evaluate_text(c.text, context);
        // The streamed message is built only when the assertion fails, so value.error() is reached
        // only when there is an error.
        ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().display();
        EXPECT_EQ(value->debug(), c.debug) << c.text;
    }
}

// The formula, the error kind it must produce and the exact display text of that error.
struct ErrorCase {
    char const* text;
    EvalErrorKind kind;
    char const* message;
};

TEST(EvaluateTest, FailuresOfFormulas)
{
    // Int overflow in +, -, * and negation, and the smallest Int divided by -1, are errors rather
    // than wrapping; with a Float operand the same sums give Float (see the values test). && and
    // || still evaluate their right side, so an unbound y fails even after false or true.
    // Assignment is refused by the context before its right side matters only when that side
    // succeeds: "a = y" reports the unbound y.
    const ErrorCase cases[] = {
        { "1 / 0", EvalErrorKind::DivideError, "Error dividing 1 / 0" },
        { "1 % 0", EvalErrorKind::ModulateError, "Error modulating 1 % 0" },
        { "9223372036854775807 + 1", EvalErrorKind::AddError, "Error adding 9223372036854775807 + 1" },
        { "-9223372036854775807 - 2", EvalErrorKind::SubtractError,
            "Error subtracting -9223372036854775807 - 2" },
        { "4611686018427387904 * 2", EvalErrorKind::MultiplyError,
            "Error multiplying 4611686018427387904 * 2" },
        { "-(-9223372036854775807 - 1)", EvalErrorKind::NegateError, "Error negating --9223372036854775808" },
        // The smallest Int over -1 has no Int result.
        { "(-9223372036854775807 - 1) / -1", EvalErrorKind::DivideError,
            "Error dividing -9223372036854775808 / -1" },
        { "(-9223372036854775807 - 1) % -1", EvalErrorKind::ModulateError,
            "Error modulating -9223372036854775808 % -1" },
        { "\"a\" + 1", EvalErrorKind::WrongTypeCombination,
            "The operator Add was called with a wrong combination of types: [String, Int]" },
        { "1.5 + \"a\"", EvalErrorKind::WrongTypeCombination,
            "The operator Add was called with a wrong combination of types: [Float, String]" },
        { "true + 1", EvalErrorKind::ExpectedNumberOrString,
            "Expected a Value::Number or a Value::String, but got Boolean(true)." },
        { "1 + ()", EvalErrorKind::ExpectedNumberOrString,
            "Expected a Value::Number or a Value::String, but got Empty." },
        { "\"a\" - 1", EvalErrorKind::ExpectedNumber,
            "Expected a Value::Float or Value::Int, but got String(\"a\")." },
        { "\"a\" < 2", EvalErrorKind::ExpectedNumber,
            "Expected a Value::Float or Value::Int, but got String(\"a\")." },
        { "2 < \"a\"", EvalErrorKind::ExpectedNumber,
            "Expected a Value::Float or Value::Int, but got String(\"a\")." },
        { "(1, 2) < 3", EvalErrorKind::ExpectedNumberOrString,
            "Expected a Value::Number or a Value::String, but got Tuple([Int(1), Int(2)])." },
        { "false && 1", EvalErrorKind::ExpectedBoolean, "Expected a Value::Boolean, but got Int(1)." },
        { "false && y", EvalErrorKind::VariableNotBound,
            "Variable identifier is not bound to anything by context: \"y\"." },
        { "true || y", EvalErrorKind::VariableNotBound,
            "Variable identifier is not bound to anything by context: \"y\"." },
        { "!1", EvalErrorKind::ExpectedBoolean, "Expected a Value::Boolean, but got Int(1)." },
        { "a = 1", EvalErrorKind::ContextImmutable, "Cannot manipulate context" },
        { "x += 1", EvalErrorKind::ContextImmutable, "Cannot manipulate context" },
        { "a = y", EvalErrorKind::VariableNotBound,
            "Variable identifier is not bound to anything by context: \"y\"." },
        { "1 +", EvalErrorKind::WrongOperatorArgumentCount, "An operator expected 2 arguments, but got 1." },
        { "-", EvalErrorKind::WrongOperatorArgumentCount, "An operator expected 1 arguments, but got 0." },
        { "f()", EvalErrorKind::FunctionNotBound,
            "Function identifier is not bound to anything by context: \"f\"." },
        { "abs(1)", EvalErrorKind::FunctionNotBound,
            "Function identifier is not bound to anything by context: \"abs\"." },
        { "str::trim(\" a \")", EvalErrorKind::Custom, "Error: refused" },
        { "twice(1.5)", EvalErrorKind::ExpectedInt, "Expected a Value::Int, but got Float(1.5)." },
        { "math::sin(\"a\")", EvalErrorKind::ExpectedNumber,
            "Expected a Value::Float or Value::Int, but got String(\"a\")." },
        // The first error depth first wins, though the operator above would fail too.
        { "(1 / 0) + \"a\"", EvalErrorKind::DivideError, "Error dividing 1 / 0" },
        { "y + z", EvalErrorKind::VariableNotBound,
            "Variable identifier is not bound to anything by context: \"y\"." },
        { "\"a\" + 1 == 2; 3", EvalErrorKind::WrongTypeCombination,
            "The operator Add was called with a wrong combination of types: [String, Int]" },
    };
    TestContext context;
    for (ErrorCase const& c : cases) {
        auto value = evaluate_text(c.text, context);
        // value->debug() runs only when the assertion fails, which is exactly when a value exists.
        ASSERT_FALSE(value.has_value()) << c.text << " gave " << value->debug();
        // Kind and text are checked apart, so a right kind with a wrong message still shows which
        // part differs.
        EXPECT_EQ(value.error().kind(), c.kind) << c.text << ": " << value.error().display();
        EXPECT_EQ(value.error().display(), c.message) << c.text;
    }
}

// The power function comes from the C library: within one unit in the last place.
TEST(EvaluateTest, PowerOfFloatsIsThePowerFunction)
{
    // A formula of literals needs no bindings.
    EmptyContext context;
    auto root = evaluate_text("2 ^ 0.5", context);
    ASSERT_TRUE(root && root->is_float());
    double expected = 1.4142135623730951;
    // nextafter toward 2.0 gives the gap to the next double above; since expected lies in [1, 2),
    // that gap is 2^-52.
    double ulp = std::nextafter(expected, 2.0) - expected;
    // float_if is dereferenced only after the assertion confirmed a Float.
    EXPECT_LE(std::fabs(*root->float_if() - expected), ulp);
}

// Passes argument counts the parser would not produce.
TEST(EvaluateTest, OperatorArgumentCounts)
{
    EmptyContext context;
    struct Count {
        Operator op;
        std::size_t given;
        EvalErrorKind kind;
    };
    // Chain with none and Add with three fail the count check, and a constant takes no arguments,
    // so one is already too many. Assign with zero and OrAssign with five both report
    // ContextImmutable, so for these the refusal comes whatever the count.
    const Count cases[] = {
        { Operator(OperatorKind::Chain), 0, EvalErrorKind::WrongOperatorArgumentCount },
        { Operator(OperatorKind::Add), 3, EvalErrorKind::WrongOperatorArgumentCount },
        { Operator::constant(Value::of_int(1)), 1, EvalErrorKind::WrongOperatorArgumentCount },
        { Operator(OperatorKind::Assign), 0, EvalErrorKind::ContextImmutable },
        { Operator(OperatorKind::OrAssign), 5, EvalErrorKind::ContextImmutable },
    };
    for (Count const& c : cases) {
        // Every argument is Int 1, because each case fails on count or mutability before the
        // values matter.
        std::vector<Value> arguments(c.given, Value::of_int(1));
        auto result = c.op.evaluate(std::move(arguments), context);
        ASSERT_FALSE(result) << c.op.debug();
        EXPECT_EQ(result.error().kind(), c.kind) << c.op.debug();
    }
    auto chain = Operator(OperatorKind::Chain).evaluate({}, context);
    // With zero arguments, Chain reports that it expected one.
    EXPECT_EQ(chain.error().display(), "An operator expected 1 arguments, but got 0.");
    // A variable write given no arguments evaluates to its own name as a String; it does not look
    // the name up.
    auto write = Operator::variable_write("v").evaluate({}, context);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->debug(), "String(\"v\")");
    // Tuple has no child limit and accepts zero arguments, giving an empty tuple.
    EXPECT_EQ(Operator(OperatorKind::Tuple).evaluate({}, context)->debug(), "Tuple([])");
}

TEST(EvaluateTest, TreeIsReusableAcrossEvaluations)
{
    // The tokens and the tree are built once, apart from evaluate_text, so the same tree can be
    // reused.
    auto tokens = tokenize("x * 2 + 1");
    ASSERT_TRUE(tokens);
    auto tree = build_operator_tree(std::move(*tokens));
    ASSERT_TRUE(tree);
    TestContext bound;
    EmptyContext unbound;
    // With x = 2, 2 * 2 + 1 gives 5.
    EXPECT_EQ(tree->evaluate(bound)->debug(), "Int(5)");
    EXPECT_EQ(tree->evaluate(unbound).error().kind(), EvalErrorKind::VariableNotBound);
    // The failed evaluation just before this one left the tree unchanged, so the first result
    // comes back.
    EXPECT_EQ(tree->evaluate(bound)->debug(), "Int(5)");
}

}
}
