#pragma once
// Gives an operator tree its value. Every child is evaluated before its operator runs, so
// nothing short-circuits; Int arithmetic is checked, Float arithmetic follows IEEE 754.
#include <expected>
#include <string_view>

#include "sumwright/src/error.hpp"
#include "sumwright/src/tree/node.hpp"
#include "sumwright/src/value.hpp"

namespace sumwright {

// The evaluation's only view of the world: variables and functions by name.
class EvaluationContext {
public:
    virtual ~EvaluationContext() = default;

    // The variable's value, borrowed from the context, or nullptr when the name is not bound.
    virtual Value const* get_value(std::string_view identifier) const = 0;

    // The function's result or its error. EvalError::FunctionNotBound means the context has
    // no function of that name, and the built-in functions are asked next.
    virtual std::expected<Value, EvalError> call_function(
        std::string_view identifier, Value const& argument) const = 0;
};

// A context that binds nothing: only the built-in functions are known.
class EmptyContext final : public EvaluationContext {
public:
    Value const* get_value(std::string_view) const override { return nullptr; }
    std::expected<Value, EvalError> call_function(std::string_view identifier, Value const&) const override;
};

// Tokenizes, builds and evaluates a formula text in one step.
std::expected<Value, EvalError> evaluate_text(std::string_view text, EvaluationContext const& context);

}
