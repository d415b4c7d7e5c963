// A settings file that other programs and people filled with values of their own, at doubling
// numbers of them: each step should take about twice the time of the one before it.
#include "platform/registry/export_format.hpp"
#include "platform/registry/file_store.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"
#include "vantrelle-windows/src/settings_store.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
namespace registry = platform::registry;
using vantrelle_windows::BUILTIN_FACE_OPTIONS;

constexpr std::string_view key_path = "Software\\Vantrelle\\Orvex";

// `count` distinct names of about 50 bytes a line, and the host's own values last.
std::string crowded_file(std::size_t count)
{
    std::string text =
        fmt::format("Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\{}]\n", key_path);
    for (std::size_t i = 0; i < count; ++i)
        fmt::format_to(std::back_inserter(text), "\"left by someone {:06}\"=\"a text of their own\"\n", i);
    text += "\"seconds\"=dword:00000001\n\"glass\"=dword:00000000\n\"size\"=dword:0000005a\n"
            "\"color\"=\"#00ff00\"\n\"backgroundcolor\"=\"#000000\"\n\n";
    return text;
}

// A configuration folder of its own holding the crowded file, removed at the end.
class CrowdedFolder {
public:
    explicit CrowdedFolder(std::size_t count)
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-bench-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
        fs::create_directories(m_path / "Vantrelle");
        m_text = crowded_file(count);
        std::ofstream(m_path / "Vantrelle" / "Orvex.reg", std::ios::binary) << m_text;
    }
    ~CrowdedFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    fs::path const& path() const { return m_path; }
    std::string const& text() const { return m_text; }

private:
    fs::path m_path;
    std::string m_text;
};

// 5,000 to 80,000 names: 20,000 of them make a file of about 1 MB.
void doubling_names(benchmark::internal::Benchmark* benchmark)
{
    for (std::int64_t names = 5'000; names <= 80'000; names *= 2)
        benchmark->Arg(names);
}

// What the start does: the stored values of the built-in table.
void BM_LoadSettings(benchmark::State& state)
{
    CrowdedFolder folder(static_cast<std::size_t>(state.range(0)));
    registry::FileStore store(folder.path());
    for (auto _ : state) {
        auto settings = vantrelle_windows::load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
        if (settings.size() != BUILTIN_FACE_OPTIONS.size())
            state.SkipWithError("the stored values were not read");
        benchmark::DoNotOptimize(settings);
    }
    state.SetComplexityN(state.range(0));
    state.counters["file_bytes"] = static_cast<double>(folder.text().size());
}
BENCHMARK(BM_LoadSettings)->Apply(doubling_names)->Unit(benchmark::kMillisecond)->Complexity();

// The reader alone, on the text in memory.
void BM_ParseExport(benchmark::State& state)
{
    auto const text = crowded_file(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto values = registry::parse_export(text, key_path);
        benchmark::DoNotOptimize(values);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseExport)->Apply(doubling_names)->Unit(benchmark::kMillisecond)->Complexity();

// What OK in the dialog does: every value of the table written, each one a replace of the file.
void BM_SaveSettings(benchmark::State& state)
{
    CrowdedFolder folder(static_cast<std::size_t>(state.range(0)));
    registry::FileStore store(folder.path());
    auto const settings = vantrelle_windows::load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS);
    for (auto _ : state) {
        auto saved = vantrelle_windows::save_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, settings);
        if (!saved)
            state.SkipWithError(saved.error().message.c_str());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SaveSettings)->Apply(doubling_names)->Unit(benchmark::kMillisecond)->Complexity();

}

BENCHMARK_MAIN();
