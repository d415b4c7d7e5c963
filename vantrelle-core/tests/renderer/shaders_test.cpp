// Each of the engine's shaders translates, with both entry points of the right stages, and
// the SPIR-V the program carries is the translation of the text it carries.
#include "platform/gpu/wgsl/wgsl.hpp"
#include "vantrelle-core/src/renderer/gpu/shaders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vantrelle_core::renderer::gpu {
namespace {

namespace pg = platform::gpu;
namespace wgsl = platform::wgsl;

// Holds a name for failure messages and references to one shader's text and carried SPIR-V
// constants rather than copies of them.
struct Shader {
    char const* name;
    std::string_view const& text;
    std::span<pg::SpirvWords const> const& spirv;
};

// One entry per engine shader, each pairing the text with the SPIR-V the program ships for it;
// both tests loop over all six.
Shader const shaders[] = {
    { "Background Shader", BACKGROUND_SHADER, BACKGROUND_SHADER_SPIRV },
    { "Background Exact Shader", BACKGROUND_EXACT_SHADER, BACKGROUND_EXACT_SHADER_SPIRV },
    { "Dynamic Shader", DYNAMIC_SHADER, DYNAMIC_SHADER_SPIRV },
    { "Dynamic Exact Shader", DYNAMIC_EXACT_SHADER, DYNAMIC_EXACT_SHADER_SPIRV },
    { "Fade Shader", FADE_SHADER, FADE_SHADER_SPIRV },
    { "Crossfade Shader", CROSSFADE_SHADER, CROSSFADE_SHADER_SPIRV },
};

TEST(Shaders, EveryShaderTranslatesWithVertexAndFragmentEntryPoints)
{
    for (auto const& shader : shaders) {
        auto module = wgsl::translate(shader.text);
        ASSERT_TRUE(module) << shader.name << ": " << module.error().text();
        // True when the module has an entry point with this name and stage whose SPIR-V is not
        // empty.
        auto has = [&](char const* name, wgsl::Stage stage) {
            return std::ranges::any_of(module->entry_points, [&](wgsl::EntryPoint const& entry) {
                return entry.name == name && entry.stage == stage && !entry.spirv.empty();
            });
        };
        EXPECT_TRUE(has("vs_main", wgsl::Stage::Vertex)) << shader.name;
        EXPECT_TRUE(has("fs_main", wgsl::Stage::Fragment)) << shader.name;
    }
}

TEST(Shaders, TheCarriedSpirvIsTheTranslationOfTheCarriedText)
{
    for (auto const& shader : shaders) {
        auto module = wgsl::translate(shader.text);
        ASSERT_TRUE(module) << shader.name << ": " << module.error().text();
        // Entry points are matched by position, so the carried list must have the translator's
        // count and follow its order.
        ASSERT_EQ(shader.spirv.size(), module->entry_points.size()) << shader.name;
        for (std::size_t i = 0; i < shader.spirv.size(); ++i) {
            auto const& carried = shader.spirv[i];
            auto const& translated = module->entry_points[i];
            EXPECT_EQ(carried.name, translated.name) << shader.name;
            // The translator's stage is mapped onto the platform's enum; any stage other than
            // Vertex is expected to be Fragment.
            EXPECT_EQ(carried.stage,
                translated.stage == wgsl::Stage::Vertex ? pg::ShaderStage::Vertex : pg::ShaderStage::Fragment)
                << shader.name << " " << translated.name;
            // The carried words are copied into a vector so they can be compared word for word
            // with the fresh translation.
            EXPECT_EQ(std::vector<uint32_t>(carried.code.begin(), carried.code.end()), translated.spirv)
                << shader.name << " " << translated.name;
        }
    }
}

}
}
