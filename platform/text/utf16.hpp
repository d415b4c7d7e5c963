#pragma once
// UTF-16 to UTF-8, for the Windows-shaped interfaces that hand text over as 16-bit units
// (stored registry strings, the system's wide-character calls). Header only: every layer
// may use it without linking anything.
#include <concepts>
#include <cstddef>
#include <string>

namespace platform::text {

constexpr char32_t replacement_character = U'\ufffd';

// Appends the code point as one to four UTF-8 bytes.
inline void append_utf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xc0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xe0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        text += static_cast<char>(0xf0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        text += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// The `count` units that `unit_at(i)` gives, as UTF-8; a unit that is not part of a valid
// sequence (a lone surrogate) becomes U+FFFD.
template<std::invocable<std::size_t> UnitAt>
std::string utf16_to_utf8(std::size_t count, UnitAt const& unit_at)
{
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t const high = static_cast<char16_t>(unit_at(i));
        if (high >= 0xd800 && high <= 0xdbff && i + 1 < count) {
            char32_t const low = static_cast<char16_t>(unit_at(i + 1));
            if (low >= 0xdc00 && low <= 0xdfff) {
                append_utf8(text, 0x10000 + ((high - 0xd800) << 10) + (low - 0xdc00));
                ++i;
                continue;
            }
        }
        append_utf8(text, high >= 0xd800 && high <= 0xdfff ? replacement_character : high);
    }
    return text;
}

}
