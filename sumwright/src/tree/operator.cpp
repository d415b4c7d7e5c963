/*
 * Gives each OperatorKind its traits from operator_table. The table is made from the same
 * SUMWRIGHT_OPERATORS list as the enum, so a kind's numeric value indexes its row. The Operator
 * queries and operator_for_token read that table, and fmt_debug writes a kind's name with its
 * payload.
 */
#include "sumwright/src/tree/operator.hpp"

#include "sumwright/src/error.hpp"
#include "sumwright/src/token/token.hpp"

#include <array>

namespace sumwright {

namespace {

// What children a kind takes: the root one, a leaf none, a prefix operator the one after it,
// an infix operator one on each side, a sequence any number.
enum class Form : std::uint8_t { Root, Leaf, Prefix, Infix, Sequence };
enum class Order : std::uint8_t { LeftToRight, RightToLeft };

// The name is the macro argument's spelling; token is nullopt for kinds no token writes.
struct OperatorTraits {
    std::string_view name;
    std::uint8_t precedence;
    Form form;
    Order order;
    std::optional<TokenKind> token;
};

// The list's no_token entries expand to this constant.
constexpr std::optional<TokenKind> no_token;

// Indexed by OperatorKind.
constexpr std::array operator_table {
#define SUMWRIGHT_OPERATOR_TRAITS(name, precedence, form, order, token)                                      \
    OperatorTraits { #name, precedence, Form::form, Order::order, token },
    SUMWRIGHT_OPERATORS(SUMWRIGHT_OPERATOR_TRAITS)
#undef SUMWRIGHT_OPERATOR_TRAITS
};

// Holds only while the enum and the table follow the one list in the same order.
OperatorTraits const& traits(OperatorKind kind) { return operator_table[static_cast<std::size_t>(kind)]; }

}

std::string_view operator_kind_name(OperatorKind kind) { return traits(kind).name; }

// Scans every row for the token. The first match is kept unless a later row's form fits the
// position: prefix when no operand precedes, non-prefix after one. For Minus, Sub comes first;
// with after_operand false Neg replaces it, and with true Sub stays. A token with a single row
// gets that row in either position.
std::optional<OperatorKind> operator_for_token(TokenKind token, bool after_operand)
{
    std::optional<OperatorKind> found;
    for (std::size_t i = 0; i < operator_table.size(); ++i) {
        auto const& entry = operator_table[i];
        if (entry.token != token)
            continue;
        if (!found || (entry.form == Form::Prefix) != after_operand)
            found = static_cast<OperatorKind>(i);
    }
    return found;
}

std::uint8_t Operator::precedence() const { return traits(m_kind).precedence; }

// Used by has_room: a Root or prefix node is full with one child, an infix node with two.
std::optional<std::size_t> Operator::max_children() const
{
    switch (traits(m_kind).form) {
    case Form::Leaf:
        return 0;
    case Form::Root:
    case Form::Prefix:
        return 1;
    case Form::Infix:
        return 2;
    case Form::Sequence:
        break;
    }
    return std::nullopt;
}

bool Operator::is_leaf() const { return traits(m_kind).form == Form::Leaf; }

bool Operator::is_prefix() const { return traits(m_kind).form == Form::Prefix; }

bool Operator::is_sequence() const { return traits(m_kind).form == Form::Sequence; }

bool Operator::is_right_to_left() const { return traits(m_kind).order == Order::RightToLeft; }

// Only Const and the three identifier kinds carry a payload to show.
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
