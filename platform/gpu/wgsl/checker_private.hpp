#pragma once

// The checker shared by the files it is split into: the pass over module-scope declarations
// and entry points (checker_declarations.cpp), over function bodies
// (checker_statements.cpp) and over expressions (checker_expressions.cpp).

#include "platform/gpu/wgsl/checker.hpp"

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform::wgsl::detail {

using ast::CallKind;
using ast::Expr;
using ast::ExprKind;
using ast::NameKind;
using ast::Stmt;
using ast::StmtKind;

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Position pos, std::string message)
{
    return std::unexpected(error_at(pos, std::move(message)));
}

enum class State : uint8_t { Pending, Busy, Done };

enum class SymbolKind : uint8_t { Struct, Global, Function };

struct ModuleSymbol {
    SymbolKind kind;
    std::size_t index;
};

struct Local {
    Type type;
    std::string glsl;
    NameKind kind;
};

class Checker {
public:
    explicit Checker(ast::Module module) { m_out.module = std::move(module); }

    Result<CheckedModule> run();

private:
    ast::Module& module() { return m_out.module; }

    std::string type_text(Type const& type) const { return wgsl_name(type, m_out.struct_names); }

    // Declarations: module-scope names, types, resources, function signatures, entry points.
    Result<void> declare(std::string const& name, Position pos, ModuleSymbol symbol);
    Result<Type> resolve_type(ast::TypeName const& name, std::size_t depth);
    Result<IoSlot> io_attributes(
        std::vector<ast::Attribute> const& attributes, Position pos, Type const& type);
    Result<uint32_t> small_number(Token const& token);
    Result<void> resolve_struct(std::size_t index, std::size_t depth);
    // The layout of a uniform buffer member in WGSL and in std140 agree for these types;
    // everything else is refused rather than laid out differently on the two sides.
    Result<void> check_uniform_member(Type const& type, Position pos, std::string const& what);
    Result<void> resolve_global(std::size_t index, std::size_t depth);
    Result<void> resource(ast::Global& global, std::size_t depth);
    // A declared name with an optional type and a value: let, var, const.
    Result<Type> declared_value(
        std::optional<ast::TypeName> const& type_name, Expr& value, std::size_t depth, bool constant);
    Result<void> function_signature(std::size_t index);
    // Orders functions callee first and refuses recursion; iterative, so a long call chain
    // costs no stack.
    Result<void> order_functions();
    Result<std::vector<IoSlot>> slots_of(Type const& type, std::vector<ast::Attribute> const& attributes,
        Position pos, std::optional<int>& struct_index);
    Result<void> entry_point(std::size_t index);

    // Statements: function bodies and their scopes.
    std::string local_name(std::string const& name);
    Result<void> add_local(
        std::string const& name, Position pos, Type type, NameKind kind, std::string& glsl);
    Result<void> function_body(std::size_t index);
    Result<void> statements(std::vector<ast::StmtPtr>& body, std::size_t depth);
    Result<void> scoped(std::vector<ast::StmtPtr>& body, std::size_t depth);
    Expr const* assignment_root(Expr const& target);
    Result<void> statement(Stmt& s, std::size_t depth);

    // Expressions: names, literals, operators, calls, and making abstract values concrete.
    // Checks that an expression can be used as the given type, making abstract literals concrete.
    Result<void> convert(Expr& e, Type const& type);
    // Gives an abstract expression a concrete scalar type, down to its literals.
    Result<void> coerce(Expr& e, Scalar target, std::size_t depth = 0);
    Local const* find_local(std::string const& name) const;
    void use_global(std::size_t index);
    Result<void> identifier(Expr& e, std::size_t depth);
    Result<void> literal(Expr& e);
    Result<void> unary(Expr& e);
    Result<void> binary(Expr& e);
    Result<void> member(Expr& e);
    Result<void> index(Expr& e);
    Result<void> call(Expr& e, std::size_t depth);
    Result<void> constructor(Expr& e, std::size_t depth);
    Result<void> struct_constructor(Expr& e, std::size_t index);
    Result<void> function_call(Expr& e, std::size_t index);
    Result<void> builtin_call(Expr& e, Builtin const& builtin);
    Result<void> expr(Expr& e, std::size_t depth);

    CheckedModule m_out;
    std::map<std::string, ModuleSymbol> m_symbols;
    std::vector<State> m_struct_state;
    std::vector<State> m_global_state;
    std::vector<std::map<std::string, Local>> m_scopes;
    std::set<std::string> m_used_names;
    std::size_t m_renames = 0;
    std::optional<std::size_t> m_function;
    bool m_constant = false;
    std::vector<std::size_t> m_const_uses;
};

}
