// What drawing faces in rasteriser processes costs: a rasteriser's start (until it has parsed
// a first small document), one request's round trip, and the first drawing of the built-in
// face at 1920 x 1080 with its parts prepared in this process (as before rasteriser
// processes) or by 1, 2 and 4 rasterisers side by side (wall time until the worker's message).
#include "bench/support/first_drawing.hpp"
#include "bench/support/must.hpp"
#include "platform/rasteriser/rasteriser.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/frame/deferred.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

namespace rs = vantrelle_core::renderer::svg;
using vantrelle_core::renderer::ClockTime;

constexpr orvex::bench::Must must { "bench_rasteriser" };
constexpr std::string_view small_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><g id="g"><rect width="5" height="5"/></g></svg>)";

std::unique_ptr<platform::rasteriser::ProcessRasteriser> start()
{
    return must(platform::rasteriser::ProcessRasteriser::start(
        { .program = platform::rasteriser::default_program() }));
}

void BM_RasteriserStart(benchmark::State& state)
{
    for (auto _ : state) {
        auto rasteriser = start();
        benchmark::DoNotOptimize(must(rasteriser->parse(small_svg, {})));
    }
}
BENCHMARK(BM_RasteriserStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// A request that nothing caches: the document's image total lowered.
void BM_RequestRoundTrip(benchmark::State& state)
{
    auto rasteriser = start();
    auto drawing = must(rasteriser->parse(small_svg, {}));
    for (auto _ : state)
        drawing->limit_image_pixels(1'000'000);
}
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 0 rasterisers: the parts are prepared in this process, as they were before.
void BM_FirstDrawing(benchmark::State& state)
{
    auto const rasterisers = static_cast<uint32_t>(state.range(0));
    std::string const svg(vantrelle_windows::EMBEDDED_FACE_SVG);
    auto metadata = must(vantrelle_core::metadata::parse_face_metadata(svg, {}));
    vantrelle_core::renderer::StyleState style { .source_svg = svg, .metadata = std::move(metadata) };
    auto styled = must(style.update(ClockTime { .hour = 10, .minute = 8 }));
    if (!styled)
        must.fail("the first style update gives no face");
    rs::PreparationTools tools { .rasterisers = std::max(rasterisers, 1u) };
    if (rasterisers > 0)
        tools.make_rasteriser =
            []() -> std::expected<std::unique_ptr<vantrelle_core::svg::Rasteriser>, std::string> {
            return start();
        };
    for (auto _ : state) {
        auto received = orvex::bench::first_drawing(*styled, { 1920, 1080 },
            { .images = std::make_shared<vantrelle_core::renderer::frame::DeferredImageMaker>() }, tools);
        auto* message = std::get_if<rs::PreparationMessage>(&received);
        if (!message || !std::holds_alternative<rs::PreparedDrawing>(*message))
            must.fail("the built-in face was not drawn");
    }
}
BENCHMARK(BM_FirstDrawing)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
