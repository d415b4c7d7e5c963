// The rasteriser against the librsvg render it wraps, on a face of about 40 KB with
// gradients and a blurred glow. The floor parses the same text and renders it into a cairo
// surface of the fitted size; our render adds the pixmap's RGBA conversion.
#include "vantrelle-core/src/svg/processor.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/src/svg/recolor.hpp"

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using namespace vantrelle_core::svg;

// The window every whole-face render is fitted into; the cropped benchmark's scale of 1080/374 is
// this height over the face's 374-unit side.
constexpr std::uint32_t screen_width = 1920;
constexpr std::uint32_t screen_height = 1080;

// Builds the face text once: a fixed head with three gradients and a blur filter, then generated
// rings, bearing marks and dots. The ids it gives (background, marks, beam, hour, minute, second,
// glass) are the ones the recolor, removal and element benchmarks look up.
std::string make_face()
{
    std::string svg =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="374" height="374" viewBox="-187 -187 374 374">
<defs>
  <radialGradient id="dial-shade" cx="0" cy="0" r="180" gradientUnits="userSpaceOnUse">
    <stop offset="0" stop-color="#1d3b2a"/><stop offset="0.7" stop-color="#0e2216"/><stop offset="1" stop-color="#050c08"/>
  </radialGradient>
  <linearGradient id="hand-shade" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="#d8e4dc"/><stop offset="0.5" stop-color="#ffffff"/><stop offset="1" stop-color="#9aa8a0"/>
  </linearGradient>
  <linearGradient id="glass-shine" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ffffff" stop-opacity="0.35"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
  </linearGradient>
  <filter id="glow" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="6"/></filter>
</defs>
<g id="background"><circle r="185" fill="url(#dial-shade)" stroke="#2f5a40" stroke-width="3"/>
)svg";
    // Range rings and a dense grid of bearing marks make up most of the text.
    for (int ring = 1; ring <= 6; ++ring)
        svg += fmt::format(
            R"svg(<circle r="{}" fill="none" stroke="#3fa060" stroke-opacity="0.{}" stroke-width="1"/>)svg"
            "\n",
            ring * 28, 2 + ring);
    svg += "</g>\n<g id=\"marks\">\n";
    // One mark per degree, each ending at radius 175: every 30th starts at 150 and is 3 wide,
    // every other 5th starts at 160, the rest at 168. For example, mark 45 starts at 160, since 45
    // % 30 is 15 and 45 % 5 is 0.
    for (int mark = 0; mark < 360; ++mark) {
        // With x from sin and y from -cos, mark 0 points up (SVG's y grows downward) and the marks
        // run clockwise.
        double const angle = mark * M_PI / 180;
        double const inner = mark % 30 == 0 ? 150 : (mark % 5 == 0 ? 160 : 168);
        svg += fmt::format(R"svg(<path d="M{:.3f} {:.3f} L{:.3f} {:.3f}" stroke="#{}" stroke-width="{}"/>)svg"
                           "\n",
            inner * std::sin(angle), -inner * std::cos(angle), 175 * std::sin(angle), -175 * std::cos(angle),
            mark % 30 == 0 ? "b8f0c8" : "5fa878", mark % 30 == 0 ? 3 : 1);
    }
    // The beam is the only group under the glow filter, so it is the one part that costs a blur.
    svg += "</g>\n<g id=\"beam\" filter=\"url(#glow)\"><path d=\"M0 0 L0 -170 A170 170 0 0 1 60 -159 Z\" "
           "fill=\"#40ff80\" fill-opacity=\"0.5\"/></g>\n";
    svg +=
        R"svg(<g transform="rotate(40)"><g id="hour"><path d="M-7 18 L0 -95 L7 18 Z" fill="url(#hand-shade)" stroke="#203028" stroke-width="1.5"/></g></g>
<g transform="rotate(220)"><g id="minute"><path d="M-5 22 L0 -140 L5 22 Z" fill="url(#hand-shade)" stroke="#203028" stroke-width="1.5"/></g></g>
<g transform="rotate(300)"><g id="second"><path d="M-1.5 30 L0 -160 L1.5 30 Z" fill="#e04040"/><circle r="6" fill="#e04040"/></g></g>
<g id="glass"><ellipse cx="-30" cy="-80" rx="130" ry="80" fill="url(#glass-shine)"/></g>
)svg";
    // Decorative dots until the face is about 40 KB.
    for (int dot = 0; svg.size() < 40 * 1024; ++dot) {
        // The angle moves 0.7 radians a dot and the radius cycles as 20 + (37 * dot) % 140, e.g.
        // dot 4 sits at radius 20 + 148 % 140 = 28. The dots therefore scatter instead of lining
        // up.
        double const angle = dot * 0.7;
        // The loop checks the size before adding each dot, so the text passes 40 KB by at most one
        // dot line before the closing tag.
        double const radius = 20 + (dot * 37) % 140;
        svg +=
            fmt::format(R"svg(<circle cx="{:.2f}" cy="{:.2f}" r="1.2" fill="#7fd89a" fill-opacity="0.4"/>)svg"
                        "\n",
                radius * std::cos(angle), radius * std::sin(angle));
    }
    svg += "</svg>\n";
    return svg;
}

std::string const& face()
{
    // A function-local static, built on the first call only. BM_RecolorSvg runs first and calls
    // face() before its timed loop, so building the face falls outside every measurement.
    static std::string const text = make_face();
    return text;
}

std::vector<RecolorRequest> const& requests()
{
    // Two edits: a tint of the background and marks groups from one colour to another, and a plain
    // fill of the second hand.
    static std::vector<RecolorRequest> const list {
        { .ids = { "background", "marks" },
            .mode = RecolorTint { .from = { 0x3f, 0xa0, 0x60 }, .to = { 0x30, 0x60, 0xd0 } } },
        { .ids = { "second" }, .mode = RecolorFill { .color = { 0xff, 0xc0, 0x20 } } },
    };
    return list;
}

// ---- The floor: librsvg straight into a cairo surface -----------------------------------

void floor_render(std::string const& text, std::uint32_t width, std::uint32_t height)
{
    // Every call creates and frees its own handle and surface, so the floor pays for parsing on
    // each render, as ours_render does through rasterize_svg.
    GError* error = nullptr;
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<guint8 const*>(text.data()), text.size(), &error);
    // No benchmark State is in reach here, so a failed parse or render ends the whole run.
    if (handle == nullptr)
        std::abort();
    rsvg_handle_set_dpi(handle, 96);
    double doc_width = 0, doc_height = 0;
    // For this face, the intrinsic size comes from its width and height attributes of 374.
    rsvg_handle_get_intrinsic_size_in_pixels(handle, &doc_width, &doc_height);
    auto const fitted =
        fitted_size({ static_cast<float>(doc_width), static_cast<float>(doc_height) }, width, height);
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(fitted.width), static_cast<int>(fitted.height));
    cairo_t* cr = cairo_create(surface);
    // The context is scaled, not the viewport, so the document is laid out at its own size and
    // magnified to fill the fitted surface.
    cairo_scale(cr, fitted.scale, fitted.scale);
    RsvgRectangle const viewport { 0, 0, doc_width, doc_height };
    if (!rsvg_handle_render_document(handle, cr, &viewport, &error))
        std::abort();
    // The context is destroyed and the surface flushed before its data is read, so the drawing is
    // complete when it is handed to DoNotOptimize, which keeps the work from being dropped.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_surface_destroy(surface);
    g_object_unref(handle);
}

void ours_render(std::string const& text, std::uint32_t width, std::uint32_t height)
{
    // Takes the same text and window as the floor; the extra work over it is the conversion into
    // the pixmap.
    auto pixmap = rasterize_svg(text, width, height);
    if (!pixmap)
        std::abort();
    benchmark::DoNotOptimize(pixmap->data().data());
}

// ---- Benchmarks -----------------------------------------------------------------------

void BM_RecolorSvg(benchmark::State& state)
{
    auto const& text = face();
    for (auto _ : state) {
        auto recoloured = recolor_svg(text, requests());
        if (!recoloured)
            state.SkipWithError(recoloured.error().c_str());
        benchmark::DoNotOptimize(recoloured);
    }
    // Iterations times the face's size, so the report shows a throughput in bytes per second.
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["face_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_RecolorSvg);

// The other edit of a style change: the moving parts cut out of the background's text.
void BM_RemoveElementsById(benchmark::State& state)
{
    auto const& text = face();
    // The four moving parts, the blurred beam among them.
    std::vector<std::string> const ids { "hour", "minute", "second", "beam" };
    for (auto _ : state) {
        auto stripped = remove_elements_by_id(text, ids);
        if (!stripped)
            state.SkipWithError(stripped.error().c_str());
        benchmark::DoNotOptimize(stripped);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RemoveElementsById);

void BM_ParseSvgTree(benchmark::State& state)
{
    for (auto _ : state) {
        // face() only returns the cached text here, so the parse alone is timed.
        auto tree = parse_svg_tree(face());
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_ParseSvgTree)->Unit(benchmark::kMillisecond);

void BM_RasterizeSvg(benchmark::State& state)
{
    for (auto _ : state)
        ours_render(face(), screen_width, screen_height);
}
BENCHMARK(BM_RasterizeSvg)->Unit(benchmark::kMillisecond);

void BM_LibrsvgFloor(benchmark::State& state)
{
    for (auto _ : state)
        floor_render(face(), screen_width, screen_height);
}
BENCHMARK(BM_LibrsvgFloor)->Unit(benchmark::kMillisecond);

// Renders from the face's parsed tree every iteration; a parse or render that fails skips
// the benchmark, saying why.
template <typename Render>
void render_from_tree(benchmark::State& state, Render const& render)
{
    // Parsed once, before timing; every iteration renders from this same tree, so these benchmarks
    // leave the parse out. On failure the run is skipped and the loop never starts.
    auto tree = parse_svg_tree(face());
    if (!tree) {
        state.SkipWithError(tree.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto rendered = render(*tree);
        if (!rendered)
            state.SkipWithError(rendered.error().c_str());
        benchmark::DoNotOptimize(rendered);
    }
}

void BM_RasterizeElement(benchmark::State& state)
{
    render_from_tree(state,
        [](SvgTree const& tree) { return rasterize_element(tree, "minute", screen_width, screen_height); });
}
BENCHMARK(BM_RasterizeElement)->Unit(benchmark::kMillisecond);

void BM_RasterizeElementCropped(benchmark::State& state)
{
    // About 2.888: the scale at which the 374-unit face fills the 1080-pixel window height, so the
    // cropped minute hand comes out at the size it has in BM_RasterizeElement.
    float const scale = 1080.0f / 374.0f;
    render_from_tree(
        state, [scale](SvgTree const& tree) { return rasterize_element_cropped(tree, "minute", scale); });
}
BENCHMARK(BM_RasterizeElementCropped)->Unit(benchmark::kMillisecond);

// Ours and the floor in alternation, so both see the same machine state; "ratio" is our
// time over the floor's.
void BM_RasterizeSvgOverFloor(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    // The two sums are kept apart by steady_clock readings; the library's own time covers both
    // renders together.
    clock::duration ours {}, floor {};
    for (auto _ : state) {
        auto const t0 = clock::now();
        ours_render(face(), screen_width, screen_height);
        auto const t1 = clock::now();
        floor_render(face(), screen_width, screen_height);
        auto const t2 = clock::now();
        ours += t1 - t0;
        floor += t2 - t1;
    }
    auto const ms = [&](clock::duration d) {
        // The mean per iteration in milliseconds, e.g. 300 ms over 100 iterations gives 3.0.
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["ours_ms"] = ms(ours);
    state.counters["floor_ms"] = ms(floor);
    // Above 1 when our render is slower than the floor.
    state.counters["ratio"] = ms(ours) / ms(floor);
}
// At least three seconds, so that many alternations go into each average.
BENCHMARK(BM_RasterizeSvgOverFloor)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}

// Supplies main, which runs every benchmark registered above in this file.
BENCHMARK_MAIN();
