// Run at build time: the engine's shaders as SPIR-V for the renderer, and as text for the
// translator's tests.
#include "platform/gpu/wgsl/tool/shader_code.hpp"
#include "vantrelle-core/src/renderer/gpu/shaders.hpp"

#include <span>

// Passes every argument after the program's own path to the shared tool's run, along with the
// shader table, and returns run's result as the exit status.
int main(int argc, char** argv)
{
    using vantrelle_core::renderer::gpu::BACKGROUND_EXACT_SHADER;
    using vantrelle_core::renderer::gpu::BACKGROUND_SHADER;
    using vantrelle_core::renderer::gpu::CROSSFADE_SHADER;
    using vantrelle_core::renderer::gpu::DYNAMIC_EXACT_SHADER;
    using vantrelle_core::renderer::gpu::DYNAMIC_SHADER;
    using vantrelle_core::renderer::gpu::FADE_SHADER;
    // Each entry pairs a name, spelled exactly as the constant, with that shader's source.
    platform::wgsl::tool::Shader const shaders[] = {
        { "BACKGROUND_SHADER", BACKGROUND_SHADER },
        { "BACKGROUND_EXACT_SHADER", BACKGROUND_EXACT_SHADER },
        { "DYNAMIC_SHADER", DYNAMIC_SHADER },
        { "DYNAMIC_EXACT_SHADER", DYNAMIC_EXACT_SHADER },
        { "FADE_SHADER", FADE_SHADER },
        { "CROSSFADE_SHADER", CROSSFADE_SHADER },
    };
    // The span starts at argv + 1, so run never sees argv[0].
    return platform::wgsl::tool::run(
        std::span<char const* const>(argv + 1, static_cast<std::size_t>(argc - 1)), shaders);
}
