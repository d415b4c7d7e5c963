#pragma once
// The decimal number syntax that the formula language and the face metadata share.
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::text {

// digits [. digits] [(e|E) [sign] digits], with at least one digit before the exponent:
// "5", "5.", ".5", "1e5", "2E+2". No sign in front, no spaces.
bool is_decimal_number(std::string_view text);

// The value of a hexadecimal digit, either case; nullopt for any other character.
std::optional<std::uint8_t> hex_digit_value(char c);

// True when `text` is `lower_word` (lower-case ASCII) but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word);

}
