/*
 * Turns WGSL text into SPIR-V, one binary per entry point. Source goes through front_end (parse,
 * then check), emit_glsl writes Vulkan GLSL for one entry point, and compile hands that text to
 * shaderc. A shaderc failure is mapped back to a WGSL position through the shader's line_origins
 * table. Translator keeps one shaderc compiler behind a mutex, so only emission and compiling are
 * serialized; to_glsl stops after emission.
 */
#include "platform/gpu/wgsl/wgsl.hpp"

#include "platform/gpu/wgsl/checker.hpp"
#include "platform/gpu/wgsl/emitter.hpp"
#include "platform/gpu/wgsl/parser.hpp"

#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <shaderc/shaderc.h>

namespace platform::wgsl {

namespace {

// These deleters let unique_ptr release each shaderc handle on every return path, including the
// early error returns in compile.
struct CompilerDeleter {
    void operator()(shaderc_compiler_t compiler) const { shaderc_compiler_release(compiler); }
};
struct OptionsDeleter {
    void operator()(shaderc_compile_options_t options) const { shaderc_compile_options_release(options); }
};
struct ResultDeleter {
    void operator()(shaderc_compilation_result_t result) const { shaderc_result_release(result); }
};

using Compiler = std::unique_ptr<std::remove_pointer_t<shaderc_compiler_t>, CompilerDeleter>;
using Options = std::unique_ptr<std::remove_pointer_t<shaderc_compile_options_t>, OptionsDeleter>;
using CompileResult = std::unique_ptr<std::remove_pointer_t<shaderc_compilation_result_t>, ResultDeleter>;

// Passed to shaderc as the input file name, which shaderc puts at the start of each diagnostic;
// compile_error strips exactly this prefix, so both uses must share this constant.
constexpr char const* glsl_file_name = "wgsl";

std::expected<CheckedModule, Error> front_end(std::string_view source)
{
    auto module = parse(source);
    if (!module)
        return std::unexpected(module.error());
    return check(std::move(*module));
}

// The first message of the shader compiler, placed at the WGSL line the GLSL line came from.
// Messages read "wgsl:LINE: error: ..."; anything else stays at the entry point.
Error compile_error(std::string_view log, GlslShader const& shader, Position fallback)
{
    // Only the first log line is used. For "wgsl:12: error: 'x' : undeclared", from_chars reads 12
    // and stops at the colon, pos becomes line_origins[11], and the colon and spaces are stripped
    // to leave "error: 'x' : undeclared".
    std::string_view first = log.substr(0, log.find('\n'));
    Position pos = fallback;
    std::string_view prefix = glsl_file_name;
    if (first.starts_with(prefix) && first.size() > prefix.size() + 1 && first[prefix.size()] == ':') {
        std::string_view rest = first.substr(prefix.size() + 1);
        std::size_t glsl_line = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), glsl_line);
        // A line number that fails to parse, is zero or lies past the table leaves the fallback
        // position and the whole first line as the message.
        if (ec == std::errc {} && glsl_line >= 1 && glsl_line <= shader.line_origins.size()) {
            pos = shader.line_origins[glsl_line - 1];
            first = std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
            if (first.starts_with(":"))
                first.remove_prefix(1);
            while (first.starts_with(" "))
                first.remove_prefix(1);
        }
    }
    return error_at(pos, "the shader compiler refused the translated code: " + std::string(first));
}

std::expected<std::vector<uint32_t>, Error> compile(
    shaderc_compiler_t compiler, GlslShader const& shader, Stage stage, Position pos)
{
    Options options(shaderc_compile_options_initialize());
    if (!options)
        return std::unexpected(error_at(pos, "the shader compiler could not be set up"));
    shaderc_compile_options_set_target_env(
        options.get(), shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_0);
    shaderc_compile_options_set_source_language(options.get(), shaderc_source_language_glsl);
    shaderc_compile_options_set_optimization_level(options.get(), shaderc_optimization_level_performance);
    auto kind = stage == Stage::Vertex ? shaderc_glsl_vertex_shader : shaderc_glsl_fragment_shader;
    CompileResult result(shaderc_compile_into_spv(
        compiler, shader.text.data(), shader.text.size(), kind, glsl_file_name, "main", options.get()));
    if (!result)
        return std::unexpected(error_at(pos, "the shader compiler could not run"));
    if (shaderc_result_get_compilation_status(result.get()) != shaderc_compilation_status_success) {
        char const* log = shaderc_result_get_error_message(result.get());
        return std::unexpected(compile_error(log ? log : "", shader, pos));
    }
    std::size_t bytes = shaderc_result_get_length(result.get());
    // SPIR-V is a stream of 32-bit words, so a byte length that is zero or not a multiple of four
    // cannot be a module; copying through memcpy makes no assumption about the alignment of
    // shaderc's byte buffer.
    if (bytes == 0 || bytes % sizeof(uint32_t) != 0)
        return std::unexpected(error_at(pos, "the shader compiler gave malformed SPIR-V"));
    std::vector<uint32_t> words(bytes / sizeof(uint32_t));
    std::memcpy(words.data(), shaderc_result_get_bytes(result.get()), bytes);
    return words;
}

}

std::string Error::text() const { return fmt::format("line {}:{}: {}", line, column, message); }

// Kept out of the header so callers need not include shaderc. The handle is null when
// shaderc_compiler_initialize fails, and translate reports that as an error.
struct Translator::Compiler {
    platform::wgsl::Compiler handle { shaderc_compiler_initialize() };
};

Translator::Translator()
    : m_compiler(std::make_unique<Compiler>())
{
}

Translator::~Translator() = default;

std::expected<Module, Error> Translator::translate(std::string_view wgsl_source)
{
    auto checked = front_end(wgsl_source);
    if (!checked)
        return std::unexpected(checked.error());
    // A source without entry points would give an empty module, so it is refused at 1:1, since no
    // source position belongs to it.
    if (checked->entry_points.empty())
        return std::unexpected(Error {
            .line = 1, .column = 1, .message = "the shader has no '@vertex' or '@fragment' entry point" });
    // The lock covers every entry point of this source, so two threads never use the one compiler
    // at once; the first failing entry point returns its error and the entries built so far are
    // dropped.
    std::scoped_lock lock(m_mutex);
    if (!m_compiler->handle)
        return std::unexpected(
            Error { .line = 1, .column = 1, .message = "the shader compiler could not be set up" });
    Module module;
    for (auto const& entry : checked->entry_points) {
        auto const& function = checked->module.functions[entry.function];
        auto glsl = emit_glsl(*checked, entry);
        if (!glsl)
            return std::unexpected(glsl.error());
        auto spirv = compile(m_compiler->handle.get(), *glsl, entry.stage, function.pos);
        if (!spirv)
            return std::unexpected(spirv.error());
        module.entry_points.push_back(
            EntryPoint { .name = function.name, .stage = entry.stage, .spirv = std::move(*spirv) });
    }
    return module;
}

// Creates and releases a shaderc compiler on each call, so each call pays the setup cost that a
// long-lived Translator pays once.
std::expected<Module, Error> translate(std::string_view wgsl_source)
{
    return Translator {}.translate(wgsl_source);
}

std::expected<std::string, Error> to_glsl(std::string_view wgsl_source, std::string_view entry_point)
{
    auto checked = front_end(wgsl_source);
    if (!checked)
        return std::unexpected(checked.error());
    // The first entry point with a matching name is emitted; front-end errors are reported even
    // when no name would match.
    for (auto const& entry : checked->entry_points) {
        if (checked->module.functions[entry.function].name != entry_point)
            continue;
        auto glsl = emit_glsl(*checked, entry);
        if (!glsl)
            return std::unexpected(glsl.error());
        return std::move(glsl->text);
    }
    return std::unexpected(Error { .line = 1,
        .column = 1,
        .message = "the shader has no entry point named '" + std::string(entry_point) + "'" });
}

}
