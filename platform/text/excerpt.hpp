#pragma once
// Outside input quoted in a message, cut to a length a log line or a message box can show.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Quoted text longer than this many bytes is cut.
constexpr std::size_t longest_quote = 200;

// `text` itself when it is at most `longest` bytes; otherwise its first `longest` bytes, cut
// back to a character's start, then "… (16,777,216 bytes)" with the whole text's size.
std::string excerpt(std::string_view text, std::size_t longest = longest_quote);

// A byte count in decimal with its thousands grouped by commas: "16,777,216".
std::string grouped_decimal(std::size_t number);

}
