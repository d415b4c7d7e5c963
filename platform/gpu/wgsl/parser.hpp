#pragma once

// Builds the tree from tokens. Nesting is capped so that hostile input cannot exhaust the stack.

#include "platform/gpu/wgsl/ast.hpp"

#include <expected>
#include <string_view>

namespace platform::wgsl {

inline constexpr std::size_t max_nesting = 64;

std::expected<ast::Module, Error> parse(std::string_view source);

}
