#include "platform/gpu/wgsl/checker.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <set>

namespace platform::wgsl {

namespace {

using ast::CallKind;
using ast::Expr;
using ast::ExprKind;
using ast::NameKind;
using ast::Stmt;
using ast::StmtKind;

constexpr std::array io_builtins = {
    IoBuiltinInfo { "position", IoBuiltin::Position, Stage::Fragment, Stage::Vertex, Scalar::F32, 4, "gl_FragCoord", "gl_Position" },
    IoBuiltinInfo { "vertex_index", IoBuiltin::VertexIndex, Stage::Vertex, std::nullopt, Scalar::U32, 0, "uint(gl_VertexIndex)", "" },
    IoBuiltinInfo { "instance_index", IoBuiltin::InstanceIndex, Stage::Vertex, std::nullopt, Scalar::U32, 0, "uint(gl_InstanceIndex)", "" },
    IoBuiltinInfo { "front_facing", IoBuiltin::FrontFacing, Stage::Fragment, std::nullopt, Scalar::Bool, 0, "gl_FrontFacing", "" },
    IoBuiltinInfo { "frag_depth", IoBuiltin::FragDepth, std::nullopt, Stage::Fragment, Scalar::F32, 0, "", "gl_FragDepth" },
};

template<typename T>
using Result = std::expected<T, Error>;

std::unexpected<Error> fail(Position pos, std::string message)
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

std::string stage_name(Stage stage) { return stage == Stage::Vertex ? "vertex" : "fragment"; }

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

bool is_arithmetic(std::string_view op) { return op == "+" || op == "-" || op == "*" || op == "/" || op == "%"; }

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
        return returns_on_every_path(last.body, depth + 1) && returns_on_every_path(last.else_body, depth + 1);
    return false;
}

class Checker {
public:
    explicit Checker(ast::Module module)
    {
        m_out.module = std::move(module);
    }

    Result<CheckedModule> run()
    {
        auto& module = m_out.module;
        m_struct_state.assign(module.structs.size(), State::Pending);
        m_global_state.assign(module.globals.size(), State::Pending);
        m_out.struct_slots.resize(module.structs.size());
        for (auto const& s : module.structs)
            m_out.struct_names.push_back(s.name);
        for (std::size_t i = 0; i < module.structs.size(); ++i)
            if (auto ok = declare(module.structs[i].name, module.structs[i].pos, { SymbolKind::Struct, i }); !ok)
                return std::unexpected(ok.error());
        for (std::size_t i = 0; i < module.globals.size(); ++i)
            if (auto ok = declare(module.globals[i].name, module.globals[i].pos, { SymbolKind::Global, i }); !ok)
                return std::unexpected(ok.error());
        for (std::size_t i = 0; i < module.functions.size(); ++i)
            if (auto ok = declare(module.functions[i].name, module.functions[i].pos, { SymbolKind::Function, i }); !ok)
                return std::unexpected(ok.error());

        for (std::size_t i = 0; i < module.structs.size(); ++i)
            if (auto ok = resolve_struct(i, 0); !ok)
                return std::unexpected(ok.error());
        for (std::size_t i = 0; i < module.globals.size(); ++i)
            if (auto ok = resolve_global(i, 0); !ok)
                return std::unexpected(ok.error());
        // Signatures first, so that calls may go to functions declared further down.
        for (std::size_t i = 0; i < module.functions.size(); ++i)
            if (auto ok = function_signature(i); !ok)
                return std::unexpected(ok.error());
        for (std::size_t i = 0; i < module.functions.size(); ++i)
            if (auto ok = function_body(i); !ok)
                return std::unexpected(ok.error());
        if (auto ok = order_functions(); !ok)
            return std::unexpected(ok.error());
        for (std::size_t i = 0; i < module.functions.size(); ++i)
            if (module.functions[i].stage)
                if (auto ok = entry_point(i); !ok)
                    return std::unexpected(ok.error());
        return std::move(m_out);
    }

private:
    ast::Module& module() { return m_out.module; }

    Result<void> declare(std::string const& name, Position pos, ModuleSymbol symbol)
    {
        if (lookup_plain_type(name) || lookup_generic_type(name) || lookup_builtin(name))
            return fail(pos, "'" + name + "' is a predeclared name and cannot be declared again");
        if (!m_symbols.emplace(name, symbol).second)
            return fail(pos, "'" + name + "' is declared twice at module scope");
        return {};
    }

    std::string type_text(Type const& type) const { return wgsl_name(type, m_out.struct_names); }

    // Types.

    Result<Type> resolve_type(ast::TypeName const& name, std::size_t depth)
    {
        if (depth > max_nesting)
            return fail(name.pos, "declarations are nested deeper than " + std::to_string(max_nesting) + " levels");
        auto no_params = [&]() -> Result<void> {
            if (!name.params.empty() || name.count)
                return fail(name.pos, "type '" + name.name + "' takes no template parameters");
            return {};
        };
        if (auto plain = lookup_plain_type(name.name)) {
            if (auto ok = no_params(); !ok)
                return std::unexpected(ok.error());
            return *plain;
        }
        if (auto generic = lookup_generic_type(name.name)) {
            if (generic->kind == Generic::Array) {
                if (name.params.size() != 1)
                    return fail(name.pos, "'array' needs an element type");
                if (!name.count)
                    return fail(name.pos, "runtime-sized arrays are not supported");
                if (*name.count > max_array_size)
                    return fail(name.pos, "arrays of more than " + std::to_string(max_array_size) + " elements are not supported");
                auto element = resolve_type(name.params[0], depth + 1);
                if (!element)
                    return std::unexpected(element.error());
                if (element->kind == TypeKind::Array || element->kind == TypeKind::Texture2D || element->kind == TypeKind::Sampler)
                    return fail(name.params[0].pos, "arrays of " + type_text(*element) + " are not supported");
                return Type { .kind = TypeKind::Array, .count = *name.count, .element = std::make_shared<Type const>(*element) };
            }
            if (name.params.size() != 1 || name.count)
                return fail(name.pos, "type '" + name.name + "' needs one element type, as in " + name.name + "<f32>");
            auto element = resolve_type(name.params[0], depth + 1);
            if (!element)
                return std::unexpected(element.error());
            if (element->kind != TypeKind::Scalar)
                return fail(name.params[0].pos, "'" + name.name + "' needs a scalar element type");
            switch (generic->kind) {
            case Generic::Vector:
                return Type::vector_of(element->scalar, generic->size);
            case Generic::Matrix:
                if (element->scalar != Scalar::F32)
                    return fail(name.params[0].pos, "matrices hold f32 only");
                return Type::matrix_of(generic->size, generic->rows);
            case Generic::Texture2D:
                if (element->scalar != Scalar::F32)
                    return fail(name.params[0].pos, "only texture_2d<f32> is supported");
                return Type { .kind = TypeKind::Texture2D };
            case Generic::Array:
                break;
            }
        }
        if (auto what = refused_type(name.name))
            return fail(name.pos, std::string(*what) + " ('" + name.name + "') are not supported");
        auto symbol = m_symbols.find(name.name);
        if (symbol != m_symbols.end() && symbol->second.kind == SymbolKind::Struct) {
            if (auto ok = no_params(); !ok)
                return std::unexpected(ok.error());
            if (auto ok = resolve_struct(symbol->second.index, depth + 1); !ok)
                return std::unexpected(ok.error());
            return Type { .kind = TypeKind::Struct, .struct_index = static_cast<int>(symbol->second.index) };
        }
        return fail(name.pos, "unknown type '" + name.name + "'");
    }

    Result<IoSlot> io_attributes(std::vector<ast::Attribute> const& attributes, Position pos, Type const& type)
    {
        IoSlot slot { .pos = pos, .type = type };
        bool interpolate_flat = false;
        for (auto const& attribute : attributes) {
            auto one_arg = [&]() -> Result<Token> {
                if (attribute.args.size() != 1)
                    return fail(attribute.pos, "'@" + attribute.name + "' takes one argument");
                return attribute.args[0];
            };
            if (attribute.name == "location") {
                auto arg = one_arg();
                if (!arg)
                    return std::unexpected(arg.error());
                auto value = small_number(*arg);
                if (!value)
                    return std::unexpected(value.error());
                if (slot.location || slot.builtin)
                    return fail(attribute.pos, "more than one '@location' or '@builtin'");
                slot.location = *value;
            } else if (attribute.name == "builtin") {
                auto arg = one_arg();
                if (!arg)
                    return std::unexpected(arg.error());
                auto const* info = lookup_io_builtin(arg->text);
                if (!info)
                    return fail(arg->pos, "built-in value '" + arg->text + "' is not supported");
                if (slot.location || slot.builtin)
                    return fail(attribute.pos, "more than one '@location' or '@builtin'");
                Type expected = info->size ? Type::vector_of(info->scalar, info->size) : Type::scalar_of(info->scalar);
                if (!(expected == type))
                    return fail(attribute.pos, "'@builtin(" + arg->text + ")' must be of type " + type_text(expected));
                slot.builtin = info;
            } else if (attribute.name == "interpolate") {
                if (attribute.args.empty() || attribute.args.size() > 2)
                    return fail(attribute.pos, "'@interpolate' takes a type and an optional sampling");
                auto const& kind = attribute.args[0].text;
                if (kind == "flat")
                    interpolate_flat = true;
                else if (kind == "linear")
                    slot.no_perspective = true;
                else if (kind != "perspective")
                    return fail(attribute.args[0].pos, "interpolation '" + kind + "' is not supported");
                if (attribute.args.size() == 2 && attribute.args[1].text != "center")
                    return fail(attribute.args[1].pos, "interpolation sampling '" + attribute.args[1].text + "' is not supported");
            } else {
                return fail(attribute.pos, "attribute '@" + attribute.name + "' is not supported here");
            }
        }
        if (slot.location) {
            if (!type.is_numeric_scalar_or_vector() || is_abstract(type.scalar))
                return fail(pos, "a '@location' value must be a numeric scalar or vector, not " + type_text(type));
            bool integral = type.scalar != Scalar::F32;
            if (integral && !interpolate_flat)
                return fail(pos, "integer '@location' values need '@interpolate(flat)'");
            slot.flat = interpolate_flat;
        } else if (interpolate_flat || slot.no_perspective) {
            return fail(pos, "'@interpolate' needs '@location'");
        }
        return slot;
    }

    Result<uint32_t> small_number(Token const& token)
    {
        std::string digits = token.text;
        if (token.kind != TokenKind::Int)
            return fail(token.pos, "expected a number, found '" + token.text + "'");
        if (digits.ends_with('u') || digits.ends_with('i'))
            digits.pop_back();
        uint32_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc {} || end != digits.data() + digits.size() || value > 65535)
            return fail(token.pos, "'" + token.text + "' is out of range");
        return value;
    }

    Result<void> resolve_struct(std::size_t index, std::size_t depth)
    {
        if (m_struct_state[index] == State::Done)
            return {};
        auto& s = module().structs[index];
        if (m_struct_state[index] == State::Busy)
            return fail(s.pos, "struct '" + s.name + "' contains itself");
        m_struct_state[index] = State::Busy;
        std::set<std::string> names;
        std::vector<IoSlot> slots;
        bool has_io = false;
        for (auto& member : s.members) {
            if (!names.insert(member.name).second)
                return fail(member.pos, "member '" + member.name + "' is declared twice");
            auto type = resolve_type(member.type_name, depth + 1);
            if (!type)
                return std::unexpected(type.error());
            if (type->kind == TypeKind::Texture2D || type->kind == TypeKind::Sampler)
                return fail(member.type_name.pos, "struct members cannot be textures or samplers");
            member.type = *type;
            auto slot = io_attributes(member.attributes, member.pos, *type);
            if (!slot)
                return std::unexpected(slot.error());
            slot->member = "w_" + member.name;
            has_io = has_io || slot->location || slot->builtin;
            slots.push_back(std::move(*slot));
        }
        if (has_io)
            m_out.struct_slots[index] = std::move(slots);
        m_struct_state[index] = State::Done;
        m_out.struct_order.push_back(index);
        return {};
    }

    // The layout of a uniform buffer member in WGSL and in std140 agree for these types;
    // everything else is refused rather than laid out differently on the two sides.
    Result<void> check_uniform_member(Type const& type, Position pos, std::string const& what)
    {
        if (type.kind == TypeKind::Scalar || type.kind == TypeKind::Vector) {
            if (type.scalar == Scalar::Bool)
                return fail(pos, what + ": bool values cannot be in a uniform buffer");
            return {};
        }
        if (type.kind == TypeKind::Matrix) {
            if (type.rows == 2)
                return fail(pos, what + ": " + type_text(type) + " cannot be in a uniform buffer, its columns are 8 bytes apart there but 16 on the GPU side; use vec4<f32> values instead");
            return {};
        }
        return fail(pos, what + ": " + type_text(type) + " is not supported in a uniform buffer");
    }

    Result<void> resolve_global(std::size_t index, std::size_t depth)
    {
        if (m_global_state[index] == State::Done)
            return {};
        auto& global = module().globals[index];
        if (m_global_state[index] == State::Busy)
            return fail(global.pos, "'" + global.name + "' depends on itself");
        if (depth > max_nesting)
            return fail(global.pos, "declarations are nested deeper than " + std::to_string(max_nesting) + " levels");
        m_global_state[index] = State::Busy;
        if (global.kind == ast::GlobalKind::Const) {
            if (!global.attributes.empty())
                return fail(global.attributes.front().pos, "attribute '@" + global.attributes.front().name + "' is not supported on a constant");
            if (!global.value)
                return fail(global.pos, "constant '" + global.name + "' needs a value");
            auto outer_uses = std::move(m_const_uses);
            m_const_uses.clear();
            auto ok = declared_value(global.type_name, *global.value, depth, true);
            global.uses = std::move(m_const_uses);
            m_const_uses = std::move(outer_uses);
            if (!ok)
                return std::unexpected(ok.error());
            global.type = *ok;
        } else {
            if (auto ok = resource(global, depth); !ok)
                return std::unexpected(ok.error());
        }
        m_global_state[index] = State::Done;
        m_out.global_order.push_back(index);
        return {};
    }

    Result<void> resource(ast::Global& global, std::size_t depth)
    {
        if (global.value)
            return fail(global.value->pos, "module-scope variables with a value are not supported");
        if (!global.type_name)
            return fail(global.pos, "'" + global.name + "' needs a type");
        auto type = resolve_type(*global.type_name, depth + 1);
        if (!type)
            return std::unexpected(type.error());
        global.type = *type;
        bool opaque = type->kind == TypeKind::Texture2D || type->kind == TypeKind::Sampler;
        if (global.address_space) {
            if (*global.address_space == "storage")
                return fail(global.address_space_pos, "storage buffers are not supported");
            if (*global.address_space != "uniform")
                return fail(global.address_space_pos, "address space '" + *global.address_space + "' is not supported");
            if (opaque)
                return fail(global.address_space_pos, "textures and samplers take no address space");
            if (type->kind == TypeKind::Struct) {
                auto const& s = module().structs[static_cast<std::size_t>(type->struct_index)];
                for (auto const& member : s.members)
                    if (auto ok = check_uniform_member(member.type, member.pos, "member '" + member.name + "' of uniform '" + global.name + "'"); !ok)
                        return std::unexpected(ok.error());
            } else if (auto ok = check_uniform_member(*type, global.type_name->pos, "uniform '" + global.name + "'"); !ok) {
                return std::unexpected(ok.error());
            }
        } else if (!opaque) {
            return fail(global.pos, "'" + global.name + "' needs an address space, as in var<uniform>");
        }
        std::optional<uint32_t> group;
        std::optional<uint32_t> binding;
        for (auto const& attribute : global.attributes) {
            if (attribute.name != "group" && attribute.name != "binding")
                return fail(attribute.pos, "attribute '@" + attribute.name + "' is not supported on a variable");
            if (attribute.args.size() != 1)
                return fail(attribute.pos, "'@" + attribute.name + "' takes one argument");
            auto value = small_number(attribute.args[0]);
            if (!value)
                return std::unexpected(value.error());
            (attribute.name == "group" ? group : binding) = *value;
        }
        if (!group || !binding)
            return fail(global.pos, "'" + global.name + "' needs '@group' and '@binding'; module-scope variables are resources only");
        global.group = *group;
        global.binding = *binding;
        return {};
    }

    // A declared name with an optional type and a value: let, var, const.
    Result<Type> declared_value(std::optional<ast::TypeName> const& type_name, Expr& value, std::size_t depth, bool constant)
    {
        bool was_constant = m_constant;
        m_constant = constant;
        auto checked = expr(value, depth);
        m_constant = was_constant;
        if (!checked)
            return std::unexpected(checked.error());
        Type type = value.type.concrete();
        if (type_name) {
            auto declared = resolve_type(*type_name, depth + 1);
            if (!declared)
                return std::unexpected(declared.error());
            type = *declared;
        }
        if (type.kind == TypeKind::Void)
            return fail(value.pos, "this expression has no value");
        if (type.kind == TypeKind::Texture2D || type.kind == TypeKind::Sampler)
            return fail(value.pos, "textures and samplers cannot be stored in variables");
        if (auto ok = convert(value, type); !ok)
            return std::unexpected(ok.error());
        return type;
    }

    // Checks that an expression can be used as the given type, making abstract literals concrete.
    Result<void> convert(Expr& e, Type const& type)
    {
        auto unified = unify(e.type, type);
        if (!unified || !(unified->concrete() == type.concrete()) || (!type.is_abstract() && !(unified.value() == type)))
            return fail(e.pos, "expected " + type_text(type) + ", found " + type_text(e.type));
        if (type.is_scalar_or_vector() || type.kind == TypeKind::Array)
            return coerce(e, type.kind == TypeKind::Array ? type.element->scalar : type.scalar);
        return {};
    }

    // Gives an abstract expression a concrete scalar type, down to its literals.
    Result<void> coerce(Expr& e, Scalar target, std::size_t depth = 0)
    {
        if (!e.type.is_abstract() || is_abstract(target) || depth > 4 * max_nesting)
            return {};
        Scalar from = e.type.kind == TypeKind::Array ? e.type.element->scalar : e.type.scalar;
        if (from == Scalar::AbstractFloat && !is_float(target))
            return fail(e.pos, "a floating-point value cannot become " + type_text(Type::scalar_of(target)));
        if (target == Scalar::Bool)
            return fail(e.pos, "a number cannot become bool");
        e.type = e.type.with_scalar(target);
        if (e.kind == ExprKind::Literal && from == Scalar::AbstractInt) {
            int64_t low = target == Scalar::U32 ? 0 : std::numeric_limits<int32_t>::min();
            int64_t high = target == Scalar::U32 ? std::numeric_limits<uint32_t>::max() : std::numeric_limits<int32_t>::max();
            if (target == Scalar::I32 || target == Scalar::U32)
                if (e.int_value < low || e.int_value > high)
                    return fail(e.pos, "'" + e.text + "' does not fit in " + type_text(Type::scalar_of(target)));
            return {};
        }
        auto each = [&](std::size_t begin, std::size_t end) -> Result<void> {
            for (std::size_t i = begin; i < end && i < e.operands.size(); ++i)
                if (auto ok = coerce(*e.operands[i], target, depth + 1); !ok)
                    return ok;
            return {};
        };
        switch (e.kind) {
        case ExprKind::Unary:
            // A negated literal is checked against the range as a whole.
            if (e.text == "-" && e.operands[0]->kind == ExprKind::Literal && e.operands[0]->type.scalar == Scalar::AbstractInt) {
                e.operands[0]->type = e.operands[0]->type.with_scalar(target);
                int64_t value = -e.operands[0]->int_value;
                if ((target == Scalar::U32) || (target == Scalar::I32 && value < std::numeric_limits<int32_t>::min()))
                    return fail(e.pos, "'-" + e.operands[0]->text + "' does not fit in " + type_text(Type::scalar_of(target)));
                return {};
            }
            return each(0, 1);
        case ExprKind::Binary:
            if (e.text == "<<" || e.text == ">>")
                return each(0, 1);
            return each(0, 2);
        case ExprKind::Call:
            if (e.call_kind == CallKind::Builtin && e.builtin->rule == BuiltinRule::Select)
                return each(0, 2);
            if (e.call_kind == CallKind::TypeConstructor || e.call_kind == CallKind::Builtin)
                return each(0, e.operands.size());
            return {};
        case ExprKind::Member:
        case ExprKind::Index:
            return each(0, 1);
        default:
            return {};
        }
    }

    // Expressions.

    Local const* find_local(std::string const& name) const
    {
        for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it) {
            auto found = it->find(name);
            if (found != it->end())
                return &found->second;
        }
        return nullptr;
    }

    void use_global(std::size_t index)
    {
        if (m_constant)
            m_const_uses.push_back(index);
        if (m_function)
            module().functions[*m_function].uses.push_back(index);
    }

    Result<void> identifier(Expr& e, std::size_t depth)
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
            if (lookup_plain_type(e.text) || lookup_generic_type(e.text))
                return fail(e.pos, "type '" + e.text + "' is not a value");
            if (lookup_builtin(e.text))
                return fail(e.pos, "built-in function '" + e.text + "' is not a value");
            return fail(e.pos, "unknown name '" + e.text + "'");
        }
        if (symbol->second.kind != SymbolKind::Global)
            return fail(e.pos, "'" + e.text + "' is a " + (symbol->second.kind == SymbolKind::Struct ? "type" : "function") + ", not a value");
        std::size_t index = symbol->second.index;
        if (auto ok = resolve_global(index, depth + 1); !ok)
            return std::unexpected(ok.error());
        auto const& global = module().globals[index];
        if (m_constant && global.kind != ast::GlobalKind::Const)
            return fail(e.pos, "'" + e.text + "' is not a constant");
        use_global(index);
        e.type = global.type;
        e.glsl_name = "w_" + global.name;
        if (global.kind == ast::GlobalKind::Const)
            e.name_kind = NameKind::Constant;
        else if (global.address_space)
            e.name_kind = global.type.kind == TypeKind::Struct ? NameKind::UniformBlock : NameKind::UniformValue;
        else
            e.name_kind = NameKind::Resource;
        return {};
    }

    Result<void> literal(Expr& e)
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
        if (digits.ends_with('u')) {
            scalar = Scalar::U32;
            digits.pop_back();
        } else if (digits.ends_with('i')) {
            scalar = Scalar::I32;
            digits.pop_back();
        }
        int base = 10;
        std::size_t skip = 0;
        if (digits.starts_with("0x") || digits.starts_with("0X")) {
            base = 16;
            skip = 2;
        }
        uint64_t value = 0;
        auto [end, ec] = std::from_chars(digits.data() + skip, digits.data() + digits.size(), value, base);
        if (ec != std::errc {} || end != digits.data() + digits.size() || value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return fail(e.pos, "integer literal '" + e.text + "' is too large");
        e.int_value = static_cast<int64_t>(value);
        e.type = Type::scalar_of(scalar);
        if (scalar == Scalar::U32 && value > std::numeric_limits<uint32_t>::max())
            return fail(e.pos, "'" + e.text + "' does not fit in u32");
        if (scalar == Scalar::I32 && value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return fail(e.pos, "'" + e.text + "' does not fit in i32");
        return {};
    }

    Result<void> unary(Expr& e)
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
        e.type = t;
        return {};
    }

    Result<void> binary(Expr& e)
    {
        Expr& lhs = *e.operands[0];
        Expr& rhs = *e.operands[1];
        Type a = lhs.type;
        Type b = rhs.type;
        std::string const& op = e.text;
        auto refuse = [&]() { return fail(e.pos, "'" + op + "' cannot be applied to " + type_text(a) + " and " + type_text(b)); };
        auto both = [&](Scalar s) -> Result<void> {
            if (auto ok = coerce(lhs, s); !ok)
                return ok;
            return coerce(rhs, s);
        };
        if (is_arithmetic(op)) {
            if (a.is_numeric_scalar_or_vector() && b.is_numeric_scalar_or_vector()) {
                auto s = unify(a.scalar, b.scalar);
                if (!s || (a.kind == TypeKind::Vector && b.kind == TypeKind::Vector && a.size != b.size))
                    return refuse();
                e.type = (a.kind == TypeKind::Vector ? a : b).with_scalar(*s);
                return both(*s);
            }
            bool a_float = a.is_scalar_or_vector() && is_float(a.scalar);
            bool b_float = b.is_scalar_or_vector() && is_float(b.scalar);
            if (a.kind == TypeKind::Matrix && b.kind == TypeKind::Matrix) {
                if ((op == "+" || op == "-") && a == b)
                    e.type = a;
                else if (op == "*" && a.size == b.rows)
                    e.type = Type::matrix_of(b.size, a.rows);
                else
                    return refuse();
                return {};
            }
            if (op == "*" && a.kind == TypeKind::Matrix && b_float && b.kind == TypeKind::Vector && b.size == a.size) {
                e.type = Type::vector_of(Scalar::F32, a.rows);
                return coerce(rhs, Scalar::F32);
            }
            if (op == "*" && b.kind == TypeKind::Matrix && a_float && a.kind == TypeKind::Vector && a.size == b.rows) {
                e.type = Type::vector_of(Scalar::F32, b.size);
                return coerce(lhs, Scalar::F32);
            }
            if (op == "*" && ((a.kind == TypeKind::Matrix && b_float && b.kind == TypeKind::Scalar) || (b.kind == TypeKind::Matrix && a_float && a.kind == TypeKind::Scalar))) {
                e.type = a.kind == TypeKind::Matrix ? a : b;
                return both(Scalar::F32);
            }
            return refuse();
        }
        if (op == "<<" || op == ">>") {
            if (!a.is_scalar_or_vector() || !is_integer(a.scalar) || !b.is_scalar_or_vector() || !is_integer(b.scalar) || a.kind != b.kind || a.size != b.size)
                return refuse();
            if (b.scalar == Scalar::I32)
                return fail(rhs.pos, "the shift amount must be u32");
            e.type = a;
            return coerce(rhs, Scalar::U32);
        }
        if (op == "&" || op == "|" || op == "^") {
            if (a.kind == TypeKind::Scalar && b.kind == TypeKind::Scalar && a.scalar == Scalar::Bool && b.scalar == Scalar::Bool && op != "^") {
                e.type = a;
                return {};
            }
            if (!a.is_scalar_or_vector() || !b.is_scalar_or_vector() || !is_integer(a.scalar) || !is_integer(b.scalar))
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
        e.type = unified->with_scalar(Scalar::Bool);
        Scalar s = unified->concrete().scalar;
        return both(s);
    }

    Result<void> member(Expr& e)
    {
        Type const& base = e.operands[0]->type;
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
        if (base.kind == TypeKind::Vector) {
            if (!is_swizzle(e.text, base.size))
                return fail(e.pos, "'" + e.text + "' is not a swizzle of " + type_text(base));
            e.type = e.text.size() == 1 ? Type::scalar_of(base.scalar) : Type::vector_of(base.scalar, static_cast<uint8_t>(e.text.size()));
            return {};
        }
        return fail(e.pos, type_text(base) + " has no member '" + e.text + "'");
    }

    Result<void> index(Expr& e)
    {
        Type const& base = e.operands[0]->type;
        Expr& i = *e.operands[1];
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
        if (i.kind == ExprKind::Literal && (i.int_value < 0 || static_cast<uint64_t>(i.int_value) >= count))
            return fail(i.pos, "index " + std::to_string(i.int_value) + " is out of range for " + type_text(base));
        return {};
    }

    Result<void> call(Expr& e, std::size_t depth)
    {
        auto const& name = *e.type_name;
        bool is_type = !name.params.empty() || name.count || lookup_plain_type(name.name) || lookup_generic_type(name.name) || refused_type(name.name);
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

    Result<void> constructor(Expr& e, std::size_t depth)
    {
        auto const& name = *e.type_name;
        e.call_kind = CallKind::TypeConstructor;
        auto& args = e.operands;
        auto generic = lookup_generic_type(name.name);
        // Element type inferred from the arguments: vec2(1.0, 2.0), array(a, b).
        if (generic && name.params.empty() && !name.count && generic->kind != Generic::Texture2D) {
            if (args.empty())
                return fail(e.pos, "'" + name.name + "' without arguments needs its element type");
            if (generic->kind == Generic::Array) {
                if (args.size() > max_array_size)
                    return fail(e.pos, "arrays of more than " + std::to_string(max_array_size) + " elements are not supported");
                Type element = args[0]->type;
                for (auto const& arg : args) {
                    auto unified = unify(element, arg->type);
                    if (!unified)
                        return fail(arg->pos, "array elements differ: " + type_text(element) + " and " + type_text(arg->type));
                    element = *unified;
                }
                e.type = Type { .kind = TypeKind::Array, .count = static_cast<uint32_t>(args.size()), .element = std::make_shared<Type const>(element) };
                for (auto& arg : args)
                    if (auto ok = coerce(*arg, element.scalar); !ok)
                        return ok;
                return {};
            }
            if (generic->kind == Generic::Matrix) {
                e.type = Type::matrix_of(generic->size, generic->rows);
            } else {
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
        if (args.empty())
            return {};
        auto refuse = [&]() { return fail(e.pos, "cannot make " + type_text(t) + " from these arguments"); };
        if (t.kind == TypeKind::Scalar) {
            if (args.size() != 1 || args[0]->type.kind != TypeKind::Scalar)
                return refuse();
            if (is_abstract(args[0]->type.scalar))
                return coerce(*args[0], args[0]->type.scalar == Scalar::AbstractFloat && !is_float(t.scalar) ? Scalar::F32 : t.scalar);
            return {};
        }
        if (t.kind == TypeKind::Vector) {
            if (args.size() == 1 && args[0]->type.kind == TypeKind::Vector) {
                if (args[0]->type.size != t.size)
                    return refuse();
                return is_abstract(args[0]->type.scalar) ? coerce(*args[0], t.scalar) : Result<void> {};
            }
            std::size_t components = 0;
            for (auto& arg : args) {
                if (!arg->type.is_scalar_or_vector() || !unify(arg->type.scalar, t.scalar))
                    return fail(arg->pos, "cannot use " + type_text(arg->type) + " in " + type_text(t));
                components += arg->type.kind == TypeKind::Vector ? arg->type.size : 1;
                if (auto ok = coerce(*arg, t.scalar); !ok)
                    return ok;
            }
            if (components != t.size && !(args.size() == 1 && components == 1))
                return fail(e.pos, type_text(t) + " needs " + std::to_string(t.size) + " components, found " + std::to_string(components));
            return {};
        }
        if (t.kind == TypeKind::Matrix) {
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
        if (t.kind == TypeKind::Array) {
            if (args.size() != t.count)
                return fail(e.pos, type_text(t) + " needs " + std::to_string(t.count) + " elements, found " + std::to_string(args.size()));
            for (auto& arg : args)
                if (auto ok = convert(*arg, *t.element); !ok)
                    return ok;
            return {};
        }
        return fail(e.pos, "cannot construct " + type_text(t) + " this way");
    }

    Result<void> struct_constructor(Expr& e, std::size_t index)
    {
        e.call_kind = CallKind::StructConstructor;
        e.type = Type { .kind = TypeKind::Struct, .struct_index = static_cast<int>(index) };
        auto& s = module().structs[index];
        if (e.operands.empty())
            return {};
        if (e.operands.size() != s.members.size())
            return fail(e.pos, "'" + s.name + "' has " + std::to_string(s.members.size()) + " members, found " + std::to_string(e.operands.size()) + " values");
        for (std::size_t i = 0; i < s.members.size(); ++i)
            if (auto ok = convert(*e.operands[i], s.members[i].type); !ok)
                return ok;
        return {};
    }

    Result<void> function_call(Expr& e, std::size_t index)
    {
        if (m_constant)
            return fail(e.pos, "functions cannot be called in a constant expression");
        auto& f = module().functions[index];
        if (f.stage)
            return fail(e.pos, "entry point '" + f.name + "' cannot be called");
        e.call_kind = CallKind::Function;
        e.glsl_name = "f_" + f.name;
        if (e.operands.size() != f.params.size())
            return fail(e.pos, "'" + f.name + "' takes " + std::to_string(f.params.size()) + " arguments, found " + std::to_string(e.operands.size()));
        for (std::size_t i = 0; i < f.params.size(); ++i)
            if (auto ok = convert(*e.operands[i], f.params[i].type); !ok)
                return ok;
        e.type = f.return_type;
        if (m_function) {
            auto& caller = module().functions[*m_function];
            caller.calls.push_back(index);
            caller.call_positions.push_back(e.pos);
        }
        return {};
    }

    Result<void> builtin_call(Expr& e, Builtin const& builtin)
    {
        e.call_kind = CallKind::Builtin;
        e.builtin = &builtin;
        auto& args = e.operands;
        std::string name(builtin.name);
        if (m_constant && !builtin.constant)
            return fail(e.pos, "'" + name + "' cannot be used in a constant expression");
        if (args.size() < builtin.min_args || args.size() > builtin.max_args)
            return fail(e.pos, "'" + name + "' takes " + std::to_string(builtin.min_args) + (builtin.min_args == builtin.max_args ? "" : " to " + std::to_string(builtin.max_args)) + " arguments, found " + std::to_string(args.size()));
        auto operand_ok = [&](Type const& t) {
            if (!t.is_scalar_or_vector())
                return false;
            switch (builtin.operands) {
            case Operands::Float: return is_float(t.scalar);
            case Operands::Numeric: return t.scalar != Scalar::Bool;
            case Operands::Signed: return t.scalar != Scalar::Bool && t.scalar != Scalar::U32;
            case Operands::Bool: return t.scalar == Scalar::Bool;
            }
            return false;
        };
        auto refuse = [&](Expr const& arg) { return fail(arg.pos, "'" + name + "' cannot take " + type_text(arg.type)); };
        auto expect = [&](Expr& arg, Type const& want) -> Result<void> {
            auto unified = unify(arg.type, want);
            if (!unified || !(*unified == want))
                return fail(arg.pos, "'" + name + "' expects " + type_text(want) + " here, found " + type_text(arg.type));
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
        case BuiltinRule::Componentwise: {
            std::size_t unify_count = args.size();
            // mix(a, b, t) may blend vectors by one scalar.
            bool scalar_blend = builtin.name == "mix" && args[2]->type.kind == TypeKind::Scalar && args[0]->type.kind == TypeKind::Vector;
            if (scalar_blend)
                unify_count = 2;
            Type t = args[0]->type;
            for (std::size_t i = 0; i < args.size(); ++i) {
                if (!operand_ok(args[i]->type))
                    return refuse(*args[i]);
                if (i < unify_count) {
                    auto unified = unify(t, args[i]->type);
                    if (!unified)
                        return fail(args[i]->pos, "the arguments of '" + name + "' differ: " + type_text(t) + " and " + type_text(args[i]->type));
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
        case BuiltinRule::Scalar: {
            Type t = args[0]->type;
            for (auto& arg : args) {
                if (!operand_ok(arg->type))
                    return refuse(*arg);
                auto unified = unify(t, arg->type);
                if (!unified)
                    return fail(arg->pos, "the arguments of '" + name + "' differ: " + type_text(t) + " and " + type_text(arg->type));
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
        case BuiltinRule::Bool:
            if (!operand_ok(args[0]->type))
                return refuse(*args[0]);
            e.type = Type::scalar_of(Scalar::Bool);
            return {};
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
                return fail(args[1]->pos, "the values of 'select' differ: " + type_text(args[0]->type) + " and " + type_text(args[1]->type));
            Type const& c = args[2]->type;
            bool scalar_condition = c == Type::scalar_of(Scalar::Bool);
            bool vector_condition = c.kind == TypeKind::Vector && c.scalar == Scalar::Bool && unified->kind == TypeKind::Vector && c.size == unified->size;
            if (!scalar_condition && !vector_condition)
                return fail(args[2]->pos, "the condition of 'select' must be bool or a bool vector of the values' size, not " + type_text(c));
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
            if (m_function && !module().functions[*m_function].fragment_only)
                module().functions[*m_function].fragment_only = e.pos;
            e.type = vec4f;
            return {};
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
            if (args[1]->type.kind != TypeKind::Vector || args[1]->type.size != 2 || !is_integer(args[1]->type.scalar))
                return fail(args[1]->pos, "'textureLoad' expects vec2<i32> or vec2<u32> coordinates, found " + type_text(args[1]->type));
            if (args[2]->type.kind != TypeKind::Scalar || !is_integer(args[2]->type.scalar))
                return fail(args[2]->pos, "'textureLoad' expects an integer level, found " + type_text(args[2]->type));
            if (auto ok = coerce(*args[1], Scalar::I32); !ok)
                return ok;
            if (auto ok = coerce(*args[2], Scalar::I32); !ok)
                return ok;
            e.type = vec4f;
            return {};
        case BuiltinRule::TextureDimensions:
            if (auto ok = texture_args(false); !ok)
                return ok;
            if (args.size() == 2) {
                if (args[1]->type.kind != TypeKind::Scalar || !is_integer(args[1]->type.scalar))
                    return fail(args[1]->pos, "'textureDimensions' expects an integer level, found " + type_text(args[1]->type));
                if (auto ok = coerce(*args[1], Scalar::I32); !ok)
                    return ok;
            }
            e.type = Type::vector_of(Scalar::U32, 2);
            return {};
        }
        return fail(e.pos, "'" + name + "' is not supported");
    }

    Result<void> expr(Expr& e, std::size_t depth)
    {
        if (depth > 4 * max_nesting)
            return fail(e.pos, "expression is nested too deeply");
        if (e.kind == ExprKind::Call && e.type_name && e.type_name->name == "bitcast")
            return fail(e.pos, "'bitcast' is not supported");
        for (auto& operand : e.operands)
            if (auto ok = expr(*operand, depth + 1); !ok)
                return ok;
        for (auto& operand : e.operands) {
            if (operand->type.kind == TypeKind::Void)
                return fail(operand->pos, "this expression has no value");
            if (e.kind != ExprKind::Call && (operand->type.kind == TypeKind::Texture2D || operand->type.kind == TypeKind::Sampler))
                return fail(operand->pos, "textures and samplers can only be passed to functions");
        }
        switch (e.kind) {
        case ExprKind::Literal: return literal(e);
        case ExprKind::Identifier: return identifier(e, depth);
        case ExprKind::Unary: return unary(e);
        case ExprKind::Binary: return binary(e);
        case ExprKind::Call: return call(e, depth);
        case ExprKind::Member: return member(e);
        case ExprKind::Index: return index(e);
        }
        return {};
    }

    // Functions.

    Result<void> function_signature(std::size_t index)
    {
        auto& f = module().functions[index];
        for (auto const& attribute : f.attributes) {
            if (attribute.name == "vertex" || attribute.name == "fragment") {
                if (f.stage)
                    return fail(attribute.pos, "a function can be one entry point only");
                f.stage = attribute.name == "vertex" ? Stage::Vertex : Stage::Fragment;
            } else if (attribute.name == "compute") {
                return fail(attribute.pos, "compute shaders are not supported");
            } else {
                return fail(attribute.pos, "attribute '@" + attribute.name + "' is not supported on a function");
            }
        }
        std::set<std::string> names;
        for (auto& param : f.params) {
            if (!names.insert(param.name).second)
                return fail(param.pos, "parameter '" + param.name + "' is declared twice");
            auto type = resolve_type(param.type_name, 0);
            if (!type)
                return std::unexpected(type.error());
            param.type = *type;
            if (!f.stage && !param.attributes.empty())
                return fail(param.attributes.front().pos, "attribute '@" + param.attributes.front().name + "' is only allowed on entry point parameters");
        }
        if (f.return_type_name) {
            auto type = resolve_type(*f.return_type_name, 0);
            if (!type)
                return std::unexpected(type.error());
            if (type->kind == TypeKind::Texture2D || type->kind == TypeKind::Sampler)
                return fail(f.return_type_name->pos, "functions cannot return textures or samplers");
            f.return_type = *type;
        }
        if (!f.stage && !f.return_attributes.empty())
            return fail(f.return_attributes.front().pos, "attribute '@" + f.return_attributes.front().name + "' is only allowed on entry point results");
        return {};
    }

    std::string local_name(std::string const& name)
    {
        std::string glsl = "w_" + name;
        if (!m_used_names.insert(glsl).second) {
            glsl = "r" + std::to_string(++m_renames) + "_" + name;
            m_used_names.insert(glsl);
        }
        return glsl;
    }

    Result<void> add_local(std::string const& name, Position pos, Type type, NameKind kind, std::string& glsl)
    {
        auto& scope = m_scopes.back();
        if (scope.contains(name))
            return fail(pos, "'" + name + "' is already declared in this scope");
        glsl = local_name(name);
        scope.emplace(name, Local { .type = std::move(type), .glsl = glsl, .kind = kind });
        return {};
    }

    Result<void> function_body(std::size_t index)
    {
        auto& f = module().functions[index];
        m_function = index;
        m_scopes.clear();
        m_scopes.emplace_back();
        m_used_names.clear();
        m_renames = 0;
        for (auto& param : f.params) {
            std::string glsl;
            if (auto ok = add_local(param.name, param.pos, param.type, NameKind::Local, glsl); !ok)
                return ok;
        }
        m_scopes.emplace_back();
        if (auto ok = statements(f.body, 0); !ok)
            return ok;
        if (f.return_type.kind != TypeKind::Void && !returns_on_every_path(f.body))
            return fail(f.pos, "function '" + f.name + "' can end without returning a value");
        m_function.reset();
        return {};
    }

    Result<void> statements(std::vector<ast::StmtPtr>& body, std::size_t depth)
    {
        for (auto& stmt : body)
            if (auto ok = statement(*stmt, depth); !ok)
                return ok;
        return {};
    }

    Result<void> scoped(std::vector<ast::StmtPtr>& body, std::size_t depth)
    {
        m_scopes.emplace_back();
        auto ok = statements(body, depth + 1);
        m_scopes.pop_back();
        return ok;
    }

    Expr const* assignment_root(Expr const& target)
    {
        Expr const* e = &target;
        while (e->kind == ExprKind::Member || e->kind == ExprKind::Index)
            e = e->operands[0].get();
        return e->kind == ExprKind::Identifier ? e : nullptr;
    }

    Result<void> statement(Stmt& s, std::size_t depth)
    {
        if (depth > 2 * max_nesting)
            return fail(s.pos, "statements are nested too deeply");
        auto& f = module().functions[*m_function];
        switch (s.kind) {
        case StmtKind::Let:
        case StmtKind::Var:
        case StmtKind::Const: {
            Type type;
            if (s.value) {
                auto declared = declared_value(s.type_name, *s.value, depth, s.kind == StmtKind::Const);
                if (!declared)
                    return std::unexpected(declared.error());
                type = *declared;
            } else {
                auto declared = resolve_type(*s.type_name, 0);
                if (!declared)
                    return std::unexpected(declared.error());
                if (declared->kind == TypeKind::Texture2D || declared->kind == TypeKind::Sampler)
                    return fail(s.pos, "textures and samplers cannot be stored in variables");
                type = *declared;
            }
            s.type = type;
            NameKind kind = s.kind == StmtKind::Var ? NameKind::Mutable : s.kind == StmtKind::Const ? NameKind::Constant : NameKind::Local;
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
            if (s.target->kind == ExprKind::Member && s.target->operands[0]->type.kind == TypeKind::Vector && s.target->text.size() > 1)
                return fail(s.target->pos, "a swizzle of several components cannot be assigned to");
            if (s.name == "=")
                return convert(*s.value, s.target->type);
            // A compound assignment is checked as the operation it stands for.
            Expr probe;
            probe.kind = ExprKind::Binary;
            probe.pos = s.pos;
            probe.text = s.name.substr(0, s.name.size() - 1);
            auto target_copy = std::make_unique<Expr>();
            target_copy->type = s.target->type;
            target_copy->pos = s.target->pos;
            target_copy->kind = ExprKind::Identifier;
            probe.operands.push_back(std::move(target_copy));
            probe.operands.push_back(std::move(s.value));
            auto ok = binary(probe);
            s.value = std::move(probe.operands[1]);
            if (!ok)
                return ok;
            if (!(probe.type == s.target->type))
                return fail(s.pos, "'" + s.name + "' would change the type of the variable");
            return {};
        }
        case StmtKind::If: {
            if (auto ok = expr(*s.value, depth); !ok)
                return ok;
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
            return convert(*s.value, f.return_type);
        case StmtKind::Block:
            return scoped(s.body, depth);
        case StmtKind::Call:
            if (auto ok = expr(*s.value, depth); !ok)
                return ok;
            if (s.value->call_kind != CallKind::Function)
                return fail(s.pos, "the value of '" + s.value->type_name->name + "' is not used");
            return {};
        case StmtKind::Discard:
            if (!f.fragment_only)
                f.fragment_only = s.pos;
            return {};
        }
        return {};
    }

    // Orders functions callee first and refuses recursion; iterative, so a long call chain
    // costs no stack.
    Result<void> order_functions()
    {
        auto& functions = module().functions;
        std::vector<State> state(functions.size(), State::Pending);
        for (std::size_t root = 0; root < functions.size(); ++root) {
            if (state[root] != State::Pending)
                continue;
            std::vector<std::pair<std::size_t, std::size_t>> stack { { root, 0 } };
            state[root] = State::Busy;
            while (!stack.empty()) {
                auto& [current, next_call] = stack.back();
                auto const& f = functions[current];
                if (next_call < f.calls.size()) {
                    std::size_t callee = f.calls[next_call];
                    Position pos = f.call_positions[next_call];
                    ++next_call;
                    if (state[callee] == State::Busy) {
                        if (callee == current)
                            return fail(pos, "recursion is not supported: '" + f.name + "' calls itself");
                        return fail(pos, "recursion is not supported: '" + f.name + "' calls '" + functions[callee].name + "', which leads back to it");
                    }
                    if (state[callee] == State::Pending) {
                        state[callee] = State::Busy;
                        stack.emplace_back(callee, 0);
                    }
                } else {
                    state[current] = State::Done;
                    m_out.function_order.push_back(current);
                    stack.pop_back();
                }
            }
        }
        return {};
    }

    Result<std::vector<IoSlot>> slots_of(Type const& type, std::vector<ast::Attribute> const& attributes, Position pos, std::optional<int>& struct_index)
    {
        if (type.kind == TypeKind::Struct) {
            if (!attributes.empty())
                return fail(attributes.front().pos, "attribute '@" + attributes.front().name + "' is not allowed on a struct value");
            auto const& slots = m_out.struct_slots[static_cast<std::size_t>(type.struct_index)];
            auto const& s = module().structs[static_cast<std::size_t>(type.struct_index)];
            for (std::size_t i = 0; i < s.members.size(); ++i)
                if (slots.empty() || (!slots[i].location && !slots[i].builtin))
                    return fail(s.members[i].pos, "member '" + s.members[i].name + "' of entry point struct '" + s.name + "' needs '@location' or '@builtin'");
            struct_index = type.struct_index;
            return slots;
        }
        auto slot = io_attributes(attributes, pos, type);
        if (!slot)
            return std::unexpected(slot.error());
        if (!slot->location && !slot->builtin)
            return fail(pos, "entry point values need '@location' or '@builtin'");
        return std::vector<IoSlot> { *slot };
    }

    Result<void> entry_point(std::size_t index)
    {
        auto const& f = module().functions[index];
        Stage stage = *f.stage;
        EntryInfo info { .function = index, .stage = stage };
        std::set<uint32_t> input_locations;
        std::set<IoBuiltin> input_builtins;
        for (auto const& param : f.params) {
            IoParam io;
            auto slots = slots_of(param.type, param.attributes, param.pos, io.struct_index);
            if (!slots)
                return std::unexpected(slots.error());
            for (auto const& slot : *slots) {
                if (slot.builtin && slot.builtin->input_stage != stage)
                    return fail(slot.pos, "'@builtin(" + std::string(slot.builtin->name) + ")' is not an input of a " + stage_name(stage) + " shader");
                if (slot.location && !input_locations.insert(*slot.location).second)
                    return fail(slot.pos, "input location " + std::to_string(*slot.location) + " is used twice");
                if (slot.builtin && !input_builtins.insert(slot.builtin->builtin).second)
                    return fail(slot.pos, "'@builtin(" + std::string(slot.builtin->name) + ")' is read twice");
            }
            io.slots = std::move(*slots);
            info.inputs.push_back(std::move(io));
        }
        if (f.return_type.kind == TypeKind::Void) {
            if (stage == Stage::Vertex)
                return fail(f.pos, "vertex shader '" + f.name + "' must return a '@builtin(position)'");
        } else {
            auto slots = slots_of(f.return_type, f.return_attributes, f.return_type_name->pos, info.output_struct);
            if (!slots)
                return std::unexpected(slots.error());
            std::set<uint32_t> locations;
            bool position = false;
            for (auto const& slot : *slots) {
                if (slot.builtin && slot.builtin->output_stage != stage)
                    return fail(slot.pos, "'@builtin(" + std::string(slot.builtin->name) + ")' is not an output of a " + stage_name(stage) + " shader");
                if (slot.location && !locations.insert(*slot.location).second)
                    return fail(slot.pos, "output location " + std::to_string(*slot.location) + " is used twice");
                if (slot.location && stage == Stage::Fragment && slot.flat)
                    return fail(slot.pos, "fragment outputs take no '@interpolate'");
                position = position || (slot.builtin && slot.builtin->builtin == IoBuiltin::Position);
            }
            if (stage == Stage::Vertex && !position)
                return fail(f.return_type_name->pos, "vertex shader '" + f.name + "' must return a '@builtin(position)'");
            info.outputs = std::move(*slots);
        }
        m_out.entry_points.push_back(std::move(info));
        return {};
    }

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

IoBuiltinInfo const* lookup_io_builtin(std::string_view name)
{
    for (auto const& entry : io_builtins)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::expected<CheckedModule, Error> check(ast::Module module)
{
    return Checker(std::move(module)).run();
}

}
