/*
 * Generates the C++ sources that a build step writes from a program's WGSL shaders. run reads its
 * arguments as option, file, namespace triples, builds each file's text with spirv_source or
 * text_header, and hands it to write_if_changed. Triples are handled in order and the first
 * failure stops the run, leaving files already written in place. spirv_source sends every shader
 * through one Translator and turns each entry point's SPIR-V words into a named array.
 */
#include "platform/gpu/wgsl/tool/shader_code.hpp"

#include "platform/gpu/wgsl/wgsl.hpp"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::wgsl::tool {

namespace {

// Ten words give one line of eight and a second line of two.
constexpr std::size_t words_per_line = 8;

constexpr char const* generated_note =
    "// Generated at build time from the program's WGSL shaders; edit those instead.\n";

std::string stage_name(Stage stage)
{
    return stage == Stage::Vertex ? "platform::gpu::ShaderStage::Vertex"
                                  : "platform::gpu::ShaderStage::Fragment";
}

std::string lower_case(std::string_view name)
{
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A C++ string literal of the text, one source line per line of text.
std::string string_literal(std::string_view text)
{
    // Each line of text becomes its own quoted piece on its own source line, which the compiler
    // joins back into one string; the leading newline starts the first piece below the
    // declaration.
    std::string out = "\n        \"";
    for (char c : text) {
        switch (c) {
        case '\n':
            out += "\\n\"\n        \"";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Other control bytes take a full three-digit octal escape, e.g. '\r' becomes \015, so
            // a digit that follows is never read into the escape; bytes from 0x80 up are copied as
            // they are.
            if (static_cast<unsigned char>(c) < 0x20)
                out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    out += "\"";
    return out;
}

std::string word_array(std::string_view name, std::vector<uint32_t> const& words)
{
    std::string out = fmt::format("constexpr uint32_t {}[] = {{", name);
    for (std::size_t i = 0; i < words.size(); ++i) {
        out += i % words_per_line == 0 ? "\n    " : " ";
        out += fmt::format("0x{:08x},", words[i]);
    }
    out += "\n};\n";
    return out;
}

// If the file already holds exactly these contents it is never opened for writing, so its
// modification time stays; a file that cannot be read is simply written.
bool write_if_changed(std::filesystem::path const& path, std::string const& contents)
{
    {
        std::ifstream in(path, std::ios::binary);
        if (in && std::string(std::istreambuf_iterator<char>(in), {}) == contents)
            return true;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    // The stream is checked after close, so a failure while flushing also counts as a failed
    // write.
    return static_cast<bool>(out);
}

}

std::expected<std::string, std::string> spirv_source(
    std::span<Shader const> shaders, std::string_view name_space)
{
    Translator translator;
    std::string arrays;
    std::string constants;
    for (auto const& shader : shaders) {
        auto module = translator.translate(shader.wgsl);
        if (!module)
            return std::unexpected(fmt::format("{}: {}", shader.name, module.error().text()));
        std::string entries =
            fmt::format("constexpr platform::gpu::SpirvWords {}_entry_points[] = {{\n", shader.name);
        for (auto const& entry : module->entry_points) {
            // Arrays are named shader, underscore, entry point, e.g. DYNAMIC_SHADER_vs_main for an
            // entry "vs_main".
            auto array = fmt::format("{}_{}", shader.name, entry.name);
            arrays += word_array(array, entry.spirv);
            entries += fmt::format("    {{ .name = \"{}\", .stage = {}, .code = {} }},\n", entry.name,
                stage_name(entry.stage), array);
        }
        arrays += entries + "};\n";
        // The arrays sit in an anonymous namespace; extern with an initializer gives this const
        // span the external linkage a namespace-scope const object would otherwise lack.
        constants += fmt::format(
            "extern std::span<platform::gpu::SpirvWords const> const {0}_SPIRV = {0}_entry_points;\n",
            shader.name);
    }
    return fmt::format("{}#include \"platform/gpu/gpu.hpp\"\n\n#include <cstdint>\n#include <span>\n\n"
                       "namespace {} {{\n\nnamespace {{\n\n{}\n}}\n\n{}\n}}\n",
        generated_note, name_space, arrays, constants);
}

std::string text_header(std::span<Shader const> shaders, std::string_view name_space)
{
    std::string constants;
    std::string table;
    for (auto const& shader : shaders) {
        constants += fmt::format("inline constexpr std::string_view {} ={};\n", lower_case(shader.name),
            string_literal(shader.wgsl));
        table += fmt::format("    {{ \"{}\", {} }},\n", shader.name, lower_case(shader.name));
    }
    return fmt::format(
        "#pragma once\n{}\n#include <string_view>\n\nnamespace {} {{\n\n"
        "struct ShippedShader {{\n    std::string_view name;\n    std::string_view wgsl;\n}};\n\n"
        "{}\ninline constexpr ShippedShader shipped_shaders[] = {{\n{}}};\n\n}}\n",
        generated_note, name_space, constants, table);
}

int run(std::span<char const* const> arguments, std::span<Shader const> shaders)
{
    // Failures to translate or to write return 1; the usage error here and an unknown option
    // return 2.
    if (arguments.empty() || arguments.size() % 3 != 0) {
        std::fputs("usage: [--spirv FILE NAMESPACE] [--texts FILE NAMESPACE]\n", stderr);
        return 2;
    }
    for (std::size_t i = 0; i < arguments.size(); i += 3) {
        std::string_view option = arguments[i];
        std::filesystem::path file = arguments[i + 1];
        std::string_view name_space = arguments[i + 2];
        std::string contents;
        if (option == "--spirv") {
            auto source = spirv_source(shaders, name_space);
            if (!source) {
                std::fprintf(stderr, "A shader does not translate: %s\n", source.error().c_str());
                return 1;
            }
            contents = std::move(*source);
        } else if (option == "--texts") {
            contents = text_header(shaders, name_space);
        } else {
            std::fprintf(stderr, "Unknown option '%.*s'\n", static_cast<int>(option.size()), option.data());
            return 2;
        }
        if (!write_if_changed(file, contents)) {
            std::fprintf(stderr, "Could not write %s\n", file.c_str());
            return 1;
        }
    }
    return 0;
}

}
