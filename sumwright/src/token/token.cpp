/*
 * Turns tokens back into text and compares them. Payload-free Token kinds and single-character
 * first-pass kinds display through two tables indexed by their enum value, so each table must keep
 * its enum's exact order. Kinds with a payload format that value instead, and a PartialToken
 * either shows its raw run or defers to its wrapped Token.
 */
#include "sumwright/src/token/token.hpp"

#include <array>
#include <charconv>

#include "sumwright/src/error.hpp"

namespace sumwright {

namespace {

// Display forms of the 28 tokens without payload, in tag order.
constexpr std::array<std::string_view, 28> simple_token_texts {
    "+",
    "-",
    "*",
    "/",
    "%",
    "^",
    "==",
    "!=",
    ">",
    "<",
    ">=",
    "<=",
    "&&",
    "||",
    "!",
    "(",
    ")",
    "=",
    "+=",
    "-=",
    "*=",
    "/=",
    "%=",
    "^=",
    "&&=",
    "||=",
    ",",
    ";",
};

// Display forms of the single-character first-pass kinds, indexed by PartialTokenKind.
constexpr std::array<std::string_view, 15> partial_token_texts {
    "",
    "",
    "+",
    "-",
    "*",
    "/",
    "%",
    "^",
    " ",
    "=",
    "!",
    ">",
    "<",
    "&",
    "|",
};

// Returned by reference from text() for kinds with no string payload, so text() never allocates
// and never dangles.
const std::string empty_text;

}

std::string const& Token::text() const
{
    if (std::string const* text = std::get_if<std::string>(&m_payload))
        return *text;
    return empty_text;
}

bool Token::is_assignment() const
{
    switch (m_kind) {
    case TokenKind::Equal:
    case TokenKind::PlusEqual:
    case TokenKind::MinusEqual:
    case TokenKind::StarEqual:
    case TokenKind::SlashEqual:
    case TokenKind::PercentEqual:
    case TokenKind::CaretEqual:
    case TokenKind::AmpAmpEqual:
    case TokenKind::PipePipeEqual:
        return true;
    default:
        return false;
    }
}

// Only the five payload kinds need a branch; every other kind indexes simple_token_texts, which
// holds exactly the 28 kinds before Identifier.
void Token::fmt_display(std::string& out) const
{
    switch (m_kind) {
    case TokenKind::Identifier:
        out += text();
        return;
    case TokenKind::FloatLiteral:
        fmt_display_float(float_value(), out);
        return;
    case TokenKind::IntLiteral: {
        // Any int64 fits in at most 19 digits plus a sign, so to_chars cannot run out of room and
        // its error code is not checked.
        std::array<char, 24> digits {};
        auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), int_value());
        (void)ec;
        out.append(digits.data(), end);
        return;
    }
    case TokenKind::BooleanLiteral:
        out += boolean_value() ? "true" : "false";
        return;
    case TokenKind::StringLiteral:
        // Unlike identifiers, string contents go through fmt_debug_string rather than being
        // appended raw.
        fmt_debug_string(text(), out);
        return;
    default:
        out += simple_token_texts[static_cast<std::size_t>(m_kind)];
        return;
    }
}

std::string Token::display() const
{
    std::string out;
    fmt_display(out);
    return out;
}

bool Token::eq(Token const& other) const
{
    // Variant equality compares doubles with ==, which is the IEEE rule.
    return m_kind == other.m_kind && m_payload == other.m_payload;
}

// Only Complete and Literal carry data; two pieces of any other kind are equal once their kinds
// match, whatever their unused fields hold.
bool PartialToken::eq(PartialToken const& other) const
{
    if (m_kind != other.m_kind)
        return false;
    if (m_kind == PartialTokenKind::Complete)
        return m_token == other.m_token;
    if (m_kind == PartialTokenKind::Literal)
        return m_text == other.m_text;
    return true;
}

void PartialToken::fmt_display(std::string& out) const
{
    switch (m_kind) {
    case PartialTokenKind::Complete:
        m_token.fmt_display(out);
        return;
    case PartialTokenKind::Literal:
        out += m_text;
        return;
    default:
        // A Whitespace piece always displays as one space, whatever character produced it; the
        // empty entries for Complete and Literal are never reached here.
        out += partial_token_texts[static_cast<std::size_t>(m_kind)];
        return;
    }
}

std::string PartialToken::display() const
{
    std::string out;
    fmt_display(out);
    return out;
}

}
