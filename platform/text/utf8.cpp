/*
 * Decodes one UTF-8 character with ICU's strict U8_NEXT, checks a whole text by decoding it
 * character by character, and encodes a code point by hand into one to four bytes.
 */
#include "platform/text/utf8.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace platform::text {

Utf8Char decode_utf8_at(std::string_view text, std::size_t offset)
{
    // ICU counts in 32-bit offsets; a window of one character's greatest length keeps them small.
    constexpr std::size_t longest_character = 4;
    // text.size() - offset needs offset within the text. A character cut off by the window reads
    // as invalid, just as at the text's end.
    std::string_view const window = text.substr(offset, std::min(longest_character, text.size() - offset));
    std::int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(window.data(), next, static_cast<std::int32_t>(window.size()), c);
    // U8_NEXT marks an error with a negative c. At least one byte is reported, so loops that
    // advance by length always move on.
    if (c < 0)
        return { 0, static_cast<std::size_t>(std::max<std::int32_t>(next, 1)), false };
    return { static_cast<char32_t>(c), static_cast<std::size_t>(next), true };
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t offset = 0; offset < text.size();) {
        auto const character = decode_utf8_at(text, offset);
        if (!character.valid)
            return false;
        offset += character.length;
    }
    return true;
}

void append_utf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 gives 0xc0 | 0x03 = 0xc3 and 0x80 | 0x29 = 0xa9, the bytes C3 A9.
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

}
