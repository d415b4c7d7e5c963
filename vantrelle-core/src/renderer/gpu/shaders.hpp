#pragma once
// The WGSL shaders the engine carries as text, and their SPIR-V, translated from the
// text when the program is built (vantrelle-core/tools/shader_code.cpp). Every shader has
// the entry points `vs_main` and `fs_main`.
#include "platform/gpu/gpu.hpp"

#include <span>
#include <string_view>

namespace vantrelle_core::renderer::gpu {

// The opaque still layer over the whole window: the texture on the clear colour inside the
// face, the clear colour outside; filtered, or one texel per pixel.
extern std::string_view const BACKGROUND_SHADER;
extern std::string_view const BACKGROUND_EXACT_SHADER;
// Parts that turn about a pivot: the texture coordinates are turned, in square units.
extern std::string_view const DYNAMIC_SHADER;
// The same unturned on whole pixels: one texel per pixel.
extern std::string_view const DYNAMIC_EXACT_SHADER;
// One glyph fading into the next, each inside its own window rectangle.
extern std::string_view const FADE_SHADER;
// The old style's frame laid over the new one at an opacity.
extern std::string_view const CROSSFADE_SHADER;

// The same shaders as SPIR-V, one entry per entry point.
extern std::span<platform::gpu::SpirvWords const> const BACKGROUND_SHADER_SPIRV;
extern std::span<platform::gpu::SpirvWords const> const BACKGROUND_EXACT_SHADER_SPIRV;
extern std::span<platform::gpu::SpirvWords const> const DYNAMIC_SHADER_SPIRV;
extern std::span<platform::gpu::SpirvWords const> const DYNAMIC_EXACT_SHADER_SPIRV;
extern std::span<platform::gpu::SpirvWords const> const FADE_SHADER_SPIRV;
extern std::span<platform::gpu::SpirvWords const> const CROSSFADE_SHADER_SPIRV;

}
