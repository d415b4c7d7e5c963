// The build-time tool that turns a program's shaders into C++ sources.
#include "platform/gpu/wgsl/tool/shader_code.hpp"

#include "platform/gpu/wgsl/tests/shipped_shaders.hpp"

#include <gtest/gtest.h>

namespace platform::wgsl::tool {
namespace {

// Checks the generated source by substring. Each entry point gets its own word array named from
// the shader and entry point, starting with the SPIR-V magic word. A table row gives each array's
// stage. The public _SPIRV constant is a span over that table.
TEST(ShaderCode, SpirvSourceDefinesOneConstantPerShaderWithItsEntryPoints)
{
    Shader const shaders[] = { { "DYNAMIC_SHADER", test::dynamic_shader } };
    auto source = spirv_source(shaders, "program::gpu");
    ASSERT_TRUE(source.has_value()) << source.error();
    for (std::string_view expected : {
             "namespace program::gpu {",
             "constexpr uint32_t DYNAMIC_SHADER_vs_main[] = {\n    0x07230203,",
             "constexpr uint32_t DYNAMIC_SHADER_fs_main[] = {\n    0x07230203,",
             "{ .name = \"vs_main\", .stage = platform::gpu::ShaderStage::Vertex, .code = "
             "DYNAMIC_SHADER_vs_main },",
             "{ .name = \"fs_main\", .stage = platform::gpu::ShaderStage::Fragment, .code = "
             "DYNAMIC_SHADER_fs_main },",
             "extern std::span<platform::gpu::SpirvWords const> const DYNAMIC_SHADER_SPIRV = "
             "DYNAMIC_SHADER_entry_points;",
         })
        EXPECT_NE(source->find(expected), std::string::npos) << expected << "\n" << *source;
}

TEST(ShaderCode, AShaderThatDoesNotTranslateIsNamedWithItsLine)
{
    Shader const shaders[] = { { "DYNAMIC_SHADER", test::dynamic_shader },
        { "BROKEN_SHADER", "\n\nfn vs_main( {" } };
    auto source = spirv_source(shaders, "program::gpu");
    ASSERT_FALSE(source.has_value());
    EXPECT_TRUE(source.error().starts_with("BROKEN_SHADER: line 3:")) << source.error();
}

// The text holds a quote, a backslash, a newline, a tab and a control byte. The header must escape
// each, write the control byte in octal and break the literal after the newline. The constant gets
// a lower-case name while the table keeps the given one.
TEST(ShaderCode, TextHeaderKeepsEveryCharacterOfTheText)
{
    Shader const shaders[] = { { "ODD_SHADER", "a \"b\" \\c\n\td\x01" } };
    auto header = text_header(shaders, "program::test");
    for (std::string_view expected : {
             "namespace program::test {",
             "inline constexpr std::string_view odd_shader =\n        \"a \\\"b\\\" \\\\c\\n\"\n        "
             "\"\\td\\001\";",
             "{ \"ODD_SHADER\", odd_shader },",
         })
        EXPECT_NE(header.find(expected), std::string::npos) << expected << "\n" << header;
}

// Exit status 2 is expected both for an unrecognised option and for --spirv given one argument
// fewer than the three-argument form.
TEST(ShaderCode, RunRefusesAnUnknownOptionOrAMissingArgument)
{
    Shader const shaders[] = { { "DYNAMIC_SHADER", test::dynamic_shader } };
    char const* unknown[] = { "--glsl", "out.cpp", "ns" };
    char const* missing[] = { "--spirv", "out.cpp" };
    EXPECT_EQ(run(unknown, shaders), 2);
    EXPECT_EQ(run(missing, shaders), 2);
}

}
}
