/*
 * Tests the text helpers against fixed cases, and for UTF-8 encoding and White_Space against every
 * code point. The UTF-8 cases pin down how many bytes a broken character takes, which the UTF-16
 * conversion, trimming and excerpts all rely on.
 */
#include "platform/text/cut.hpp"
#include "platform/text/excerpt.hpp"
#include "platform/text/number.hpp"
#include "platform/text/utf16.hpp"
#include "platform/text/utf8.hpp"
#include "platform/text/white_space.hpp"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::text {
namespace {

TEST(Utf8, DecodesEachLengthAndRefusesWhatIsNoCharacter)
{
    struct Case {
        std::string_view text;
        Utf8Char expected;
    };
    // A broken start takes the longest valid prefix. "\xe2\x80a" takes two bytes, because E2 80
    // can begin a three-byte character and 'a' ends it. "\xc0\xa0" takes one byte, because C0
    // begins no valid sequence.
    std::array<Case, 14> const cases { {
        { "a", { 'a', 1, true } },
        { "\xc3\xa9", { 0xe9, 2, true } },
        { "\xe2\x80\xa8", { 0x2028, 3, true } },
        { "\xf0\x9f\x98\x80", { 0x1f600, 4, true } },
        { "\xef\xbf\xbe", { 0xfffe, 3, true } }, // a noncharacter is still a character
        { "\xff", { 0, 1, false } },
        { "\x80", { 0, 1, false } }, // a lone continuation byte
        { "\xc0\xa0", { 0, 1, false } }, // overlong
        { "\xe0\x80\xa0", { 0, 1, false } }, // overlong
        { "\xed\xa0\x80", { 0, 1, false } }, // a surrogate
        { "\xf4\x90\x80\x80", { 0, 1, false } }, // past U+10FFFF
        { "\xe2\x80", { 0, 2, false } }, // cut: the start of a character, taken whole
        { "\xe2\x80"
          "a",
            { 0, 2, false } },
        { "\xf0\x9f\x98"
          "a",
            { 0, 3, false } },
    } };
    for (auto const& [text, expected] : cases) {
        auto const decoded = decode_utf8_at(text, 0);
        EXPECT_EQ(decoded.code_point, expected.code_point) << text;
        EXPECT_EQ(decoded.length, expected.length) << text;
        EXPECT_EQ(decoded.valid, expected.valid) << text;
    }
    // Only the character at the offset counts, whatever follows.
    EXPECT_EQ(decode_utf8_at("x\xc3\xa9\xff", 1).code_point, 0xe9u);
}

TEST(Utf8, ValidOnlyWhenEveryCharacterDecodes)
{
    // An empty text has no character to fail, so it is valid.
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("/tmp/\xc3\xa9t\xc3\xa9.log"));
    // A lone Latin-1 byte 0xe9 opens a three-byte sequence, and the 't' after it breaks that
    // sequence.
    EXPECT_FALSE(is_valid_utf8("/tmp/\xe9t\xe9.log"));
    EXPECT_FALSE(is_valid_utf8("end\xe2\x80"));
}

TEST(Utf8, EncodingDecodesBackForEveryCharacter)
{
    // Surrogates are skipped because decoding refuses them. Each other value must decode back
    // whole, with its length equal to the bytes written. ASSERT stops at the first failure rather
    // than reporting a million.
    for (char32_t c = 0; c <= 0x10ffff; ++c) {
        if (c >= 0xd800 && c <= 0xdfff)
            continue;
        std::string text;
        append_utf8(text, c);
        auto const decoded = decode_utf8_at(text, 0);
        ASSERT_TRUE(decoded.valid && decoded.code_point == c && decoded.length == text.size())
            << static_cast<std::uint32_t>(c);
    }
}

TEST(Utf16, PairsJoinAndLoneSurrogatesBecomeTheReplacementCharacter)
{
    // D83D DE00 join into U+1F600. D800 is followed by 'b' and DC00 stands at the end, so each
    // becomes U+FFFD.
    std::vector<char16_t> const units { u'a', 0xd83d, 0xde00, 0xd800, u'b', 0xdc00 };
    EXPECT_EQ(utf16_to_utf8(units.size(), [&](std::size_t i) { return units[i]; }),
        "a\xf0\x9f\x98\x80\xef\xbf\xbd"
        "b\xef\xbf\xbd");
}

TEST(Utf16, FromUtf8EachBadByteIsOneReplacementCharacter)
{
    struct Case {
        std::string_view text;
        std::u16string expected;
    };
    // Decoding reports two bytes for "\xe2\x80", but utf8_to_utf16 moves one byte on an invalid
    // character, so the cut gives two replacements. "\xf4\x8f\xbf\xbf" is U+10FFFF, the last pair
    // DBFF DFFF.
    std::array<Case, 8> const cases { {
        { "", u"" }, { "a\xc3\xa9\xe2\x80\xa8", u"a\u00e9\u2028" }, { "\xf0\x9f\x98\x80", u"\xd83d\xde00" },
        { "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff" },
        { "\xff"
          "a",
            u"\xfffd"
            "a" },
        { "\xe2\x80"
          "a",
            u"\xfffd\xfffd"
            "a" }, // cut: a replacement per byte
        { "\xf0\x9f\x98", u"\xfffd\xfffd\xfffd" }, { "\xed\xa0\x80", u"\xfffd\xfffd\xfffd" }, // a surrogate
    } };
    for (auto const& [text, expected] : cases) {
        std::u16string units;
        utf8_to_utf16(text, [&](char16_t unit) { units += unit; });
        EXPECT_EQ(units, expected) << text;
    }
}

TEST(WhiteSpace, TheTableIsIcusWhiteSpace)
{
    // Every code point is checked against ICU, so the written-out table cannot drift from the
    // property.
    for (char32_t c = 0; c <= 0x10ffff; ++c)
        ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c))))
            << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpace, LengthOfTheBlankAtAnOffset)
{
    EXPECT_EQ(white_space_length_at("a b", 1), 1u);
    // C2 A0 is U+00A0, a two-byte blank.
    EXPECT_EQ(white_space_length_at("a\xc2\xa0", 1), 2u);
    EXPECT_EQ(white_space_length_at("\xe3\x80\x80", 0), 3u);
    EXPECT_EQ(white_space_length_at("a b", 0), 0u);
    EXPECT_EQ(white_space_length_at("\xe2\x80\x8b", 0), 0u); // zero-width space is not White_Space
    EXPECT_EQ(white_space_length_at("\xc0\xa0", 0), 0u); // an overlong blank is not a blank
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly)
{
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // "\xc2\x85" is U+0085 and "\xe3\x80\x80" is U+3000, so both are trimmed, while the ASCII
    // inside "a b" stays.
    std::array<Case, 8> const cases { {
        { "\t\n\v\f\r x \xe2\x80\xa8", "x" },
        { "\xe2\x80\x8b"
          "x",
            "\xe2\x80\x8b"
            "x" },
        { "   ", "" }, { "", "" }, { "x\xe2\x80", "x\xe2\x80" }, // a cut sequence stays
        { "\xc0\xa0x", "\xc0\xa0x" }, // an overlong blank is not a blank
        { "\xc2\x85 a b\xe3\x80\x80", "a b" },
        { "a\x80\x80\x80\x80 ", "a\x80\x80\x80\x80" }, // stray continuation bytes are no blank
    } };
    for (auto const& [text, trimmed] : cases)
        EXPECT_EQ(trim_white_space(text), trimmed) << text;
}

TEST(DecimalNumber, Syntax)
{
    // Leading zeros are allowed, as in "007".
    for (std::string_view const text : { "5", "5.", ".5", "0.25", "1e5", "2E+2", "3e-7", "007", "1.5e10" })
        EXPECT_TRUE(is_decimal_number(text)) << text;
    // "1e5.0" fails because the point after the exponent digits is left over. Words such as "inf"
    // are not numbers here.
    for (std::string_view const text :
        { "", ".", "e5", ".e5", "1e", "1e+", "+1", "-1", "1.2.3", "1 ", " 1", "1e5.0", "0x10", "inf" })
        EXPECT_FALSE(is_decimal_number(text)) << text;
}

TEST(DecimalNumber, HexDigitsInEitherCase)
{
    std::string_view const digits = "0123456789abcdef";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The optional is compared with i through the value it holds; a nullopt would compare
        // unequal.
        EXPECT_EQ(hex_digit_value(digits[i]), i) << digits[i];
        EXPECT_EQ(hex_digit_value(static_cast<char>(std::toupper(digits[i]))), i) << digits[i];
    }
    // '/' and ':' border the digits, '@' and '`' sit just before 'A' and 'a', and 'g' and 'G' just
    // after 'f' and 'F'.
    for (char const c : { 'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xaa' })
        EXPECT_EQ(hex_digit_value(c), std::nullopt) << c;
}

TEST(DecimalNumber, AsciiCaseIsIgnoredInWordsOnly)
{
    EXPECT_TRUE(equals_ignoring_ascii_case("NaN", "nan"));
    EXPECT_TRUE(equals_ignoring_ascii_case("INFINITY", "infinity"));
    EXPECT_FALSE(equals_ignoring_ascii_case("inf", "infinity"));
    // The UTF-8 Ñ is two bytes, so the lengths differ before any letter is compared.
    EXPECT_FALSE(equals_ignoring_ascii_case("na\xc3\x91", "nan"));
}

TEST(Cut, RangesComeOutAndThoseInsideACutArePassedOver)
{
    using Range = std::pair<std::size_t, std::size_t>;
    struct Case {
        char const* name;
        std::vector<Range> cuts;
        std::string_view expected;
    };
    // Ranges are half-open. In "two", [1,3) removes 1 and 2 and [5,6) removes 5, which leaves
    // 0346789. A range inside an earlier one removes nothing more.
    Case const cases[] = {
        { "none", {}, "0123456789" },
        { "two", { { 1, 3 }, { 5, 6 } }, "0346789" },
        { "adjacent", { { 2, 4 }, { 4, 6 } }, "016789" },
        { "inside another", { { 2, 8 }, { 3, 5 } }, "0189" },
        { "starting inside another", { { 2, 5 }, { 4, 7 } }, "0156789" },
        { "to the end", { { 7, 10 } }, "0123456" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(without_ranges("0123456789", c.cuts, [](Range const& r) { return r; }), c.expected)
            << c.name;
}


TEST(Excerpt, LongTextIsCutWithItsSize)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    std::string const cut_a = std::string(200, 'a');
    // The default limit is 200 bytes: 200 'a's come back unchanged, and 201 'a's are cut. An é
    // that starts at byte 199 would end past the limit and is dropped. The same é at 198 ends at
    // 200 and stays.
    Case const cases[] {
        { "", "" },
        { "$hour * 30", "$hour * 30" },
        { std::string(200, 'a'), std::string(200, 'a') },
        { std::string(201, 'a'), cut_a + "\u2026 (201 bytes)" },
        { std::string(16'777'216, 'a'), cut_a + "\u2026 (16,777,216 bytes)" },
        // The cut falls inside a character: the character goes whole.
        { std::string(199, 'a') + "\xc3\xa9" + "z", std::string(199, 'a') + "\u2026 (202 bytes)" },
        { std::string(198, 'a') + "\xf0\x9f\x98\x80" + "z", std::string(198, 'a') + "\u2026 (203 bytes)" },
        { std::string(198, 'a') + "\xc3\xa9" + "zz", std::string(198, 'a') + "\xc3\xa9\u2026 (202 bytes)" },
        // Bytes that are no character are cut where they stand.
        { std::string(210, '\x80'), std::string(200, '\x80') + "\u2026 (210 bytes)" },
    };
    for (auto const& [text, expected] : cases)
        EXPECT_EQ(excerpt(text), expected) << text.size();
    // The second argument sets the limit in bytes.
    EXPECT_EQ(excerpt("abcdef", 3), "abc\u2026 (6 bytes)");
}

TEST(Excerpt, ThousandsAreGrouped)
{
    // 18,446,744,073,709,551,615 is the largest value of a 64-bit std::size_t.
    std::pair<std::size_t, std::string_view> const cases[] {
        { 0, "0" },
        { 999, "999" },
        { 1000, "1,000" },
        { 100'000, "100,000" },
        { 16'777'216, "16,777,216" },
        { 18'446'744'073'709'551'615u, "18,446,744,073,709,551,615" },
    };
    for (auto const& [number, expected] : cases)
        EXPECT_EQ(grouped_decimal(number), expected);
}

}
}
