#include "sumwright/src/tree/operator.hpp"

#include "sumwright/src/error.hpp"

#include <array>

namespace sumwright {

namespace {

struct OperatorTraits {
    std::string_view name;
    std::uint8_t precedence;
    // Children at most; no_limit for the sequences.
    std::size_t max_children;
};

constexpr std::size_t no_limit = static_cast<std::size_t>(-1);

// Indexed by OperatorKind.
constexpr std::array<OperatorTraits, 32> operator_table { {
    { "RootNode", 200, 1 },
    { "Add", 95, 2 },
    { "Sub", 95, 2 },
    { "Neg", 110, 1 },
    { "Mul", 100, 2 },
    { "Div", 100, 2 },
    { "Mod", 100, 2 },
    { "Exp", 120, 2 },
    { "Eq", 80, 2 },
    { "Neq", 80, 2 },
    { "Gt", 80, 2 },
    { "Lt", 80, 2 },
    { "Geq", 80, 2 },
    { "Leq", 80, 2 },
    { "And", 75, 2 },
    { "Or", 70, 2 },
    { "Not", 110, 1 },
    { "Assign", 50, 2 },
    { "AddAssign", 50, 2 },
    { "SubAssign", 50, 2 },
    { "MulAssign", 50, 2 },
    { "DivAssign", 50, 2 },
    { "ModAssign", 50, 2 },
    { "ExpAssign", 50, 2 },
    { "AndAssign", 50, 2 },
    { "OrAssign", 50, 2 },
    { "Tuple", 40, no_limit },
    { "Chain", 0, no_limit },
    { "Const", 200, 0 },
    { "VariableIdentifierWrite", 200, 0 },
    { "VariableIdentifierRead", 200, 0 },
    { "FunctionIdentifier", 190, 1 },
} };

const OperatorTraits& traits(OperatorKind kind)
{
    return operator_table[static_cast<std::size_t>(kind)];
}

}

std::string_view operator_kind_name(OperatorKind kind)
{
    return traits(kind).name;
}

std::uint8_t Operator::precedence() const
{
    return traits(m_kind).precedence;
}

std::optional<std::size_t> Operator::max_children() const
{
    std::size_t limit = traits(m_kind).max_children;
    if (limit == no_limit)
        return std::nullopt;
    return limit;
}

bool Operator::is_leaf() const
{
    return m_kind == OperatorKind::Const || m_kind == OperatorKind::VariableIdentifierWrite
        || m_kind == OperatorKind::VariableIdentifierRead;
}

bool Operator::is_prefix() const
{
    return m_kind == OperatorKind::Neg || m_kind == OperatorKind::Not || m_kind == OperatorKind::FunctionIdentifier;
}

bool Operator::is_right_to_left() const
{
    return m_kind == OperatorKind::Assign || m_kind == OperatorKind::FunctionIdentifier;
}

void Operator::fmt_debug(std::string& out) const
{
    out += operator_kind_name(m_kind);
    switch (m_kind) {
    case OperatorKind::Const:
        out += " { value: ";
        m_value.fmt_debug(out);
        out += " }";
        return;
    case OperatorKind::VariableIdentifierWrite:
    case OperatorKind::VariableIdentifierRead:
    case OperatorKind::FunctionIdentifier:
        out += " { identifier: ";
        fmt_debug_string(m_identifier, out);
        out += " }";
        return;
    default:
        return;
    }
}

std::string Operator::debug() const
{
    std::string out;
    fmt_debug(out);
    return out;
}

}
