/*
 * Checks module-scope declarations: names, types, structs, resources and constants, function
 * signatures, call order and entry point IO. resolve_type and resolve_struct call each other, one
 * for struct names and the other for member types. A depth count bounds the nesting, and Busy
 * states catch a struct or global that reaches itself. io_attributes turns @location, @builtin and
 * @interpolate into an IoSlot, and entry_point gathers those slots per stage and refuses clashes.
 * Each finished struct and global is appended to its order list, so whatever it depends on comes
 * earlier in that list.
 */
#include "platform/gpu/wgsl/checker_private.hpp"

#include <charconv>
#include <set>

namespace platform::wgsl::detail {

namespace {

std::string stage_name(Stage stage) { return stage == Stage::Vertex ? "vertex" : "fragment"; }

}

// Predeclared types and built-ins are refused first, so no module name can hide one. emplace keeps
// the first entry for a repeated name, and the repeat is reported.
Result<void> Checker::declare(std::string const& name, Position pos, ModuleSymbol symbol)
{
    if (lookup_plain_type(name) || lookup_generic_type(name) || lookup_builtin(name))
        return fail(pos, "'" + name + "' is a predeclared name and cannot be declared again");
    if (!m_symbols.emplace(name, symbol).second)
        return fail(pos, "'" + name + "' is declared twice at module scope");
    return {};
}

// depth grows by one for each template parameter and each struct level, so very deep declarations
// fail with the nesting error rather than recursing without bound.
Result<Type> Checker::resolve_type(ast::TypeName const& name, std::size_t depth)
{
    if (depth > max_nesting)
        return fail(
            name.pos, "declarations are nested deeper than " + std::to_string(max_nesting) + " levels");
    // Plain types and struct names must be written bare, with no template parameters and no count.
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
        // An array needs one element type and a fixed count of at most max_array_size. A count of
        // 1024 passes, 1025 fails, and an array with no count fails.
        if (generic->kind == Generic::Array) {
            if (name.params.size() != 1)
                return fail(name.pos, "'array' needs an element type");
            if (!name.count)
                return fail(name.pos, "runtime-sized arrays are not supported");
            if (*name.count > max_array_size)
                return fail(name.pos,
                    "arrays of more than " + std::to_string(max_array_size) + " elements are not supported");
            auto element = resolve_type(name.params[0], depth + 1);
            if (!element)
                return std::unexpected(element.error());
            // Arrays of arrays, arrays of textures and arrays of samplers are refused once the
            // element type is known.
            if (element->kind == TypeKind::Array || element->kind == TypeKind::Texture2D
                || element->kind == TypeKind::Sampler)
                return fail(name.params[0].pos, "arrays of " + type_text(*element) + " are not supported");
            return Type { .kind = TypeKind::Array,
                .count = *name.count,
                .element = std::make_shared<Type const>(*element) };
        }
        // The remaining generics (vectors, matrices and texture_2d) take exactly one scalar
        // parameter and no count.
        if (name.params.size() != 1 || name.count)
            return fail(
                name.pos, "type '" + name.name + "' needs one element type, as in " + name.name + "<f32>");
        auto element = resolve_type(name.params[0], depth + 1);
        if (!element)
            return std::unexpected(element.error());
        if (element->kind != TypeKind::Scalar)
            return fail(name.params[0].pos, "'" + name.name + "' needs a scalar element type");
        switch (generic->kind) {
        case Generic::Vector:
            return Type::vector_of(element->scalar, generic->size);
        case Generic::Matrix:
            // Matrices and textures accept only an f32 element; vectors accept any scalar.
            if (element->scalar != Scalar::F32)
                return fail(name.params[0].pos, "matrices hold f32 only");
            return Type::matrix_of(generic->size, generic->rows);
        case Generic::Texture2D:
            if (element->scalar != Scalar::F32)
                return fail(name.params[0].pos, "only texture_2d<f32> is supported");
            return Type { .kind = TypeKind::Texture2D };
        // Arrays return above; this case only keeps the switch complete.
        case Generic::Array:
            break;
        }
    }
    // A name the subset knows but refuses gets a message that says what kind of thing it is,
    // rather than "unknown type".
    if (auto what = refused_type(name.name))
        return fail(name.pos, std::string(*what) + " ('" + name.name + "') are not supported");
    auto symbol = m_symbols.find(name.name);
    // The struct is resolved before its type is returned, so its member types are already set for
    // the caller. A global or function of the same name falls through to "unknown type".
    if (symbol != m_symbols.end() && symbol->second.kind == SymbolKind::Struct) {
        if (auto ok = no_params(); !ok)
            return std::unexpected(ok.error());
        if (auto ok = resolve_struct(symbol->second.index, depth + 1); !ok)
            return std::unexpected(ok.error());
        return Type { .kind = TypeKind::Struct, .struct_index = static_cast<int>(symbol->second.index) };
    }
    return fail(name.pos, "unknown type '" + name.name + "'");
}

// Builds the slot for one value from its attributes and checks them against its type. With no
// attributes, the slot has neither a location nor a builtin: struct members may have that, but
// slots_of refuses it for entry point values.
Result<IoSlot> Checker::io_attributes(
    std::vector<ast::Attribute> const& attributes, Position pos, Type const& type)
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
            // A value may carry one @location or one @builtin, never both and never two of either.
            // The argument is checked first, so a bad number is reported before the repeat.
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
            // The type is fixed by the builtin's table row, with size 0 meaning a scalar. position
            // must be a four-element f32 vector, and vertex_index a plain u32.
            Type expected =
                info->size ? Type::vector_of(info->scalar, info->size) : Type::scalar_of(info->scalar);
            if (!(expected == type))
                return fail(
                    attribute.pos, "'@builtin(" + arg->text + ")' must be of type " + type_text(expected));
            slot.builtin = info;
        } else if (attribute.name == "interpolate") {
            if (attribute.args.empty() || attribute.args.size() > 2)
                return fail(attribute.pos, "'@interpolate' takes a type and an optional sampling");
            // flat is only noted here and checked below. linear sets no_perspective. perspective
            // is the default and sets nothing. An optional second argument is accepted only as
            // center.
            auto const& kind = attribute.args[0].text;
            if (kind == "flat")
                interpolate_flat = true;
            else if (kind == "linear")
                slot.no_perspective = true;
            else if (kind != "perspective")
                return fail(attribute.args[0].pos, "interpolation '" + kind + "' is not supported");
            if (attribute.args.size() == 2 && attribute.args[1].text != "center")
                return fail(attribute.args[1].pos,
                    "interpolation sampling '" + attribute.args[1].text + "' is not supported");
        } else {
            return fail(attribute.pos, "attribute '@" + attribute.name + "' is not supported here");
        }
    }
    if (slot.location) {
        // Once abstract and non-numeric types are excluded, any scalar other than f32 counts as
        // integral, so a vector of u32 at a location fails without @interpolate(flat).
        if (!type.is_numeric_scalar_or_vector() || is_abstract(type.scalar))
            return fail(
                pos, "a '@location' value must be a numeric scalar or vector, not " + type_text(type));
        bool integral = type.scalar != Scalar::F32;
        if (integral && !interpolate_flat)
            return fail(pos, "integer '@location' values need '@interpolate(flat)'");
        slot.flat = interpolate_flat;
    } else if (interpolate_flat || slot.no_perspective) {
        return fail(pos, "'@interpolate' needs '@location'");
    }
    return slot;
}

// Reads an Int token, dropping one trailing u or i, so "3u" gives 3. The rest must read wholly as
// a base-10 number no larger than 65535, or it is out of range.
Result<uint32_t> Checker::small_number(Token const& token)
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

Result<void> Checker::resolve_struct(std::size_t index, std::size_t depth)
{
    if (m_struct_state[index] == State::Done)
        return {};
    auto& s = module().structs[index];
    // Busy while the members resolve, so a member type that leads back to this struct fails here.
    // Done afterwards, so later calls return at once.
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
        // Textures and samplers cannot be members, which keeps them out of arrays of structs and
        // uniform structs too.
        if (type->kind == TypeKind::Texture2D || type->kind == TypeKind::Sampler)
            return fail(member.type_name.pos, "struct members cannot be textures or samplers");
        member.type = *type;
        // Every member gets a slot, in declaration order, so slots[i] matches members[i], as
        // slots_of relies on. The list is stored only when at least one member has a location or
        // builtin.
        auto slot = io_attributes(member.attributes, member.pos, *type);
        if (!slot)
            return std::unexpected(slot.error());
        // The GLSL member name is the WGSL one with a w_ prefix, so uv becomes w_uv.
        slot->member = "w_" + member.name;
        has_io = has_io || slot->location || slot->builtin;
        slots.push_back(std::move(*slot));
    }
    if (has_io)
        m_out.struct_slots[index] = std::move(slots);
    m_struct_state[index] = State::Done;
    // Appended only after the members resolve, so any struct a member holds comes earlier in
    // struct_order.
    m_out.struct_order.push_back(index);
    return {};
}

// A uniform may hold non-bool scalars and vectors, and matrices whose rows are not 2. Anything
// else is refused, including arrays and structs, so a uniform struct cannot nest another struct.
Result<void> Checker::check_uniform_member(Type const& type, Position pos, std::string const& what)
{
    if (type.kind == TypeKind::Scalar || type.kind == TypeKind::Vector) {
        if (type.scalar == Scalar::Bool)
            return fail(pos, what + ": bool values cannot be in a uniform buffer");
        return {};
    }
    if (type.kind == TypeKind::Matrix) {
        if (type.rows == 2)
            return fail(pos,
                what + ": " + type_text(type)
                    + " cannot be in a uniform buffer, its columns are 8 bytes apart there but 16 on the GPU "
                      "side; use vec4<f32> values instead");
        return {};
    }
    return fail(pos, what + ": " + type_text(type) + " is not supported in a uniform buffer");
}

Result<void> Checker::resolve_global(std::size_t index, std::size_t depth)
{
    if (m_global_state[index] == State::Done)
        return {};
    auto& global = module().globals[index];
    // Busy marks a global whose initializer is being checked, so one that leads back to itself
    // through other globals fails. depth bounds how far this reaching goes.
    if (m_global_state[index] == State::Busy)
        return fail(global.pos, "'" + global.name + "' depends on itself");
    if (depth > max_nesting)
        return fail(
            global.pos, "declarations are nested deeper than " + std::to_string(max_nesting) + " levels");
    m_global_state[index] = State::Busy;
    if (global.kind == ast::GlobalKind::Const) {
        if (!global.attributes.empty())
            return fail(global.attributes.front().pos,
                "attribute '@" + global.attributes.front().name + "' is not supported on a constant");
        if (!global.value)
            return fail(global.pos, "constant '" + global.name + "' needs a value");
        // m_const_uses collects the globals named by this initializer. The outer list is set aside
        // and restored afterwards, so a resolve_global reached while checking it keeps its own
        // list and the one in progress is not mixed in.
        auto outer_uses = std::move(m_const_uses);
        m_const_uses.clear();
        auto ok = declared_value(global.type_name, *global.value, depth, true);
        global.uses = std::move(m_const_uses);
        m_const_uses = std::move(outer_uses);
        if (!ok)
            return std::unexpected(ok.error());
        global.type = *ok;
    } else {
        // A module-scope var goes through resource; only a const has an initializer here.
        if (auto ok = resource(global, depth); !ok)
            return std::unexpected(ok.error());
    }
    m_global_state[index] = State::Done;
    m_out.global_order.push_back(index);
    return {};
}

// A module-scope var must be a resource. It is either a uniform of a type allowed by
// check_uniform_member, or a texture or sampler written with no address space. Either kind needs
// both @group and @binding.
Result<void> Checker::resource(ast::Global& global, std::size_t depth)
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
            return fail(
                global.address_space_pos, "address space '" + *global.address_space + "' is not supported");
        if (opaque)
            return fail(global.address_space_pos, "textures and samplers take no address space");
        // For a struct uniform, each member is checked in place of the struct itself.
        if (type->kind == TypeKind::Struct) {
            auto const& s = module().structs[static_cast<std::size_t>(type->struct_index)];
            for (auto const& member : s.members)
                if (auto ok = check_uniform_member(member.type, member.pos,
                        "member '" + member.name + "' of uniform '" + global.name + "'");
                    !ok)
                    return std::unexpected(ok.error());
        } else if (auto ok =
                       check_uniform_member(*type, global.type_name->pos, "uniform '" + global.name + "'");
                   !ok) {
            return std::unexpected(ok.error());
        }
    } else if (!opaque) {
        return fail(global.pos, "'" + global.name + "' needs an address space, as in var<uniform>");
    }
    std::optional<uint32_t> group;
    std::optional<uint32_t> binding;
    // @group and @binding are not refused when repeated; the later value is kept.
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
        return fail(global.pos,
            "'" + global.name + "' needs '@group' and '@binding'; module-scope variables are resources only");
    global.group = *group;
    global.binding = *binding;
    return {};
}

// The initializer is checked with m_constant set as asked, and the old flag is restored even when
// the check fails. With no written type, the value's own type is made concrete. With one, the
// declared type wins and convert must bring the value to it: const x: f32 = 1 checks 1, then
// converts it to f32.
Result<Type> Checker::declared_value(
    std::optional<ast::TypeName> const& type_name, Expr& value, std::size_t depth, bool constant)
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

// Reads stage attributes, parameter types and the return type without entering the body. run does
// this for every function first, so a body may call a function declared further down. Parameter
// and result attributes are only accepted on entry points here; entry_point checks what they say.
Result<void> Checker::function_signature(std::size_t index)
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
        // Types are resolved before this check, so a bad parameter type is reported ahead of a
        // stray attribute.
        if (!f.stage && !param.attributes.empty())
            return fail(param.attributes.front().pos,
                "attribute '@" + param.attributes.front().name
                    + "' is only allowed on entry point parameters");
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
        return fail(f.return_attributes.front().pos,
            "attribute '@" + f.return_attributes.front().name + "' is only allowed on entry point results");
    return {};
}

// Depth-first walk with an explicit stack of (function, next call) pairs. A function is appended
// to function_order only after all its callees, and meeting a Busy callee means a cycle. If main
// calls a and a calls b, the order is b, a, main.
Result<void> Checker::order_functions()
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
                // next_call is advanced before any push, because emplace_back may move the stack
                // and leave this reference dangling.
                ++next_call;
                if (state[callee] == State::Busy) {
                    if (callee == current)
                        return fail(pos, "recursion is not supported: '" + f.name + "' calls itself");
                    return fail(pos,
                        "recursion is not supported: '" + f.name + "' calls '" + functions[callee].name
                            + "', which leads back to it");
                }
                // Done callees are already placed earlier and need nothing more.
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

// A struct value takes its slots from struct_slots and reports its index through struct_index.
// Every member must have a location or builtin; an empty list means none has one, so the first
// member is reported. Any other value is a single slot built from its own attributes.
Result<std::vector<IoSlot>> Checker::slots_of(Type const& type, std::vector<ast::Attribute> const& attributes,
    Position pos, std::optional<int>& struct_index)
{
    if (type.kind == TypeKind::Struct) {
        if (!attributes.empty())
            return fail(attributes.front().pos,
                "attribute '@" + attributes.front().name + "' is not allowed on a struct value");
        auto const& slots = m_out.struct_slots[static_cast<std::size_t>(type.struct_index)];
        auto const& s = module().structs[static_cast<std::size_t>(type.struct_index)];
        for (std::size_t i = 0; i < s.members.size(); ++i)
            if (slots.empty() || (!slots[i].location && !slots[i].builtin))
                return fail(s.members[i].pos,
                    "member '" + s.members[i].name + "' of entry point struct '" + s.name
                        + "' needs '@location' or '@builtin'");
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

// Checks one entry point's IO. Every builtin a parameter reads must be an input of this stage, and
// no location or builtin may be read twice across all parameters. The result's slots must be
// outputs of this stage with distinct locations, and a vertex shader must write position. A
// fragment shader reading vertex_index fails, since that row's input stage is the vertex stage.
Result<void> Checker::entry_point(std::size_t index)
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
            // A missing input stage never equals a stage, so frag_depth can never be read.
            if (slot.builtin && slot.builtin->input_stage != stage)
                return fail(slot.pos,
                    "'@builtin(" + std::string(slot.builtin->name) + ")' is not an input of a "
                        + stage_name(stage) + " shader");
            if (slot.location && !input_locations.insert(*slot.location).second)
                return fail(slot.pos, "input location " + std::to_string(*slot.location) + " is used twice");
            if (slot.builtin && !input_builtins.insert(slot.builtin->builtin).second)
                return fail(slot.pos, "'@builtin(" + std::string(slot.builtin->name) + ")' is read twice");
        }
        io.slots = std::move(*slots);
        info.inputs.push_back(std::move(io));
    }
    // A fragment shader may return nothing; a vertex shader may not.
    if (f.return_type.kind == TypeKind::Void) {
        if (stage == Stage::Vertex)
            return fail(f.pos, "vertex shader '" + f.name + "' must return a '@builtin(position)'");
    } else {
        auto slots =
            slots_of(f.return_type, f.return_attributes, f.return_type_name->pos, info.output_struct);
        if (!slots)
            return std::unexpected(slots.error());
        std::set<uint32_t> locations;
        bool position = false;
        for (auto const& slot : *slots) {
            if (slot.builtin && slot.builtin->output_stage != stage)
                return fail(slot.pos,
                    "'@builtin(" + std::string(slot.builtin->name) + ")' is not an output of a "
                        + stage_name(stage) + " shader");
            if (slot.location && !locations.insert(*slot.location).second)
                return fail(slot.pos, "output location " + std::to_string(*slot.location) + " is used twice");
            if (slot.location && stage == Stage::Fragment && slot.flat)
                return fail(slot.pos, "fragment outputs take no '@interpolate'");
            position = position || (slot.builtin && slot.builtin->builtin == IoBuiltin::Position);
        }
        if (stage == Stage::Vertex && !position)
            return fail(
                f.return_type_name->pos, "vertex shader '" + f.name + "' must return a '@builtin(position)'");
        info.outputs = std::move(*slots);
    }
    m_out.entry_points.push_back(std::move(info));
    return {};
}

}
