#pragma once
// data: URLs, the one kind of reference the SVG renderer loads here: their media type and the
// bytes they carry, decoded as the renderer's URL reader decodes them.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::svg {

struct DataUrl {
    std::string media_type; // lower case, without parameters; empty when none is given
    std::vector<std::byte> bytes;
};

// True for a text that is a data: URL once the white space around it is trimmed.
bool is_data_url(std::string_view text);

// The URL's bytes up to its fragment, percent-decoded and, when it says ";base64", base64-decoded (white
// space passed over, padding optional). Fails with a text for a URL that does not decode.
std::expected<DataUrl, std::string> decode_data_url(std::string_view text);

}
