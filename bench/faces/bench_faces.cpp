// Faces whose style or metadata once cost quadratic time, at doubling sizes: each step should
// take about twice the time of the one before it.
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/tests/svg/hostile_faces.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

using namespace vantrelle_core;

// One first style update of the face, its metadata read once beforehand.
void style_update(benchmark::State& state, std::string const& svg)
{
    auto face = metadata::parse_face_metadata(svg, {});
    if (!face) {
        state.SkipWithError(face.error().c_str());
        return;
    }
    renderer::StyleState style { .source_svg = svg, .metadata = std::move(*face) };
    for (auto _ : state) {
        style.clear_last_values();
        auto update = style.update({});
        if (!update)
            state.SkipWithError(update.error().c_str());
        benchmark::DoNotOptimize(update);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(svg.size()));
    state.counters["face_bytes"] = static_cast<double>(svg.size());
}

void BM_RepeatedTint(benchmark::State& state)
{
    style_update(state, hostile::repeated_tint_face(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_RepeatedTint)->RangeMultiplier(2)->Range(256, 4096)->Unit(benchmark::kMillisecond);

void BM_GradientChain(benchmark::State& state)
{
    style_update(state, hostile::gradient_chain_face(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_GradientChain)->RangeMultiplier(2)->Range(1024, 16384)->Unit(benchmark::kMillisecond);

void BM_LongShow(benchmark::State& state)
{
    style_update(state, hostile::long_show_face(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_LongShow)->RangeMultiplier(2)->Range(2048, 32768)->Unit(benchmark::kMillisecond);

// The whole face parse, which refuses the formula (of range(1) rotations, each with it).
void BM_LongRightEdge(benchmark::State& state)
{
    auto const svg = hostile::long_right_edge_face(
        static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    for (auto _ : state) {
        auto face = metadata::parse_face_metadata(svg, {});
        if (!face || !face->elements.empty())
            state.SkipWithError("the formula was not refused");
        benchmark::DoNotOptimize(face);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(svg.size()));
}
BENCHMARK(BM_LongRightEdge)
    ->ArgsProduct({ { 4000, 8000, 16000, 32000 }, { 1 } })
    ->Args({ 32000, 10 })
    ->Unit(benchmark::kMillisecond);

// Ten million elements brought in by entities: refused by the face parser.
void BM_EntityElements(benchmark::State& state)
{
    auto const svg = hostile::entity_elements_face(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto face = metadata::parse_face_metadata(svg, {});
        if (face)
            state.SkipWithError("the face was not refused");
        benchmark::DoNotOptimize(face);
    }
}
BENCHMARK(BM_EntityElements)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// A face of 2 MB whose hand is one image declaring 20,000 × 20,000 pixels: refused when it is
// drawn, where its loader announces its size, before its pixels are made.
void BM_LargeImageRefused(benchmark::State& state)
{
    auto const svg = hostile::large_image_face(hostile::ImagePart::Hand);
    for (auto _ : state) {
        auto pixmap = svg::rasterize_svg(svg, 100, 100);
        if (pixmap)
            state.SkipWithError("the face was not refused");
        benchmark::DoNotOptimize(pixmap);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(svg.size()));
}
BENCHMARK(BM_LargeImageRefused)->Unit(benchmark::kMillisecond);

// A photograph's size of background, 6,000 × 4,000 pixels: parsed, not drawn.
void BM_PhotographParsed(benchmark::State& state)
{
    auto const svg = hostile::photograph_face();
    for (auto _ : state) {
        auto tree = svg::parse_svg_tree(svg);
        if (!tree)
            state.SkipWithError(tree.error().c_str());
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_PhotographParsed)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
