#pragma once
// Splits a formula's text into tokens: operators, parentheses, separators, literals, identifiers.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "sumwright/src/error.hpp"
#include "sumwright/src/token/token.hpp"

namespace sumwright {

// The tokens in source order, or the first error. White space and comments give no tokens.
std::expected<std::vector<Token>, EvalError> tokenize(std::string_view text);

// The first pass alone: single operator characters, finished tokens for parentheses,
// separators and string literals, one Whitespace per white-space character, literal runs.
std::expected<std::vector<PartialToken>, EvalError> partial_tokenize(std::string_view text);

// The characters that separate tokens like a blank.
bool is_formula_whitespace(char32_t c);

// A decimal floating-point literal (5., .5, 1e5, 2E+2, inf, NaN) or nullopt.
std::optional<double> parse_float_literal(std::string_view text);

}
