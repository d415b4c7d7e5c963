#pragma once
// UTF-16 to UTF-8 and back, for the Windows-shaped interfaces that hand text over as 16-bit units
// (stored registry strings, the system's wide-character calls).
#include "platform/text/utf8.hpp"

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// The `count` units that `unit_at(i)` gives, as UTF-8; a unit that is not part of a valid
// sequence (a lone surrogate) becomes U+FFFD.
template <std::invocable<std::size_t> UnitAt>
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

// The UTF-8 text as UTF-16 units, each handed to `emit` in order. Each byte that does not
// start a valid character becomes one U+FFFD on its own, so that no byte of a damaged text is
// lost without trace in what is stored.
template <std::invocable<char16_t> Emit>
void utf8_to_utf16(std::string_view text, Emit const& emit)
{
    for (std::size_t offset = 0; offset < text.size();) {
        auto const character = decode_utf8_at(text, offset);
        char32_t const c = character.valid ? character.code_point : replacement_character;
        offset += character.valid ? character.length : 1;
        if (c < 0x10000) {
            emit(static_cast<char16_t>(c));
        } else {
            emit(static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
            emit(static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
        }
    }
}

}
