#include "sumwright/src/evaluate.hpp"

#include <cmath>
#include <limits>

#include "sumwright/src/function/builtin.hpp"
#include "sumwright/src/token/tokenizer.hpp"

namespace sumwright {

namespace {

using Result = std::expected<Value, EvalError>;

constexpr std::int64_t smallest_int = std::numeric_limits<std::int64_t>::min();

std::unexpected<EvalError> fail(EvalError error)
{
    return std::unexpected(std::move(error));
}

std::expected<void, EvalError> expect_count(std::size_t expected, std::size_t actual)
{
    if (expected == actual)
        return {};
    return fail(EvalError::WrongOperatorArgumentCount { expected, actual });
}

bool is_assignment(OperatorKind kind)
{
    return kind >= OperatorKind::Assign && kind <= OperatorKind::OrAssign;
}

// How many arguments a kind takes; nullopt where any number is fine.
std::optional<std::size_t> exact_argument_count(OperatorKind kind)
{
    switch (kind) {
    case OperatorKind::Neg:
    case OperatorKind::Not:
    case OperatorKind::FunctionIdentifier:
        return 1;
    case OperatorKind::Const:
    case OperatorKind::VariableIdentifierWrite:
    case OperatorKind::VariableIdentifierRead:
        return 0;
    case OperatorKind::RootNode:
    case OperatorKind::Tuple:
    case OperatorKind::Chain:
        return std::nullopt;
    default:
        return is_assignment(kind) ? std::nullopt : std::optional<std::size_t>(2);
    }
}

Result add(const Value& a, const Value& b)
{
    if (auto checked = a.check_number_or_string(); !checked)
        return fail(std::move(checked.error()));
    if (auto checked = b.check_number_or_string(); !checked)
        return fail(std::move(checked.error()));
    if (a.is_string() && b.is_string())
        return Value::of_string(*a.string_if() + *b.string_if());
    if (a.is_int() && b.is_int()) {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(*a.int_if(), *b.int_if(), &sum))
            return fail(EvalError::AddError { a, b });
        return Value::of_int(sum);
    }
    if (a.is_string() || b.is_string())
        return fail(EvalError::WrongTypeCombination { Operator(OperatorKind::Add), { a.type(), b.type() } });
    return Value::of_float(*a.as_number() + *b.as_number());
}

// Sub, Mul, Div, Mod: numbers only; two Ints give a checked Int, otherwise doubles.
Result arithmetic(OperatorKind kind, const Value& a, const Value& b)
{
    auto x = a.as_number();
    if (!x)
        return fail(std::move(x.error()));
    auto y = b.as_number();
    if (!y)
        return fail(std::move(y.error()));
    if (a.is_int() && b.is_int()) {
        std::int64_t p = *a.int_if();
        std::int64_t q = *b.int_if();
        std::int64_t r = 0;
        switch (kind) {
        case OperatorKind::Sub:
            if (__builtin_sub_overflow(p, q, &r))
                return fail(EvalError::SubtractError { a, b });
            return Value::of_int(r);
        case OperatorKind::Mul:
            if (__builtin_mul_overflow(p, q, &r))
                return fail(EvalError::MultiplyError { a, b });
            return Value::of_int(r);
        case OperatorKind::Div:
            if (q == 0 || (p == smallest_int && q == -1))
                return fail(EvalError::DivideError { a, b });
            return Value::of_int(p / q);
        default:
            if (q == 0 || (p == smallest_int && q == -1))
                return fail(EvalError::ModulateError { a, b });
            return Value::of_int(p % q);
        }
    }
    switch (kind) {
    case OperatorKind::Sub: return Value::of_float(*x - *y);
    case OperatorKind::Mul: return Value::of_float(*x * *y);
    case OperatorKind::Div: return Value::of_float(*x / *y);
    default: return Value::of_float(std::fmod(*x, *y));
    }
}

Result exponent(const Value& a, const Value& b)
{
    auto x = a.as_number();
    if (!x)
        return fail(std::move(x.error()));
    auto y = b.as_number();
    if (!y)
        return fail(std::move(y.error()));
    return Value::of_float(std::pow(*x, *y));
}

Result negate(const Value& a)
{
    auto x = a.as_number();
    if (!x)
        return fail(std::move(x.error()));
    if (const std::int64_t* n = a.int_if()) {
        if (*n == smallest_int)
            return fail(EvalError::NegateError { a });
        return Value::of_int(-*n);
    }
    return Value::of_float(-*x);
}

Result compare(OperatorKind kind, const Value& a, const Value& b)
{
    if (auto checked = a.check_number_or_string(); !checked)
        return fail(std::move(checked.error()));
    if (auto checked = b.check_number_or_string(); !checked)
        return fail(std::move(checked.error()));
    // Negative for less, zero for equal, positive for greater; unordered for NaN.
    auto decide = [kind](auto less, auto greater) {
        switch (kind) {
        case OperatorKind::Gt: return greater;
        case OperatorKind::Lt: return less;
        case OperatorKind::Geq: return !less;
        default: return !greater;
        }
    };
    if (a.is_string() && b.is_string()) {
        // char_traits<char> compares bytes as unsigned char; the shorter prefix is smaller.
        int order = std::string_view(*a.string_if()).compare(*b.string_if());
        return Value::of_boolean(decide(order < 0, order > 0));
    }
    if (a.is_int() && b.is_int())
        return Value::of_boolean(decide(*a.int_if() < *b.int_if(), *a.int_if() > *b.int_if()));
    auto x = a.as_number();
    if (!x)
        return fail(std::move(x.error()));
    auto y = b.as_number();
    if (!y)
        return fail(std::move(y.error()));
    switch (kind) {
    case OperatorKind::Gt: return Value::of_boolean(*x > *y);
    case OperatorKind::Lt: return Value::of_boolean(*x < *y);
    case OperatorKind::Geq: return Value::of_boolean(*x >= *y);
    default: return Value::of_boolean(*x <= *y);
    }
}

Result logic(OperatorKind kind, const Value& a, const Value& b)
{
    auto p = a.as_boolean();
    if (!p)
        return fail(std::move(p.error()));
    auto q = b.as_boolean();
    if (!q)
        return fail(std::move(q.error()));
    return Value::of_boolean(kind == OperatorKind::And ? (*p && *q) : (*p || *q));
}

Result call_function(const std::string& identifier, const Value& argument, const EvaluationContext& context)
{
    Result answer = context.call_function(identifier, argument);
    if (answer || !answer.error().is<EvalError::FunctionNotBound>())
        return answer;
    std::unique_ptr<BuiltinFunction> builtin = lookup_builtin_function(identifier);
    if (!builtin)
        return fail(EvalError::FunctionNotBound { identifier });
    return builtin->call(argument);
}

}

Result Operator::evaluate(std::vector<Value> arguments, const EvaluationContext& context) const
{
    if (std::optional<std::size_t> count = exact_argument_count(m_kind)) {
        if (auto counted = expect_count(*count, arguments.size()); !counted)
            return fail(std::move(counted.error()));
    }
    if (m_kind == OperatorKind::Chain && arguments.empty())
        return fail(EvalError::WrongOperatorArgumentCount { 1, 0 });
    if (is_assignment(m_kind))
        return fail(EvalError::ContextImmutable {});

    switch (m_kind) {
    case OperatorKind::RootNode:
        if (arguments.empty())
            return Value::empty();
        return std::move(arguments.front());
    case OperatorKind::Add: return add(arguments[0], arguments[1]);
    case OperatorKind::Sub:
    case OperatorKind::Mul:
    case OperatorKind::Div:
    case OperatorKind::Mod:
        return arithmetic(m_kind, arguments[0], arguments[1]);
    case OperatorKind::Neg: return negate(arguments[0]);
    case OperatorKind::Exp: return exponent(arguments[0], arguments[1]);
    case OperatorKind::Eq: return Value::of_boolean(arguments[0].eq(arguments[1]));
    case OperatorKind::Neq: return Value::of_boolean(!arguments[0].eq(arguments[1]));
    case OperatorKind::Gt:
    case OperatorKind::Lt:
    case OperatorKind::Geq:
    case OperatorKind::Leq:
        return compare(m_kind, arguments[0], arguments[1]);
    case OperatorKind::And:
    case OperatorKind::Or:
        return logic(m_kind, arguments[0], arguments[1]);
    case OperatorKind::Not: {
        auto p = arguments[0].as_boolean();
        if (!p)
            return fail(std::move(p.error()));
        return Value::of_boolean(!*p);
    }
    case OperatorKind::Tuple: return Value::of_tuple(std::move(arguments));
    case OperatorKind::Chain: return std::move(arguments.back());
    case OperatorKind::Const: return m_value;
    case OperatorKind::VariableIdentifierWrite: return Value::of_string(m_identifier);
    case OperatorKind::VariableIdentifierRead:
        if (const Value* bound = context.get_value(m_identifier))
            return *bound;
        return fail(EvalError::VariableNotBound { m_identifier });
    case OperatorKind::FunctionIdentifier: return call_function(m_identifier, arguments[0], context);
    default:
        // The assignments were answered above.
        return fail(EvalError::ContextImmutable {});
    }
}

// Depth first with an explicit stack of pending nodes, so that the machine stack does not grow
// with the depth of the tree.
Result Node::evaluate(const EvaluationContext& context) const
{
    struct Pending {
        const Node* node;
        std::vector<Value> arguments;
    };
    std::vector<Pending> pending;
    pending.push_back({ this, {} });
    while (true) {
        Pending& top = pending.back();
        std::size_t next = top.arguments.size();
        if (next < top.node->children.size()) {
            if (next == 0)
                top.arguments.reserve(top.node->children.size());
            const Node* child = &top.node->children[next];
            pending.push_back({ child, {} });
            continue;
        }
        Result value = top.node->op.evaluate(std::move(top.arguments), context);
        pending.pop_back();
        if (!value || pending.empty())
            return value;
        pending.back().arguments.push_back(std::move(*value));
    }
}

std::expected<Value, EvalError> EmptyContext::call_function(std::string_view identifier, const Value&) const
{
    return fail(EvalError::FunctionNotBound { std::string(identifier) });
}

std::expected<Value, EvalError> evaluate_text(std::string_view text, const EvaluationContext& context)
{
    auto tokens = tokenize(text);
    if (!tokens)
        return fail(std::move(tokens.error()));
    auto tree = build_operator_tree(std::move(*tokens));
    if (!tree)
        return fail(std::move(tree.error()));
    return tree->evaluate(context);
}

}
