#pragma once

// Resolves names and types of a parsed module and refuses what the subset does not hold.
// Fills the tree's annotations for the emitter.

#include "platform/gpu/wgsl/parser.hpp"

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace platform::wgsl {

// The largest array the subset takes; arrays are written out element by element.
inline constexpr uint32_t max_array_size = 1024;

enum class IoBuiltin : uint8_t { Position, VertexIndex, InstanceIndex, FrontFacing, FragDepth };

struct IoBuiltinInfo {
    std::string_view name;
    IoBuiltin builtin;
    std::optional<Stage> input_stage; // the stage that may read it
    std::optional<Stage> output_stage; // the stage that may write it
    Scalar scalar;
    uint8_t size; // 0 for a scalar
    std::string_view glsl_input;
    std::string_view glsl_output;
};

IoBuiltinInfo const* lookup_io_builtin(std::string_view name);

// One value an entry point reads or writes.
struct IoSlot {
    Position pos;
    std::optional<uint32_t> location;
    IoBuiltinInfo const* builtin = nullptr;
    bool flat = false;
    bool no_perspective = false;
    Type type;
    std::string member; // GLSL member name when the slot is part of a struct
};

struct IoParam {
    std::optional<int> struct_index; // set when the parameter is a struct of slots
    std::vector<IoSlot> slots;
};

struct EntryInfo {
    std::size_t function = 0;
    Stage stage = Stage::Vertex;
    std::vector<IoParam> inputs;
    std::optional<int> output_struct;
    std::vector<IoSlot> outputs;
};

struct CheckedModule {
    ast::Module module;
    std::vector<std::string> struct_names;
    std::vector<std::size_t> struct_order; // every struct after the structs it holds
    std::vector<std::size_t> global_order; // every global after the globals it names
    std::vector<std::size_t> function_order; // every function after the functions it calls
    std::vector<EntryInfo> entry_points;
    // Per struct: the IO slot attributes of its members, when it has any.
    std::vector<std::vector<IoSlot>> struct_slots;
};

std::expected<CheckedModule, Error> check(ast::Module module);

}
