#pragma once
// The one error type of tokenizing, tree building and evaluation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sumwright/src/token/token.hpp"
#include "sumwright/src/tree/operator.hpp"
#include "sumwright/src/value.hpp"

namespace sumwright {

// In tag order; the tag is the index of the alternative in EvalError::Payload.
enum class EvalErrorKind : std::uint8_t {
    WrongOperatorArgumentCount,
    WrongFunctionArgumentCount,
    ExpectedString,
    ExpectedInt,
    ExpectedFloat,
    ExpectedNumber,
    ExpectedNumberOrString,
    ExpectedBoolean,
    ExpectedTuple,
    ExpectedTupleOfLength,
    ExpectedTupleOfLengthRange,
    ExpectedEmpty,
    AppendToLeafNode,
    AppendToHigherPrecedence,
    VariableNotBound,
    FunctionNotBound,
    ExpectedOneOf,
    WrongTypeCombination,
    UnmatchedOpeningParenthesis,
    UnmatchedClosingParenthesis,
    UnmatchedDoubleQuote,
    MisplacedParenthesis,
    UnexpectedPartialToken,
    AddError,
    SubtractError,
    NegateError,
    MultiplyError,
    DivideError,
    ModulateError,
    InvalidRegularExpression,
    ContextImmutable,
    IllegalEscapeSequence,
    BuiltinsCannotBeEnabled,
    BuiltinsCannotBeDisabled,
    InvalidIndex,
    UsizeNotInt,
    IntNotUsize,
    RandomnessDisabled,
    Custom,
};

inline constexpr std::size_t eval_error_kind_count = 39;

class EvalError {
public:
    struct WrongOperatorArgumentCount { std::uint64_t expected; std::uint64_t actual; };
    struct WrongFunctionArgumentCount { CountRange expected; std::uint64_t actual; };
    struct ExpectedString { Value actual; };
    struct ExpectedInt { Value actual; };
    struct ExpectedFloat { Value actual; };
    struct ExpectedNumber { Value actual; };
    struct ExpectedNumberOrString { Value actual; };
    struct ExpectedBoolean { Value actual; };
    struct ExpectedTuple { Value actual; };
    struct ExpectedTupleOfLength { std::uint64_t expected_length; Value actual; };
    struct ExpectedTupleOfLengthRange { CountRange expected_length; Value actual; };
    struct ExpectedEmpty { Value actual; };
    struct AppendToLeafNode { };
    struct AppendToHigherPrecedence { };
    struct VariableNotBound { std::string identifier; };
    struct FunctionNotBound { std::string identifier; };
    struct ExpectedOneOf { std::vector<ValueType> expected; Value actual; };
    struct WrongTypeCombination { Operator op; std::vector<ValueType> actual; };
    struct UnmatchedOpeningParenthesis { };
    struct UnmatchedClosingParenthesis { };
    struct UnmatchedDoubleQuote { };
    struct MisplacedParenthesis { };
    struct UnexpectedPartialToken { PartialToken first; std::optional<PartialToken> second; };
    struct AddError { Value augend; Value addend; };
    struct SubtractError { Value minuend; Value subtrahend; };
    struct NegateError { Value argument; };
    struct MultiplyError { Value multiplicand; Value multiplier; };
    struct DivideError { Value dividend; Value divisor; };
    struct ModulateError { Value dividend; Value divisor; };
    struct InvalidRegularExpression { std::string expression; std::string message; };
    struct ContextImmutable { };
    struct IllegalEscapeSequence { std::string text; };
    struct BuiltinsCannotBeEnabled { };
    struct BuiltinsCannotBeDisabled { };
    struct InvalidIndex { };
    struct UsizeNotInt { std::uint64_t value; };
    struct IntNotUsize { std::int64_t value; };
    struct RandomnessDisabled { };
    struct Custom { std::string message; };

    // Alternatives in the order of EvalErrorKind.
    using Payload = std::variant<
        WrongOperatorArgumentCount, WrongFunctionArgumentCount,
        ExpectedString, ExpectedInt, ExpectedFloat, ExpectedNumber, ExpectedNumberOrString,
        ExpectedBoolean, ExpectedTuple, ExpectedTupleOfLength, ExpectedTupleOfLengthRange, ExpectedEmpty,
        AppendToLeafNode, AppendToHigherPrecedence, VariableNotBound, FunctionNotBound,
        ExpectedOneOf, WrongTypeCombination,
        UnmatchedOpeningParenthesis, UnmatchedClosingParenthesis, UnmatchedDoubleQuote, MisplacedParenthesis,
        UnexpectedPartialToken,
        AddError, SubtractError, NegateError, MultiplyError, DivideError, ModulateError,
        InvalidRegularExpression, ContextImmutable, IllegalEscapeSequence,
        BuiltinsCannotBeEnabled, BuiltinsCannotBeDisabled, InvalidIndex, UsizeNotInt, IntNotUsize,
        RandomnessDisabled, Custom>;
    static_assert(std::variant_size_v<Payload> == eval_error_kind_count);

    template <typename T>
        requires std::is_constructible_v<Payload, T&&>
    EvalError(T&& payload) : m_payload(std::forward<T>(payload)) { }

    EvalErrorKind kind() const { return static_cast<EvalErrorKind>(m_payload.index()); }
    const Payload& payload() const { return m_payload; }
    template <typename T> const T* get_if() const { return std::get_if<T>(&m_payload); }
    template <typename T> bool is() const { return std::holds_alternative<T>(m_payload); }

    // The message that a face author reads.
    void fmt_display(std::string& out) const;
    std::string display() const;

private:
    Payload m_payload;
};

// The kind's name, e.g. "DivideError".
std::string_view eval_error_kind_name(EvalErrorKind kind);

}
