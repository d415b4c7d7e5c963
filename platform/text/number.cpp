/*
 * Checks text against the decimal number syntax, reads one hexadecimal digit and compares a word
 * without regard to ASCII case, all by plain byte comparisons; is_decimal_number moves a single
 * index through the text, and skip_digits advances it so each part of the syntax starts where the
 * last one stopped.
 */
#include "platform/text/number.hpp"

#include <cstddef>

namespace platform::text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How many digits start `text` at `i`; `i` moves past them.
std::size_t skip_digits(std::string_view text, std::size_t& i)
{
    std::size_t const start = i;
    while (i < text.size() && is_digit(text[i]))
        ++i;
    return i - start;
}

}

bool is_decimal_number(std::string_view text)
{
    std::size_t i = 0;
    std::size_t digits = skip_digits(text, i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        digits += skip_digits(text, i);
    }
    // Digits before and after the point count together, so "." alone has none and fails, while
    // "5." and ".5" each have one.
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (skip_digits(text, i) == 0)
            return false;
    }
    // Any byte left over fails the text: "1.2.3" stops at its second point, and "1 " stops at the
    // space.
    return i == text.size();
}

std::optional<std::uint8_t> hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word)
{
    if (text.size() != lower_word.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_word[i])
            return false;
    }
    return true;
}

}
