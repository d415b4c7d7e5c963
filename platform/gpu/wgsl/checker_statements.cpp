/*
 * Checks function bodies and records what the emitter later needs. function_body resets the
 * per-function state, adds the parameters in one scope and checks the body in a second scope above
 * it. statement dispatches on each statement kind, while scoped pushes and pops a scope around
 * nested blocks. Expressions go to expr, convert and binary, which look names up in m_scopes. Each
 * local gets a GLSL name, unique within its function, from local_name. statement reads
 * module().functions[*m_function], so it must only run inside function_body.
 */
#include "platform/gpu/wgsl/checker_private.hpp"

namespace platform::wgsl::detail {

namespace {

// Looks only at the last statement of a list: a return or discard ends the path, a block is
// searched inside, and an if needs both branches to end. An if without else has an empty
// else_body, so `if c { return 1; }` as the last statement gives false. Any deeper nesting than
// max_nesting also gives false.
bool returns_on_every_path(std::vector<ast::StmtPtr> const& body, std::size_t depth = 0)
{
    if (body.empty() || depth > max_nesting)
        return false;
    Stmt const& last = *body.back();
    if (last.kind == StmtKind::Return || last.kind == StmtKind::Discard)
        return true;
    if (last.kind == StmtKind::Block)
        return returns_on_every_path(last.body, depth + 1);
    if (last.kind == StmtKind::If)
        return returns_on_every_path(last.body, depth + 1)
            && returns_on_every_path(last.else_body, depth + 1);
    return false;
}

}

// The first local of a name in a function becomes "w_x". A later local of the same name, such as
// one shadowing it in an inner block, becomes "r1_x", then "r2_x" and so on, from a counter reset
// per function. Because parameters are added first into an emptied set, they always keep the plain
// "w_" name that emit_function prints.
std::string Checker::local_name(std::string const& name)
{
    std::string glsl = "w_" + name;
    if (!m_used_names.insert(glsl).second) {
        glsl = "r" + std::to_string(++m_renames) + "_" + name;
        m_used_names.insert(glsl);
    }
    return glsl;
}

// Only the innermost scope is searched for a duplicate, so redeclaring a name in an inner block is
// allowed and gets its own GLSL name through local_name. The chosen name is written to glsl so the
// caller can store it on the node.
Result<void> Checker::add_local(
    std::string const& name, Position pos, Type type, NameKind kind, std::string& glsl)
{
    auto& scope = m_scopes.back();
    if (scope.contains(name))
        return fail(pos, "'" + name + "' is already declared in this scope");
    glsl = local_name(name);
    scope.emplace(name, Local { .type = std::move(type), .glsl = glsl, .kind = kind });
    return {};
}

Result<void> Checker::function_body(std::size_t index)
{
    auto& f = module().functions[index];
    m_function = index;
    // Scopes and used names are per function, so a name like w_x may be reused across functions.
    m_scopes.clear();
    m_scopes.emplace_back();
    m_used_names.clear();
    m_renames = 0;
    for (auto& param : f.params) {
        std::string glsl;
        // Parameters are NameKind::Local, so assigning to them is refused.
        if (auto ok = add_local(param.name, param.pos, param.type, NameKind::Local, glsl); !ok)
            return ok;
    }
    // The body gets its own scope above the parameters', so `let p = ...;` with a parameter's name
    // is allowed and renamed rather than refused.
    m_scopes.emplace_back();
    if (auto ok = statements(f.body, 0); !ok)
        return ok;
    // Done after the statements, so an error inside the body is reported before a missing return.
    if (f.return_type.kind != TypeKind::Void && !returns_on_every_path(f.body))
        return fail(f.pos, "function '" + f.name + "' can end without returning a value");
    m_function.reset();
    return {};
}

Result<void> Checker::statements(std::vector<ast::StmtPtr>& body, std::size_t depth)
{
    // Stops at the first failing statement.
    for (auto& stmt : body)
        if (auto ok = statement(*stmt, depth); !ok)
            return ok;
    return {};
}

Result<void> Checker::scoped(std::vector<ast::StmtPtr>& body, std::size_t depth)
{
    // The scope is popped even when checking fails, and nested statements see depth + 1.
    m_scopes.emplace_back();
    auto ok = statements(body, depth + 1);
    m_scopes.pop_back();
    return ok;
}

// Strips member and index accesses down to their base: for `a.b[i].c` it returns the node for `a`.
// A base that is not a name, such as a call result, gives nullptr, which the assignment check
// refuses.
Expr const* Checker::assignment_root(Expr const& target)
{
    Expr const* e = &target;
    while (e->kind == ExprKind::Member || e->kind == ExprKind::Index)
        e = e->operands[0].get();
    return e->kind == ExprKind::Identifier ? e : nullptr;
}

Result<void> Checker::statement(Stmt& s, std::size_t depth)
{
    // Depth grows once per nested scope, so this bounds recursion over deeply nested blocks.
    if (depth > 2 * max_nesting)
        return fail(s.pos, "statements are nested too deeply");
    auto& f = module().functions[*m_function];
    switch (s.kind) {
    case StmtKind::Let:
    case StmtKind::Var:
    case StmtKind::Const: {
        Type type;
        if (s.value) {
            // The value is checked before add_local runs, so in `let x = x + 1;` the right side
            // still sees an outer x.
            auto declared = declared_value(s.type_name, *s.value, depth, s.kind == StmtKind::Const);
            if (!declared)
                return std::unexpected(declared.error());
            type = *declared;
        } else {
            // A declaration without value is read from its type name alone, with depth restarting
            // at 0.
            auto declared = resolve_type(*s.type_name, 0);
            if (!declared)
                return std::unexpected(declared.error());
            if (declared->kind == TypeKind::Texture2D || declared->kind == TypeKind::Sampler)
                return fail(s.pos, "textures and samplers cannot be stored in variables");
            type = *declared;
        }
        // Stored for the emitter, which prints the declaration with this type.
        s.type = type;
        // var becomes Mutable, const becomes Constant, and let becomes Local; only Mutable roots
        // pass the assignment check.
        NameKind kind = s.kind == StmtKind::Var ? NameKind::Mutable
            : s.kind == StmtKind::Const         ? NameKind::Constant
                                                : NameKind::Local;
        return add_local(s.name, s.pos, type, kind, s.glsl_name);
    }
    case StmtKind::Assign: {
        if (auto ok = expr(*s.target, depth); !ok)
            return ok;
        if (auto ok = expr(*s.value, depth); !ok)
            return ok;
        Expr const* root = assignment_root(*s.target);
        if (!root || root->name_kind != NameKind::Mutable)
            return fail(s.target->pos, "only 'var' variables can be assigned to");
        // For a vector base, `v.x = 1.0` is allowed, but `v.xy = ...` is refused.
        if (s.target->kind == ExprKind::Member && s.target->operands[0]->type.kind == TypeKind::Vector
            && s.target->text.size() > 1)
            return fail(s.target->pos, "a swizzle of several components cannot be assigned to");
        if (s.name == "=")
            return convert(*s.value, s.target->type);
        // A compound assignment is checked as the operation it stands for.
        Expr probe;
        probe.kind = ExprKind::Binary;
        probe.pos = s.pos;
        // Dropping the trailing '=' gives the operator, for example "+=" gives "+". The left
        // operand is a new Identifier node that carries only the target's type and position, so
        // binary sees that type without checking the target again.
        probe.text = s.name.substr(0, s.name.size() - 1);
        auto target_copy = std::make_unique<Expr>();
        target_copy->type = s.target->type;
        target_copy->pos = s.target->pos;
        target_copy->kind = ExprKind::Identifier;
        probe.operands.push_back(std::move(target_copy));
        probe.operands.push_back(std::move(s.value));
        auto ok = binary(probe);
        // The value is moved back before the result is tested, so s.value stays owned by the
        // statement even when binary fails.
        s.value = std::move(probe.operands[1]);
        if (!ok)
            return ok;
        // The result of the operation must keep exactly the variable's type, since the emitter
        // writes `x = (x op v)`.
        if (!(probe.type == s.target->type))
            return fail(s.pos, "'" + s.name + "' would change the type of the variable");
        return {};
    }
    case StmtKind::If: {
        if (auto ok = expr(*s.value, depth); !ok)
            return ok;
        // Only a scalar bool is accepted; the then and else branches each get their own scope.
        if (!(s.value->type == Type::scalar_of(Scalar::Bool)))
            return fail(s.value->pos, "an 'if' condition must be bool, not " + type_text(s.value->type));
        if (auto ok = scoped(s.body, depth); !ok)
            return ok;
        return scoped(s.else_body, depth);
    }
    case StmtKind::Return:
        if (!s.value) {
            if (f.return_type.kind != TypeKind::Void)
                return fail(s.pos, "'return' needs a value of type " + type_text(f.return_type));
            return {};
        }
        if (f.return_type.kind == TypeKind::Void)
            return fail(s.pos, "function '" + f.name + "' returns no value");
        if (auto ok = expr(*s.value, depth); !ok)
            return ok;
        // The returned expression must be convertible to the declared return type, which also
        // makes abstract literals concrete.
        return convert(*s.value, f.return_type);
    case StmtKind::Block:
        return scoped(s.body, depth);
    case StmtKind::Call:
        if (auto ok = expr(*s.value, depth); !ok)
            return ok;
        // A call standing alone as a statement must be a user function; a builtin or constructor
        // whose result would be thrown away is refused.
        if (s.value->call_kind != CallKind::Function)
            return fail(s.pos, "the value of '" + s.value->type_name->name + "' is not used");
        return {};
    case StmtKind::Discard:
        // Only the first discard's position is kept; the emitter reports it when a vertex entry
        // point reaches this function.
        if (!f.fragment_only)
            f.fragment_only = s.pos;
        return {};
    }
    return {};
}

}
