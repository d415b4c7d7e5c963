#pragma once

// Writes one entry point of a checked module as a Vulkan GLSL shader.

#include "platform/gpu/wgsl/checker.hpp"

#include <expected>
#include <string>
#include <vector>

namespace platform::wgsl {

struct GlslShader {
    std::string text;
    std::vector<Position> line_origins; // the WGSL position each GLSL line comes from
};

std::expected<GlslShader, Error> emit_glsl(CheckedModule const& module, EntryInfo const& entry);

}
