#pragma once
// The per-frame shortcut of a compiled formula: the arithmetic, comparisons and logic on the
// clock and on number or truth options, flattened into a postfix program that runs on a small
// stack without allocating. It gives the tree evaluation's value exactly, and gives up (none)
// wherever that evaluation would do anything else: an error, a text, a tuple, a function call,
// an overflow. The caller then evaluates the tree, which gives the result and every message.
#include "sumwright/src/tree/node.hpp"
#include "vantrelle-core/src/metadata/formula/formula.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrelle_core::metadata::formula {

class ScalarProgram {
public:
    using Variables = std::vector<std::pair<std::string, sumwright::Value>>;

    // The program of a tree evaluated with a clock time, or none when the tree uses anything
    // the program does not cover.
    static std::optional<ScalarProgram> compile(sumwright::Node const& root, Variables const& variables);

    // The formula's value at that time, or none when the tree evaluation must answer.
    std::optional<FormulaValue> run(ClockTime const& time) const;

    // An Int, Float or Boolean on the program's stack; only the member of its kind is read.
    // Trivial on purpose, so that the stack of a run costs nothing to set up.
    struct Scalar {
        enum class Kind : std::uint8_t { Int, Float, Boolean };
        Kind kind;
        union {
            std::int64_t integer;
            double real;
            bool truth;
        };
    };

    enum class Step : std::uint8_t {
        Push, // constant
        Hour, Minute, Second, Millisecond, Hour12,
        Add, Sub, Mul, Div, Mod, Exp, Neg,
        Eq, Neq, Gt, Lt, Geq, Leq,
        And, Or, Not,
    };

    struct Instruction {
        Step step = Step::Push;
        Scalar constant { Scalar::Kind::Int, { 0 } };
    };

    static constexpr std::size_t max_stack = 32;

private:
    std::vector<Instruction> m_program;
};

}
