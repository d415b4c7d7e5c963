#pragma once
// The kind of a node of the operator tree, with its precedence and child limit, and the
// operator each token writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "sumwright/src/value.hpp"

namespace sumwright {

class EvalError;
class EvaluationContext;

enum class TokenKind : std::uint8_t;

// Every operator kind, one line each, in tag order: its name, its precedence, its form (what
// children it takes), whether operators of equal precedence nest from the right, and the
// token that writes it (no_token for the kinds that no operator token writes). A token that
// writes two kinds writes the prefix one where no operand stands before it. The enum and
// the trait table are both made from this list.
#define SUMWRIGHT_OPERATORS(X)                                                                               \
    X(RootNode, 200, Root, LeftToRight, no_token)                                                            \
    X(Add, 95, Infix, LeftToRight, TokenKind::Plus)                                                          \
    X(Sub, 95, Infix, LeftToRight, TokenKind::Minus)                                                         \
    X(Neg, 110, Prefix, LeftToRight, TokenKind::Minus)                                                       \
    X(Mul, 100, Infix, LeftToRight, TokenKind::Star)                                                         \
    X(Div, 100, Infix, LeftToRight, TokenKind::Slash)                                                        \
    X(Mod, 100, Infix, LeftToRight, TokenKind::Percent)                                                      \
    X(Exp, 120, Infix, LeftToRight, TokenKind::Caret)                                                        \
    X(Eq, 80, Infix, LeftToRight, TokenKind::EqualEqual)                                                     \
    X(Neq, 80, Infix, LeftToRight, TokenKind::NotEqual)                                                      \
    X(Gt, 80, Infix, LeftToRight, TokenKind::Greater)                                                        \
    X(Lt, 80, Infix, LeftToRight, TokenKind::Less)                                                           \
    X(Geq, 80, Infix, LeftToRight, TokenKind::GreaterEqual)                                                  \
    X(Leq, 80, Infix, LeftToRight, TokenKind::LessEqual)                                                     \
    X(And, 75, Infix, LeftToRight, TokenKind::AmpAmp)                                                        \
    X(Or, 70, Infix, LeftToRight, TokenKind::PipePipe)                                                       \
    X(Not, 110, Prefix, LeftToRight, TokenKind::Bang)                                                        \
    X(Assign, 50, Infix, RightToLeft, TokenKind::Equal)                                                      \
    X(AddAssign, 50, Infix, LeftToRight, TokenKind::PlusEqual)                                               \
    X(SubAssign, 50, Infix, LeftToRight, TokenKind::MinusEqual)                                              \
    X(MulAssign, 50, Infix, LeftToRight, TokenKind::StarEqual)                                               \
    X(DivAssign, 50, Infix, LeftToRight, TokenKind::SlashEqual)                                              \
    X(ModAssign, 50, Infix, LeftToRight, TokenKind::PercentEqual)                                            \
    X(ExpAssign, 50, Infix, LeftToRight, TokenKind::CaretEqual)                                              \
    X(AndAssign, 50, Infix, LeftToRight, TokenKind::AmpAmpEqual)                                             \
    X(OrAssign, 50, Infix, LeftToRight, TokenKind::PipePipeEqual)                                            \
    X(Tuple, 40, Sequence, LeftToRight, TokenKind::Comma)                                                    \
    X(Chain, 0, Sequence, LeftToRight, TokenKind::Semicolon)                                                 \
    X(Const, 200, Leaf, LeftToRight, no_token)                                                               \
    X(VariableIdentifierWrite, 200, Leaf, LeftToRight, no_token)                                             \
    X(VariableIdentifierRead, 200, Leaf, LeftToRight, no_token)                                              \
    X(FunctionIdentifier, 190, Prefix, RightToLeft, no_token)

enum class OperatorKind : std::uint8_t {
#define SUMWRIGHT_OPERATOR_KIND(name, ...) name,
    SUMWRIGHT_OPERATORS(SUMWRIGHT_OPERATOR_KIND)
#undef SUMWRIGHT_OPERATOR_KIND
};

class Operator {
public:
    // Only for the kinds without payload.
    explicit Operator(OperatorKind kind)
        : m_kind(kind)
    {
    }
    static Operator constant(Value value) { return Operator(OperatorKind::Const, std::move(value), {}); }
    static Operator variable_write(std::string identifier)
    {
        return Operator(OperatorKind::VariableIdentifierWrite, {}, std::move(identifier));
    }
    static Operator variable_read(std::string identifier)
    {
        return Operator(OperatorKind::VariableIdentifierRead, {}, std::move(identifier));
    }
    static Operator function(std::string identifier)
    {
        return Operator(OperatorKind::FunctionIdentifier, {}, std::move(identifier));
    }

    OperatorKind kind() const { return m_kind; }
    // The value of a Const.
    Value const& value() const { return m_value; }
    // The identifier of the three identifier kinds.
    std::string const& identifier() const { return m_identifier; }

    std::uint8_t precedence() const;
    // Children at most; nullopt for the sequences, which take any number.
    std::optional<std::size_t> max_children() const;
    bool is_leaf() const;
    bool is_prefix() const;
    bool is_right_to_left() const;
    bool is_sequence() const;

    Operator clone() const { return *this; }

    // Defined with the evaluation: applies this operator to its children's values in order.
    // Include "sumwright/src/evaluate.hpp" to call it.
    std::expected<Value, EvalError> evaluate(
        std::vector<Value> arguments, EvaluationContext const& context) const;

    // RootNode, Add, Const { value: Int(5) }, VariableIdentifierRead { identifier: "x" }
    void fmt_debug(std::string& out) const;
    std::string debug() const;

private:
    Operator(OperatorKind kind, Value value, std::string identifier)
        : m_kind(kind)
        , m_value(std::move(value))
        , m_identifier(std::move(identifier))
    {
    }

    OperatorKind m_kind;
    Value m_value {};
    std::string m_identifier {};
};

std::string_view operator_kind_name(OperatorKind kind);

// The kind an operator token writes; `after_operand` when an operand ends just before it.
// None for the tokens that write no operator (parentheses, identifiers, literals).
std::optional<OperatorKind> operator_for_token(TokenKind token, bool after_operand);

}
