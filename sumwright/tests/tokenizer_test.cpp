/*
 * Checks the tokenizer, which turns a formula string into a vector of Tokens or an EvalError. The
 * describe helper flattens tokens into one space-separated line, so each case is a single string
 * compare. Tokenizing runs in two passes. partial_tokenize yields PartialTokens, with one
 * whitespace token per character and whole literal runs, and a later pass merges them into
 * operators, numbers, booleans and identifiers. An error from the first pass is reported before
 * the second starts. Other tests pin the whitespace set, partial-token equality, and that bytes
 * which are not valid UTF-8 stay inside literal runs.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "sumwright/src/token/tokenizer.hpp"

namespace sumwright {
namespace {

// One word per token: operators by their text, literals tagged with their kind.
std::string describe(std::vector<Token> const& tokens)
{
    std::string out;
    for (Token const& token : tokens) {
        if (!out.empty())
            out += ' ';
        // Literal kinds get a prefix, so int:12 and id:12 stay apart; operators and parentheses
        // print by their display text alone.
        switch (token.kind()) {
        case TokenKind::Identifier:
            out += "id:" + token.text();
            break;
        case TokenKind::IntLiteral:
            out += "int:" + token.display();
            break;
        case TokenKind::FloatLiteral:
            // Floats print through Value::debug, so 5 shows as 5.0 and inf and NaN are spelled as
            // the evaluator spells them.
            out += "float:" + Value::of_float(token.float_value()).debug();
            break;
        case TokenKind::BooleanLiteral:
            out += "bool:" + token.display();
            break;
        case TokenKind::StringLiteral:
            out += "str:" + token.display();
            break;
        default:
            out += token.display();
            break;
        }
    }
    return out;
}

// An input formula and the describe line its tokens must give.
struct TokenCase {
    std::string text;
    char const* tokens;
};

TEST(TokenizerTest, TokensOfFormulas)
{
    const TokenCase cases[] = {
        { "", "" },
        { "   ", "" },
        { "/* only a comment */", "" },
        { "// line", "" },
        { "1+2", "int:1 + int:2" },
        { "1 + 2", "int:1 + int:2" },
        { "a+=1", "id:a += int:1" },
        { "a+ =1", "id:a + = int:1" },
        { "a-=b*=c/=d%=e^=f", "id:a -= id:b *= id:c /= id:d %= id:e ^= id:f" },
        { "a&&=b||=c", "id:a &&= id:b ||= id:c" },
        { "a&&b||c", "id:a && id:b || id:c" },
        { "==", "==" },
        { "===", "== =" },
        { "!==", "!= =" },
        { "= =", "= =" },
        { "<=>", "<= >" },
        { ">=<!", ">= < !" },
        { "(a,b;c)", "( id:a , id:b ; id:c )" },
        // Integers in their radixes; the prefix letter is lower case only.
        { "0x1F", "int:31" },
        { "0xff", "int:255" },
        { "0b101", "int:5" },
        { "0o17", "int:15" },
        { "017", "int:17" },
        { "0X1F", "id:0X1F" },
        { "0x", "id:0x" },
        { "0b102", "id:0b102" },
        { "1_000", "id:1_000" },
        { "9223372036854775807", "int:9223372036854775807" },
        { "0x8000000000000000", "id:0x8000000000000000" },
        { "0x7fffffffffffffff", "int:9223372036854775807" },
        { "9223372036854775808", "float:Float(9.223372036854776e18)" },
        // Floats: a digit on at least one side of the point, a signed exponent.
        { "5.", "float:Float(5.0)" },
        { ".5", "float:Float(0.5)" },
        { "5.5", "float:Float(5.5)" },
        { ".", "id:." },
        { "1.2.3", "id:1.2.3" },
        { "1e5", "float:Float(100000.0)" },
        { "1E5", "float:Float(100000.0)" },
        { "1e-3", "float:Float(0.001)" },
        { "2E+2", "float:Float(200.0)" },
        { "1e - 3", "id:1e - int:3" },
        { "1e -3", "id:1e - int:3" },
        { "1e-x", "id:1e - id:x" },
        { "1e", "id:1e" },
        { "1e+", "id:1e +" },
        { "x-1", "id:x - int:1" },
        { "1e400", "float:Float(inf)" },
        { "1e-400", "float:Float(0.0)" },
        { "1e99999999999999999999", "float:Float(inf)" },
        { "0e99999999999999999999", "float:Float(0.0)" },
        { "inf", "float:Float(inf)" },
        { "INF", "float:Float(inf)" },
        { "Infinity", "float:Float(inf)" },
        { "nan", "float:Float(NaN)" },
        { "NaN", "float:Float(NaN)" },
        { "infx", "id:infx" },
        { "true", "bool:true" },
        { "false", "bool:false" },
        { "True", "id:True" },
        { "TRUE", "id:TRUE" },
        // Comments join the literal characters around them.
        { "1/**/2", "int:12" },
        { "1/* x */2", "int:12" },
        { "a//c\nb", "id:ab" },
        { "1/2", "int:1 / int:2" },
        { "1/", "int:1 /" },
        { "/**/", "" },
        { "// ", "" },
        { "a /* * / */ b", "id:a id:b" },
        // String literals.
        { "\"a\\\"b\"", "str:\"a\\\"b\"" },
        { "\"a\\\\b\"", "str:\"a\\\\b\"" },
        { "\"\"", "str:\"\"" },
        { "\"line\nend\"", "str:\"line\\nend\"" },
        { "\"x(y)+1\"", "str:\"x(y)+1\"" },
        // White space beyond ASCII separates literal runs; other characters join them.
        { "a\xc2\xa0"
          "b",
            "id:a id:b" },
        { "a\xe3\x80\x80"
          "b\xe2\x80\xa8"
          "c",
            "id:a id:b id:c" },
        { "caf\xc3\xa9", "id:caf\xc3\xa9" },
        { "$x #f00 a::b \\", "id:$x id:#f00 id:a::b id:\\" },
        { "a\x01"
          "b",
            "id:a\x01"
            "b" },
        { "a\x0b"
          "b\x0c"
          "c",
            "id:a id:b id:c" },
        { "f x", "id:f id:x" },
    };
    for (TokenCase const& c : cases) {
        auto tokens = tokenize(c.text);
        // tokens.error() is built into the message only when the assertion fails.
        ASSERT_TRUE(tokens.has_value()) << c.text << ": " << tokens.error().display();
        EXPECT_EQ(describe(*tokens), c.tokens) << c.text;
    }
}

// The formula, the error kind it must produce and the exact display text of that error.
struct ErrorCase {
    std::string text;
    EvalErrorKind kind;
    char const* message;
};

TEST(TokenizerTest, FailuresOfFormulas)
{
    const ErrorCase cases[] = {
        { "/*/", EvalErrorKind::Custom, "Error: unmatched inline comment" },
        { "1 /* open", EvalErrorKind::Custom, "Error: unmatched inline comment" },
        { "\"", EvalErrorKind::UnmatchedDoubleQuote, "Found an unmatched double quote '\"'" },
        { "\"abc", EvalErrorKind::UnmatchedDoubleQuote, "Found an unmatched double quote '\"'" },
        { "\"a\\\"", EvalErrorKind::UnmatchedDoubleQuote, "Found an unmatched double quote '\"'" },
        { "\"a\\nb\"", EvalErrorKind::IllegalEscapeSequence, "Illegal escape sequence: \\n" },
        { "\"a\\\xc3\xa9\"", EvalErrorKind::IllegalEscapeSequence, "Illegal escape sequence: \\\xc3\xa9" },
        { "\"a\\", EvalErrorKind::IllegalEscapeSequence, "Illegal escape sequence: \\" },
        { "a & b", EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '&' that should not be followed by ' '." },
        { "a &", EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '&' that should be followed by another partial token." },
        { "a&&&", EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '&' that should be followed by another partial token." },
        { "a|b", EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '|' that should not be followed by 'b'." },
        { "a|(", EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '|' that should not be followed by '('." },
        { "a|\"s\\\"\"", EvalErrorKind::UnexpectedPartialToken,
            "Found a partial token '|' that should not be followed by '\"s\\\"\"'." },
        // The first pass runs to its end before the second: its error wins.
        { "a & \"open", EvalErrorKind::UnmatchedDoubleQuote, "Found an unmatched double quote '\"'" },
    };
    for (ErrorCase const& c : cases) {
        auto tokens = tokenize(c.text);
        // describe runs only when the assertion fails, which is when tokens exist.
        ASSERT_FALSE(tokens.has_value()) << c.text << " gave " << describe(*tokens);
        EXPECT_EQ(tokens.error().kind(), c.kind) << c.text;
        EXPECT_EQ(tokens.error().display(), c.message) << c.text;
    }
}

TEST(TokenizerTest, AmpersandErrorCarriesBothPartialTokens)
{
    auto tokens = tokenize("a & b");
    ASSERT_FALSE(tokens);
    // get_if gives nullptr when the error holds another alternative; this one keeps both the & and
    // the whitespace that followed it.
    auto const* error = tokens.error().get_if<EvalError::UnexpectedPartialToken>();
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->first.eq(PartialToken(PartialTokenKind::Ampersand)));
    ASSERT_TRUE(error->second.has_value());
    EXPECT_TRUE(error->second->eq(PartialToken(PartialTokenKind::Whitespace)));
}

TEST(TokenizerTest, FirstPassKeepsOneWhitespacePerCharacter)
{
    // Each of the two spaces and the tab stays its own whitespace part, while the identifier, the
    // operator and the string literal each stay whole.
    auto parts = partial_tokenize("a  \t+\"s\"");
    ASSERT_TRUE(parts);
    std::string shown;
    for (PartialToken const& part : *parts)
        shown += "[" + part.display() + "]";
    EXPECT_EQ(shown, "[a][ ][ ][ ][+][\"s\"]");
    EXPECT_TRUE(PartialToken::literal("ab").eq(PartialToken::literal("ab")));
    EXPECT_FALSE(PartialToken::literal("ab").eq(PartialToken::literal("abc")));
    // Float literals compare by floating value, so a NaN literal is not eq to itself.
    EXPECT_FALSE(PartialToken::complete(Token::float_literal(std::nan("")))
                     .eq(PartialToken::complete(Token::float_literal(std::nan("")))));
    EXPECT_TRUE(
        PartialToken::complete(Token::int_literal(3)).eq(PartialToken::complete(Token::int_literal(3))));
}

TEST(TokenizerTest, WhiteSpaceIsTheFixedList)
{
    // These code points count as separators between literal runs: ASCII space, tab, line feed,
    // vertical tab, form feed and carriage return, plus the wider Unicode spaces listed.
    char32_t const spaces[] = { 0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
        0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };
    for (char32_t c : spaces)
        EXPECT_TRUE(is_formula_whitespace(c)) << static_cast<std::uint32_t>(c);
    // Control and format characters next to the list are not whitespace, and neither is a plain
    // letter.
    char32_t const others[] = { 0x08, 0x0E, 0x1C, 0x200B, 0x180E, 0xFEFF, 0x2060, 'a' };
    for (char32_t c : others)
        EXPECT_FALSE(is_formula_whitespace(c)) << static_cast<std::uint32_t>(c);
}

TEST(TokenizerTest, InvalidUtf8StaysInLiteralRuns)
{
    // Byte 0xFF is not valid UTF-8, yet the run a, 0xFF, b stays one identifier instead of
    // failing.
    auto tokens = tokenize("a\xff"
                           "b + 1");
    ASSERT_TRUE(tokens);
    EXPECT_EQ(describe(*tokens),
        "id:a\xff"
        "b + int:1");
}

}
}
