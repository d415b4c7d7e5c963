#pragma once
// Text with byte ranges cut out of it, for the editors that remove whole lines or elements.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// `text` without the byte ranges in `cuts`, given in the order of their first bytes; a range
// that starts inside one already cut out is passed over. `range_of` gives a cut's first byte
// and the byte past it.
template <typename Cuts, typename RangeOf>
std::string without_ranges(std::string_view text, Cuts const& cuts, RangeOf range_of)
{
    std::string result;
    result.reserve(text.size());
    std::size_t cursor = 0;
    for (auto const& cut : cuts) {
        auto const [begin, end] = range_of(cut);
        if (begin < cursor)
            continue;
        result.append(text.substr(cursor, begin - cursor));
        cursor = std::max(cursor, std::size_t(end));
    }
    result.append(text.substr(std::min(cursor, text.size())));
    return result;
}

}
