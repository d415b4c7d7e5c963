/*
 * Checks that each EvalError variant, built with sample payloads, reports its kind and renders
 * exactly the expected message. The set of kinds seen in that table must match
 * eval_error_kind_count, so a new kind without a row fails the test. A second test pins the
 * numeric tags of selected kinds to their table position and checks the name lookup. A third shows
 * an error keeps its own copy of the Value it was built with, and that copying the error preserves
 * the message.
 */
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sumwright/src/error.hpp"

namespace sumwright {
namespace {

using E = EvalError;

// One row: the error, the kind it must report, and its exact display text, which also labels a
// kind mismatch.
struct MessageCase {
    EvalError error;
    EvalErrorKind kind;
    char const* message;
};

// Two-Int tuple payload; its debug form "Tuple([Int(1), Int(2)])" and display form "(1, 2)" both
// appear in the table.
Value pair(std::int64_t a, std::int64_t b) { return Value::of_tuple({ Value::of_int(a), Value::of_int(b) }); }

TEST(EvalErrorTest, EveryKindHasItsMessage)
{
    // Rows follow kind tag order 0 to 38. Expected* messages show a value's debug form, while
    // arithmetic errors use display form, so "s" keeps its quotes and negating the int64 minimum
    // prints "--9223372036854775808". A function argument range with equal bounds prints one
    // number, otherwise "1 to 3". Identifiers and regex texts are quoted with inner quotes
    // escaped, so f"n becomes "f\"n". A missing follow-up partial token switches to a different
    // sentence. Custom prepends "Error: " and prints braces literally.
    const MessageCase cases[] = {
        { E::WrongOperatorArgumentCount { 2, 1 }, EvalErrorKind::WrongOperatorArgumentCount,
            "An operator expected 2 arguments, but got 1." },
        { E::WrongFunctionArgumentCount { { 2, 2 }, 3 }, EvalErrorKind::WrongFunctionArgumentCount,
            "A function expected 2 arguments, but got 3." },
        { E::WrongFunctionArgumentCount { { 1, 3 }, 0 }, EvalErrorKind::WrongFunctionArgumentCount,
            "A function expected 1 to 3 arguments, but got 0." },
        { E::ExpectedString { Value::of_int(1) }, EvalErrorKind::ExpectedString,
            "Expected a Value::String, but got Int(1)." },
        { E::ExpectedInt { Value::of_float(2.0) }, EvalErrorKind::ExpectedInt,
            "Expected a Value::Int, but got Float(2.0)." },
        { E::ExpectedFloat { Value::of_boolean(true) }, EvalErrorKind::ExpectedFloat,
            "Expected a Value::Float, but got Boolean(true)." },
        { E::ExpectedNumber { Value::of_string("x") }, EvalErrorKind::ExpectedNumber,
            "Expected a Value::Float or Value::Int, but got String(\"x\")." },
        { E::ExpectedNumberOrString { Value::empty() }, EvalErrorKind::ExpectedNumberOrString,
            "Expected a Value::Number or a Value::String, but got Empty." },
        { E::ExpectedBoolean { Value::of_int(1) }, EvalErrorKind::ExpectedBoolean,
            "Expected a Value::Boolean, but got Int(1)." },
        { E::ExpectedTuple { Value::of_int(2) }, EvalErrorKind::ExpectedTuple,
            "Expected a Value::Tuple, but got Int(2)." },
        { E::ExpectedTupleOfLength { 3, pair(1, 2) }, EvalErrorKind::ExpectedTupleOfLength,
            "Expected a Value::Tuple of length 3, but got Tuple([Int(1), Int(2)])." },
        { E::ExpectedTupleOfLengthRange { { 2, 3 }, Value::of_tuple({}) },
            EvalErrorKind::ExpectedTupleOfLengthRange,
            "Expected a Value::Tuple of length 2 to 3, but got Tuple([])." },
        { E::ExpectedEmpty { Value::of_int(0) }, EvalErrorKind::ExpectedEmpty,
            "Expected a Value::Empty, but got Int(0)." },
        { E::AppendToLeafNode {}, EvalErrorKind::AppendToLeafNode, "Tried to append a node to a leaf node." },
        { E::AppendToHigherPrecedence {}, EvalErrorKind::AppendToHigherPrecedence,
            "Tried to append a node to another node with higher precedence." },
        { E::VariableNotBound { "x" }, EvalErrorKind::VariableNotBound,
            "Variable identifier is not bound to anything by context: \"x\"." },
        { E::FunctionNotBound { "f\"n" }, EvalErrorKind::FunctionNotBound,
            "Function identifier is not bound to anything by context: \"f\\\"n\"." },
        { E::ExpectedOneOf { { ValueType::String, ValueType::Tuple }, Value::of_int(3) },
            EvalErrorKind::ExpectedOneOf, "Expected one of [String, Tuple], but got Int(3)." },
        { E::WrongTypeCombination { Operator(OperatorKind::Add), { ValueType::String, ValueType::Int } },
            EvalErrorKind::WrongTypeCombination,
            "The operator Add was called with a wrong combination of types: [String, Int]" },
        { E::WrongTypeCombination { Operator::constant(Value::of_int(5)), {} },
            EvalErrorKind::WrongTypeCombination,
            "The operator Const { value: Int(5) } was called with a wrong combination of types: []" },
        { E::UnmatchedOpeningParenthesis {}, EvalErrorKind::UnmatchedOpeningParenthesis,
            "Found an unmatched opening parenthesis '('." },
        { E::UnmatchedClosingParenthesis {}, EvalErrorKind::UnmatchedClosingParenthesis,
            "Found an unmatched closing parenthesis ')'." },
        { E::UnmatchedDoubleQuote {}, EvalErrorKind::UnmatchedDoubleQuote,
            "Found an unmatched double quote '\"'" },
        { E::MisplacedParenthesis {}, EvalErrorKind::MisplacedParenthesis,
            "Found an opening parenthesis that is preceded by something that does not take any arguments on "
            "the right, "
            "or found a closing parenthesis that is succeeded by something that does not take any arguments "
            "on the left." },
        { E::UnexpectedPartialToken {
              PartialToken(PartialTokenKind::Ampersand), PartialToken(PartialTokenKind::Whitespace) },
            EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '&' that should not be followed by ' '." },
        { E::UnexpectedPartialToken {
              PartialToken(PartialTokenKind::VerticalBar), PartialToken::literal("ab") },
            EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '|' that should not be followed by 'ab'." },
        { E::UnexpectedPartialToken { PartialToken(PartialTokenKind::Ampersand), std::nullopt },
            EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '&' that should be followed by another partial token." },
        { E::AddError { Value::of_int(9223372036854775807), Value::of_int(1) }, EvalErrorKind::AddError,
            "Error adding 9223372036854775807 + 1" },
        { E::SubtractError { Value::of_int(-1), Value::of_string("s") }, EvalErrorKind::SubtractError,
            "Error subtracting -1 - \"s\"" },
        { E::NegateError { Value::of_int(std::numeric_limits<std::int64_t>::min()) },
            EvalErrorKind::NegateError, "Error negating --9223372036854775808" },
        { E::MultiplyError { Value::of_int(2), pair(1, 2) }, EvalErrorKind::MultiplyError,
            "Error multiplying 2 * (1, 2)" },
        { E::DivideError { Value::of_int(1), Value::of_int(0) }, EvalErrorKind::DivideError,
            "Error dividing 1 / 0" },
        { E::ModulateError { Value::of_float(1.5), Value::of_int(0) }, EvalErrorKind::ModulateError,
            "Error modulating 1.5 % 0" },
        { E::InvalidRegularExpression { "a(", "unclosed \"group\"" }, EvalErrorKind::InvalidRegularExpression,
            "Regular expression \"a(\" is invalid: \"unclosed \\\"group\\\"\"" },
        { E::ContextImmutable {}, EvalErrorKind::ContextImmutable, "Cannot manipulate context" },
        { E::IllegalEscapeSequence { "\\n" }, EvalErrorKind::IllegalEscapeSequence,
            "Illegal escape sequence: \\n" },
        { E::BuiltinsCannotBeEnabled {}, EvalErrorKind::BuiltinsCannotBeEnabled,
            "This context does not allow enabling builtin functions" },
        { E::BuiltinsCannotBeDisabled {}, EvalErrorKind::BuiltinsCannotBeDisabled,
            "This context does not allow disabling builtin functions" },
        { E::InvalidIndex {}, EvalErrorKind::InvalidIndex,
            "Tried to access a tuple or string at an invalid index" },
        { E::UsizeNotInt { 18446744073709551615u }, EvalErrorKind::UsizeNotInt,
            "The usize 18446744073709551615 does not fit into the chosen integer type" },
        { E::IntNotUsize { -5 }, EvalErrorKind::IntNotUsize,
            "The int -5 does not fit into an usize on this platform" },
        { E::RandomnessDisabled {}, EvalErrorKind::RandomnessDisabled,
            "The feature 'rand' must be enabled to use randomness" },
        { E::Custom { "unmatched inline comment" }, EvalErrorKind::Custom,
            "Error: unmatched inline comment" },
        { E::Custom { "keeps {} as written" }, EvalErrorKind::Custom, "Error: keeps {} as written" },
    };
    // A set, so kinds with several rows (such as UnexpectedPartialToken with three) count once;
    // the table holds 39 distinct kinds, so eval_error_kind_count must be 39.
    std::set<EvalErrorKind> covered;
    for (MessageCase const& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.message;
        EXPECT_EQ(c.error.display(), c.message);
        covered.insert(c.kind);
    }
    EXPECT_EQ(covered.size(), eval_error_kind_count);
}

TEST(EvalErrorTest, KindTagsFollowTheTableOrder)
{
    // Payloads are minimal because only the tag is checked: the first kind is 0, ExpectedOneOf 16,
    // UnexpectedPartialToken 22 and Custom, the last, 38.
    EXPECT_EQ(static_cast<int>(EvalError(E::WrongOperatorArgumentCount { 0, 0 }).kind()), 0);
    EXPECT_EQ(static_cast<int>(EvalError(E::ExpectedOneOf { {}, Value() }).kind()), 16);
    EXPECT_EQ(static_cast<int>(
                  EvalError(E::UnexpectedPartialToken { PartialToken(PartialTokenKind::Plus), {} }).kind()),
        22);
    // An empty Custom text still carries the Custom tag.
    EXPECT_EQ(static_cast<int>(EvalError(E::Custom { "" }).kind()), 38);
    // The name lookup returns the enumerator's own spelling.
    EXPECT_EQ(eval_error_kind_name(EvalErrorKind::ModulateError), "ModulateError");
}

TEST(EvalErrorTest, ErrorsOwnCopiesOfTheirValues)
{
    Value value = Value::of_string("kept");
    EvalError error(E::ExpectedNumber { value });
    // Reassigning the original after construction must leave the error's message unchanged.
    value = Value::of_int(1);
    EXPECT_EQ(error.display(), "Expected a Value::Float or Value::Int, but got String(\"kept\").");
    // A copied error renders the same text as its source.
    EvalError copy = error;
    EXPECT_EQ(copy.display(), error.display());
}

}
}
