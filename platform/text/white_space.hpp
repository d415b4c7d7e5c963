#pragma once
// Unicode's White_Space property, the blanks every text reader of the system skips.
#include <cstddef>
#include <string_view>

namespace platform::text {

// The 25 code points of White_Space, those ICU's u_isUWhiteSpace gives (a test holds the two
// together). Written out: the property is stable, and ASCII, most of any text, is answered
// in two comparisons.
constexpr bool is_white_space(char32_t c)
{
    if (c <= 0x20)
        return c == 0x20 || (c >= 0x09 && c <= 0x0d);
    if (c < 0x85)
        return false;
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029
        || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The bytes of the White_Space character that starts at `offset` (inside the text); 0 when
// none does, also for bytes that are not UTF-8.
std::size_t white_space_length_at(std::string_view text, std::size_t offset);

// The text without White_Space characters at either end; bytes that are not UTF-8 are not
// blanks and stay.
std::string_view trim_white_space(std::string_view text);

}
