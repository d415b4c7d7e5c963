#pragma once

// The small tree the parser builds. The checker fills in the annotations (types, resolved
// names) that the GLSL emitter reads.

#include "platform/gpu/wgsl/token.hpp"
#include "platform/gpu/wgsl/types.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::wgsl::ast {

struct Attribute {
    Position pos;
    std::string name;
    std::vector<Token> args;
};

struct TypeName {
    Position pos;
    std::string name;
    std::vector<TypeName> params;
    std::optional<uint32_t> count; // array element count
};

enum class ExprKind : uint8_t { Literal, Identifier, Unary, Binary, Call, Member, Index };

// What a call calls, once resolved.
enum class CallKind : uint8_t { Unresolved, Builtin, TypeConstructor, StructConstructor, Function };

// What an identifier names, once resolved.
enum class NameKind : uint8_t { Unresolved, Local, Mutable, Constant, UniformBlock, UniformValue, Resource };

struct Expr {
    ExprKind kind = ExprKind::Literal;
    Position pos;
    std::string text; // literal digits, name, member, or operator
    std::optional<TypeName> type_name; // constructor written with a type: vec2<f32>(...), array<f32, 2>(...)
    std::vector<std::unique_ptr<Expr>> operands;
    bool parenthesised = false;

    // Annotations.
    Type type;
    std::string glsl_name;
    NameKind name_kind = NameKind::Unresolved;
    CallKind call_kind = CallKind::Unresolved;
    Builtin const* builtin = nullptr;
    int64_t int_value = 0;
};

using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind : uint8_t { Let, Var, Const, Assign, If, Return, Block, Call, Discard };

struct Stmt {
    StmtKind kind = StmtKind::Block;
    Position pos;
    std::string name; // declared name; compound operator for Assign ("=", "+=", ...)
    std::optional<TypeName> type_name;
    ExprPtr target;
    ExprPtr value; // initializer, assigned value, condition, returned value, call
    std::vector<std::unique_ptr<Stmt>> body;
    std::vector<std::unique_ptr<Stmt>> else_body;

    // Annotations.
    Type type;
    std::string glsl_name;
};

using StmtPtr = std::unique_ptr<Stmt>;

struct Member {
    Position pos;
    std::string name;
    TypeName type_name;
    std::vector<Attribute> attributes;
    Type type;
};

struct Struct {
    Position pos;
    std::string name;
    std::vector<Member> members;
};

enum class GlobalKind : uint8_t { Var, Const };

struct Global {
    Position pos;
    GlobalKind kind = GlobalKind::Var;
    std::string name;
    std::optional<std::string> address_space;
    Position address_space_pos;
    std::optional<TypeName> type_name;
    ExprPtr value;
    std::vector<Attribute> attributes;

    Type type;
    uint32_t group = 0;
    uint32_t binding = 0;
    std::vector<std::size_t> uses; // other globals its initializer names
};

struct Param {
    Position pos;
    std::string name;
    TypeName type_name;
    std::vector<Attribute> attributes;
    Type type;
};

struct Function {
    Position pos;
    std::string name;
    std::vector<Attribute> attributes;
    std::vector<Param> params;
    std::optional<TypeName> return_type_name;
    std::vector<Attribute> return_attributes;
    std::vector<StmtPtr> body;

    Type return_type;
    std::optional<Stage> stage;
    std::vector<std::size_t> calls; // functions called, by index
    std::vector<Position> call_positions;
    std::vector<std::size_t> uses; // globals named, by index
    std::optional<Position> fragment_only; // first use of something only a fragment shader may do
};

struct Module {
    std::vector<Struct> structs;
    std::vector<Global> globals;
    std::vector<Function> functions;
};

}
