/*
 * Compiles a sumwright operator tree into a flat ScalarProgram and runs it. Compiler walks the
 * tree children first, emitting one instruction per node and tracking how many values the stack
 * will hold; run replays those instructions on a fixed array of Scalar values, with arithmetic and
 * compare doing the two-operand work. Any node, value or outcome the program does not handle makes
 * compile or run return none.
 */
#include "vantrelle-core/src/metadata/formula/scalar_program.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string_view>

namespace vantrelle_core::metadata::formula {

namespace {

using sumwright::Node;
using sumwright::OperatorKind;
using Scalar = ScalarProgram::Scalar;
using Kind = Scalar::Kind;
using Step = ScalarProgram::Step;

// The one Int whose negation, and whose division or remainder by -1, does not fit in 64 bits.
constexpr std::int64_t smallest_int = std::numeric_limits<std::int64_t>::min();

Scalar of_int(std::int64_t n)
{
    // The { 0 } zeroes the whole 8-byte union before the member of the kind is written, so even a
    // Boolean leaves no unset bytes.
    Scalar s { Kind::Int, { 0 } };
    s.integer = n;
    return s;
}

Scalar of_float(double x)
{
    Scalar s { Kind::Float, { 0 } };
    s.real = x;
    return s;
}

Scalar of_boolean(bool b)
{
    Scalar s { Kind::Boolean, { 0 } };
    s.truth = b;
    return s;
}

// Texts, tuples and any other value give none, which makes the compiler refuse the tree.
std::optional<Scalar> scalar_of(sumwright::Value const& value)
{
    if (auto const* n = value.int_if())
        return of_int(*n);
    if (auto const* x = value.float_if())
        return of_float(*x);
    if (auto const* b = value.boolean_if())
        return of_boolean(*b);
    return std::nullopt;
}

struct ClockName {
    std::string_view name;
    Step step;
};

// Names as they follow the "__" that stands for '$' in a rewritten formula.
constexpr std::array<ClockName, 5> clock_names { {
    { "hour", Step::Hour },
    { "minute", Step::Minute },
    { "second", Step::Second },
    { "millisecond", Step::Millisecond },
    { "hour12", Step::Hour12 },
} };

struct OperatorStep {
    OperatorKind kind;
    Step step;
    std::size_t arguments;
};

// The argument count both checks a node's children and says how far the stack shrinks: a binary
// step takes two values and leaves one.
constexpr std::array<OperatorStep, 16> operator_steps { {
    { OperatorKind::Add, Step::Add, 2 },
    { OperatorKind::Sub, Step::Sub, 2 },
    { OperatorKind::Mul, Step::Mul, 2 },
    { OperatorKind::Div, Step::Div, 2 },
    { OperatorKind::Mod, Step::Mod, 2 },
    { OperatorKind::Exp, Step::Exp, 2 },
    { OperatorKind::Neg, Step::Neg, 1 },
    { OperatorKind::Eq, Step::Eq, 2 },
    { OperatorKind::Neq, Step::Neq, 2 },
    { OperatorKind::Gt, Step::Gt, 2 },
    { OperatorKind::Lt, Step::Lt, 2 },
    { OperatorKind::Geq, Step::Geq, 2 },
    { OperatorKind::Leq, Step::Leq, 2 },
    { OperatorKind::And, Step::And, 2 },
    { OperatorKind::Or, Step::Or, 2 },
    { OperatorKind::Not, Step::Not, 1 },
} };

class Compiler {
public:
    explicit Compiler(ScalarProgram::Variables const& variables)
        : m_variables(variables)
    {
    }

    bool node(Node const& node, std::size_t level)
    {
        // A tree deeper than twice the stack limit is refused before its recursion grows further.
        if (level > 2 * ScalarProgram::max_stack)
            return false;
        auto const kind = node.op.kind();
        switch (kind) {
        case OperatorKind::RootNode:
            return node.children.size() == 1 && this->node(node.children.front(), level + 1);
        case OperatorKind::Const:
            if (auto const constant = scalar_of(node.op.value()); constant && node.children.empty())
                return push({ Step::Push, *constant });
            return false;
        case OperatorKind::VariableIdentifierRead:
            return node.children.empty() && variable(node.op.identifier());
        default:
            break;
        }
        // Children are compiled before the operator's step is appended, which gives postfix order:
        // $hour * 6 + 1 becomes Hour, Push 6, Mul, Push 1, Add, with the depth going 1, 2, 1, 2,
        // 1.
        for (auto const& entry : operator_steps) {
            if (entry.kind != kind)
                continue;
            if (node.children.size() != entry.arguments)
                return false;
            for (auto const& child : node.children) {
                if (!this->node(child, level + 1))
                    return false;
            }
            m_program.push_back({ entry.step, of_int(0) });
            // Each step pops its arguments and pushes one result: binary steps lower the depth by
            // one, unary steps leave it unchanged.
            m_depth -= entry.arguments - 1;
            return true;
        }
        // Any kind not in the table, variable writes included, has no step, so the tree is
        // refused.
        return false;
    }

    std::vector<ScalarProgram::Instruction> take() { return std::move(m_program); }
    std::size_t depth() const { return m_depth; }

private:
    bool push(ScalarProgram::Instruction instruction)
    {
        // Only pushes raise the depth, so capping it here bounds the stack of run at max_stack
        // values.
        if (++m_depth > ScalarProgram::max_stack)
            return false;
        m_program.push_back(instruction);
        return true;
    }

    // With a clock time the clock names come first; a face option never changes during a
    // run, so its value is a constant of the program.
    bool variable(std::string_view identifier)
    {
        // rewrite_formula writes every $name as __name, so an identifier without that prefix is a
        // name written without '$' and is refused.
        if (identifier.size() < 2 || !identifier.starts_with("__"))
            return false;
        std::string_view const name = identifier.substr(2);
        // Clock names are looked up before options, as FormulaContext::get_value does with a time,
        // so an option called hour is never read.
        for (auto const& clock : clock_names) {
            if (clock.name == name)
                return push({ clock.step, of_int(0) });
        }
        for (auto const& [variable, value] : m_variables) {
            if (variable == name) {
                auto const constant = scalar_of(value);
                // A colour option is held as a text, which has no scalar, so a formula reading it
                // is left to the tree.
                return constant && push({ Step::Push, *constant });
            }
        }
        return false;
    }

    ScalarProgram::Variables const& m_variables;
    std::vector<ScalarProgram::Instruction> m_program;
    std::size_t m_depth = 0;
};

std::optional<double> number(Scalar const& s)
{
    switch (s.kind) {
    case Kind::Int:
        return static_cast<double>(s.integer);
    case Kind::Float:
        return s.real;
    case Kind::Boolean:
        break;
    }
    return std::nullopt;
}

bool equal(Scalar const& a, Scalar const& b)
{
    // Kinds must match, so an Int and a Float are never equal here: 1 == 1.0 gives false.
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Kind::Int:
        return a.integer == b.integer;
    case Kind::Float:
        return a.real == b.real;
    case Kind::Boolean:
        return a.truth == b.truth;
    }
    return false;
}

std::optional<Scalar> arithmetic(Step step, Scalar const& a, Scalar const& b)
{
    auto const x = number(a);
    auto const y = number(b);
    if (!x || !y)
        return std::nullopt;
    // Exp always gives a Float, even between Ints: 2 ^ 3 gives 8.0.
    if (step == Step::Exp)
        return of_float(std::pow(*x, *y));
    // Two Ints stay exact in 64 bits; an overflowing sum, difference or product gives none instead
    // of wrapping.
    if (a.kind == Kind::Int && b.kind == Kind::Int) {
        std::int64_t const p = a.integer;
        std::int64_t const q = b.integer;
        std::int64_t r = 0;
        switch (step) {
        case Step::Add:
            return __builtin_add_overflow(p, q, &r) ? std::nullopt : std::optional { of_int(r) };
        case Step::Sub:
            return __builtin_sub_overflow(p, q, &r) ? std::nullopt : std::optional { of_int(r) };
        case Step::Mul:
            return __builtin_mul_overflow(p, q, &r) ? std::nullopt : std::optional { of_int(r) };
        case Step::Div:
            // Division truncates towards zero and the remainder takes the dividend's sign: -7 / 2
            // gives -3 and -7 % 2 gives -1.
            if (q == 0 || (p == smallest_int && q == -1))
                return std::nullopt;
            return of_int(p / q);
        default:
            if (q == 0 || (p == smallest_int && q == -1))
                return std::nullopt;
            return of_int(p % q);
        }
    }
    // With a Float on either side both become doubles: 1 + 0.5 gives Float 1.5, and a Float
    // division by zero keeps its infinity or NaN.
    switch (step) {
    case Step::Add:
        return of_float(*x + *y);
    case Step::Sub:
        return of_float(*x - *y);
    case Step::Mul:
        return of_float(*x * *y);
    case Step::Div:
        return of_float(*x / *y);
    default:
        return of_float(std::fmod(*x, *y));
    }
}

std::optional<Scalar> compare(Step step, Scalar const& a, Scalar const& b)
{
    // Truth values have no order, so comparing one gives none.
    if (a.kind == Kind::Boolean || b.kind == Kind::Boolean)
        return std::nullopt;
    if (a.kind == Kind::Int && b.kind == Kind::Int) {
        std::int64_t const p = a.integer;
        std::int64_t const q = b.integer;
        switch (step) {
        case Step::Gt:
            return of_boolean(p > q);
        case Step::Lt:
            return of_boolean(p < q);
        case Step::Geq:
            return of_boolean(p >= q);
        default:
            return of_boolean(p <= q);
        }
    }
    double const x = *number(a);
    double const y = *number(b);
    switch (step) {
    case Step::Gt:
        return of_boolean(x > y);
    case Step::Lt:
        return of_boolean(x < y);
    case Step::Geq:
        return of_boolean(x >= y);
    default:
        return of_boolean(x <= y);
    }
}

}

std::optional<ScalarProgram> ScalarProgram::compile(Node const& root, Variables const& variables)
{
    Compiler compiler { variables };
    // A depth of exactly one means the program leaves a single value, the formula's result.
    if (!compiler.node(root, 0) || compiler.depth() != 1)
        return std::nullopt;
    ScalarProgram program;
    program.m_program = compiler.take();
    return program;
}

std::optional<FormulaValue> ScalarProgram::run(ClockTime const& time) const
{
    Scalar stack[max_stack]; // left unset: every slot is written before it is read
    std::size_t top = 0; // number of values on the stack
    // Steps that only push or change the top value continue the loop; the two-operand steps set
    // result and fall to the shared tail.
    for (auto const& instruction : m_program) {
        std::optional<Scalar> result;
        switch (instruction.step) {
        case Step::Push:
            stack[top++] = instruction.constant;
            continue;
        case Step::Hour:
            stack[top++] = of_int(time.hour);
            continue;
        case Step::Minute:
            stack[top++] = of_int(time.minute);
            continue;
        case Step::Second:
            stack[top++] = of_int(time.second);
            continue;
        case Step::Millisecond:
            stack[top++] = of_int(time.millisecond);
            continue;
        case Step::Hour12:
            // Hours map onto a 12-hour dial: 0 gives 12, 13 gives 1 and 12 gives 12.
            stack[top++] = of_int((time.hour + 11u) % 12u + 1u);
            continue;
        case Step::Neg: {
            Scalar const& a = stack[top - 1];
            // Negating a Boolean has no meaning and negating the smallest Int overflows, so both
            // give none.
            if (a.kind == Kind::Boolean || (a.kind == Kind::Int && a.integer == smallest_int))
                return std::nullopt;
            stack[top - 1] = a.kind == Kind::Int ? of_int(-a.integer) : of_float(-a.real);
            continue;
        }
        case Step::Not:
            if (stack[top - 1].kind != Kind::Boolean)
                return std::nullopt;
            stack[top - 1] = of_boolean(!stack[top - 1].truth);
            continue;
        case Step::Add:
        case Step::Sub:
        case Step::Mul:
        case Step::Div:
        case Step::Mod:
        case Step::Exp:
            result = arithmetic(instruction.step, stack[top - 2], stack[top - 1]);
            break;
        case Step::Eq:
            result = of_boolean(equal(stack[top - 2], stack[top - 1]));
            break;
        case Step::Neq:
            result = of_boolean(!equal(stack[top - 2], stack[top - 1]));
            break;
        case Step::Gt:
        case Step::Lt:
        case Step::Geq:
        case Step::Leq:
            result = compare(instruction.step, stack[top - 2], stack[top - 1]);
            break;
        case Step::And:
        case Step::Or: {
            Scalar const& a = stack[top - 2];
            Scalar const& b = stack[top - 1];
            if (a.kind != Kind::Boolean || b.kind != Kind::Boolean)
                return std::nullopt;
            result = of_boolean(instruction.step == Step::And ? (a.truth && b.truth) : (a.truth || b.truth));
            break;
        }
        }
        if (!result)
            return std::nullopt;
        // Two operands are replaced by their result: the top shrinks by one and the new top holds
        // the value.
        --top;
        stack[top - 1] = *result;
    }
    // compile left exactly one value, so after the last step it sits in slot 0.
    Scalar const& value = stack[0];
    switch (value.kind) {
    case Kind::Int:
        return FormulaValue::number(static_cast<double>(value.integer));
    case Kind::Float:
        return FormulaValue::number(value.real);
    case Kind::Boolean:
        return FormulaValue::boolean(value.truth);
    }
    return std::nullopt;
}

}
