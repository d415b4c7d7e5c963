// What a first drawing costs on its worker: a digital clock of 2,000 parts whose textures pass
// any device's memory (wall time until the worker's message, and how far the process's peak
// resident set grew meanwhile). Run with
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json on a machine without a GPU.
#include "bench/support/first_drawing.hpp"
#include "bench/support/must.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace pg = platform::gpu;
namespace frame = vantrelle_core::renderer::frame;
namespace rs = vantrelle_core::renderer::svg;
using vantrelle_core::renderer::ClockTime;

constexpr orvex::bench::Must must { "bench_preparation" };

// The device, and what a worker shares of the GPU compositor that draws on it: its image
// maker and the memory the device reports, as the compositor reports it (none for 0).
struct BenchGpu {
    pg::Device device;
    rs::SharedGpu shared;
};

BenchGpu const& bench_gpu()
{
    static BenchGpu const gpu = [] {
        auto instance = pg::Instance::create({});
        auto adapter = must(instance.request_adapter({}));
        auto device = must(adapter.request_device({}));
        auto queue = device.queue();
        uint64_t const memory = device.adapter_info().device_local_memory;
        return BenchGpu { .device = device,
            .shared = { .images = std::make_shared<frame::GpuImageMaker const>(device, queue),
                .device_memory = memory == 0 ? std::nullopt : std::optional<uint64_t>(memory) } };
    }();
    return gpu;
}

// Every part shows the seconds' units from the same ten frames, each a veil over the whole
// face, so each one's sprite rasterises all ten at the face's size.
std::string digital_clock_face(int parts)
{
    std::string frames;
    for (int i = 0; i < 10; ++i)
        frames += fmt::format(
            R"(<g id="d_{}"><rect width="500" height="500" fill="#ffffff" fill-opacity="0.{}"/></g>)", i,
            i + 1);
    std::string clock;
    for (int i = 0; i < parts; ++i)
        clock += R"(<second2 id="d"/>)";
    return fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="500" height="500" viewBox="0 0 500 500">
<rect width="500" height="500" fill="#203040"/><g id="d">{}</g>
<metadata><vantrelle><digital-clock>{}</digital-clock></vantrelle></metadata></svg>)",
        frames, clock);
}

double peak_resident_mib()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The first drawing of that face in a 1920 x 1080 window, on this thread, until its message.
void BM_FirstDrawingPastTheBudget(benchmark::State& state)
{
    auto const& gpu = bench_gpu();
    std::string const svg = digital_clock_face(2000);
    auto metadata = must(vantrelle_core::metadata::parse_face_metadata(svg, {}));
    vantrelle_core::renderer::StyleState style { .source_svg = svg, .metadata = std::move(metadata) };
    auto styled = must(style.update(ClockTime { .hour = 10, .minute = 8 }));
    if (!styled)
        must.fail("the first style update gives no face");
    // Taken once, before the first drawing of any run, so the growth is the largest of all.
    static double const resident_before = peak_resident_mib();
    bool refused = true;
    for (auto _ : state) {
        auto received = orvex::bench::first_drawing(*styled, { 1920, 1080 }, gpu.shared);
        auto* message = std::get_if<rs::PreparationMessage>(&received);
        refused = refused && message && std::holds_alternative<rs::Failed>(*message);
        gpu.device.poll(true);
    }
    if (!refused)
        must.fail("the face was not refused");
    state.counters["peak_rss_growth_MiB"] = peak_resident_mib() - resident_before;
}
BENCHMARK(BM_FirstDrawingPastTheBudget)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
