// Each of the engine's shaders translates, with both entry points of the right stages.
#include "platform/gpu/wgsl/wgsl.hpp"
#include "vantrelle-core/src/renderer/gpu/shaders.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrelle_core::renderer::gpu {
namespace {

namespace wgsl = platform::wgsl;

struct Shader {
    char const* name;
    std::string_view const& text;
};

TEST(Shaders, EveryShaderTranslatesWithVertexAndFragmentEntryPoints)
{
    Shader const shaders[] = {
        { "Static Shader", STATIC_SHADER },
        { "Dynamic Shader", DYNAMIC_SHADER },
        { "Fade Shader", FADE_SHADER },
        { "Crossfade Shader", CROSSFADE_SHADER },
    };
    for (auto const& shader : shaders) {
        auto module = wgsl::translate(shader.text);
        ASSERT_TRUE(module) << shader.name << ": " << module.error().text();
        auto has = [&](char const* name, wgsl::Stage stage) {
            return std::ranges::any_of(module->entry_points, [&](wgsl::EntryPoint const& entry) {
                return entry.name == name && entry.stage == stage && !entry.spirv.empty();
            });
        };
        EXPECT_TRUE(has("vs_main", wgsl::Stage::Vertex)) << shader.name;
        EXPECT_TRUE(has("fs_main", wgsl::Stage::Fragment)) << shader.name;
    }
}

}
}
