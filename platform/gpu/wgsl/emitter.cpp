/*
 * Turns a checked module into GLSL 450 for one entry point, recording for each output line the
 * source position it came from. run first finds the functions reachable from the entry through
 * their call lists and refuses a vertex entry that reaches fragment-only code. It then marks the
 * globals those functions use, with the globals these in turn name. It writes the header, every
 * struct, the used globals, the location-based inputs and outputs, the reachable functions and a
 * main that calls the entry. Names follow fixed prefixes: s_ for structs, w_ for globals, members
 * and parameters, f_ for functions, and in_l/out_l plus a location for I/O.
 */
#include "platform/gpu/wgsl/emitter.hpp"

#include <set>

namespace platform::wgsl {

namespace {

using ast::CallKind;
using ast::Expr;
using ast::ExprKind;
using ast::NameKind;
using ast::Stmt;
using ast::StmtKind;

// Abstract scalars are printed as their concrete GLSL counterparts, int and float.
std::string scalar_glsl(Scalar s)
{
    switch (s) {
    case Scalar::Bool:
        return "bool";
    case Scalar::I32:
    case Scalar::AbstractInt:
        return "int";
    case Scalar::U32:
        return "uint";
    case Scalar::F32:
    case Scalar::AbstractFloat:
        return "float";
    }
    return "float";
}

// Float vectors take no prefix, so vec3<f32> becomes "vec3" and vec3<u32> becomes "uvec3".
std::string vector_prefix(Scalar s)
{
    switch (s) {
    case Scalar::Bool:
        return "b";
    case Scalar::I32:
    case Scalar::AbstractInt:
        return "i";
    case Scalar::U32:
        return "u";
    default:
        return "";
    }
}

// Maps a comparison operator to GLSL's component-wise relational function. Anything other than the
// first five gives greaterThanEqual, so callers pass only the six comparison operators, as binary
// does.
std::string comparison_function(std::string_view op)
{
    if (op == "==")
        return "equal";
    if (op == "!=")
        return "notEqual";
    if (op == "<")
        return "lessThan";
    if (op == "<=")
        return "lessThanEqual";
    if (op == ">")
        return "greaterThan";
    return "greaterThanEqual";
}

// Holds references to the module and entry info, which must outlive it; emit_glsl builds one per
// call.
class Emitter {
public:
    Emitter(CheckedModule const& module, EntryInfo const& entry)
        : m_module(module)
        , m_entry(entry)
    {
    }

    std::expected<GlslShader, Error> run()
    {
        auto const& functions = m_module.module.functions;
        std::vector<bool> reachable(functions.size(), false);
        // Only the entry starts reachable. Because function_order is callee-first and the checker
        // refuses recursion, one backward pass visits every caller before its callees, so marks
        // spread fully in that pass.
        reachable[m_entry.function] = true;
        // function_order lists callees first, so walking it backwards sees callers first.
        for (auto it = m_module.function_order.rbegin(); it != m_module.function_order.rend(); ++it)
            if (reachable[*it])
                for (auto callee : functions[*it].calls)
                    reachable[callee] = true;

        // Globals are marked from reachable functions only, so a resource used only by unreachable
        // code is not declared.
        std::vector<bool> used(m_module.module.globals.size(), false);
        for (std::size_t i = 0; i < functions.size(); ++i) {
            if (!reachable[i])
                continue;
            // The error points at the first discard recorded in the offending function and names
            // the vertex entry point.
            if (m_entry.stage == Stage::Vertex && functions[i].fragment_only)
                return std::unexpected(error_at(*functions[i].fragment_only,
                    "this is only allowed in a fragment shader, but vertex shader '"
                        + functions[m_entry.function].name + "' reaches it"));
            for (auto g : functions[i].uses)
                used[g] = true;
        }
        // global_order lists every global after those it names.
        for (auto it = m_module.global_order.rbegin(); it != m_module.global_order.rend(); ++it)
            if (used[*it])
                for (auto g : m_module.module.globals[*it].uses)
                    used[g] = true;

        // Header lines have no source line, so they are attributed to the start of the file.
        Position top { 1, 1 };
        line(top, "#version 450");
        line(top, "#extension GL_EXT_samplerless_texture_functions : require");
        // Every struct is emitted, used or not, in struct_order, so a struct appears before any
        // struct that contains it.
        for (auto index : m_module.struct_order)
            emit_struct(index);
        // global_order puts each global after those it names, so a const's initializer only refers
        // to names already declared.
        for (auto index : m_module.global_order)
            if (used[index])
                emit_global(index);
        emit_io_declarations();
        // Callee-first order declares each function before any caller, which GLSL needs because no
        // prototypes are written.
        for (auto index : m_module.function_order)
            if (reachable[index])
                emit_function(index);
        // main comes last because it calls the entry function.
        emit_main();
        return GlslShader { .text = std::move(m_text), .line_origins = std::move(m_origins) };
    }

private:
    // Indents four spaces per level and appends one position per line, so m_origins[i] is the
    // source of the i-th line of m_text.
    void line(Position pos, std::string const& text)
    {
        m_text.append(m_indent * 4, ' ');
        m_text += text;
        m_text += '\n';
        m_origins.push_back(pos);
    }

    std::string struct_name(int index) const
    {
        return "s_" + m_module.module.structs[static_cast<std::size_t>(index)].name;
    }

    std::string type_name(Type const& t) const
    {
        switch (t.kind) {
        case TypeKind::Scalar:
            return scalar_glsl(t.scalar);
        case TypeKind::Vector:
            return vector_prefix(t.scalar) + "vec" + std::to_string(t.size);
        case TypeKind::Matrix:
            // GLSL writes columns first: size 4 with rows 3 gives "mat4x3", and square ones
            // shorten, for example to "mat3".
            if (t.size == t.rows)
                return "mat" + std::to_string(t.size);
            return "mat" + std::to_string(t.size) + "x" + std::to_string(t.rows);
        case TypeKind::Array:
            // An array prints as its element type followed by the count, for example "float[4]",
            // which is also GLSL's array constructor name.
            return type_name(*t.element) + "[" + std::to_string(t.count) + "]";
        case TypeKind::Struct:
            return struct_name(t.struct_index);
        case TypeKind::Texture2D:
            return "texture2D";
        case TypeKind::Sampler:
            return "sampler";
        case TypeKind::Void:
            return "void";
        }
        return "void";
    }

    // Every variable starts as the zero value, as the language wants.
    std::string zero(Type const& t, std::size_t depth = 0) const
    {
        switch (t.kind) {
        case TypeKind::Scalar:
            switch (t.scalar) {
            case Scalar::Bool:
                return "false";
            case Scalar::U32:
                return "0u";
            case Scalar::I32:
            case Scalar::AbstractInt:
                return "0";
            default:
                return "0.0";
            }
        case TypeKind::Vector:
        case TypeKind::Matrix:
            // One scalar argument fills a vector ("vec3(0.0)") and, being zero, gives an all-zero
            // matrix; matrices always use a float zero.
            return type_name(t) + "("
                + zero(Type::scalar_of(t.kind == TypeKind::Matrix ? Scalar::F32 : t.scalar)) + ")";
        case TypeKind::Array: {
            // The element's zero is repeated count times: array<f32, 3> gives "float[3](0.0, 0.0,
            // 0.0)".
            std::string text = type_name(t) + "(";
            std::string element = zero(*t.element, depth + 1);
            for (uint32_t i = 0; i < t.count; ++i)
                text += (i ? ", " : "") + element;
            return text + ")";
        }
        case TypeKind::Struct: {
            std::string text = struct_name(t.struct_index) + "(";
            auto const& s = m_module.module.structs[static_cast<std::size_t>(t.struct_index)];
            for (std::size_t i = 0; i < s.members.size(); ++i)
                text += (i ? ", " : "")
                    + (depth > max_nesting ? std::string("0") : zero(s.members[i].type, depth + 1));
            return text + ")";
        }
        default:
            return "0";
        }
    }

    void emit_struct(std::size_t index)
    {
        auto const& s = m_module.module.structs[index];
        line(s.pos, "struct s_" + s.name + " {");
        ++m_indent;
        for (auto const& member : s.members)
            line(member.pos, type_name(member.type) + " w_" + member.name + ";");
        --m_indent;
        line(s.pos, "};");
    }

    // Writes one of four forms. A const becomes a GLSL const with its checked initializer. A
    // texture or sampler becomes a separate uniform at its set and binding. A struct becomes a
    // std140 block whose instance name is w_<name>. Any other type becomes an anonymous std140
    // block holding one member named w_<name>, so the global is reached by its bare name.
    void emit_global(std::size_t index)
    {
        auto const& g = m_module.module.globals[index];
        std::string name = "w_" + g.name;
        std::string layout =
            "layout(set = " + std::to_string(g.group) + ", binding = " + std::to_string(g.binding);
        if (g.kind == ast::GlobalKind::Const) {
            line(g.pos, "const " + type_name(g.type) + " " + name + " = " + expr(*g.value) + ";");
        } else if (g.type.kind == TypeKind::Texture2D || g.type.kind == TypeKind::Sampler) {
            line(g.pos, layout + ") uniform " + type_name(g.type) + " " + name + ";");
        } else if (g.type.kind == TypeKind::Struct) {
            // The block repeats the struct's members under the instance name, so members are read
            // as w_g.w_m; using the whole value needs the rebuild in expr.
            line(g.pos, layout + ", std140) uniform Block_" + g.name + " {");
            ++m_indent;
            for (auto const& member :
                m_module.module.structs[static_cast<std::size_t>(g.type.struct_index)].members)
                line(member.pos, type_name(member.type) + " w_" + member.name + ";");
            --m_indent;
            line(g.pos, "} " + name + ";");
        } else {
            line(g.pos, layout + ", std140) uniform Block_" + g.name + " {");
            ++m_indent;
            line(g.pos, type_name(g.type) + " " + name + ";");
            --m_indent;
            line(g.pos, "};");
        }
    }

    // At most one qualifier is written, and flat wins when both flags are set.
    static std::string qualifiers(IoSlot const& slot)
    {
        if (slot.flat)
            return "flat ";
        if (slot.no_perspective)
            return "noperspective ";
        return "";
    }

    // Only slots with a location are declared; builtin slots use GLSL's own variables. Location 2
    // becomes "in_l2" or "out_l2", which input_of and output_of name in the same way.
    void emit_io_declarations()
    {
        for (auto const& param : m_entry.inputs)
            for (auto const& slot : param.slots)
                if (slot.location)
                    line(slot.pos,
                        "layout(location = " + std::to_string(*slot.location) + ") " + qualifiers(slot)
                            + "in " + type_name(slot.type) + " in_l" + std::to_string(*slot.location) + ";");
        for (auto const& slot : m_entry.outputs)
            if (slot.location)
                line(slot.pos,
                    "layout(location = " + std::to_string(*slot.location) + ") "
                        + (m_entry.stage == Stage::Vertex ? qualifiers(slot) : "") + "out "
                        + type_name(slot.type) + " out_l" + std::to_string(*slot.location) + ";");
    }

    // A slot without a builtin must have a location, since it is dereferenced here.
    static std::string input_of(IoSlot const& slot)
    {
        if (slot.builtin)
            return std::string(slot.builtin->glsl_input);
        return "in_l" + std::to_string(*slot.location);
    }

    static std::string output_of(IoSlot const& slot)
    {
        if (slot.builtin)
            return std::string(slot.builtin->glsl_output);
        return "out_l" + std::to_string(*slot.location);
    }

    // GLSL's main takes no arguments, so it reads the declared inputs and calls f_<entry>. A
    // struct parameter is rebuilt by its constructor from its slots in order, for example
    // "s_In(in_l0, gl_FragCoord)". A struct result is stored in `result`, and each output slot is
    // copied from its member. A single output is assigned directly, and with no outputs the call
    // stands alone.
    void emit_main()
    {
        auto const& f = m_module.module.functions[m_entry.function];
        std::string args;
        for (std::size_t i = 0; i < m_entry.inputs.size(); ++i) {
            auto const& param = m_entry.inputs[i];
            if (i)
                args += ", ";
            if (param.struct_index) {
                args += struct_name(*param.struct_index) + "(";
                for (std::size_t j = 0; j < param.slots.size(); ++j)
                    args += (j ? ", " : "") + input_of(param.slots[j]);
                args += ")";
            } else {
                // A non-struct parameter is read from its one slot.
                args += input_of(param.slots[0]);
            }
        }
        std::string call = "f_" + f.name + "(" + args + ")";
        line(f.pos, "void main() {");
        ++m_indent;
        if (m_entry.output_struct) {
            line(f.pos, struct_name(*m_entry.output_struct) + " result = " + call + ";");
            for (auto const& slot : m_entry.outputs)
                line(slot.pos, output_of(slot) + " = result." + slot.member + ";");
        } else if (!m_entry.outputs.empty()) {
            line(f.pos, output_of(m_entry.outputs[0]) + " = " + call + ";");
        } else {
            line(f.pos, call + ";");
        }
        --m_indent;
        line(f.pos, "}");
    }

    // Parameters print as "w_" plus their name, the same name local_name gives them in the
    // checker, so the body's references line up.
    void emit_function(std::size_t index)
    {
        auto const& f = m_module.module.functions[index];
        std::string params;
        for (std::size_t i = 0; i < f.params.size(); ++i)
            params += (i ? ", " : "") + type_name(f.params[i].type) + " w_" + f.params[i].name;
        line(f.pos, type_name(f.return_type) + " f_" + f.name + "(" + params + ") {");
        ++m_indent;
        for (auto const& stmt : f.body)
            statement(*stmt);
        --m_indent;
        line(f.pos, "}");
    }

    void block(std::vector<ast::StmtPtr> const& body)
    {
        ++m_indent;
        for (auto const& stmt : body)
            statement(*stmt);
        --m_indent;
    }

    // Each declaration kind becomes an initialized GLSL local, so a const or let is written as a
    // plain variable. One without a value starts from zero(s.type).
    void statement(Stmt const& s)
    {
        switch (s.kind) {
        case StmtKind::Let:
        case StmtKind::Var:
        case StmtKind::Const:
            line(s.pos,
                type_name(s.type) + " " + s.glsl_name + " = " + (s.value ? expr(*s.value) : zero(s.type))
                    + ";");
            return;
        case StmtKind::Assign: {
            std::string target = expr(*s.target);
            if (s.name == "=") {
                line(s.pos, target + " = " + expr(*s.value) + ";");
            } else {
                std::string op = s.name.substr(0, s.name.size() - 1);
                // A compound assignment repeats the target text, giving `x = (x + v)`. Passing the
                // target's type as both operand type and result type selects the same rewrites as
                // a plain binary, so a float `%=` uses the trunc form and a bool `&=` uses `&&`.
                line(s.pos,
                    target + " = "
                        + binary(op, target, expr(*s.value), s.target->type, s.value->type, s.target->type)
                        + ";");
            }
            return;
        }
        case StmtKind::If:
            line(s.pos, "if (" + expr(*s.value) + ") {");
            block(s.body);
            // An else is written only when it has statements.
            if (!s.else_body.empty()) {
                line(s.pos, "} else {");
                block(s.else_body);
            }
            line(s.pos, "}");
            return;
        case StmtKind::Return:
            line(s.pos, s.value ? "return " + expr(*s.value) + ";" : "return;");
            return;
        case StmtKind::Block:
            line(s.pos, "{");
            block(s.body);
            line(s.pos, "}");
            return;
        case StmtKind::Call:
            line(s.pos, expr(*s.value) + ";");
            return;
        case StmtKind::Discard:
            line(s.pos, "discard;");
            return;
        }
    }

    // Bool literals keep their text; integer types print the parsed int_value, with a 'u' suffix
    // for u32.
    std::string literal(Expr const& e) const
    {
        if (e.type.scalar == Scalar::Bool)
            return e.text;
        // A literal is written as a float when its text has a point, exponent or 'f' suffix. Hex
        // is excluded, since "0x1f" contains an 'f' yet is an integer.
        bool from_float = e.text.find_first_of(".eEf") != std::string::npos
            && !(e.text.starts_with("0x") || e.text.starts_with("0X"));
        switch (e.type.scalar) {
        case Scalar::U32:
            return std::to_string(e.int_value) + "u";
        case Scalar::I32:
        case Scalar::AbstractInt:
            return std::to_string(e.int_value);
        default:
            break;
        }
        // An integer-looking literal made into a float prints its value with ".0", so 3 becomes
        // "3.0".
        if (!from_float)
            return std::to_string(e.int_value) + ".0";
        std::string text = e.text;
        // The 'f' suffix is dropped and ".0" added when nothing else marks a float: "1.5f" becomes
        // "1.5", and "2f" becomes "2.0".
        if (text.ends_with('f'))
            text.pop_back();
        if (text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        return text;
    }

    std::string binary(std::string const& op, std::string const& a, std::string const& b, Type const& ta,
        Type const& tb, Type const& result) const
    {
        (void)tb;
        // Float % keeps the sign of the left operand, unlike GLSL mod, which floors: for -7 % 3
        // this gives -7 - 3 * trunc(-2.33) = -1, where mod would give 2. Both operands appear
        // twice in the text.
        if (op == "%" && ta.is_scalar_or_vector() && is_float(result.scalar))
            return "(" + a + " - " + b + " * trunc(" + a + " / " + b + "))";
        // GLSL's relational operators do not work component-wise, so vector comparisons use
        // equal(), lessThan() and the like.
        if (result.kind == TypeKind::Vector && result.scalar == Scalar::Bool
            && (op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">="))
            return comparison_function(op) + "(" + a + ", " + b + ")";
        // GLSL has no & or | on scalar bool, so they become && and ||.
        if (result == Type::scalar_of(Scalar::Bool) && (op == "&" || op == "|"))
            return "(" + a + " " + op + op + " " + b + ")";
        return "(" + a + " " + op + " " + b + ")";
    }

    // Joins the operands' expressions with commas, starting at from.
    std::string args(Expr const& e, std::size_t from = 0) const
    {
        std::string text;
        for (std::size_t i = from; i < e.operands.size(); ++i)
            text += (i > from ? ", " : "") + expr(*e.operands[i]);
        return text;
    }

    std::string conversion(Expr const& e) const
    {
        Type const& to = e.type;
        Expr const& arg = *e.operands[0];
        std::string value = expr(arg);
        // Float to integer conversions saturate, as the language defines them.
        if (is_integer(to.scalar) && arg.type.is_scalar_or_vector() && is_float(arg.type.scalar)) {
            Type float_type = arg.type.with_scalar(Scalar::F32);
            std::string low = to.scalar == Scalar::U32 ? "0.0" : "-2147483648.0";
            std::string high = to.scalar == Scalar::U32 ? "4294967040.0" : "2147483520.0";
            value = "clamp(" + value + ", " + type_name(float_type) + "(" + low + "), "
                + type_name(float_type) + "(" + high + "))";
        }
        return type_name(to) + "(" + value + ")";
    }

    // An empty constructor gives the zero value, for example vec3<f32>() gives "vec3(0.0)". One
    // scalar or vector argument to a scalar or vector type goes through conversion, which clamps
    // float to integer. Every other case passes its arguments straight to the GLSL constructor of
    // the type.
    std::string call(Expr const& e) const
    {
        switch (e.call_kind) {
        case CallKind::TypeConstructor:
            if (e.operands.empty())
                return zero(e.type);
            if (e.operands.size() == 1 && e.type.is_scalar_or_vector()
                && e.operands[0]->type.is_scalar_or_vector())
                return conversion(e);
            return type_name(e.type) + "(" + args(e) + ")";
        case CallKind::StructConstructor:
            if (e.operands.empty())
                return zero(e.type);
            return type_name(e.type) + "(" + args(e) + ")";
        case CallKind::Function:
            // User functions use the GLSL name the checker put on the call node.
            return e.glsl_name + "(" + args(e) + ")";
        case CallKind::Builtin:
            return builtin(e);
        case CallKind::Unresolved:
            break;
        }
        return "0";
    }

    std::string builtin(Expr const& e) const
    {
        auto const& b = *e.builtin;
        auto arg = [&](std::size_t i) { return expr(*e.operands[i]); };
        switch (b.rule) {
        case BuiltinRule::Select:
            // Operand 2 is the condition and operand 1 the value taken when it is true. A scalar
            // condition uses ?:, and a bool vector uses mix, which picks per component.
            if (e.operands[2]->type.kind == TypeKind::Scalar)
                return "(" + arg(2) + " ? " + arg(1) + " : " + arg(0) + ")";
            return "mix(" + arg(0) + ", " + arg(1) + ", " + arg(2) + ")";
        case BuiltinRule::TextureSample:
            // GLSL here has separate texture and sampler objects, so they are paired with
            // sampler2D() at each use.
            return "texture(sampler2D(" + arg(0) + ", " + arg(1) + "), " + arg(2) + ")";
        case BuiltinRule::TextureSampleLevel:
            return "textureLod(sampler2D(" + arg(0) + ", " + arg(1) + "), " + arg(2) + ", " + arg(3) + ")";
        case BuiltinRule::TextureLoad:
            // texelFetch needs signed coordinates and level, so both are converted to int.
            return "texelFetch(" + arg(0) + ", ivec2(" + arg(1) + "), int(" + arg(2) + "))";
        case BuiltinRule::TextureDimensions:
            // The level defaults to 0 when only the texture is given, and the signed size is cast
            // to uvec2. Fetch and size on a bare texture2D rely on the extension required in the
            // header.
            return "uvec2(textureSize(" + arg(0) + ", "
                + (e.operands.size() == 2 ? "int(" + arg(1) + ")" : std::string("0")) + "))";
        default:
            return std::string(b.glsl) + "(" + args(e) + ")";
        }
    }

    // Literal and unary bases are parenthesized before a following '.' or '['.
    static bool needs_parentheses(Expr const& e)
    {
        return e.kind == ExprKind::Literal || e.kind == ExprKind::Unary;
    }

    std::string expr(Expr const& e) const
    {
        switch (e.kind) {
        case ExprKind::Literal:
            return literal(e);
        case ExprKind::Identifier:
            // A uniform block instance is not a struct value in GLSL, so a struct of that type is
            // rebuilt from its members, for example "s_U(w_u.w_a, w_u.w_b)".
            if (e.name_kind == NameKind::UniformBlock) {
                // A uniform block is not a struct value in GLSL; rebuild one from its members.
                auto const& s = m_module.module.structs[static_cast<std::size_t>(e.type.struct_index)];
                std::string text = struct_name(e.type.struct_index) + "(";
                for (std::size_t i = 0; i < s.members.size(); ++i)
                    text += (i ? ", " : "") + e.glsl_name + ".w_" + s.members[i].name;
                return text + ")";
            }
            return e.glsl_name;
        case ExprKind::Unary: {
            std::string operand = expr(*e.operands[0]);
            // GLSL's ! works only on scalar bool, so a vector uses not().
            if (e.text == "!" && e.type.kind == TypeKind::Vector)
                return "not(" + operand + ")";
            return "(" + e.text + operand + ")";
        }
        case ExprKind::Binary:
            return binary(e.text, expr(*e.operands[0]), expr(*e.operands[1]), e.operands[0]->type,
                e.operands[1]->type, e.type);
        case ExprKind::Call:
            return call(e);
        case ExprKind::Member: {
            Expr const& base = *e.operands[0];
            // A member of a uniform block is read straight from the block instance, w_u.w_a,
            // rather than from a rebuilt struct.
            std::string text = base.kind == ExprKind::Identifier && base.name_kind == NameKind::UniformBlock
                ? base.glsl_name
                : expr(base);
            if (needs_parentheses(base))
                text = "(" + text + ")";
            // A struct member uses its GLSL name; a vector swizzle such as "xy" is copied as
            // written.
            if (base.type.kind == TypeKind::Struct)
                return text + "." + e.glsl_name;
            return text + "." + e.text;
        }
        case ExprKind::Index: {
            Expr const& base = *e.operands[0];
            Expr const& index = *e.operands[1];
            std::string text = expr(base);
            if (needs_parentheses(base))
                text = "(" + text + ")";
            // Literal indices are written as they are; only computed ones are clamped.
            if (index.kind == ExprKind::Literal)
                return text + "[" + expr(index) + "]";
            // Arrays bound by their element count, and vectors and matrices by size, which for a
            // matrix is its column count. An array of 4 gives `a[clamp(int(i), 0, 3)]`.
            uint32_t count = base.type.kind == TypeKind::Array ? base.type.count : base.type.size;
            // Indices are kept in range, as the language guarantees; GLSL would leave it undefined.
            return text + "[clamp(int(" + expr(index) + "), 0, " + std::to_string(count - 1) + ")]";
        }
        }
        return "0";
    }

    // Only references; the checked module and entry info stay owned by the caller.
    CheckedModule const& m_module;
    EntryInfo const& m_entry;
    std::string m_text;
    // Parallel to the lines of m_text, one position per line.
    std::vector<Position> m_origins;
    std::size_t m_indent = 0;
};

}

// Emits one shader per call, for the given entry point.
std::expected<GlslShader, Error> emit_glsl(CheckedModule const& module, EntryInfo const& entry)
{
    return Emitter(module, entry).run();
}

}
