/*
 * Drives the whole check of a parsed module and holds the table of IO built-in values. run puts
 * every struct, global and function into one module-scope table, then resolves structs and
 * globals, reads every function signature before any body, orders functions by their calls, and
 * last checks each entry point. The first failing step ends the run with its error. check is the
 * public entry: it hands the module to a Checker and returns what run builds.
 */
#include "platform/gpu/wgsl/checker_private.hpp"

#include <array>

namespace platform::wgsl {

namespace {

// Each row gives the WGSL name, the stage that may read the value, the stage that may write it,
// its scalar, its vector size, and the GLSL spelling for reading and for writing. An empty
// spelling goes with a missing stage. For example, position is a four-element f32 vector that the
// fragment stage reads as gl_FragCoord and the vertex stage writes as gl_Position.
constexpr std::array io_builtins = {
    IoBuiltinInfo { "position", IoBuiltin::Position, Stage::Fragment, Stage::Vertex, Scalar::F32, 4,
        "gl_FragCoord", "gl_Position" },
    IoBuiltinInfo { "vertex_index", IoBuiltin::VertexIndex, Stage::Vertex, std::nullopt, Scalar::U32, 0,
        "uint(gl_VertexIndex)", "" },
    IoBuiltinInfo { "instance_index", IoBuiltin::InstanceIndex, Stage::Vertex, std::nullopt, Scalar::U32, 0,
        "uint(gl_InstanceIndex)", "" },
    IoBuiltinInfo { "front_facing", IoBuiltin::FrontFacing, Stage::Fragment, std::nullopt, Scalar::Bool, 0,
        "gl_FrontFacing", "" },
    IoBuiltinInfo { "frag_depth", IoBuiltin::FragDepth, std::nullopt, Stage::Fragment, Scalar::F32, 0, "",
        "gl_FragDepth" },
};

}

namespace detail {

Result<CheckedModule> Checker::run()
{
    auto& module = m_out.module;
    // Pending, Busy and Done let resolve_struct and resolve_global be reached both from the loops
    // below and from any type or initializer that names them, so each is resolved once and a cycle
    // is caught.
    m_struct_state.assign(module.structs.size(), State::Pending);
    m_global_state.assign(module.globals.size(), State::Pending);
    // One empty slot list per struct; resolve_struct fills in only the structs whose members carry
    // IO attributes.
    m_out.struct_slots.resize(module.structs.size());
    for (auto const& s : module.structs)
        m_out.struct_names.push_back(s.name);
    // All names are declared before any is resolved, so a struct, global or function may be used
    // above its declaration; the same name used by two kinds fails here.
    for (std::size_t i = 0; i < module.structs.size(); ++i)
        if (auto ok = declare(module.structs[i].name, module.structs[i].pos, { SymbolKind::Struct, i }); !ok)
            return std::unexpected(ok.error());
    for (std::size_t i = 0; i < module.globals.size(); ++i)
        if (auto ok = declare(module.globals[i].name, module.globals[i].pos, { SymbolKind::Global, i }); !ok)
            return std::unexpected(ok.error());
    for (std::size_t i = 0; i < module.functions.size(); ++i)
        if (auto ok = declare(module.functions[i].name, module.functions[i].pos, { SymbolKind::Function, i });
            !ok)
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
    // Runs after every body so that each function's recorded calls are complete.
    if (auto ok = order_functions(); !ok)
        return std::unexpected(ok.error());
    // Only functions that got a stage from a vertex or fragment attribute are entry points.
    for (std::size_t i = 0; i < module.functions.size(); ++i)
        if (module.functions[i].stage)
            if (auto ok = entry_point(i); !ok)
                return std::unexpected(ok.error());
    return std::move(m_out);
}

}

// Linear search over the table; an unsupported name gives null.
IoBuiltinInfo const* lookup_io_builtin(std::string_view name)
{
    for (auto const& entry : io_builtins)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

std::expected<CheckedModule, Error> check(ast::Module module)
{
    return detail::Checker(std::move(module)).run();
}

}
