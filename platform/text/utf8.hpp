#pragma once
// UTF-8 one character at a time: strict decoding (no overlong forms, surrogates or values
// past U+10FFFF), checking and encoding.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

constexpr char32_t replacement_character = U'\ufffd';

struct Utf8Char {
    char32_t code_point = 0;
    // Bytes taken: the whole character, or for bytes that begin none the longest start of a
    // valid sequence there (at least one byte), as Unicode recommends replacing them.
    std::size_t length = 1;
    bool valid = false;
};

// The character that starts at `offset`, which must be inside the text.
Utf8Char decode_utf8_at(std::string_view text, std::size_t offset);

// True when the whole text decodes.
bool is_valid_utf8(std::string_view text);

// Appends the code point as one to four UTF-8 bytes.
void append_utf8(std::string& text, char32_t c);

}
