#pragma once

// Splits WGSL text into tokens. Keywords are identifiers here; the parser tells them apart.

#include "platform/gpu/wgsl/wgsl.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wgsl {

enum class TokenKind { Identifier, Int, Float, Punct, End };

struct Position {
    std::size_t line = 1;
    std::size_t column = 1;
};

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;
    Position pos;
};

std::expected<std::vector<Token>, Error> tokenize(std::string_view source);

Error error_at(Position pos, std::string message);

}
