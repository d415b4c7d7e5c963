/*
 * Type-checks the expression trees of WGSL shader source: each node gets a type, and some also get
 * a GLSL name, a name kind or a call kind. expr walks the tree bottom-up, checking every operand
 * before its parent, and then hands each node to a handler for its kind. Integer and float
 * literals may keep an abstract scalar until a parent fixes it; convert and coerce then push the
 * concrete scalar back down the tree and range-check integer literals on the way. Shared checker
 * state steers the work: m_scopes and m_symbols resolve names, m_constant marks a constant
 * expression and forbids non-constant names and calls, and m_function, when set, collects the
 * current function's global uses, calls and first fragment-only use.
 */
#include "platform/gpu/wgsl/checker_private.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace platform::wgsl::detail {

namespace {

// Accepts one to four letters that all come from a single set, where each letter's position in the
// set must be below the vector size. For example, "xy" on a vec2 passes, "xz" fails because 'z'
// sits at 2 and 2 >= 2, and "xg" fails because each set is tried separately, so mixed sets are
// never accepted.
bool is_swizzle(std::string_view text, uint8_t size)
{
    if (text.empty() || text.size() > 4)
        return false;
    constexpr std::array<std::string_view, 2> sets = { "xyzw", "rgba" };
    for (auto set : sets) {
        bool all = true;
        for (char c : text) {
            auto at = set.find(c);
            if (at == std::string_view::npos || at >= size) {
                all = false;
                break;
            }
        }
        if (all)
            return true;
    }
    return false;
}

// These five operators share the scalar, vector and matrix rules in binary; shifts, bitwise,
// logical and comparison operators each have their own branch.
bool is_arithmetic(std::string_view op)
{
    return op == "+" || op == "-" || op == "*" || op == "/" || op == "%";
}

}

// Requires unify of the two types to succeed, its concrete form to match the target's, and, for a
// concrete target, the unified type to equal the target exactly. Only then are abstract scalars
// inside e rewritten by coerce.
Result<void> Checker::convert(Expr& e, Type const& type)
{
    auto unified = unify(e.type, type);
    if (!unified || !(unified->concrete() == type.concrete())
        || (!type.is_abstract() && !(unified.value() == type)))
        return fail(e.pos, "expected " + type_text(type) + ", found " + type_text(e.type));
    // Arrays coerce by their element scalar; structs and matrices go no further, since coerce only
    // rewrites scalar kinds.
    if (type.is_scalar_or_vector() || type.kind == TypeKind::Array)
        return coerce(e, type.kind == TypeKind::Array ? type.element->scalar : type.scalar);
    return {};
}

// Rewrites an abstract scalar in e, and in the operands that carry that scalar, to target. It does
// nothing when e is already concrete or the target is itself abstract. It also stops without error
// past the depth bound that expr uses, 4 * max_nesting.
Result<void> Checker::coerce(Expr& e, Scalar target, std::size_t depth)
{
    if (!e.type.is_abstract() || is_abstract(target) || depth > 4 * max_nesting)
        return {};
    Scalar from = e.type.kind == TypeKind::Array ? e.type.element->scalar : e.type.scalar;
    // An abstract float may only become a float type, while an abstract int may become any scalar
    // except bool, which the next check refuses.
    if (from == Scalar::AbstractFloat && !is_float(target))
        return fail(e.pos, "a floating-point value cannot become " + type_text(Type::scalar_of(target)));
    if (target == Scalar::Bool)
        return fail(e.pos, "a number cannot become bool");
    e.type = e.type.with_scalar(target);
    // Only abstract-int literals are range-checked, and only against i32 or u32. For example,
    // 3000000000 fails for i32 (max 2147483647) but fits u32 (max 4294967295). A float target
    // skips the check.
    if (e.kind == ExprKind::Literal && from == Scalar::AbstractInt) {
        int64_t low = target == Scalar::U32 ? 0 : std::numeric_limits<int32_t>::min();
        int64_t high = target == Scalar::U32 ? std::numeric_limits<uint32_t>::max()
                                             : std::numeric_limits<int32_t>::max();
        if (target == Scalar::I32 || target == Scalar::U32)
            if (e.int_value < low || e.int_value > high)
                return fail(e.pos, "'" + e.text + "' does not fit in " + type_text(Type::scalar_of(target)));
        return {};
    }
    // Recurses into operands [begin, end), clamped to the real operand count.
    auto each = [&](std::size_t begin, std::size_t end) -> Result<void> {
        for (std::size_t i = begin; i < end && i < e.operands.size(); ++i)
            if (auto ok = coerce(*e.operands[i], target, depth + 1); !ok)
                return ok;
        return {};
    };
    switch (e.kind) {
    // The literal under a minus is checked as the negated value, because literal() allows
    // magnitudes up to INT64_MAX. For example, -2147483648 gives value -2147483648, which is not
    // below the i32 minimum and so fits, whereas -2147483649 fails. For u32 the negation is
    // refused outright.
    case ExprKind::Unary:
        // A negated literal is checked against the range as a whole.
        if (e.text == "-" && e.operands[0]->kind == ExprKind::Literal
            && e.operands[0]->type.scalar == Scalar::AbstractInt) {
            e.operands[0]->type = e.operands[0]->type.with_scalar(target);
            int64_t value = -e.operands[0]->int_value;
            if ((target == Scalar::U32)
                || (target == Scalar::I32 && value < std::numeric_limits<int32_t>::min()))
                return fail(e.pos,
                    "'-" + e.operands[0]->text + "' does not fit in " + type_text(Type::scalar_of(target)));
            return {};
        }
        return each(0, 1);
    case ExprKind::Binary:
        // Only the left side shares the result scalar; binary coerces the shift amount to u32 on
        // its own.
        if (e.text == "<<" || e.text == ">>")
            return each(0, 1);
        return each(0, 2);
    case ExprKind::Call:
        // Only the two values of select take the scalar; the third operand is the bool condition.
        if (e.call_kind == CallKind::Builtin && e.builtin->rule == BuiltinRule::Select)
            return each(0, 2);
        // User function calls and struct constructors are not walked, because their arguments were
        // already converted to the declared parameter or member types.
        if (e.call_kind == CallKind::TypeConstructor || e.call_kind == CallKind::Builtin)
            return each(0, e.operands.size());
        return {};
    // Only operand 0, the base, carries the scalar being fixed; an index operand keeps the i32 or
    // u32 that index() gave it.
    case ExprKind::Member:
    case ExprKind::Index:
        return each(0, 1);
    default:
        return {};
    }
}

// Searches from the innermost scope outwards, so an inner declaration shadows an outer one. It
// returns null when no scope has the name, which makes identifier fall back to module symbols.
Local const* Checker::find_local(std::string const& name) const
{
    for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it) {
        auto found = it->find(name);
        if (found != it->end())
            return &found->second;
    }
    return nullptr;
}

// One use may be recorded twice: once for the constant being resolved and once for the enclosing
// function.
void Checker::use_global(std::size_t index)
{
    if (m_constant)
        m_const_uses.push_back(index);
    if (m_function)
        module().functions[*m_function].uses.push_back(index);
}

// Locals are skipped only for a module-level constant, where m_constant is set and there is no
// function. Inside a function that is checking a constant, locals are still found but must
// themselves be constants.
Result<void> Checker::identifier(Expr& e, std::size_t depth)
{
    if (!m_constant || m_function) {
        if (auto const* local = find_local(e.text)) {
            if (m_constant && local->kind != NameKind::Constant)
                return fail(e.pos, "'" + e.text + "' is not a constant");
            e.type = local->type;
            e.glsl_name = local->glsl;
            e.name_kind = local->kind;
            return {};
        }
    }
    auto symbol = m_symbols.find(e.text);
    if (symbol == m_symbols.end()) {
        // The message says why a known but non-value name cannot be used here; only a name that
        // matches nothing gets "unknown name".
        if (lookup_plain_type(e.text) || lookup_generic_type(e.text))
            return fail(e.pos, "type '" + e.text + "' is not a value");
        if (lookup_builtin(e.text))
            return fail(e.pos, "built-in function '" + e.text + "' is not a value");
        return fail(e.pos, "unknown name '" + e.text + "'");
    }
    if (symbol->second.kind != SymbolKind::Global)
        return fail(e.pos,
            "'" + e.text + "' is a " + (symbol->second.kind == SymbolKind::Struct ? "type" : "function")
                + ", not a value");
    std::size_t index = symbol->second.index;
    // The global is resolved first, so that its type is known before it is read below. depth + 1
    // lets chains of constants referring to constants share expr's nesting bound.
    if (auto ok = resolve_global(index, depth + 1); !ok)
        return std::unexpected(ok.error());
    auto const& global = module().globals[index];
    if (m_constant && global.kind != ast::GlobalKind::Const)
        return fail(e.pos, "'" + e.text + "' is not a constant");
    use_global(index);
    e.type = global.type;
    e.glsl_name = "w_" + global.name;
    // const globals are constants. A global with an address space is a uniform block when its type
    // is a struct and a uniform value otherwise. Any other global is a resource.
    if (global.kind == ast::GlobalKind::Const)
        e.name_kind = NameKind::Constant;
    else if (global.address_space)
        e.name_kind = global.type.kind == TypeKind::Struct ? NameKind::UniformBlock : NameKind::UniformValue;
    else
        e.name_kind = NameKind::Resource;
    return {};
}

// Bool literals need no work. A float literal becomes f32 only with an 'f' suffix; otherwise it
// stays abstract for a later coerce.
Result<void> Checker::literal(Expr& e)
{
    if (e.type.scalar == Scalar::Bool)
        return {};
    if (e.type.scalar == Scalar::AbstractFloat) {
        if (e.text.ends_with('f'))
            e.type = Type::scalar_of(Scalar::F32);
        return {};
    }
    std::string digits = e.text;
    Scalar scalar = Scalar::AbstractInt;
    // The suffix picks the scalar, and an unsuffixed integer stays AbstractInt so that its range
    // is checked only once a parent fixes its type.
    if (digits.ends_with('u')) {
        scalar = Scalar::U32;
        digits.pop_back();
    } else if (digits.ends_with('i')) {
        scalar = Scalar::I32;
        digits.pop_back();
    }
    int base = 10;
    std::size_t skip = 0;
    // Only the prefix is skipped; hex digits such as 'f' are parsed by from_chars, so "0x1f" is 31
    // and is never taken for a float suffix.
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        base = 16;
        skip = 2;
    }
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data() + skip, digits.data() + digits.size(), value, base);
    // The parse fails on overflow past uint64, on leftover characters, or on a value above
    // INT64_MAX, because int_value is signed.
    if (ec != std::errc {} || end != digits.data() + digits.size()
        || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return fail(e.pos, "integer literal '" + e.text + "' is too large");
    // int_value and the type are set before the suffix range checks. For example, "0xFFFFFFFFu"
    // parses to 4294967295 and fits u32, while "2147483648i" fails i32.
    e.int_value = static_cast<int64_t>(value);
    e.type = Type::scalar_of(scalar);
    if (scalar == Scalar::U32 && value > std::numeric_limits<uint32_t>::max())
        return fail(e.pos, "'" + e.text + "' does not fit in u32");
    if (scalar == Scalar::I32 && value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return fail(e.pos, "'" + e.text + "' does not fit in i32");
    return {};
}

// '-' accepts signed or float scalars and vectors, and matrices. '!' accepts bool scalars and
// vectors. Any other operator is checked as '~' on integers.
Result<void> Checker::unary(Expr& e)
{
    Type const& t = e.operands[0]->type;
    if (e.text == "-") {
        bool ok = (t.is_numeric_scalar_or_vector() && t.scalar != Scalar::U32) || t.kind == TypeKind::Matrix;
        if (!ok)
            return fail(e.pos, "'-' cannot be applied to " + type_text(t));
    } else if (e.text == "!") {
        if (!t.is_scalar_or_vector() || t.scalar != Scalar::Bool)
            return fail(e.pos, "'!' needs bool, not " + type_text(t));
    } else if (!t.is_scalar_or_vector() || !is_integer(t.scalar)) {
        return fail(e.pos, "'~' needs an integer, not " + type_text(t));
    }
    // The operand type is kept as is, including an abstract scalar, so that coerce can later
    // range-check a negated literal as a whole.
    e.type = t;
    return {};
}

// a and b are copies taken before any coercion, so error messages show the operand types as they
// were written.
Result<void> Checker::binary(Expr& e)
{
    Expr& lhs = *e.operands[0];
    Expr& rhs = *e.operands[1];
    Type a = lhs.type;
    Type b = rhs.type;
    std::string const& op = e.text;
    auto refuse = [&]() {
        return fail(e.pos, "'" + op + "' cannot be applied to " + type_text(a) + " and " + type_text(b));
    };
    // Coerces both sides to one scalar, stopping at the first failure.
    auto both = [&](Scalar s) -> Result<void> {
        if (auto ok = coerce(lhs, s); !ok)
            return ok;
        return coerce(rhs, s);
    };
    if (is_arithmetic(op)) {
        // Two scalars, a scalar and a vector, or two vectors of equal size are accepted; a scalar
        // is broadcast, so the result takes the vector's shape. For example, vec3<f32> + 1 gives
        // vec3<f32> when unify yields f32, and the literal is coerced to f32.
        if (a.is_numeric_scalar_or_vector() && b.is_numeric_scalar_or_vector()) {
            auto s = unify(a.scalar, b.scalar);
            if (!s || (a.kind == TypeKind::Vector && b.kind == TypeKind::Vector && a.size != b.size))
                return refuse();
            e.type = (a.kind == TypeKind::Vector ? a : b).with_scalar(*s);
            return both(*s);
        }
        bool a_float = a.is_scalar_or_vector() && is_float(a.scalar);
        bool b_float = b.is_scalar_or_vector() && is_float(b.scalar);
        // + and - need identical matrices. For *, a's column count must equal b's row count, and
        // the result has b's columns and a's rows. For example, 4 columns by 3 rows times 2
        // columns by 4 rows gives 2 columns by 3 rows.
        if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Matrix) {
            if ((op == "+" || op == "-") && a == b)
                e.type = a;
            else if (op == "*" && a.size == b.rows)
                e.type = Type::matrix_of(b.size, a.rows);
            else
                return refuse();
            return {};
        }
        // Matrix times vector needs the vector length to equal the column count and yields a
        // vector with one entry per row. Vector times matrix, below, needs the length to equal the
        // row count and yields one entry per column.
        if (op == "*" && a.kind == TypeKind::Matrix && b_float && b.kind == TypeKind::Vector
            && b.size == a.size) {
            e.type = Type::vector_of(Scalar::F32, a.rows);
            return coerce(rhs, Scalar::F32);
        }
        if (op == "*" && b.kind == TypeKind::Matrix && a_float && a.kind == TypeKind::Vector
            && a.size == b.rows) {
            e.type = Type::vector_of(Scalar::F32, b.size);
            return coerce(lhs, Scalar::F32);
        }
        // Scaling a matrix by a float scalar keeps the matrix type; the scalar side is coerced to
        // f32.
        if (op == "*"
            && ((a.kind == TypeKind::Matrix && b_float && b.kind == TypeKind::Scalar)
                || (b.kind == TypeKind::Matrix && a_float && a.kind == TypeKind::Scalar))) {
            e.type = a.kind == TypeKind::Matrix ? a : b;
            return both(Scalar::F32);
        }
        return refuse();
    }
    if (op == "<<" || op == ">>") {
        // Both sides must be integer scalars, or integer vectors of the same size. A signed shift
        // amount gets its own message, and an abstract amount becomes u32.
        if (!a.is_scalar_or_vector() || !is_integer(a.scalar) || !b.is_scalar_or_vector()
            || !is_integer(b.scalar) || a.kind != b.kind || a.size != b.size)
            return refuse();
        if (b.scalar == Scalar::I32)
            return fail(rhs.pos, "the shift amount must be u32");
        e.type = a;
        return coerce(rhs, Scalar::U32);
    }
    if (op == "&" || op == "|" || op == "^") {
        // On bool scalars, & and | act as logic on both sides; ^ is refused for bools here and
        // falls through to the integer check.
        if (a.kind == TypeKind::Scalar && b.kind == TypeKind::Scalar && a.scalar == Scalar::Bool
            && b.scalar == Scalar::Bool && op != "^") {
            e.type = a;
            return {};
        }
        if (!a.is_scalar_or_vector() || !b.is_scalar_or_vector() || !is_integer(a.scalar)
            || !is_integer(b.scalar))
            return refuse();
        auto unified = unify(a, b);
        if (!unified)
            return refuse();
        e.type = *unified;
        return both(unified->scalar);
    }
    if (op == "&&" || op == "||") {
        if (!(a == Type::scalar_of(Scalar::Bool)) || !(b == Type::scalar_of(Scalar::Bool)))
            return refuse();
        e.type = a;
        return {};
    }
    // Comparisons.
    auto unified = unify(a, b);
    if (!unified || !unified->is_scalar_or_vector())
        return refuse();
    if (unified->scalar == Scalar::Bool && op != "==" && op != "!=")
        return refuse();
    // The result is bool, so a later coerce of this node would return early and never reach the
    // operands. They are therefore fixed here to the concrete form of the unified scalar.
    e.type = unified->with_scalar(Scalar::Bool);
    Scalar s = unified->concrete().scalar;
    return both(s);
}

Result<void> Checker::member(Expr& e)
{
    Type const& base = e.operands[0]->type;
    // Struct members are searched in declaration order and the first name match is used.
    if (base.kind == TypeKind::Struct) {
        auto const& s = module().structs[static_cast<std::size_t>(base.struct_index)];
        for (auto const& m : s.members) {
            if (m.name == e.text) {
                e.type = m.type;
                e.glsl_name = "w_" + m.name;
                return {};
            }
        }
        return fail(e.pos, "struct '" + s.name + "' has no member '" + e.text + "'");
    }
    // A one-letter swizzle yields a scalar, and a longer one yields a vector of its length. For
    // example, "xxxx" on a vec2 is vec4 of the same scalar.
    if (base.kind == TypeKind::Vector) {
        if (!is_swizzle(e.text, base.size))
            return fail(e.pos, "'" + e.text + "' is not a swizzle of " + type_text(base));
        e.type = e.text.size() == 1 ? Type::scalar_of(base.scalar)
                                    : Type::vector_of(base.scalar, static_cast<uint8_t>(e.text.size()));
        return {};
    }
    return fail(e.pos, type_text(base) + " has no member '" + e.text + "'");
}

Result<void> Checker::index(Expr& e)
{
    Type const& base = e.operands[0]->type;
    Expr& i = *e.operands[1];
    // The index must be an integer scalar. An abstract index becomes i32, while a concrete u32
    // index is left alone.
    if (!i.type.is_scalar_or_vector() || i.type.kind != TypeKind::Scalar || !is_integer(i.type.scalar))
        return fail(i.pos, "an index must be an integer, not " + type_text(i.type));
    if (auto ok = coerce(i, Scalar::I32); !ok)
        return ok;
    uint32_t count = 0;
    if (base.kind == TypeKind::Array) {
        e.type = *base.element;
        count = base.count;
    } else if (base.kind == TypeKind::Vector) {
        e.type = Type::scalar_of(base.scalar);
        count = base.size;
    } else if (base.kind == TypeKind::Matrix) {
        e.type = Type::vector_of(Scalar::F32, base.rows);
        count = base.size;
    } else {
        return fail(e.pos, type_text(base) + " cannot be indexed");
    }
    // Only a literal index is checked against the length; other indices are not bounded here. For
    // example, index 3 on a vec3 fails, since count is 3.
    if (i.kind == ExprKind::Literal && (i.int_value < 0 || static_cast<uint64_t>(i.int_value) >= count))
        return fail(
            i.pos, "index " + std::to_string(i.int_value) + " is out of range for " + type_text(base));
    return {};
}

// Type names come first: template parameters, an array count, a known or refused type name. User
// structs and functions come next, and built-ins last, so a user function with a built-in's name
// wins.
Result<void> Checker::call(Expr& e, std::size_t depth)
{
    auto const& name = *e.type_name;
    bool is_type = !name.params.empty() || name.count || lookup_plain_type(name.name)
        || lookup_generic_type(name.name) || refused_type(name.name);
    if (is_type)
        return constructor(e, depth);
    auto symbol = m_symbols.find(name.name);
    if (symbol != m_symbols.end()) {
        if (symbol->second.kind == SymbolKind::Struct)
            return struct_constructor(e, symbol->second.index);
        if (symbol->second.kind == SymbolKind::Function)
            return function_call(e, symbol->second.index);
        return fail(e.pos, "'" + name.name + "' is not a function");
    }
    if (auto const* builtin = lookup_builtin(name.name))
        return builtin_call(e, *builtin);
    return fail(e.pos, "unknown function '" + name.name + "'");
}

Result<void> Checker::constructor(Expr& e, std::size_t depth)
{
    auto const& name = *e.type_name;
    e.call_kind = CallKind::TypeConstructor;
    auto& args = e.operands;
    auto generic = lookup_generic_type(name.name);
    // Element type inferred from the arguments: vec2(1.0, 2.0), array(a, b).
    if (generic && name.params.empty() && !name.count && generic->kind != Generic::Texture2D) {
        if (args.empty())
            return fail(e.pos, "'" + name.name + "' without arguments needs its element type");
        // The element type is folded with unify across all arguments, and the count is the
        // argument count. For example, array(1, 2, 3) has count 3. If every argument is abstract,
        // the element stays abstract and coerce changes nothing.
        if (generic->kind == Generic::Array) {
            if (args.size() > max_array_size)
                return fail(e.pos,
                    "arrays of more than " + std::to_string(max_array_size) + " elements are not supported");
            Type element = args[0]->type;
            for (auto const& arg : args) {
                auto unified = unify(element, arg->type);
                if (!unified)
                    return fail(arg->pos,
                        "array elements differ: " + type_text(element) + " and " + type_text(arg->type));
                element = *unified;
            }
            e.type = Type { .kind = TypeKind::Array,
                .count = static_cast<uint32_t>(args.size()),
                .element = std::make_shared<Type const>(element) };
            for (auto& arg : args)
                if (auto ok = coerce(*arg, element.scalar); !ok)
                    return ok;
            return {};
        }
        // An inferred matrix takes its shape from the generic, and its arguments are checked by
        // the matrix branch below.
        if (generic->kind == Generic::Matrix) {
            e.type = Type::matrix_of(generic->size, generic->rows);
        } else {
            // Every argument must be a scalar or vector, and their scalars must unify into one
            // element scalar.
            bool common = args[0]->type.is_scalar_or_vector();
            Scalar s = args[0]->type.scalar;
            for (auto const& arg : args) {
                if (!common || !arg->type.is_scalar_or_vector()) {
                    common = false;
                    break;
                }
                auto unified = unify(s, arg->type.scalar);
                common = unified.has_value();
                s = unified.value_or(s);
            }
            if (!common)
                return fail(e.pos, "the arguments of '" + name.name + "' have no common element type");
            e.type = Type::vector_of(s, generic->size);
        }
    } else {
        auto type = resolve_type(name, depth + 1);
        if (!type)
            return std::unexpected(type.error());
        e.type = *type;
    }
    Type const& t = e.type;
    if (t.kind == TypeKind::Texture2D || t.kind == TypeKind::Sampler)
        return fail(e.pos, "textures and samplers cannot be constructed");
    // No arguments means the zero value of the type, which is already set.
    if (args.empty())
        return {};
    auto refuse = [&]() { return fail(e.pos, "cannot make " + type_text(t) + " from these arguments"); };
    // A scalar constructor takes exactly one scalar of any kind as a conversion. An abstract float
    // headed for a non-float type becomes f32 first, because coerce refuses abstract float to
    // integer. For example, in i32(1.5) the 1.5 becomes f32.
    if (t.kind == TypeKind::Scalar) {
        if (args.size() != 1 || args[0]->type.kind != TypeKind::Scalar)
            return refuse();
        if (is_abstract(args[0]->type.scalar))
            return coerce(*args[0],
                args[0]->type.scalar == Scalar::AbstractFloat && !is_float(t.scalar) ? Scalar::F32
                                                                                     : t.scalar);
        return {};
    }
    if (t.kind == TypeKind::Vector) {
        // A single vector of the same size is a conversion, and only an abstract element scalar is
        // coerced.
        if (args.size() == 1 && args[0]->type.kind == TypeKind::Vector) {
            if (args[0]->type.size != t.size)
                return refuse();
            return is_abstract(args[0]->type.scalar) ? coerce(*args[0], t.scalar) : Result<void> {};
        }
        // Otherwise scalars and vectors are concatenated component by component. For example,
        // vec4<f32>(v2, 1.0, 2.0) counts 2 + 1 + 1 = 4. A lone scalar splats to every component.
        std::size_t components = 0;
        for (auto& arg : args) {
            if (!arg->type.is_scalar_or_vector() || !unify(arg->type.scalar, t.scalar))
                return fail(arg->pos, "cannot use " + type_text(arg->type) + " in " + type_text(t));
            components += arg->type.kind == TypeKind::Vector ? arg->type.size : 1;
            if (auto ok = coerce(*arg, t.scalar); !ok)
                return ok;
        }
        if (components != t.size && !(args.size() == 1 && components == 1))
            return fail(e.pos,
                type_text(t) + " needs " + std::to_string(t.size) + " components, found "
                    + std::to_string(components));
        return {};
    }
    if (t.kind == TypeKind::Matrix) {
        // A matrix of the identical type is copied. Otherwise the arguments must be one f32 column
        // vector per column, or one f32 scalar per element; for 2 columns by 3 rows that is two
        // vec3 or six f32.
        if (args.size() == 1 && args[0]->type == t)
            return {};
        bool columns = args.size() == t.size;
        bool elements = args.size() == static_cast<std::size_t>(t.size) * t.rows;
        for (auto& arg : args) {
            Type want = columns ? Type::vector_of(Scalar::F32, t.rows) : Type::scalar_of(Scalar::F32);
            if (!(columns || elements))
                return refuse();
            if (auto ok = convert(*arg, want); !ok)
                return ok;
        }
        return {};
    }
    // With an explicit count, the argument count must match exactly, and each argument converts to
    // the element type.
    if (t.kind == TypeKind::Array) {
        if (args.size() != t.count)
            return fail(e.pos,
                type_text(t) + " needs " + std::to_string(t.count) + " elements, found "
                    + std::to_string(args.size()));
        for (auto& arg : args)
            if (auto ok = convert(*arg, *t.element); !ok)
                return ok;
        return {};
    }
    return fail(e.pos, "cannot construct " + type_text(t) + " this way");
}

// No arguments gives the zero value. Otherwise there is one value per member, converted to that
// member's type in declaration order.
Result<void> Checker::struct_constructor(Expr& e, std::size_t index)
{
    e.call_kind = CallKind::StructConstructor;
    e.type = Type { .kind = TypeKind::Struct, .struct_index = static_cast<int>(index) };
    auto& s = module().structs[index];
    if (e.operands.empty())
        return {};
    if (e.operands.size() != s.members.size())
        return fail(e.pos,
            "'" + s.name + "' has " + std::to_string(s.members.size()) + " members, found "
                + std::to_string(e.operands.size()) + " values");
    for (std::size_t i = 0; i < s.members.size(); ++i)
        if (auto ok = convert(*e.operands[i], s.members[i].type); !ok)
            return ok;
    return {};
}

Result<void> Checker::function_call(Expr& e, std::size_t index)
{
    if (m_constant)
        return fail(e.pos, "functions cannot be called in a constant expression");
    auto& f = module().functions[index];
    // Functions with a stage, the entry points, cannot be called from expressions.
    if (f.stage)
        return fail(e.pos, "entry point '" + f.name + "' cannot be called");
    e.call_kind = CallKind::Function;
    e.glsl_name = "f_" + f.name;
    if (e.operands.size() != f.params.size())
        return fail(e.pos,
            "'" + f.name + "' takes " + std::to_string(f.params.size()) + " arguments, found "
                + std::to_string(e.operands.size()));
    for (std::size_t i = 0; i < f.params.size(); ++i)
        if (auto ok = convert(*e.operands[i], f.params[i].type); !ok)
            return ok;
    // The result is the declared return type. If it is void, the parent's expr refuses it as an
    // operand.
    e.type = f.return_type;
    // The callee index and call position are appended in step, so entry i of calls matches entry i
    // of call_positions.
    if (m_function) {
        auto& caller = module().functions[*m_function];
        caller.calls.push_back(index);
        caller.call_positions.push_back(e.pos);
    }
    return {};
}

// Built-ins are table-driven: arity, a constant-expression flag, an operand category and a typing
// rule.
Result<void> Checker::builtin_call(Expr& e, Builtin const& builtin)
{
    e.call_kind = CallKind::Builtin;
    e.builtin = &builtin;
    auto& args = e.operands;
    std::string name(builtin.name);
    if (m_constant && !builtin.constant)
        return fail(e.pos, "'" + name + "' cannot be used in a constant expression");
    if (args.size() < builtin.min_args || args.size() > builtin.max_args)
        return fail(e.pos,
            "'" + name + "' takes " + std::to_string(builtin.min_args)
                + (builtin.min_args == builtin.max_args ? "" : " to " + std::to_string(builtin.max_args))
                + " arguments, found " + std::to_string(args.size()));
    // Only scalars and vectors qualify. Signed excludes just bool and u32, so abstract ints pass.
    auto operand_ok = [&](Type const& t) {
        if (!t.is_scalar_or_vector())
            return false;
        switch (builtin.operands) {
        case Operands::Float:
            return is_float(t.scalar);
        case Operands::Numeric:
            return t.scalar != Scalar::Bool;
        case Operands::Signed:
            return t.scalar != Scalar::Bool && t.scalar != Scalar::U32;
        case Operands::Bool:
            return t.scalar == Scalar::Bool;
        }
        return false;
    };
    auto refuse = [&](Expr const& arg) {
        return fail(arg.pos, "'" + name + "' cannot take " + type_text(arg.type));
    };
    // The argument must unify to exactly the wanted type, and then its abstract parts are coerced.
    auto expect = [&](Expr& arg, Type const& want) -> Result<void> {
        auto unified = unify(arg.type, want);
        if (!unified || !(*unified == want))
            return fail(
                arg.pos, "'" + name + "' expects " + type_text(want) + " here, found " + type_text(arg.type));
        return coerce(arg, want.scalar);
    };
    auto texture_args = [&](bool sampler) -> Result<void> {
        if (args[0]->type.kind != TypeKind::Texture2D)
            return fail(args[0]->pos, "'" + name + "' expects a texture_2d<f32> first");
        if (sampler && args[1]->type.kind != TypeKind::Sampler)
            return fail(args[1]->pos, "'" + name + "' expects a sampler second");
        return {};
    };
    Type vec4f = Type::vector_of(Scalar::F32, 4);
    Type vec2f = Type::vector_of(Scalar::F32, 2);
    switch (builtin.rule) {
    // All arguments unify into one type, which is also the result. For mix(vec3<f32>, vec3<f32>,
    // 0.5), only the first two arguments are unified; the scalar blend factor is unified
    // separately with their element scalar, and every argument is coerced to that scalar.
    case BuiltinRule::Componentwise: {
        std::size_t unify_count = args.size();
        // mix(a, b, t) may blend vectors by one scalar.
        bool scalar_blend = builtin.name == "mix" && args[2]->type.kind == TypeKind::Scalar
            && args[0]->type.kind == TypeKind::Vector;
        if (scalar_blend)
            unify_count = 2;
        Type t = args[0]->type;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (!operand_ok(args[i]->type))
                return refuse(*args[i]);
            if (i < unify_count) {
                auto unified = unify(t, args[i]->type);
                if (!unified)
                    return fail(args[i]->pos,
                        "the arguments of '" + name + "' differ: " + type_text(t) + " and "
                            + type_text(args[i]->type));
                t = *unified;
            }
        }
        if (scalar_blend) {
            auto s = unify(t.scalar, args[2]->type.scalar);
            if (!s)
                return refuse(*args[2]);
            t = t.with_scalar(*s);
        }
        if (builtin.name == "normalize" && t.kind != TypeKind::Vector)
            return fail(e.pos, "'normalize' needs a vector");
        e.type = t;
        for (auto& arg : args)
            if (auto ok = coerce(*arg, t.scalar); !ok)
                return ok;
        return {};
    }
    // Arguments unify as in the componentwise rule, but the result is a scalar of their element
    // type; for example, two vec3<f32> yield f32.
    case BuiltinRule::Scalar: {
        Type t = args[0]->type;
        for (auto& arg : args) {
            if (!operand_ok(arg->type))
                return refuse(*arg);
            auto unified = unify(t, arg->type);
            if (!unified)
                return fail(arg->pos,
                    "the arguments of '" + name + "' differ: " + type_text(t) + " and "
                        + type_text(arg->type));
            t = *unified;
        }
        if (builtin.name == "dot" && t.kind != TypeKind::Vector)
            return fail(e.pos, "'dot' needs vectors");
        e.type = Type::scalar_of(t.scalar);
        for (auto& arg : args)
            if (auto ok = coerce(*arg, t.scalar); !ok)
                return ok;
        return {};
    }
    // Only the first argument's category is checked, and the result is always a bool scalar.
    case BuiltinRule::Bool:
        if (!operand_ok(args[0]->type))
            return refuse(*args[0]);
        e.type = Type::scalar_of(Scalar::Bool);
        return {};
    // Each argument must be exactly vec3<f32> after coercion.
    case BuiltinRule::Cross: {
        Type vec3f = Type::vector_of(Scalar::F32, 3);
        for (auto& arg : args)
            if (auto ok = expect(*arg, vec3f); !ok)
                return ok;
        e.type = vec3f;
        return {};
    }
    case BuiltinRule::Select: {
        auto unified = unify(args[0]->type, args[1]->type);
        if (!unified || !unified->is_scalar_or_vector())
            return fail(args[1]->pos,
                "the values of 'select' differ: " + type_text(args[0]->type) + " and "
                    + type_text(args[1]->type));
        Type const& c = args[2]->type;
        // The condition is either a bool scalar, or a bool vector whose size matches vector
        // values.
        bool scalar_condition = c == Type::scalar_of(Scalar::Bool);
        bool vector_condition = c.kind == TypeKind::Vector && c.scalar == Scalar::Bool
            && unified->kind == TypeKind::Vector && c.size == unified->size;
        if (!scalar_condition && !vector_condition)
            return fail(args[2]->pos,
                "the condition of 'select' must be bool or a bool vector of the values' size, not "
                    + type_text(c));
        e.type = *unified;
        for (std::size_t i = 0; i < 2; ++i)
            if (auto ok = coerce(*args[i], unified->scalar); !ok)
                return ok;
        return {};
    }
    case BuiltinRule::TextureSample:
        if (auto ok = texture_args(true); !ok)
            return ok;
        if (auto ok = expect(*args[2], vec2f); !ok)
            return ok;
        // Keeps only the first position in the current function at which this fragment-only
        // sampling occurs; later uses do not overwrite it.
        if (m_function && !module().functions[*m_function].fragment_only)
            module().functions[*m_function].fragment_only = e.pos;
        e.type = vec4f;
        return {};
    // The explicit-level form takes an f32 level and does not mark the function as fragment-only.
    case BuiltinRule::TextureSampleLevel:
        if (auto ok = texture_args(true); !ok)
            return ok;
        if (auto ok = expect(*args[2], vec2f); !ok)
            return ok;
        if (auto ok = expect(*args[3], Type::scalar_of(Scalar::F32)); !ok)
            return ok;
        e.type = vec4f;
        return {};
    case BuiltinRule::TextureLoad:
        if (auto ok = texture_args(false); !ok)
            return ok;
        if (args[1]->type.kind != TypeKind::Vector || args[1]->type.size != 2
            || !is_integer(args[1]->type.scalar))
            return fail(args[1]->pos,
                "'textureLoad' expects vec2<i32> or vec2<u32> coordinates, found "
                    + type_text(args[1]->type));
        if (args[2]->type.kind != TypeKind::Scalar || !is_integer(args[2]->type.scalar))
            return fail(
                args[2]->pos, "'textureLoad' expects an integer level, found " + type_text(args[2]->type));
        // Coordinates and level become i32 only when they are abstract; concrete u32 values keep
        // their type.
        if (auto ok = coerce(*args[1], Scalar::I32); !ok)
            return ok;
        if (auto ok = coerce(*args[2], Scalar::I32); !ok)
            return ok;
        e.type = vec4f;
        return {};
    case BuiltinRule::TextureDimensions:
        if (auto ok = texture_args(false); !ok)
            return ok;
        // The level argument is optional, and the result is always vec2<u32>.
        if (args.size() == 2) {
            if (args[1]->type.kind != TypeKind::Scalar || !is_integer(args[1]->type.scalar))
                return fail(args[1]->pos,
                    "'textureDimensions' expects an integer level, found " + type_text(args[1]->type));
            if (auto ok = coerce(*args[1], Scalar::I32); !ok)
                return ok;
        }
        e.type = Type::vector_of(Scalar::U32, 2);
        return {};
    }
    // Reached for any rule the switch does not handle.
    return fail(e.pos, "'" + name + "' is not supported");
}

// The entry point for every expression. depth counts nesting and is shared with coerce and with
// global and type resolution through identifier and call.
Result<void> Checker::expr(Expr& e, std::size_t depth)
{
    if (depth > 4 * max_nesting)
        return fail(e.pos, "expression is nested too deeply");
    if (e.kind == ExprKind::Call && e.type_name && e.type_name->name == "bitcast")
        return fail(e.pos, "'bitcast' is not supported");
    // Operands are checked first, because every handler below reads their types.
    for (auto& operand : e.operands)
        if (auto ok = expr(*operand, depth + 1); !ok)
            return ok;
    for (auto& operand : e.operands) {
        if (operand->type.kind == TypeKind::Void)
            return fail(operand->pos, "this expression has no value");
        // Textures and samplers may appear only as call arguments, whether to user functions or to
        // built-ins.
        if (e.kind != ExprKind::Call
            && (operand->type.kind == TypeKind::Texture2D || operand->type.kind == TypeKind::Sampler))
            return fail(operand->pos, "textures and samplers can only be passed to functions");
    }
    switch (e.kind) {
    case ExprKind::Literal:
        return literal(e);
    case ExprKind::Identifier:
        return identifier(e, depth);
    case ExprKind::Unary:
        return unary(e);
    case ExprKind::Binary:
        return binary(e);
    case ExprKind::Call:
        return call(e, depth);
    case ExprKind::Member:
        return member(e);
    case ExprKind::Index:
        return index(e);
    }
    // A kind not listed leaves the node's type unchanged.
    return {};
}

}
