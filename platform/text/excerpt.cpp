#include "platform/text/excerpt.hpp"

namespace platform::text {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}

std::string grouped_decimal(std::size_t number)
{
    auto const digits = std::to_string(number);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string excerpt(std::string_view text, std::size_t longest)
{
    if (text.size() <= longest)
        return std::string(text);
    // Back to the first byte of the character the cut falls in, so no character is split;
    // a run of stray continuation bytes is cut where it stands.
    std::size_t end = longest;
    for (std::size_t back = 0; back < 3 && end > 0 && is_continuation_byte(text[end]); ++back)
        --end;
    if (is_continuation_byte(text[end]))
        end = longest;
    return std::string(text.substr(0, end)) + "\u2026 (" + grouped_decimal(text.size()) + " bytes)";
}

}
