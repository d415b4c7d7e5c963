/*
 * Splits formula text into Tokens in two passes. partial_tokenize walks UTF-8 code points,
 * emitting single-character operator pieces, pieces that are already whole tokens (parentheses,
 * commas, semicolons, string literals) and merged runs of all other characters, while dropping
 * comments. tokenize then joins neighbouring pieces into compound operators such as += or &&=,
 * drops whitespace, and classifies each run as integer, float, boolean or identifier. The first
 * error from either pass ends tokenizing and is returned.
 */
#include "sumwright/src/token/tokenizer.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/text/number.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

namespace sumwright {

namespace {

constexpr std::string_view unmatched_comment_message = "unmatched inline comment";

// Decimal exponent of the leading digit of a valid literal, saturated; used only to tell an
// overflow from an underflow when the conversion reports the value out of range.
long long leading_digit_exponent(std::string_view text)
{
    std::size_t e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = text.substr(e + 1);
        bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        for (char c : digits)
            exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative)
            exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::size_t integer_digits = point == std::string_view::npos ? mantissa.size() : point;
    std::size_t first_nonzero = mantissa.find_first_of("123456789");
    if (first_nonzero == std::string_view::npos)
        return std::numeric_limits<long long>::min();
    long long position = first_nonzero < integer_digits
        ? static_cast<long long>(integer_digits - first_nonzero) - 1
        : -static_cast<long long>(first_nonzero - integer_digits);
    return exponent + position;
}

// Only lowercase prefixes count: "0x1F" is 31 and "0b101" is 5, while "0X1F" fails here. A bare
// "0x" leaves nothing to parse and fails. Text that from_chars cannot fully consume, such as
// "1.5", or a value beyond int64 also fails, leaving the run to the float check.
std::optional<std::int64_t> parse_int_literal(std::string_view text)
{
    int radix = 10;
    if (text.size() >= 2 && text[0] == '0') {
        switch (text[1]) {
        case 'x':
            radix = 16;
            break;
        case 'b':
            radix = 2;
            break;
        case 'o':
            radix = 8;
            break;
        default:
            break;
        }
        if (radix != 10)
            text.remove_prefix(2);
    }
    // from_chars would take a leading minus; a literal run never holds one, but be exact.
    if (text.empty() || text.front() == '-')
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Characters that may join a following piece into a longer operator; the second pass decides. '/'
// is handled in partial_tokenize, where it may open a comment.
std::optional<PartialTokenKind> single_character_kind(char32_t c)
{
    switch (c) {
    case '+':
        return PartialTokenKind::Plus;
    case '-':
        return PartialTokenKind::Minus;
    case '*':
        return PartialTokenKind::Star;
    case '%':
        return PartialTokenKind::Percent;
    case '^':
        return PartialTokenKind::Caret;
    case '=':
        return PartialTokenKind::Equal;
    case '!':
        return PartialTokenKind::Bang;
    case '>':
        return PartialTokenKind::Greater;
    case '<':
        return PartialTokenKind::Less;
    case '&':
        return PartialTokenKind::Ampersand;
    case '|':
        return PartialTokenKind::VerticalBar;
    default:
        return std::nullopt;
    }
}

// Characters that are whole tokens by themselves and never join a neighbour.
std::optional<TokenKind> complete_character_kind(char32_t c)
{
    switch (c) {
    case '(':
        return TokenKind::OpenParen;
    case ')':
        return TokenKind::CloseParen;
    case ',':
        return TokenKind::Comma;
    case ';':
        return TokenKind::Semicolon;
    default:
        return std::nullopt;
    }
}

// After the opening quote at offset - 1; gives the offset after the closing quote.
std::expected<std::size_t, EvalError> read_string_literal(
    std::string_view text, std::size_t offset, std::vector<PartialToken>& out)
{
    // A quote as the very last character leaves no room for a closing one.
    if (offset == text.size())
        return std::unexpected(EvalError(EvalError::UnmatchedDoubleQuote {}));
    std::string literal;
    while (offset < text.size()) {
        char c = text[offset];
        if (c == '"') {
            out.push_back(PartialToken::complete(Token::string_literal(std::move(literal))));
            return offset + 1;
        }
        if (c != '\\') {
            literal += c;
            ++offset;
            continue;
        }
        // A backslash as the final byte is reported as an escape of nothing more than itself.
        if (offset + 1 == text.size())
            return std::unexpected(EvalError(EvalError::IllegalEscapeSequence { "\\" }));
        char escaped = text[offset + 1];
        if (escaped == '"' || escaped == '\\') {
            literal += escaped;
            offset += 2;
            continue;
        }
        platform::text::Utf8Char next = platform::text::decode_utf8_at(text, offset + 1);
        return std::unexpected(EvalError(
            EvalError::IllegalEscapeSequence { std::string(text.substr(offset, 1 + next.length)) }));
    }
    return std::unexpected(EvalError(EvalError::UnmatchedDoubleQuote {}));
}

// Characters no other rule claims pile into the current Literal run, so "abc12" is one run; any
// other piece in between starts a new run.
void append_literal_character(std::string_view bytes, std::vector<PartialToken>& out)
{
    if (!out.empty() && out.back().kind() == PartialTokenKind::Literal)
        out.back().literal_text() += bytes;
    else
        out.push_back(PartialToken::literal(std::string(bytes)));
}

bool is_partial(PartialToken const* token, PartialTokenKind kind)
{
    return token != nullptr && token->kind() == kind;
}

struct Step {
    std::optional<Token> token;
    std::size_t consumed;
};

// Order matters: integers first, so "42" stays an int, then floats, then the two boolean words. A
// run followed by a sign and any piece is retried joined as a float, so "1e", "-", "5" become 1e-5
// and consume three pieces. If that fails the run is an identifier and the sign is left for the
// operator rules.
Step classify_literal(std::string const& text, PartialToken const* p2, PartialToken const* p3)
{
    if (std::optional<std::int64_t> number = parse_int_literal(text))
        return { Token::int_literal(*number), 1 };
    if (std::optional<double> number = parse_float_literal(text))
        return { Token::float_literal(*number), 1 };
    if (text == "true" || text == "false")
        return { Token::boolean_literal(text == "true"), 1 };
    if (p2 != nullptr && p3 != nullptr
        && (p2->kind() == PartialTokenKind::Plus || p2->kind() == PartialTokenKind::Minus)) {
        std::string joined = text;
        p2->fmt_display(joined);
        p3->fmt_display(joined);
        if (std::optional<double> number = parse_float_literal(joined))
            return { Token::float_literal(*number), 3 };
    }
    return { Token::identifier(text), 1 };
}

}

bool is_formula_whitespace(char32_t c) { return platform::text::is_white_space(c); }

// Accepts inf, infinity and nan in any ASCII case before the numeric syntax check. On a range
// error the leading-digit exponent picks the result: "1e400" gives infinity and "1e-400" gives
// 0.0.
std::optional<double> parse_float_literal(std::string_view text)
{
    if (platform::text::equals_ignoring_ascii_case(text, "inf")
        || platform::text::equals_ignoring_ascii_case(text, "infinity"))
        return std::numeric_limits<double>::infinity();
    if (platform::text::equals_ignoring_ascii_case(text, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (!platform::text::is_decimal_number(text))
        return std::nullopt;
    // from_chars takes no leading plus, which the syntax above never allows anyway.
    double value = 0;
    auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range)
        return leading_digit_exponent(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::expected<std::vector<PartialToken>, EvalError> partial_tokenize(std::string_view text)
{
    std::vector<PartialToken> out;
    std::size_t offset = 0;
    while (offset < text.size()) {
        platform::text::Utf8Char d = platform::text::decode_utf8_at(text, offset);
        std::string_view bytes = text.substr(offset, d.length);
        char32_t c = d.code_point;
        if (!d.valid) {
            // A byte that is not UTF-8 is kept as it is, as part of a literal run.
            append_literal_character(bytes, out);
            offset += d.length;
            continue;
        }
        // Only '"' and '/' look past their own character; everything unclaimed joins a Literal
        // run, so letters, digits and dots share runs.
        if (std::optional<PartialTokenKind> kind = single_character_kind(c)) {
            out.emplace_back(*kind);
            offset += d.length;
        } else if (std::optional<TokenKind> kind = complete_character_kind(c)) {
            out.push_back(PartialToken::complete(Token(*kind)));
            offset += d.length;
        } else if (is_formula_whitespace(c)) {
            out.emplace_back(PartialTokenKind::Whitespace);
            offset += d.length;
        } else if (c == '"') {
            auto after = read_string_literal(text, offset + 1, out);
            if (!after)
                return std::unexpected(std::move(after.error()));
            offset = *after;
        } else if (c == '/') {
            std::size_t next = offset + 1;
            if (next < text.size() && text[next] == '*') {
                std::size_t close = text.find("*/", next + 1);
                if (close == std::string_view::npos)
                    return std::unexpected(
                        EvalError(EvalError::Custom { std::string(unmatched_comment_message) }));
                offset = close + 2;
            } else if (next < text.size() && text[next] == '/') {
                // A line comment also consumes its newline; without one it runs to the end of the
                // text.
                std::size_t line_end = text.find('\n', next + 1);
                offset = line_end == std::string_view::npos ? text.size() : line_end + 1;
            } else {
                // A lone slash stays a first-pass piece so the second pass can join it with = into
                // /=.
                out.emplace_back(PartialTokenKind::Slash);
                offset = next;
            }
        } else {
            append_literal_character(bytes, out);
            offset += d.length;
        }
    }
    return out;
}

std::expected<std::vector<Token>, EvalError> tokenize(std::string_view text)
{
    auto partial = partial_tokenize(text);
    if (!partial)
        return std::unexpected(std::move(partial.error()));
    std::vector<PartialToken> const& parts = *partial;

    std::vector<Token> out;
    std::size_t i = 0;
    while (i < parts.size()) {
        PartialToken const& p1 = parts[i];
        PartialToken const* p2 = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        PartialToken const* p3 = i + 2 < parts.size() ? &parts[i + 2] : nullptr;
        bool p2_equal = is_partial(p2, PartialTokenKind::Equal);

        // Joins an operator only with a directly following = piece, so "+ =" stays two tokens.
        // Equal and Bang map their joined forms to == and !=, so "===" gives == then =.
        auto with_equal = [&](TokenKind plain, TokenKind compound) {
            out.emplace_back(p2_equal ? compound : plain);
            i += p2_equal ? 2 : 1;
        };
        // & and | are valid only doubled; a lone one, or one followed by anything else, is an
        // error carrying copies of the offending pieces. The = of &&= must follow the pair
        // directly.
        auto doubled = [&](PartialTokenKind self, TokenKind pair,
                           TokenKind pair_equal) -> std::expected<void, EvalError> {
            if (p2 == nullptr)
                return std::unexpected(
                    EvalError(EvalError::UnexpectedPartialToken { p1.clone(), std::nullopt }));
            if (p2->kind() != self)
                return std::unexpected(
                    EvalError(EvalError::UnexpectedPartialToken { p1.clone(), p2->clone() }));
            bool p3_equal = is_partial(p3, PartialTokenKind::Equal);
            out.emplace_back(p3_equal ? pair_equal : pair);
            i += p3_equal ? 3 : 2;
            return {};
        };

        switch (p1.kind()) {
        case PartialTokenKind::Complete:
            out.push_back(p1.token());
            ++i;
            break;
        case PartialTokenKind::Whitespace:
            ++i;
            break;
        case PartialTokenKind::Plus:
            with_equal(TokenKind::Plus, TokenKind::PlusEqual);
            break;
        case PartialTokenKind::Minus:
            with_equal(TokenKind::Minus, TokenKind::MinusEqual);
            break;
        case PartialTokenKind::Star:
            with_equal(TokenKind::Star, TokenKind::StarEqual);
            break;
        case PartialTokenKind::Slash:
            with_equal(TokenKind::Slash, TokenKind::SlashEqual);
            break;
        case PartialTokenKind::Percent:
            with_equal(TokenKind::Percent, TokenKind::PercentEqual);
            break;
        case PartialTokenKind::Caret:
            with_equal(TokenKind::Caret, TokenKind::CaretEqual);
            break;
        case PartialTokenKind::Equal:
            with_equal(TokenKind::Equal, TokenKind::EqualEqual);
            break;
        case PartialTokenKind::Bang:
            with_equal(TokenKind::Bang, TokenKind::NotEqual);
            break;
        case PartialTokenKind::Greater:
            with_equal(TokenKind::Greater, TokenKind::GreaterEqual);
            break;
        case PartialTokenKind::Less:
            with_equal(TokenKind::Less, TokenKind::LessEqual);
            break;
        case PartialTokenKind::Ampersand:
        case PartialTokenKind::VerticalBar: {
            bool amp = p1.kind() == PartialTokenKind::Ampersand;
            auto joined = amp
                ? doubled(PartialTokenKind::Ampersand, TokenKind::AmpAmp, TokenKind::AmpAmpEqual)
                : doubled(PartialTokenKind::VerticalBar, TokenKind::PipePipe, TokenKind::PipePipeEqual);
            if (!joined)
                return std::unexpected(std::move(joined.error()));
            break;
        }
        case PartialTokenKind::Literal: {
            // classify_literal always sets the token, and consumed counts the run plus any sign
            // and exponent piece joined into a float.
            Step step = classify_literal(p1.literal_text(), p2, p3);
            out.push_back(std::move(*step.token));
            i += step.consumed;
            break;
        }
        }
    }
    return out;
}

}
