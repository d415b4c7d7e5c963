#pragma once

// The fixed library of functions that every formula may call by name. Each call looks its name
// up anew, gets a fresh function object, calls it once with the argument value and drops it.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>

#include "sumwright/src/error.hpp"
#include "sumwright/src/value.hpp"

namespace sumwright {

class BuiltinFunction;

// Ends the life of a function object. The functions without fields are shared constant
// objects, so that looking one up or copying it allocates nothing; those stay.
struct BuiltinFunctionRelease {
    void operator()(BuiltinFunction const* function) const;
};

using BuiltinFunctionBox = std::unique_ptr<const BuiltinFunction, BuiltinFunctionRelease>;

class BuiltinFunction {
public:
    virtual ~BuiltinFunction() = default;

    // Several arguments arrive as one Tuple; one argument arrives as itself; none as Empty.
    virtual std::expected<Value, EvalError> call(Value const& argument) const = 0;
    virtual BuiltinFunctionBox clone_box() const = 0;

private:
    friend struct BuiltinFunctionRelease;
    // Objects made on the heap delete themselves; shared ones do nothing.
    virtual void release() const { delete this; }
};

// The classification functions of doubles share this one implementation; its predicate is
// fixed when the object is made.
class FloatPredicateFunction final : public BuiltinFunction {
public:
    using Predicate = bool (*)(double);

    // The predicate must not be null.
    explicit FloatPredicateFunction(Predicate predicate);

    std::expected<Value, EvalError> call(Value const& argument) const override;
    BuiltinFunctionBox clone_box() const override;

private:
    Predicate m_predicate { nullptr };
};

// Exact, case-sensitive match of the whole identifier; nullptr when it names no built-in.
// Allocates nothing for a name that is not found, nor for a function without fields.
BuiltinFunctionBox lookup_builtin_function(std::string_view identifier);

// The names of all built-ins, in their fixed order.
std::span<const std::string_view> builtin_function_names();

}
