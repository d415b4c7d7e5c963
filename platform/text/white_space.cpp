/*
 * Finds White_Space characters by decoding them, and trims them from both ends by narrowing the
 * view without copying.
 */
#include "platform/text/white_space.hpp"

#include "platform/text/utf8.hpp"

namespace platform::text {

std::size_t white_space_length_at(std::string_view text, std::size_t offset)
{
    auto const character = decode_utf8_at(text, offset);
    return character.valid && is_white_space(character.code_point) ? character.length : 0;
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        std::size_t const length = white_space_length_at(text, 0);
        if (length == 0)
            break;
        text.remove_prefix(length);
    }
    constexpr std::size_t longest_character = 4;
    while (!text.empty()) {
        // Back over continuation bytes to the start of the last character.
        std::size_t start = text.size() - 1;
        // At most three continuation bytes are stepped over. A run like "a\x80\x80\x80\x80" is
        // tested from its last four bytes, which decode as no blank and stop the trim.
        while (start > 0 && text.size() - start < longest_character
            && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80)
            --start;
        if (white_space_length_at(text, start) != text.size() - start)
            break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}
