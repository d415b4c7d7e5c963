/*
 * Defines the error type from one X-macro list, so the enum of kinds, the count, a struct per kind
 * and the variant holding one of them cannot fall out of step. Each entry is expanded several
 * times with a different X. One expansion gives the enumerator, one adds to the count, one builds
 * a struct whose members are the fields after the message, and one lists the variant's
 * alternatives. Because the alternatives and the enumerators share one order, a payload's variant
 * index is its kind. Both kind() and the table lookups in error.cpp rely on this.
 */
#pragma once
// The one error type of tokenizing, tree building and evaluation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "sumwright/src/token/token.hpp"
#include "sumwright/src/tree/operator.hpp"
#include "sumwright/src/value.hpp"

namespace sumwright {

// Every error kind, one line each, in tag order: its name, the message a face author reads
// (each {} takes the next field of message_fields in order) and its fields. The kind enum,
// the payload types and their variant, the names and the messages are all made from it.
#define SUMWRIGHT_EVAL_ERRORS(X)                                                                             \
    X(WrongOperatorArgumentCount, "An operator expected {} arguments, but got {}.", std::uint64_t expected;  \
        std::uint64_t actual;)                                                                               \
    X(WrongFunctionArgumentCount, "A function expected {} arguments, but got {}.", CountRange expected;      \
        std::uint64_t actual;)                                                                               \
    X(ExpectedString, "Expected a Value::String, but got {}.", Value actual;)                                \
    X(ExpectedInt, "Expected a Value::Int, but got {}.", Value actual;)                                      \
    X(ExpectedFloat, "Expected a Value::Float, but got {}.", Value actual;)                                  \
    X(ExpectedNumber, "Expected a Value::Float or Value::Int, but got {}.", Value actual;)                   \
    X(ExpectedNumberOrString, "Expected a Value::Number or a Value::String, but got {}.", Value actual;)     \
    X(ExpectedBoolean, "Expected a Value::Boolean, but got {}.", Value actual;)                              \
    X(ExpectedTuple, "Expected a Value::Tuple, but got {}.", Value actual;)                                  \
    X(ExpectedTupleOfLength, "Expected a Value::Tuple of length {}, but got {}.",                            \
        std::uint64_t expected_length;                                                                       \
        Value actual;)                                                                                       \
    X(ExpectedTupleOfLengthRange, "Expected a Value::Tuple of length {} to {}, but got {}.",                 \
        CountRange expected_length;                                                                          \
        Value actual;)                                                                                       \
    X(ExpectedEmpty, "Expected a Value::Empty, but got {}.", Value actual;)                                  \
    X(AppendToLeafNode, "Tried to append a node to a leaf node.")                                            \
    X(AppendToHigherPrecedence, "Tried to append a node to another node with higher precedence.")            \
    X(VariableNotBound, "Variable identifier is not bound to anything by context: {}.",                      \
        std::string identifier;)                                                                             \
    X(FunctionNotBound, "Function identifier is not bound to anything by context: {}.",                      \
        std::string identifier;)                                                                             \
    X(ExpectedOneOf, "Expected one of {}, but got {}.", std::vector<ValueType> expected; Value actual;)      \
    X(WrongTypeCombination, "The operator {} was called with a wrong combination of types: {}", Operator op; \
        std::vector<ValueType> actual;)                                                                      \
    X(UnmatchedOpeningParenthesis, "Found an unmatched opening parenthesis '('.")                            \
    X(UnmatchedClosingParenthesis, "Found an unmatched closing parenthesis ')'.")                            \
    X(UnmatchedDoubleQuote, "Found an unmatched double quote '\"'")                                          \
    X(MisplacedParenthesis,                                                                                  \
        "Found an opening parenthesis that is preceded by something that does not take any arguments on "    \
        "the "                                                                                               \
        "right, or found a closing parenthesis that is succeeded by something that does not take any "       \
        "arguments "                                                                                         \
        "on the left.")                                                                                      \
    X(UnexpectedPartialToken, "Found a partial token '{}' that should not be followed by '{}'.",             \
        PartialToken first;                                                                                  \
        std::optional<PartialToken> second;)                                                                 \
    X(AddError, "Error adding {} + {}", Value augend; Value addend;)                                         \
    X(SubtractError, "Error subtracting {} - {}", Value minuend; Value subtrahend;)                          \
    X(NegateError, "Error negating -{}", Value argument;)                                                    \
    X(MultiplyError, "Error multiplying {} * {}", Value multiplicand; Value multiplier;)                     \
    X(DivideError, "Error dividing {} / {}", Value dividend; Value divisor;)                                 \
    X(ModulateError, "Error modulating {} % {}", Value dividend; Value divisor;)                             \
    X(InvalidRegularExpression, "Regular expression {} is invalid: {}", std::string expression;              \
        std::string message;)                                                                                \
    X(ContextImmutable, "Cannot manipulate context")                                                         \
    X(IllegalEscapeSequence, "Illegal escape sequence: {}", std::string text;)                               \
    X(BuiltinsCannotBeEnabled, "This context does not allow enabling builtin functions")                     \
    X(BuiltinsCannotBeDisabled, "This context does not allow disabling builtin functions")                   \
    X(InvalidIndex, "Tried to access a tuple or string at an invalid index")                                 \
    X(UsizeNotInt, "The usize {} does not fit into the chosen integer type", std::uint64_t value;)           \
    X(IntNotUsize, "The int {} does not fit into an usize on this platform", std::int64_t value;)            \
    X(RandomnessDisabled, "The feature 'rand' must be enabled to use randomness")                            \
    X(Custom, "Error: {}", std::string message;)

// With uint8_t as the underlying type, an enumerator past 255 would make the enum ill-formed, so
// the list can hold at most 256 kinds.
enum class EvalErrorKind : std::uint8_t {
#define SUMWRIGHT_ERROR_KIND(name, ...) name,
    SUMWRIGHT_EVAL_ERRORS(SUMWRIGHT_ERROR_KIND)
#undef SUMWRIGHT_ERROR_KIND
};

#define SUMWRIGHT_ERROR_ONE(...) +1
// Each entry expands to +1, so the count reads 0 +1 +1 … and is a compile-time constant.
inline constexpr std::size_t eval_error_kind_count = 0 SUMWRIGHT_EVAL_ERRORS(SUMWRIGHT_ERROR_ONE);
#undef SUMWRIGHT_ERROR_ONE

namespace detail {

// Closes a list whose every entry ends in a comma.
struct ListEnd { };
// An empty carrier of types that lets all the entries, plus the closing ListEnd, travel as one
// template argument.
template <typename... Entries>
struct TypeList {
};
// std::variant of the first `count` types of a list.
template <typename List, typename Indices>
struct VariantOfFirst;
// Index runs from 0 to count minus 1, so the trailing ListEnd, at position count, never becomes an
// alternative.
template <typename... Entries, std::size_t... Index>
struct VariantOfFirst<TypeList<Entries...>, std::index_sequence<Index...>> {
    using type = std::variant<std::tuple_element_t<Index, std::tuple<Entries...>>...>;
};

}

class EvalError {
public:
// Each kind becomes a nested struct whose members are the entry's fields after the message,
// semicolons included. A kind with no fields gives an empty struct, which is still a distinct
// alternative.
#define SUMWRIGHT_ERROR_PAYLOAD(name, message, ...)                                                          \
    struct name {                                                                                            \
        __VA_ARGS__                                                                                          \
    };
    SUMWRIGHT_EVAL_ERRORS(SUMWRIGHT_ERROR_PAYLOAD)
#undef SUMWRIGHT_ERROR_PAYLOAD

    // Alternatives in the order of EvalErrorKind: the tag is the alternative's index.
#define SUMWRIGHT_ERROR_ALTERNATIVE(name, ...) name,
    using Payload = detail::VariantOfFirst<
        detail::TypeList<SUMWRIGHT_EVAL_ERRORS(SUMWRIGHT_ERROR_ALTERNATIVE) detail::ListEnd>,
        std::make_index_sequence<eval_error_kind_count>>::type;
#undef SUMWRIGHT_ERROR_ALTERNATIVE
    // Checks that dropping ListEnd left exactly one alternative per kind.
    static_assert(std::variant_size_v<Payload> == eval_error_kind_count);

    // Implicit and constrained, so a payload such as EvalError::DivideError{a, b} converts
    // straight into an EvalError, while types the variant cannot hold never select this
    // constructor.
    template <typename T>
    requires std::is_constructible_v<Payload, T&&> EvalError(T&& payload)
        : m_payload(std::forward<T>(payload))
    {
    }

    // Valid because the variant's alternatives and the enumerators are generated from the list in
    // the same order.
    EvalErrorKind kind() const { return static_cast<EvalErrorKind>(m_payload.index()); }
    Payload const& payload() const { return m_payload; }
    template <typename T>
    T const* get_if() const
    {
        // Null when the error holds another kind. The pointer points into this error and lasts
        // only as long as it does.
        return std::get_if<T>(&m_payload);
    }
    template <typename T>
    bool is() const
    {
        // A plain test of the held kind, for callers that need no fields.
        return std::holds_alternative<T>(m_payload);
    }

    // The message that a face author reads.
    void fmt_display(std::string& out) const;
    std::string display() const;

private:
    // The only state: the kind, the fields and the message text are all derived from it.
    Payload m_payload;
};

// The kind's name, e.g. "DivideError".
std::string_view eval_error_kind_name(EvalErrorKind kind);

}
