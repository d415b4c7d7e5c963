/*
 * Exercises the WGSL translator end to end. translate() must turn each shipped shader into SPIR-V
 * entry points that pass spirv-val when it is installed. A shared Translator must give the same
 * words across threads as lone translations. to_glsl() must emit Vulkan GLSL for one named entry
 * point. Table-driven suites check refused sources by reported line and message piece, and syntax
 * errors by line and column. Hostile inputs (deep nesting, long call chains, pseudo-random bytes)
 * must fail or succeed without crashing.
 */
#include "platform/gpu/wgsl/wgsl.hpp"

// The shaders the program ships, written by its build.
#include "platform/gpu/wgsl/tests/shipped_shaders.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::wgsl {
namespace {

// First word of every SPIR-V module; matching it shows each entry point's words begin as a SPIR-V
// binary.
constexpr uint32_t spirv_magic = 0x07230203;

// Bound by reference, so the parameterised suite and the threaded test read the one shipped array.
constexpr auto const& clock_shaders = test::shipped_shaders;

// Runs the SPIR-V validator on the words when it is installed; true when it is absent.
bool spirv_validates(std::vector<uint32_t> const& words, std::string& log)
{
    // Presence is decided by the exit status of a shell 'command -v' lookup, so it depends on the
    // PATH of the shell std::system starts.
    if (std::system("command -v spirv-val > /dev/null 2>&1") != 0)
        return true;
    auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test processes running at the same time from writing the same temporary
    // file.
    auto path = dir / ("wgsl_test_" + std::to_string(::getpid()) + ".spv");
    {
        // The stream lives in its own block, so it is flushed and closed before spirv-val opens
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<char const*>(words.data()),
            static_cast<std::streamsize>(words.size() * sizeof(uint32_t)));
    }
    auto log_path = path;
    log_path += ".log";
    // Paths are single-quoted for the shell. Both output streams go to the log file so the
    // validator's text can appear in the assertion message.
    std::string command =
        "spirv-val --target-env vulkan1.0 '" + path.string() + "' > '" + log_path.string() + "' 2>&1";
    int status = std::system(command.c_str());
    // The log is read whatever the outcome; the caller prints it only when validation fails.
    std::ifstream in(log_path);
    log.assign(std::istreambuf_iterator<char>(in), {});
    // Both temporary files are removed before returning, whether validation passed or not.
    std::filesystem::remove(path);
    std::filesystem::remove(log_path);
    // Any nonzero status counts as invalid, including a validator that could not be started.
    return status == 0;
}

// Parameterised over the shipped shaders; each instance is named after the shader's name field.
class ClockShader : public testing::TestWithParam<test::ShippedShader> { };

TEST_P(ClockShader, TranslatesBothEntryPointsToValidSpirv)
{
    auto module = translate(GetParam().wgsl);
    ASSERT_TRUE(module.has_value()) << module.error().text();
    // Exactly two entry points must come back, vertex at index 0 and fragment at index 1; helper
    // functions are not counted.
    ASSERT_EQ(module->entry_points.size(), 2u);
    EXPECT_EQ(module->entry_points[0].name, "vs_main");
    EXPECT_EQ(module->entry_points[0].stage, Stage::Vertex);
    EXPECT_EQ(module->entry_points[1].name, "fs_main");
    EXPECT_EQ(module->entry_points[1].stage, Stage::Fragment);
    // Each entry point is its own SPIR-V module, so each must start with the magic word and
    // validate alone.
    for (auto const& entry : module->entry_points) {
        ASSERT_FALSE(entry.spirv.empty());
        EXPECT_EQ(entry.spirv[0], spirv_magic);
        std::string log;
        EXPECT_TRUE(spirv_validates(entry.spirv, log)) << entry.name << ": " << log;
    }
}

// The name generator gives each instance the shader's name, so failures report which shader broke.
INSTANTIATE_TEST_SUITE_P(Wgsl, ClockShader, testing::ValuesIn(clock_shaders),
    [](auto const& info) { return std::string(info.param.name); });

// One translator for all four shaders, with a refused shader between them and on several
// threads at once, gives each shader exactly the code a translation of its own gives.
TEST(WgslTranslator, SharedTranslatorGivesTheSameCodeAsSingleTranslations)
{
    Translator translator;
    // A refused source goes through the shared translator first, so any state a failed translation
    // left behind would show as different words below.
    EXPECT_FALSE(translator.translate("fn main( {").has_value());
    std::vector<std::thread> threads;
    // Each slot starts as an error, so a thread that never stores its result fails the has_value
    // check instead of passing with an empty Module.
    std::vector<std::expected<Module, Error>> shared(std::size(clock_shaders), std::unexpected(Error {}));
    for (std::size_t i = 0; i < std::size(clock_shaders); ++i)
        threads.emplace_back([&, i] { shared[i] = translator.translate(clock_shaders[i].wgsl); });
    for (auto& thread : threads)
        thread.join();
    for (std::size_t i = 0; i < std::size(clock_shaders); ++i) {
        // The lone translation is the reference; the shared result must match it word for word,
        // entry point by entry point.
        auto alone = translate(clock_shaders[i].wgsl);
        ASSERT_TRUE(alone.has_value()) << alone.error().text();
        ASSERT_TRUE(shared[i].has_value()) << clock_shaders[i].name << ": " << shared[i].error().text();
        ASSERT_EQ(shared[i]->entry_points.size(), alone->entry_points.size());
        for (std::size_t e = 0; e < alone->entry_points.size(); ++e)
            EXPECT_EQ(shared[i]->entry_points[e].spirv, alone->entry_points[e].spirv)
                << clock_shaders[i].name;
    }
}

TEST(WgslGlsl, BindingsAndBuiltinsMapToVulkanGlsl)
{
    // The fragment stage samples through a separate texture and sampler, which the GLSL must join
    // with sampler2D at the call.
    auto fragment = to_glsl(test::dynamic_shader, "fs_main");
    ASSERT_TRUE(fragment.has_value()) << fragment.error().text();
    EXPECT_NE(fragment->find("#version 450"), std::string::npos);
    // WGSL names get a w_ prefix in GLSL, and @group and @binding become set and binding.
    EXPECT_NE(
        fragment->find("layout(set = 0, binding = 0) uniform texture2D w_t_texture;"), std::string::npos)
        << *fragment;
    EXPECT_NE(fragment->find("layout(set = 0, binding = 1) uniform sampler w_t_sampler;"), std::string::npos)
        << *fragment;
    EXPECT_NE(fragment->find("texture(sampler2D(w_t_texture, w_t_sampler), "), std::string::npos)
        << *fragment;
    // The position builtin of the fragment input is read from gl_FragCoord.
    EXPECT_NE(fragment->find("gl_FragCoord"), std::string::npos) << *fragment;
    // Fragment outputs are named out_l followed by their location.
    EXPECT_NE(fragment->find("layout(location = 0) out vec4 out_l0;"), std::string::npos) << *fragment;
    EXPECT_NE(fragment->find("void main()"), std::string::npos);

    // Each entry point is emitted on its own, so the vertex text holds only what vs_main reaches.
    auto vertex = to_glsl(test::dynamic_shader, "vs_main");
    ASSERT_TRUE(vertex.has_value()) << vertex.error().text();
    // Vertex inputs are named in_l followed by their location, with vec3<f32> and vec2<f32> mapped
    // to vec3 and vec2.
    EXPECT_NE(vertex->find("layout(location = 0) in vec3 in_l0;"), std::string::npos) << *vertex;
    EXPECT_NE(vertex->find("layout(location = 1) in vec2 in_l1;"), std::string::npos) << *vertex;
    // The entry function's value is kept in a variable named result. Its member, also w_-prefixed,
    // is copied to gl_Position.
    EXPECT_NE(vertex->find("gl_Position = result.w_clip_position;"), std::string::npos) << *vertex;
    // The vertex shader carries neither the fragment entry point nor its sampling.
    EXPECT_EQ(vertex->find("f_fs_main"), std::string::npos) << *vertex;
}

TEST(WgslGlsl, UniformsBecomeStd140Blocks)
{
    auto vertex = to_glsl(test::dynamic_shader, "vs_main");
    ASSERT_TRUE(vertex.has_value()) << vertex.error().text();
    // A uniform variable becomes a std140 block named Block_ plus the variable's name, with an
    // instance named w_ plus it.
    EXPECT_NE(
        vertex->find("layout(set = 1, binding = 0, std140) uniform Block_transform {"), std::string::npos)
        << *vertex;
    EXPECT_NE(vertex->find("} w_transform;"), std::string::npos) << *vertex;

    // crossfade_shader's uniform is a bare vec4 rather than a struct, yet it still becomes a
    // block. Its textureLoad becomes texelFetch.
    auto fragment = to_glsl(test::crossfade_shader, "fs_main");
    ASSERT_TRUE(fragment.has_value()) << fragment.error().text();
    EXPECT_NE(fragment->find("uniform Block_opacity {"), std::string::npos) << *fragment;
    EXPECT_NE(fragment->find("texelFetch(w_old_frame"), std::string::npos) << *fragment;

    auto crossfade_vertex = to_glsl(test::crossfade_shader, "vs_main");
    ASSERT_TRUE(crossfade_vertex.has_value()) << crossfade_vertex.error().text();
    // gl_VertexIndex is an int in Vulkan GLSL, so the u32 builtin is converted with uint().
    EXPECT_NE(crossfade_vertex->find("uint(gl_VertexIndex)"), std::string::npos) << *crossfade_vertex;
}

TEST(WgslGlsl, UnknownEntryPointIsAnError)
{
    auto glsl = to_glsl(test::dynamic_shader, "main");
    ASSERT_FALSE(glsl.has_value());
    // The dynamic shader has no entry point called main, and the message quotes the name that was
    // asked for.
    EXPECT_NE(glsl.error().message.find("'main'"), std::string::npos);
}

TEST(WgslError, TextNamesLineAndColumn)
{
    // Error's fields are filled directly, and text() joins them as line, colon, column, colon,
    // message.
    Error error { .line = 3, .column = 7, .message = "unknown type 'f64'" };
    EXPECT_EQ(error.text(), "line 3:7: unknown type 'f64'");
}

// The source mixes forms the subset accepts. These include the vec2f and vec4f aliases and
// vec2(...) with an inferred type. Abstract literals such as 1 are assigned to f32. An if without
// parentheses is followed by else if. The rest are a matrix times a vector, select with any and
// all, a compound assignment and a flat u32 fragment input.
TEST(WgslSubset, ConstantArrayIndexedByVertexIndex)
{
    constexpr std::string_view source = R"(
const corners = array<vec2<f32>, 4>(
    vec2<f32>(-1.0, -1.0), vec2f(1.0, -1.0), vec2f(1.0, 1.0), vec2f(-1.0, 1.0));

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> @builtin(position) vec4f {
    let corner = corners[index];
    var scale: f32 = 1;
    if index > 2u {
        scale = 0.5;
    } else if (index == 0) {
        scale = 2;
    }
    let m = mat2x2<f32>(cos(scale), -sin(scale), sin(scale), cos(scale));
    let turned = m * corner;
    let flags = vec2<bool>(turned.x > 0.0, turned.y > 0.0);
    let picked = select(turned, -turned, any(flags) && !all(flags));
    return vec4f(clamp(picked, vec2(-1.0), vec2(1.0)), 0.0, 1);
}

@fragment
fn fs_main(@location(0) @interpolate(flat) level: u32, @builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
    let v = fract(p.xy * 0.25) + step(vec2f(0.5), p.xy) * smoothstep(0.0, 1.0, length(p.xy));
    let d: f32 = dot(v, v) + f32(level) + floor(abs(max(min(v.x, 1.0), 0.0)));
    var c = vec4<f32>(v, d, 1.0);
    c *= 0.5;
    c.w = 1.0;
    return c;
}
)";
    // Both the SPIR-V path and the GLSL path must accept the whole source.
    auto module = translate(source);
    ASSERT_TRUE(module.has_value()) << module.error().text();
    auto glsl = to_glsl(source, "vs_main");
    ASSERT_TRUE(glsl.has_value());
    // A dynamic index stays within the array.
    EXPECT_NE(glsl->find("w_corners[clamp(int(w_index), 0, 3)]"), std::string::npos) << *glsl;
}

// One refusal case: a label for the test instance, the source, the 1-based line the error must
// name, and a piece its message must contain.
struct Refused {
    char const* name;
    char const* source;
    std::size_t line;
    char const* message_part;
};

constexpr char const* fragment_head = "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n";

// Each source puts its offending construct on the line named.
Refused const refused[] = {
    { "loop", "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n    loop { }\n}\n", 3, "loops" },
    { "for",
        "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n    for (var i = 0; i < 4; i++) { }\n    "
        "return vec4f();\n}\n",
        3, "loops" },
    { "while", "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n    while true { }\n}\n", 3, "loops" },
    { "switch", "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n    switch 1 { default { } }\n}\n", 3,
        "switch" },
    { "storage_buffer", "struct S { a: f32, }\n@group(0) @binding(0) var<storage, read> data: S;\n", 2,
        "storage buffers" },
    { "compute", "@compute @workgroup_size(1)\nfn main() { }\n", 1, "compute shaders" },
    { "pointer_type", "fn f(p: ptr<function, f32>) { }\n", 1, "pointers" },
    { "pointer_expression", "fn f() -> f32 {\n    var x = 1.0;\n    let p = &x;\n    return x;\n}\n", 3,
        "pointers" },
    { "recursion", "fn f(x: f32) -> f32 {\n    if x > 0.0 { return 1.0; }\n    return f(x - 1.0);\n}\n", 3,
        "recursion" },
    { "mutual_recursion", "fn a() -> f32 {\n    return b();\n}\nfn b() -> f32 {\n    return a();\n}\n", 5,
        "recursion" },
    { "unknown_builtin",
        "@fragment\nfn fs_main() -> @location(0) vec4<f32> {\n    return vec4f(dpdx(1.0));\n}\n", 3,
        "unknown function 'dpdx'" },
    { "unknown_type", "struct S {\n    a: f32,\n    b: float4,\n}\n", 3, "unknown type 'float4'" },
    { "f16", "fn f() {\n    let x: f16 = 1.0;\n}\n", 2, "f16" },
    { "uniform_mat2x2",
        "struct U {\n    a: vec4f,\n    m: mat2x2<f32>,\n}\n@group(0) @binding(0) var<uniform> u: U;\n", 3,
        "mat2x2" },
    { "private_variable", "var<private> x: f32;\n", 1, "address space 'private'" },
    { "override", "override scale: f32 = 1.0;\n", 1, "pipeline-overridable" },
    { "texture_in_vertex",
        "@group(0) @binding(0) var t: texture_2d<f32>;\n@group(0) @binding(1) var s: sampler;\n@vertex\nfn "
        "vs_main() -> @builtin(position) vec4f {\n    return textureSample(t, s, vec2f(0.0));\n}\n",
        5, "fragment shader" },
    { "type_mismatch", "fn f() -> f32 {\n    let a = vec2f(1.0);\n    return a + vec3f(1.0);\n}\n", 3,
        "'+' cannot be applied" },
    { "signedness_mismatch", "fn f(a: u32, b: i32) -> u32 {\n    return a + b;\n}\n", 2,
        "'+' cannot be applied" },
    { "assign_to_let", "fn f() {\n    let a = 1.0;\n    a = 2.0;\n}\n", 3, "only 'var'" },
    { "unknown_name", "fn f() -> f32 {\n    return missing;\n}\n", 2, "unknown name 'missing'" },
    { "missing_return", "fn f(x: f32) -> f32 {\n    if x > 0.0 { return x; }\n}\n", 1, "without returning" },
    { "bad_swizzle", "fn f() -> f32 {\n    let v = vec2f(1.0);\n    return v.z;\n}\n", 3, "swizzle" },
    { "index_out_of_range", "const a = array<f32, 2>(1.0, 2.0);\nfn f() -> f32 {\n    return a[2];\n}\n", 3,
        "out of range" },
    { "literal_too_large", "fn f() -> u32 {\n    return 4294967296u;\n}\n", 2, "u32" },
    { "mixed_logical_operators", "fn f(a: bool, b: bool) -> bool {\n    return a && b || a;\n}\n", 2,
        "parentheses" },
    { "chained_comparison", "fn f(a: f32) -> bool {\n    return 0.0 < a < 1.0;\n}\n", 2, "parentheses" },
    { "vertex_without_position", "@vertex\nfn vs_main() -> @location(0) vec4f {\n    return vec4f();\n}\n", 2,
        "position" },
    { "integer_without_flat",
        "@fragment\nfn fs_main(@location(0) v: u32) -> @location(0) vec4f {\n    return vec4f();\n}\n", 2,
        "flat" },
    { "duplicate_location",
        "struct O {\n    @builtin(position) p: vec4f,\n    @location(0) a: f32,\n    @location(0) b: "
        "f32,\n}\n@vertex\nfn vs_main() -> O {\n    return O();\n}\n",
        4, "used twice" },
    { "unknown_io_builtin",
        "@fragment\nfn fs_main(@builtin(sample_index) i: u32) -> @location(0) vec4f {\n    return "
        "vec4f();\n}\n",
        2, "sample_index" },
    { "runtime_array", "struct S {\n    a: array<f32>,\n}\n", 2, "runtime-sized" },
    { "self_containing_struct", "struct S {\n    a: f32,\n}\nstruct T {\n    t: T,\n}\n", 4,
        "contains itself" },
    { "no_entry_point", "fn f() { }\n", 1, "entry point" },
};

class RefusedConstruct : public testing::TestWithParam<Refused> { };

TEST_P(RefusedConstruct, GivesErrorOnItsLine)
{
    auto const& param = GetParam();
    auto module = translate(param.source);
    ASSERT_FALSE(module.has_value());
    EXPECT_EQ(module.error().line, param.line) << module.error().text();
    EXPECT_GE(module.error().column, 1u);
    EXPECT_NE(module.error().message.find(param.message_part), std::string::npos) << module.error().text();
}

INSTANTIATE_TEST_SUITE_P(Wgsl, RefusedConstruct, testing::ValuesIn(refused),
    [](auto const& info) { return std::string(info.param.name); });

// One syntax-error case with the exact 1-based line and column the error must name.
struct SyntaxError {
    char const* name;
    char const* source;
    std::size_t line;
    std::size_t column;
};

SyntaxError const syntax_errors[] = {
    { "missing_semicolon", "fn f() {\n    let a = 1.0\n    let b = 2.0;\n}\n", 3, 5 },
    { "unclosed_brace", "fn f() {\n    let a = 1.0;\n", 3, 1 },
    { "bad_character", "fn f() {\n    let a = 1.0 $ 2.0;\n}\n", 2, 17 },
    { "unterminated_comment", "fn f() { }\n  /* open\n", 2, 3 },
    { "missing_member_type", "struct S {\n    a: ,\n}\n", 2, 8 },
    { "missing_paren", "fn f() -> f32 {\n    return (1.0 + 2.0;\n}\n", 2, 22 },
    { "bad_number", "fn f() -> f32 {\n    return 1.0e;\n}\n", 2, 12 },
};

class SyntaxErrors : public testing::TestWithParam<SyntaxError> { };

TEST_P(SyntaxErrors, NameLineAndColumn)
{
    auto const& param = GetParam();
    auto module = translate(param.source);
    ASSERT_FALSE(module.has_value());
    EXPECT_EQ(module.error().line, param.line) << module.error().text();
    EXPECT_EQ(module.error().column, param.column) << module.error().text();
}

INSTANTIATE_TEST_SUITE_P(Wgsl, SyntaxErrors, testing::ValuesIn(syntax_errors),
    [](auto const& info) { return std::string(info.param.name); });

TEST(WgslHostile, DeepNestingIsRefusedWithoutExhaustingTheStack)
{
    std::string parens = "fn f() -> f32 {\n    return " + std::string(100000, '(') + "1.0"
        + std::string(100000, ')') + ";\n}\n";
    auto a = translate(parens);
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().line, 2u);
    EXPECT_NE(a.error().message.find("nesting"), std::string::npos) << a.error().text();

    std::string negations = "fn f() -> f32 {\n    return " + std::string(100000, '-') + "1.0;\n}\n";
    EXPECT_FALSE(translate(negations).has_value());

    std::string blocks = "fn f() {\n" + std::string(100000, '{') + std::string(100000, '}') + "\n}\n";
    EXPECT_FALSE(translate(blocks).has_value());

    // A single 50000-character type name, which must be refused.
    std::string types = "fn f(a: " + std::string(50000, 'x') + ") { }\n";
    EXPECT_FALSE(translate(types).has_value());

    // 50000 nested vec2< openings that are never closed and end the source mid-declaration.
    std::string templates = "const a: ";
    for (int i = 0; i < 50000; ++i)
        templates += "vec2<";
    EXPECT_FALSE(translate(templates).has_value());
}

// 3000 functions each call the one before, and fs_main calls the last. Reaching g0 therefore takes
// a 3000-deep walk of the call graph, yet the GLSL must still come out.
TEST(WgslHostile, LongCallChainIsOrderedWithoutRecursion)
{
    std::string source;
    constexpr int count = 3000;
    source += "fn g0(x: f32) -> f32 { return x; }\n";
    for (int i = 1; i < count; ++i)
        source += "fn g" + std::to_string(i) + "(x: f32) -> f32 { return g" + std::to_string(i - 1)
            + "(x) + 1.0; }\n";
    source += "@fragment\nfn fs_main() -> @location(0) vec4f { return vec4f(g" + std::to_string(count - 1)
        + "(0.0)); }\n";
    auto glsl = to_glsl(source, "fs_main");
    ASSERT_TRUE(glsl.has_value()) << glsl.error().text();
    // Callees come before their callers, as GLSL needs.
    EXPECT_LT(glsl->find("float f_g0("), glsl->find("float f_g1("));
}

TEST(WgslHostile, ArbitraryBytesNeverCrash)
{
    std::string bytes;
    // The fixed seed makes the 200 rounds of 200 bytes the same on every run, so a failure can be
    // replayed.
    uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        bytes.clear();
        for (int i = 0; i < 200; ++i) {
            state = state * 1103515245u + 12345u;
            bytes += static_cast<char>((state >> 16) & 0xff);
        }
        auto module = translate(bytes);
        // No random input is expected to translate.
        EXPECT_FALSE(module.has_value());
        // Every piece of a real shader cut short must fail cleanly too.
        std::string_view shader = test::dynamic_shader;
        // A cut right after the vertex entry point is a whole shader of its own.
        auto cut = translate(shader.substr(0, static_cast<std::size_t>(round) * shader.size() / 200));
        if (cut)
            EXPECT_EQ(cut->entry_points.size(), 1u);
        else
            EXPECT_GE(cut.error().line, 1u);
    }
}

}
}
