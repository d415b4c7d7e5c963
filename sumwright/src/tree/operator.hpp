#pragma once
// The kind of a node of the operator tree, with its precedence and child limit.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "sumwright/src/value.hpp"

namespace sumwright {

class EvalError;
class EvaluationContext;

// In tag order.
enum class OperatorKind : std::uint8_t {
    RootNode,
    Add, Sub, Neg, Mul, Div, Mod, Exp,
    Eq, Neq, Gt, Lt, Geq, Leq,
    And, Or, Not,
    Assign, AddAssign, SubAssign, MulAssign, DivAssign, ModAssign, ExpAssign, AndAssign, OrAssign,
    Tuple, Chain,
    Const, VariableIdentifierWrite, VariableIdentifierRead, FunctionIdentifier,
};

class Operator {
public:
    // Only for the kinds without payload.
    explicit Operator(OperatorKind kind) : m_kind(kind) { }
    static Operator constant(Value value) { return Operator(OperatorKind::Const, std::move(value), {}); }
    static Operator variable_write(std::string identifier) { return Operator(OperatorKind::VariableIdentifierWrite, {}, std::move(identifier)); }
    static Operator variable_read(std::string identifier) { return Operator(OperatorKind::VariableIdentifierRead, {}, std::move(identifier)); }
    static Operator function(std::string identifier) { return Operator(OperatorKind::FunctionIdentifier, {}, std::move(identifier)); }

    OperatorKind kind() const { return m_kind; }
    // The value of a Const.
    const Value& value() const { return m_value; }
    // The identifier of the three identifier kinds.
    const std::string& identifier() const { return m_identifier; }

    std::uint8_t precedence() const;
    // Children at most; nullopt for the sequences, which take any number.
    std::optional<std::size_t> max_children() const;
    bool is_leaf() const;
    bool is_prefix() const;
    bool is_right_to_left() const;
    bool is_sequence() const { return m_kind == OperatorKind::Tuple || m_kind == OperatorKind::Chain; }

    Operator clone() const { return *this; }

    // Defined with the evaluation: applies this operator to its children's values in order.
    // Include "sumwright/src/evaluate.hpp" to call it.
    std::expected<Value, EvalError> evaluate(std::vector<Value> arguments, const EvaluationContext& context) const;

    // RootNode, Add, Const { value: Int(5) }, VariableIdentifierRead { identifier: "x" }
    void fmt_debug(std::string& out) const;
    std::string debug() const;

private:
    Operator(OperatorKind kind, Value value, std::string identifier)
        : m_kind(kind), m_value(std::move(value)), m_identifier(std::move(identifier)) { }

    OperatorKind m_kind;
    Value m_value {};
    std::string m_identifier {};
};

std::string_view operator_kind_name(OperatorKind kind);

}
