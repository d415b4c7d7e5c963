#pragma once

// The build-time half of the shader path: WGSL text translated once, when the program is
// built, into C++ sources that hold the SPIR-V words, so that the program itself carries no
// shader compiler. A program's own tool passes its shader texts to `run`.

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace platform::wgsl::tool {

struct Shader {
    std::string_view name; // the C++ name of the shader's text, e.g. "DYNAMIC_SHADER"
    std::string_view wgsl;
};

// A C++ source that defines, in the namespace given, for each shader NAME the constant
// `extern std::span<platform::gpu::SpirvWords const> const NAME_SPIRV`, one entry per entry
// point. Fails with "NAME: line L:C: message" when a shader does not translate.
std::expected<std::string, std::string> spirv_source(
    std::span<Shader const> shaders, std::string_view name_space);

// A header that holds, in the namespace given, each shader's text as `name` (NAME in lower
// case) and all of them as `shipped_shaders`, for tests that read the shaders a program ships.
std::string text_header(std::span<Shader const> shaders, std::string_view name_space);

// The tool's command line, after the program name:
//   --spirv FILE NAMESPACE   writes spirv_source
//   --texts FILE NAMESPACE   writes text_header
// A file is rewritten only when its contents change. Returns the exit status; messages go
// to the standard error stream.
int run(std::span<char const* const> arguments, std::span<Shader const> shaders);

}
