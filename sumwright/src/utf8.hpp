#pragma once
// Decoding one UTF-8 character at a time, for texts of any length.
#include <cstddef>
#include <string_view>

namespace sumwright {

struct Utf8Char {
    char32_t code_point = 0;
    // Bytes taken: the whole character, or the one byte that does not begin a valid one.
    std::size_t length = 1;
    bool valid = false;
};

// The character that starts at offset, which must be inside the text.
Utf8Char decode_utf8_at(std::string_view text, std::size_t offset);

}
