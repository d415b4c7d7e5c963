#pragma once

// WGSL shader text to SPIR-V.
//
// Only the WGSL subset our shaders use is accepted; anything else is refused with an
// error naming its line and column, never passed on. Each entry point becomes its own
// Vulkan GLSL shader (`void main()`) compiled to SPIR-V.
//
// Uniform layout: a WGSL uniform struct becomes a std140 block. The two agree for the
// scalar, vector and mat4x4 members we accept; mat2x2<f32> (8-byte columns in WGSL,
// 16-byte in std140) is refused inside uniform structs, as is any member whose
// offset would differ between the two layouts.
//
// Clip space is emitted unchanged (WebGPU y-up, z in [0, 1]); the GPU layer flips
// the viewport.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wgsl {

enum class Stage { Vertex, Fragment };

struct EntryPoint {
    std::string name;
    Stage stage = Stage::Vertex;
    std::vector<uint32_t> spirv;
};

struct Module {
    std::vector<EntryPoint> entry_points;
};

struct Error {
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;

    // "line {line}:{column}: {message}"
    std::string text() const;
};

// Translates every entry point of the source and compiles it to SPIR-V.
std::expected<Module, Error> translate(std::string_view wgsl_source);

// Translates many shaders with one shader compiler. The compiler builds its tables of
// built-in functions for a stage once per compiler, which costs far more than compiling
// one of our shaders; a translator kept for a device's life pays that once.
// Safe to use from several threads (one translation at a time).
class Translator {
public:
    Translator();
    ~Translator();
    Translator(Translator const&) = delete;
    Translator& operator=(Translator const&) = delete;

    std::expected<Module, Error> translate(std::string_view wgsl_source);

private:
    struct Compiler;
    std::mutex m_mutex;
    std::unique_ptr<Compiler> m_compiler;
};

// The GLSL made for one entry point, for debugging and tests.
std::expected<std::string, Error> to_glsl(std::string_view wgsl_source, std::string_view entry_point);

}
