#include "sumwright/src/utf8.hpp"

#include <algorithm>
#include <cstdint>

#include <unicode/utf8.h>

namespace sumwright {

Utf8Char decode_utf8_at(std::string_view text, std::size_t offset)
{
    // ICU counts in 32-bit offsets; a window of one character's greatest length keeps them small.
    constexpr std::size_t longest_character = 4;
    std::string_view window = text.substr(offset, std::min(longest_character, text.size() - offset));
    std::int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(window.data(), next, static_cast<std::int32_t>(window.size()), c);
    if (c < 0)
        return { 0, static_cast<std::size_t>(std::max<std::int32_t>(next, 1)), false };
    return { static_cast<char32_t>(c), static_cast<std::size_t>(next), true };
}

}
