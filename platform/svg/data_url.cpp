/*
 * Decodes data: URLs into their lower-case media type and raw bytes. After the white space around
 * it is trimmed, the URL is checked for its scheme and its fragment is cut off. The header and
 * payload are then split at the first comma. The payload is always percent-decoded, and also
 * base64-decoded when the header's last parameter is the base64 marker.
 */
#include "platform/svg/data_url.hpp"

#include "platform/text/number.hpp"

#include <algorithm>
#include <array>

namespace platform::svg {

namespace {

constexpr std::string_view scheme = "data:";
constexpr std::string_view base64_marker = "base64";

// URLs know only ASCII's white space (without the vertical tab), not Unicode's.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view text)
{
    while (!text.empty() && ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Media types and their parameters compare in ASCII case, whatever the locale.
std::string ascii_lower(std::string_view text)
{
    std::string result(text);
    std::ranges::transform(
        result, result.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return result;
}

// "%41" becomes "A"; a "%" without two hex digits stays as it is.
std::vector<std::byte> percent_decoded(std::string_view text)
{
    std::vector<std::byte> bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the '%': in "%4" at the end, 2 < 2 fails and the '%' is kept
        // as a plain byte.
        if (text[i] == '%' && i + 2 < text.size()) {
            auto const high = platform::text::hex_digit_value(text[i + 1]);
            auto const low = platform::text::hex_digit_value(text[i + 2]);
            if (high && low) {
                // "%41" gives 4 * 16 + 1 = 65.
                bytes.push_back(std::byte(*high * 16 + *low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(std::byte(text[i]));
    }
    return bytes;
}

// Maps each byte to its index in the alphabet and every other byte, '=' included, to -1, so a '='
// left in the middle makes decoding fail.
constexpr std::array<std::int8_t, 256> base64_values = [] {
    std::array<std::int8_t, 256> values {};
    values.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

// Forgiving base64: white space passed over, one or two '=' at the end optional.
std::optional<std::vector<std::byte>> base64_decoded(std::vector<std::byte> const& text)
{
    std::vector<std::uint8_t> digits;
    digits.reserve(text.size());
    for (auto const byte : text) {
        auto const c = std::to_integer<unsigned char>(byte);
        if (!ascii_space(char(c)))
            digits.push_back(c);
    }
    // Padding is dropped only when the digit count is a multiple of four: "QQ==" becomes "QQ",
    // while "QQ=" keeps its '=' and fails at the lookup.
    if (digits.size() % 4 == 0) {
        for (int i = 0; i < 2 && !digits.empty() && digits.back() == '='; ++i)
            digits.pop_back();
    }
    // One leftover digit holds only 6 bits, which is not enough for a byte.
    if (digits.size() % 4 == 1)
        return std::nullopt;
    std::vector<std::byte> bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto const c : digits) {
        auto const value = base64_values[c];
        if (value < 0)
            return std::nullopt;
        // Old bits shifted past the top do no harm, since only the low byte is read. For "QQ" (16,
        // 16) the buffer is 1040 after 12 bits, and 1040 >> 4 gives 65 with 4 bits left over and
        // ignored.
        buffer = (buffer << 6) | std::uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(std::byte((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

}

bool is_data_url(std::string_view text)
{
    auto const trimmed = trim(text);
    // substr clamps, so a text shorter than the scheme simply fails to compare.
    return platform::text::equals_ignoring_ascii_case(trimmed.substr(0, scheme.size()), scheme);
}

std::expected<DataUrl, std::string> decode_data_url(std::string_view text)
{
    if (!is_data_url(text))
        return std::unexpected(std::string("it is no data: URL"));
    // A fragment names an element of the document the URL carries; it is no part of the data.
    auto rest = trim(text).substr(scheme.size());
    // The fragment is cut before the comma is sought, so a '#' in the header leaves no comma and
    // the URL fails.
    rest = rest.substr(0, rest.find('#'));
    auto const comma = rest.find(',');
    if (comma == std::string_view::npos)
        return std::unexpected(std::string("its data: URL has no comma before its data"));
    auto header = ascii_lower(trim(rest.substr(0, comma)));
    auto bytes = percent_decoded(rest.substr(comma + 1));

    bool base64 = false;
    // Only the header's last parameter is checked: "image/png;base64" sets base64 and shortens the
    // header to "image/png".
    if (auto const semicolon = header.rfind(';'); semicolon != std::string::npos) {
        if (trim(std::string_view(header).substr(semicolon + 1)) == base64_marker) {
            base64 = true;
            header.resize(semicolon);
        }
    }
    if (base64) {
        auto decoded = base64_decoded(bytes);
        if (!decoded)
            return std::unexpected(std::string("its data: URL is not valid base64"));
        bytes = std::move(*decoded);
    }
    // "text/plain;charset=x" keeps "text/plain", and a header of just ";base64" leaves an empty
    // media type.
    auto const parameters = header.find(';');
    return DataUrl { .media_type = std::string(trim(std::string_view(header).substr(0, parameters))),
        .bytes = std::move(bytes) };
}

}
