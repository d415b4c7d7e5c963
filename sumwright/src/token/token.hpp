#pragma once
// Tokens of a formula: the tokenizer's first-pass PartialToken and the finished Token.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sumwright {

class EvalError;

// In tag order. The first 28 carry nothing; the last five carry a payload.
enum class TokenKind : std::uint8_t {
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Caret,
    EqualEqual,
    NotEqual,
    Greater,
    Less,
    GreaterEqual,
    LessEqual,
    AmpAmp,
    PipePipe,
    Bang,
    OpenParen,
    CloseParen,
    Equal,
    PlusEqual,
    MinusEqual,
    StarEqual,
    SlashEqual,
    PercentEqual,
    CaretEqual,
    AmpAmpEqual,
    PipePipeEqual,
    Comma,
    Semicolon,
    Identifier,
    FloatLiteral,
    IntLiteral,
    BooleanLiteral,
    StringLiteral,
};

class Token {
public:
    // Only for the kinds without payload.
    explicit Token(TokenKind kind)
        : m_kind(kind)
    {
    }
    static Token identifier(std::string text) { return Token(TokenKind::Identifier, std::move(text)); }
    static Token float_literal(double number) { return Token(TokenKind::FloatLiteral, number); }
    static Token int_literal(std::int64_t number) { return Token(TokenKind::IntLiteral, number); }
    static Token boolean_literal(bool truth) { return Token(TokenKind::BooleanLiteral, truth); }
    static Token string_literal(std::string text) { return Token(TokenKind::StringLiteral, std::move(text)); }

    TokenKind kind() const { return m_kind; }
    // Identifier and StringLiteral text; empty for other kinds.
    std::string const& text() const;
    double float_value() const { return std::get<double>(m_payload); }
    std::int64_t int_value() const { return std::get<std::int64_t>(m_payload); }
    bool boolean_value() const { return std::get<bool>(m_payload); }

    // Assignment operators: = += -= *= /= %= ^= &&= ||=
    bool is_assignment() const;

    void fmt_display(std::string& out) const;
    std::string display() const;

    // Same kind and equal payload (floats by IEEE equality).
    bool eq(Token const& other) const;
    friend bool operator==(Token const& a, Token const& b) { return a.eq(b); }

private:
    using Payload = std::variant<std::monostate, std::string, double, std::int64_t, bool>;
    Token(TokenKind kind, Payload payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }

    TokenKind m_kind;
    Payload m_payload {};
};

// The first pass's kinds, in order; Complete wraps a finished Token.
enum class PartialTokenKind : std::uint8_t {
    Complete,
    Literal,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    Caret,
    Whitespace,
    Equal,
    Bang,
    Greater,
    Less,
    Ampersand,
    VerticalBar,
};

class PartialToken {
public:
    // Only for the single-character kinds (not Complete, not Literal).
    explicit PartialToken(PartialTokenKind kind)
        : m_kind(kind)
    {
    }
    static PartialToken complete(Token token) { return PartialToken(std::move(token)); }
    static PartialToken literal(std::string text)
    {
        return PartialToken(PartialTokenKind::Literal, std::move(text));
    }

    PartialTokenKind kind() const { return m_kind; }
    // The text of a Literal run.
    std::string const& literal_text() const { return m_text; }
    std::string& literal_text() { return m_text; }
    // The token of a Complete.
    Token const& token() const { return m_token; }

    PartialToken clone() const { return *this; }
    bool eq(PartialToken const& other) const;
    friend bool operator==(PartialToken const& a, PartialToken const& b) { return a.eq(b); }

    void fmt_display(std::string& out) const;
    std::string display() const;

private:
    explicit PartialToken(Token token)
        : m_kind(PartialTokenKind::Complete)
        , m_token(std::move(token))
    {
    }
    PartialToken(PartialTokenKind kind, std::string text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    PartialTokenKind m_kind;
    std::string m_text {};
    Token m_token { TokenKind::Plus };
};

}
