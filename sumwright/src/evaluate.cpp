/*
 * Evaluates an operator tree to a single Value. Node::evaluate walks the tree with two InlineStack
 * objects, one holding nodes that are still gathering their children's values and one holding
 * those values, and hands each node's operator the top values through apply_operator.
 * apply_operator checks the argument count and then dispatches by OperatorKind to small helpers
 * for arithmetic, comparison, logic and function calls. Function calls ask the EvaluationContext
 * first and fall back to the built-in table only when it answers FunctionNotBound. evaluate_text
 * runs tokenizing, tree building and this evaluation in order, and returns the first error any
 * stage gives.
 */
#include "sumwright/src/evaluate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "sumwright/src/function/builtin.hpp"
#include "sumwright/src/token/tokenizer.hpp"

namespace sumwright {

namespace {

using Result = std::expected<Value, EvalError>;

// The one Int whose negation, and whose division or remainder by -1, would overflow.
constexpr std::int64_t smallest_int = std::numeric_limits<std::int64_t>::min();

std::unexpected<EvalError> fail(EvalError error) { return std::unexpected(std::move(error)); }

// Succeeds when the counts match; otherwise the error carries the expected count first and the
// actual one second.
std::expected<void, EvalError> expect_count(std::size_t expected, std::size_t actual)
{
    if (expected == actual)
        return {};
    return fail(EvalError::WrongOperatorArgumentCount { expected, actual });
}

// Relies on every assignment kind lying between Assign and OrAssign in OperatorKind's order.
bool is_assignment(OperatorKind kind)
{
    return kind >= OperatorKind::Assign && kind <= OperatorKind::OrAssign;
}

// How many arguments a kind takes; nullopt where any number is fine.
std::optional<std::size_t> exact_argument_count(OperatorKind kind)
{
    // Assignments get nullopt so that any count reaches the ContextImmutable answer in
    // apply_operator, never a count error. Every kind not listed takes two, e.g. Add with three
    // children fails as WrongOperatorArgumentCount {2, 3}.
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

// The number of an Int or a Float without a call; the accessor's error for any other kind.
std::expected<double, EvalError> number_of(Value const& value)
{
    if (double const* x = value.float_if())
        return *x;
    if (std::int64_t const* n = value.int_if())
        return static_cast<double>(*n);
    return value.as_number();
}

// Both operands as numbers; the first that is not one gives the error.
std::expected<std::pair<double, double>, EvalError> numbers_of(Value const& a, Value const& b)
{
    auto x = number_of(a);
    if (!x)
        return std::unexpected(std::move(x.error()));
    auto y = number_of(b);
    if (!y)
        return std::unexpected(std::move(y.error()));
    return std::pair { *x, *y };
}

// Reads a Boolean directly and leaves every other kind to Value::as_boolean.
std::expected<bool, EvalError> boolean_of(Value const& value)
{
    if (bool const* truth = value.boolean_if())
        return *truth;
    return value.as_boolean();
}

bool is_number_or_string(Value const& value)
{
    return value.is_float() || value.is_int() || value.is_string();
}

// Value::check_number_or_string of a, then of b.
std::expected<void, EvalError> check_numbers_or_strings(Value const& a, Value const& b)
{
    // The fast path skips both checks when neither value can fail them.
    if (is_number_or_string(a) && is_number_or_string(b))
        return {};
    if (auto checked = a.check_number_or_string(); !checked)
        return checked;
    return b.check_number_or_string();
}

// Two Ints stay Int, two strings concatenate ("a" + "b" gives "ab"), and any other mix of numbers
// becomes a Float; a string next to a number is refused.
Result add(Value const& a, Value const& b)
{
    if (a.is_int() && b.is_int()) {
        std::int64_t sum = 0;
        // A sum outside the Int range fails rather than wrapping, e.g. the largest Int plus 1.
        if (__builtin_add_overflow(*a.int_if(), *b.int_if(), &sum))
            return fail(EvalError::AddError { a, b });
        return Value::of_int(sum);
    }
    if (auto checked = check_numbers_or_strings(a, b); !checked)
        return fail(std::move(checked.error()));
    if (a.is_string() && b.is_string())
        return Value::of_string(*a.string_if() + *b.string_if());
    if (a.is_string() || b.is_string())
        return fail(EvalError::WrongTypeCombination { Operator(OperatorKind::Add), { a.type(), b.type() } });
    // Both dereferences hold: the check passed and neither value is a string, so each is an Int or
    // a Float. 2 + 0.5 gives Float 2.5.
    return Value::of_float(*number_of(a) + *number_of(b));
}

// Sub, Mul, Div, Mod: numbers only; two Ints give a checked Int, otherwise doubles. The checks
// are pure, so taking the Int case first changes no result.
Result arithmetic(OperatorKind kind, Value const& a, Value const& b)
{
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
            // Division by zero and smallest_int / -1 are the two Int cases with no Int result.
            if (q == 0 || (p == smallest_int && q == -1))
                return fail(EvalError::DivideError { a, b });
            // C++ integer division truncates toward zero: 7 / 2 gives 3 and -7 / 2 gives -3.
            return Value::of_int(p / q);
        default:
            if (q == 0 || (p == smallest_int && q == -1))
                return fail(EvalError::ModulateError { a, b });
            // The remainder takes the dividend's sign: -7 % 2 gives -1 and 7 % -2 gives 1.
            return Value::of_int(p % q);
        }
    }
    // Reached with at least one Float, or with a non-number whose error numbers_of returns.
    auto numbers = numbers_of(a, b);
    if (!numbers)
        return fail(std::move(numbers.error()));
    auto const [x, y] = *numbers;
    switch (kind) {
    case OperatorKind::Sub:
        return Value::of_float(x - y);
    case OperatorKind::Mul:
        return Value::of_float(x * y);
    case OperatorKind::Div:
        // Float division by zero is no error: 1.0 / 0 gives infinity and 0.0 / 0 gives NaN.
        return Value::of_float(x / y);
    default:
        return Value::of_float(std::fmod(x, y));
    }
}

// Always a Float, also for two Ints: 2 ^ 3 gives 8.0.
Result exponent(Value const& a, Value const& b)
{
    auto numbers = numbers_of(a, b);
    if (!numbers)
        return fail(std::move(numbers.error()));
    auto const [x, y] = *numbers;
    return Value::of_float(std::pow(x, y));
}

Result negate(Value const& a)
{
    // An Int stays an Int unless it is smallest_int, which has no positive counterpart.
    if (std::int64_t const* n = a.int_if()) {
        if (*n == smallest_int)
            return fail(EvalError::NegateError { a });
        return Value::of_int(-*n);
    }
    auto x = number_of(a);
    if (!x)
        return fail(std::move(x.error()));
    return Value::of_float(-*x);
}

Result compare(OperatorKind kind, Value const& a, Value const& b)
{
    // Values that are neither numbers nor strings are refused before any comparison is tried.
    if (auto checked = check_numbers_or_strings(a, b); !checked)
        return fail(std::move(checked.error()));
    // Negative for less, zero for equal, positive for greater; unordered for NaN.
    auto decide = [kind](auto less, auto greater) {
        switch (kind) {
        case OperatorKind::Gt:
            return greater;
        case OperatorKind::Lt:
            return less;
        case OperatorKind::Geq:
            return !less;
        default:
            return !greater;
        }
    };
    if (a.is_string() && b.is_string()) {
        // char_traits<char> compares bytes as unsigned char; the shorter prefix is smaller.
        int order = std::string_view(*a.string_if()).compare(*b.string_if());
        return Value::of_boolean(decide(order<0, order> 0));
    }
    // Two Ints are compared exactly, without the rounding a conversion to double could bring above
    // 2^53.
    if (a.is_int() && b.is_int())
        return Value::of_boolean(decide(*a.int_if() < *b.int_if(), *a.int_if() > *b.int_if()));
    // A string compared with a number also ends here, and number_of of the string gives the error.
    auto numbers = numbers_of(a, b);
    if (!numbers)
        return fail(std::move(numbers.error()));
    auto const [x, y] = *numbers;
    // The comparison operators are used directly rather than decide, so a NaN makes every one of
    // the four false; decide would answer Geq and Leq as !less and !greater, which are true for
    // NaN.
    switch (kind) {
    case OperatorKind::Gt:
        return Value::of_boolean(x > y);
    case OperatorKind::Lt:
        return Value::of_boolean(x < y);
    case OperatorKind::Geq:
        return Value::of_boolean(x >= y);
    default:
        return Value::of_boolean(x <= y);
    }
}

// Both operands are already evaluated; a's error is reported before b is read.
Result logic(OperatorKind kind, Value const& a, Value const& b)
{
    auto p = boolean_of(a);
    if (!p)
        return fail(std::move(p.error()));
    auto q = boolean_of(b);
    if (!q)
        return fail(std::move(q.error()));
    return Value::of_boolean(kind == OperatorKind::And ? (*p && *q) : (*p || *q));
}

// Calls identifier on the context; an answer, or any error other than FunctionNotBound, is
// returned as the context gave it.
Result call_function(std::string const& identifier, Value const& argument, EvaluationContext const& context)
{
    Result answer = context.call_function(identifier, argument);
    if (answer || !answer.error().is<EvalError::FunctionNotBound>())
        return answer;
    // A name the context does not bind is looked up among the built-ins; a null box means neither
    // knows it.
    BuiltinFunctionBox builtin = lookup_builtin_function(identifier);
    if (!builtin)
        return fail(EvalError::FunctionNotBound { identifier });
    return builtin->call(argument);
}

// The operator applied to its children's values, which it may move from.
Result apply_operator(Operator const& op, std::span<Value> arguments, EvaluationContext const& context)
{
    // The count is checked before anything else, so Neg with two children fails on its count even
    // if the values would also fail on their types.
    const OperatorKind kind = op.kind();
    if (std::optional<std::size_t> count = exact_argument_count(kind)) {
        if (auto counted = expect_count(*count, arguments.size()); !counted)
            return fail(std::move(counted.error()));
    }
    // Chain takes any count but needs at least one value to return.
    if (kind == OperatorKind::Chain && arguments.empty())
        return fail(EvalError::WrongOperatorArgumentCount { 1, 0 });
    // Assignments are refused whatever their arguments, since the context is only read.
    if (is_assignment(kind))
        return fail(EvalError::ContextImmutable {});

    switch (kind) {
    case OperatorKind::RootNode:
        // A root without children gives the empty value; with several, only the first is returned.
        if (arguments.empty())
            return Value::empty();
        return std::move(arguments.front());
    case OperatorKind::Add:
        return add(arguments[0], arguments[1]);
    case OperatorKind::Sub:
    case OperatorKind::Mul:
    case OperatorKind::Div:
    case OperatorKind::Mod:
        return arithmetic(kind, arguments[0], arguments[1]);
    case OperatorKind::Neg:
        return negate(arguments[0]);
    case OperatorKind::Exp:
        return exponent(arguments[0], arguments[1]);
    case OperatorKind::Eq:
        return Value::of_boolean(arguments[0].eq(arguments[1]));
    case OperatorKind::Neq:
        return Value::of_boolean(!arguments[0].eq(arguments[1]));
    case OperatorKind::Gt:
    case OperatorKind::Lt:
    case OperatorKind::Geq:
    case OperatorKind::Leq:
        return compare(kind, arguments[0], arguments[1]);
    case OperatorKind::And:
    case OperatorKind::Or:
        return logic(kind, arguments[0], arguments[1]);
    case OperatorKind::Not: {
        auto p = boolean_of(arguments[0]);
        if (!p)
            return fail(std::move(p.error()));
        return Value::of_boolean(!*p);
    }
    // The values are moved into the tuple; the caller only destroys what is left of them
    // afterwards.
    case OperatorKind::Tuple:
        return Value::of_tuple(
            TupleType(std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end())));
    case OperatorKind::Chain:
        // Earlier values were evaluated, so their errors still stop evaluation, but only the last
        // one is returned.
        return std::move(arguments.back());
    case OperatorKind::Const:
        return op.value();
    case OperatorKind::VariableIdentifierWrite:
        return Value::of_string(op.identifier());
    // Copies the value the context lends; the context keeps its own.
    case OperatorKind::VariableIdentifierRead:
        if (Value const* bound = context.get_value(op.identifier()))
            return *bound;
        return fail(EvalError::VariableNotBound { op.identifier() });
    case OperatorKind::FunctionIdentifier:
        return call_function(op.identifier(), arguments[0], context);
    default:
        // The assignments were answered above.
        return fail(EvalError::ContextImmutable {});
    }
}

// A stack that lives in place up to N entries and moves to the heap beyond, so that the
// evaluation of an ordinary formula allocates nothing for its bookkeeping. Entries stay
// contiguous, so the top ones can be handed on as a span. The in-place slots are raw storage:
// only the entries in use are ever constructed. Not movable: it points into itself.
template <typename T, std::size_t N>
class InlineStack {
public:
    InlineStack() = default;
    InlineStack(InlineStack const&) = delete;
    InlineStack& operator=(InlineStack const&) = delete;
    // Destroys every entry in use before giving back the storage they live in.
    ~InlineStack()
    {
        pop(m_size);
        release_heap();
    }

    bool empty() const { return m_size == 0; }
    // Requires a non-empty stack.
    T& back() { return m_data[m_size - 1]; }

    void push(T&& entry)
    {
        // Grows before constructing, so the new entry always lands in storage owned by the stack.
        if (m_size == m_capacity)
            grow();
        std::construct_at(m_data + m_size, std::move(entry));
        ++m_size;
    }

    // The top `count` entries, oldest first.
    std::span<T> top(std::size_t count) { return { m_data + (m_size - count), count }; }

    // Drops the top `count` entries, releasing what they hold at once.
    void pop(std::size_t count = 1)
    {
        // Requires count to be at most the size; entries are destroyed newest first.
        for (; count > 0; --count)
            std::destroy_at(m_data + --m_size);
    }

private:
    T* inline_data() { return reinterpret_cast<T*>(m_inline); }

    // Doubles the capacity, e.g. from 16 to 32, moving the entries over and destroying the
    // moved-from ones before the old storage is released.
    void grow()
    {
        std::size_t const capacity = m_capacity * 2;
        T* bigger = std::allocator<T>().allocate(capacity);
        std::uninitialized_move(m_data, m_data + m_size, bigger);
        std::destroy(m_data, m_data + m_size);
        release_heap();
        m_data = bigger;
        m_capacity = capacity;
    }

    // The in-place storage belongs to the object itself and is never handed to the allocator.
    void release_heap()
    {
        if (m_data != inline_data())
            std::allocator<T>().deallocate(m_data, m_capacity);
    }

    // Raw storage for N entries, aligned for T; entries come to life only through push.
    alignas(T) std::byte m_inline[N * sizeof(T)];
    T* m_data = inline_data();
    std::size_t m_size = 0;
    std::size_t m_capacity = N;
};

}

// The vector's elements are handed on as a span, so apply_operator may move out of them.
Result Operator::evaluate(std::vector<Value> arguments, EvaluationContext const& context) const
{
    return apply_operator(*this, arguments, context);
}

// Depth first with an explicit stack of pending nodes, so that the machine stack does not grow
// with the depth of the tree. The children's values wait on one value stack; a node's operator
// takes the top ones, as many as it has children, and its result replaces them.
Result Node::evaluate(EvaluationContext const& context) const
{
    // A node whose operator has not run yet, and the index of the next child to visit.
    struct Pending {
        Node const* node = nullptr;
        std::size_t next_child = 0;
    };
    InlineStack<Pending, 16> pending;
    InlineStack<Value, 16> values;
    // For Add(Const 2, Neg(Const 3)): values become [2], then Neg is pushed and values become [2,
    // 3], Neg replaces 3 by -3, and Add takes [2, -3] and returns Int -1.
    pending.push({ this, 0 });
    while (true) {
        // This reference dies at the next push, which may grow the stack; every push is followed
        // by continue, so it is fetched again before use.
        Pending& top = pending.back();
        std::vector<Node> const& children = top.node->children;
        if (top.next_child < children.size()) {
            Node const& child = children[top.next_child++];
            // A child with children is visited later; its value will sit on the value stack in the
            // same position it would have had as a leaf.
            if (!child.children.empty()) {
                pending.push({ &child, 0 });
                continue;
            }
            // A leaf gives its value at once.
            Result value = apply_operator(child.op, {}, context);
            if (!value)
                return value;
            values.push(std::move(*value));
            continue;
        }
        // The values are taken and popped before the node is popped, since children refers into
        // that node.
        Result value = apply_operator(top.node->op, values.top(children.size()), context);
        values.pop(children.size());
        pending.pop();
        // The first error ends evaluation; once the root is popped its value is the answer and is
        // not pushed.
        if (!value || pending.empty())
            return value;
        values.push(std::move(*value));
    }
}

// Binds no function, so every name goes on to the built-in lookup.
std::expected<Value, EvalError> EmptyContext::call_function(std::string_view identifier, Value const&) const
{
    return fail(EvalError::FunctionNotBound { std::string(identifier) });
}

// Each stage's error is returned as it is and the later stages do not run.
std::expected<Value, EvalError> evaluate_text(std::string_view text, EvaluationContext const& context)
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
