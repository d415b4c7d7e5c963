/*
 * Turns WGSL source text into a list of tokens that always ends with one End token, or into the
 * first error met, placed by line and column. tokenize builds a single-use Lexer. Its run loop
 * alternates skip_blank, which drops whitespace and both kinds of comment, with one token step: an
 * identifier, a number read by number(), or the first punctuator the text starts with. Every move
 * through the text goes through advance, which keeps the byte index and the line and column in
 * step. Token texts keep their source spelling, number suffixes included.
 */
#include "platform/gpu/wgsl/token.hpp"

#include <array>

namespace platform::wgsl {

namespace {

// Longest first, so that a prefix never wins over the whole operator.
constexpr std::array punctuators = {
    std::string_view(">>="),
    std::string_view("<<="),
    std::string_view("->"),
    std::string_view("&&"),
    std::string_view("||"),
    std::string_view("=="),
    std::string_view("!="),
    std::string_view("<="),
    std::string_view(">="),
    std::string_view("<<"),
    std::string_view(">>"),
    std::string_view("+="),
    std::string_view("-="),
    std::string_view("*="),
    std::string_view("/="),
    std::string_view("%="),
    std::string_view("&="),
    std::string_view("|="),
    std::string_view("^="),
    std::string_view("++"),
    std::string_view("--"),
    std::string_view("("),
    std::string_view(")"),
    std::string_view("{"),
    std::string_view("}"),
    std::string_view("["),
    std::string_view("]"),
    std::string_view("<"),
    std::string_view(">"),
    std::string_view(","),
    std::string_view("."),
    std::string_view(":"),
    std::string_view(";"),
    std::string_view("@"),
    std::string_view("="),
    std::string_view("+"),
    std::string_view("-"),
    std::string_view("*"),
    std::string_view("/"),
    std::string_view("%"),
    std::string_view("&"),
    std::string_view("|"),
    std::string_view("^"),
    std::string_view("!"),
    std::string_view("~"),
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only ASCII letters and '_' count, so a byte of 0x80 or above never starts an identifier and ends
// the run as an unexpected character.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// m_index only moves forward and is never reset, so each Lexer serves a single run call.
class Lexer {
public:
    explicit Lexer(std::string_view source)
        : m_source(source)
    {
    }

    // Each pass skips blanks, records where the next token starts, then takes the first branch
    // that fits; the order matters because a '.' followed by a digit must become a number before
    // the punctuator table would take it as ".".
    std::expected<std::vector<Token>, Error> run()
    {
        std::vector<Token> tokens;
        while (true) {
            if (auto skipped = skip_blank(); !skipped)
                return std::unexpected(skipped.error());
            Position start = m_pos;
            // Empty input, or input of only blanks and comments, still yields the End token,
            // placed just past the last byte.
            if (m_index >= m_source.size()) {
                tokens.push_back(Token { .kind = TokenKind::End, .text = {}, .pos = start });
                return tokens;
            }
            char c = m_source[m_index];
            if (is_ident_start(c)) {
                std::size_t begin = m_index;
                while (m_index < m_source.size() && is_ident_char(m_source[m_index]))
                    advance();
                std::string text(m_source.substr(begin, m_index - begin));
                // The rule is checked on the whole word, so "_x" and "a__b" are refused while
                // "a_b" is kept; the error points at the word's first byte.
                if (text.starts_with("_") || text.find("__") != std::string::npos)
                    return std::unexpected(error_at(start,
                        "identifier '" + text
                            + "' is not supported: names may not begin with '_' or hold '__'"));
                tokens.push_back(
                    Token { .kind = TokenKind::Identifier, .text = std::move(text), .pos = start });
                continue;
            }
            if (is_digit(c)
                || (c == '.' && m_index + 1 < m_source.size() && is_digit(m_source[m_index + 1]))) {
                auto token = number(start);
                if (!token)
                    return std::unexpected(token.error());
                tokens.push_back(std::move(*token));
                continue;
            }
            bool matched = false;
            // The first match in table order wins, so for ">>=" the three-byte entry is taken
            // before ">>" or ">" can be.
            for (auto punct : punctuators) {
                if (m_source.substr(m_index).starts_with(punct)) {
                    for (std::size_t i = 0; i < punct.size(); ++i)
                        advance();
                    tokens.push_back(
                        Token { .kind = TokenKind::Punct, .text = std::string(punct), .pos = start });
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                auto byte = static_cast<unsigned char>(c);
                // Printable ASCII is shown as itself and any other byte as \x with two lowercase
                // hex digits, e.g. byte 0x80 becomes "\x80".
                std::string shown = byte >= 0x20 && byte < 0x7f ? std::string(1, c) : "\\x" + hex(byte);
                return std::unexpected(error_at(start, "unexpected character '" + shown + "'"));
            }
        }
    }

private:
    static std::string hex(unsigned char byte)
    {
        constexpr std::string_view digits = "0123456789abcdef";
        return { digits[byte >> 4], digits[byte & 15] };
    }

    // Must only be called with m_index inside the text, as every caller checks; '\r' and tab each
    // add one column like any other byte, so columns count bytes.
    void advance()
    {
        if (m_source[m_index] == '\n') {
            ++m_pos.line;
            m_pos.column = 1;
        } else {
            ++m_pos.column;
        }
        ++m_index;
    }

    bool at(std::string_view text) const { return m_source.substr(m_index).starts_with(text); }

    std::expected<void, Error> skip_blank()
    {
        while (m_index < m_source.size()) {
            char c = m_source[m_index];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                advance();
            } else if (at("//")) {
                // The newline itself is left for the next pass, which counts it as whitespace and
                // moves the line counter.
                while (m_index < m_source.size() && m_source[m_index] != '\n')
                    advance();
            } else if (at("/*")) {
                // Block comments nest; a counter keeps this flat.
                Position start = m_pos;
                std::size_t depth = 0;
                do {
                    if (m_index >= m_source.size())
                        return std::unexpected(error_at(start, "unterminated block comment"));
                    if (at("/*")) {
                        ++depth;
                        advance();
                        advance();
                    } else if (at("*/")) {
                        --depth;
                        advance();
                        advance();
                    } else {
                        advance();
                    }
                } while (depth > 0);
            } else {
                break;
            }
        }
        return {};
    }

    // Called with m_index on a digit or on a '.' followed by a digit; the token text runs from
    // begin to where reading stops, and a hex literal never becomes a float.
    std::expected<Token, Error> number(Position start)
    {
        std::size_t begin = m_index;
        bool is_float = false;
        if (at("0x") || at("0X")) {
            advance();
            advance();
            if (m_index >= m_source.size() || !is_hex_digit(m_source[m_index]))
                return std::unexpected(error_at(start, "hexadecimal literal without digits"));
            while (m_index < m_source.size() && is_hex_digit(m_source[m_index]))
                advance();
            if (m_index < m_source.size()
                && (m_source[m_index] == '.' || m_source[m_index] == 'p' || m_source[m_index] == 'P'))
                return std::unexpected(
                    error_at(start, "hexadecimal floating-point literals are not supported"));
        } else {
            while (m_index < m_source.size() && is_digit(m_source[m_index]))
                advance();
            if (m_index < m_source.size() && m_source[m_index] == '.') {
                is_float = true;
                advance();
                while (m_index < m_source.size() && is_digit(m_source[m_index]))
                    advance();
            }
            if (m_index < m_source.size() && (m_source[m_index] == 'e' || m_source[m_index] == 'E')) {
                is_float = true;
                advance();
                if (m_index < m_source.size() && (m_source[m_index] == '+' || m_source[m_index] == '-'))
                    advance();
                // A sign may follow the 'e' but a digit must, so "2e" and "1e+" fail while "2e-3"
                // reads as a float.
                if (m_index >= m_source.size() || !is_digit(m_source[m_index]))
                    return std::unexpected(error_at(start, "exponent without digits"));
                while (m_index < m_source.size() && is_digit(m_source[m_index]))
                    advance();
            }
        }
        std::string digits(m_source.substr(begin, m_index - begin));
        bool hexadecimal = digits.size() > 1 && (digits[1] == 'x' || digits[1] == 'X');
        // Only plain integers are checked: "0" and "0.5" pass and "012" fails, while "00.5" and
        // "0x0F" get through as float and hex.
        if (!is_float && !hexadecimal && digits.size() > 1 && digits[0] == '0')
            return std::unexpected(error_at(start, "integer literal '" + digits + "' has a leading zero"));
        if (m_index < m_source.size()) {
            char suffix = m_source[m_index];
            if (suffix == 'h')
                return std::unexpected(error_at(start, "f16 literals are not supported"));
            // 'f' makes any decimal spelling a float, so "3f" is a Float token with text "3f"; in
            // hex an 'f' has already been read as a digit.
            if (suffix == 'f' && !hexadecimal) {
                is_float = true;
                digits += suffix;
                advance();
            } else if ((suffix == 'i' || suffix == 'u') && !is_float) {
                digits += suffix;
                advance();
            }
        }
        // A letter, digit or '_' still touching the literal, as in "12abc" or "3fu", makes it
        // malformed instead of starting a second token.
        if (m_index < m_source.size() && is_ident_char(m_source[m_index]))
            return std::unexpected(error_at(start, "malformed number literal"));
        return Token {
            .kind = is_float ? TokenKind::Float : TokenKind::Int, .text = std::move(digits), .pos = start
        };
    }

    std::string_view m_source;
    std::size_t m_index = 0;
    Position m_pos;
};

}

Error error_at(Position pos, std::string message)
{
    return Error { .line = pos.line, .column = pos.column, .message = std::move(message) };
}

std::expected<std::vector<Token>, Error> tokenize(std::string_view source) { return Lexer(source).run(); }

}
