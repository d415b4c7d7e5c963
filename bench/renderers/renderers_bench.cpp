// What the element renderers cost on the event-loop thread: a frame of the built-in face's
// moving parts as they describe it (and as the GPU compositor records it, the driver's work
// excluded), a digit's change of value at 1280 x 1024 and 3840 x 2160 (the element alone,
// and the whole face as a digit once drew it), and one frame of the loading indicator at
// 1920 x 1080. Run with VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json on a
// machine without a GPU.
#include "bench/support/must.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/frame/compositor.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/frame/layers.hpp"
#include "vantrelle-core/src/renderer/svg/badge.hpp"
#include "vantrelle-core/src/renderer/svg/digit.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/loading_indicator.hpp"
#include "vantrelle-core/src/renderer/svg/sprite.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/svg/processor.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace pg = platform::gpu;
namespace frame = vantrelle_core::renderer::frame;
namespace rs = vantrelle_core::renderer::svg;
using vantrelle_core::renderer::ClockTime;

constexpr auto FORMAT = pg::TextureFormat::Bgra8Unorm;

constexpr orvex::bench::Must must { "bench_renderers" };

// The device, the image maker the renderers are prepared with, and the painter the GPU
// compositor records frames with.
struct Gpu {
    pg::Device device;
    pg::Queue queue;
    std::shared_ptr<frame::ImageMaker const> images;
    frame::GpuPainter painter;

    static Gpu& get()
    {
        static std::unique_ptr<Gpu> gpu = [] {
            auto instance = pg::Instance::create({});
            auto adapter = must(instance.request_adapter({}));
            auto device = must(adapter.request_device({}));
            auto queue = device.queue();
            auto images = std::make_shared<frame::GpuImageMaker const>(device, queue);
            auto painter = must(frame::GpuPainter::create(device, queue, FORMAT));
            return std::unique_ptr<Gpu>(new Gpu { device, queue, std::move(images), std::move(painter) });
        }();
        return *gpu;
    }

    pg::Texture target(uint32_t width, uint32_t height) const
    {
        return must(device.create_texture({
            .label = "Bench Target",
            .size = { width, height, 1 },
            .format = FORMAT,
            .usage = pg::TextureUsage::RenderAttachment,
        }));
    }
};

// The built-in face with its default options, styled once, as a preparation sees it.
struct StyledBuiltinFace {
    std::string element_svg;
    std::vector<vantrelle_core::renderer::ElementDescription> elements;

    static StyledBuiltinFace make(std::string_view svg)
    {
        auto settings =
            vantrelle_core::settings::fill_setting_defaults({}, vantrelle_windows::BUILTIN_FACE_OPTIONS);
        auto metadata = must(vantrelle_core::metadata::parse_face_metadata(svg, settings));
        vantrelle_core::renderer::StyleState state { .source_svg = std::string(svg),
            .metadata = std::move(metadata) };
        auto styled = must(state.update(ClockTime { .hour = 10, .minute = 8 }));
        if (!styled)
            must.fail("the first style update gives no face");
        return { std::move(styled->element_svg), std::move(styled->elements) };
    }
};

struct Sizes {
    uint32_t window_width, window_height, canvas_width, canvas_height, face_width, face_height;

    static Sizes of(vantrelle_core::svg::SvgTree const& tree, uint32_t width, uint32_t height, float factor)
    {
        uint32_t const cw = std::max<uint32_t>(1, uint32_t(std::round(float(width) * factor)));
        uint32_t const ch = std::max<uint32_t>(1, uint32_t(std::round(float(height) * factor)));
        auto const fitted = vantrelle_core::svg::fitted_size(vantrelle_core::svg::tree_size(tree), cw, ch);
        return { width, height, cw, ch, fitted.width, fitted.height };
    }
};

std::unique_ptr<rs::ElementRenderer> renderer_for(vantrelle_core::renderer::ElementDescription description)
{
    auto const& transform = description.transform;
    if (transform.rotate_if())
        return must(rs::HandRenderer::create(std::move(description)));
    if (transform.text_if())
        return must(rs::DigitRenderer::create(std::move(description)));
    return must(rs::SpriteRenderer::create(std::move(description)));
}

// The built-in face's moving parts and the badge, prepared for a 1920 x 1080 window.
struct MovingParts {
    std::vector<std::unique_ptr<rs::ElementRenderer>> renderers;
    Sizes sizes;
    pg::Texture target;
    pg::TextureView view;

    static MovingParts& get()
    {
        static std::unique_ptr<MovingParts> parts = [] {
            auto& g = Gpu::get();
            auto face = StyledBuiltinFace::make(vantrelle_windows::EMBEDDED_FACE_SVG);
            auto tree = must(vantrelle_core::svg::parse_svg_tree(face.element_svg));
            auto const sizes = Sizes::of(tree, 1920, 1080, 0.9f);
            rs::GlyphSetCache cache;
            rs::PrepareContext const context {
                .images = g.images,
                .svg_text = face.element_svg,
                .tree = tree,
                .glyph_sets = cache,
                .window_width = sizes.window_width,
                .window_height = sizes.window_height,
                .canvas_width = sizes.canvas_width,
                .canvas_height = sizes.canvas_height,
                .face_width = sizes.face_width,
                .face_height = sizes.face_height,
            };
            std::vector<std::unique_ptr<rs::ElementRenderer>> renderers;
            for (auto& element : face.elements) {
                renderers.push_back(renderer_for(std::move(element)));
                must(renderers.back()->prepare(context));
            }
            renderers.push_back(rs::BadgeRenderer::create());
            must(renderers.back()->prepare(context));
            auto target = g.target(1920, 1080);
            auto view = must(target.create_view());
            return std::unique_ptr<MovingParts>(
                new MovingParts { std::move(renderers), sizes, std::move(target), std::move(view) });
        }();
        return *parts;
    }
};

ClockTime frame_time(uint64_t frame)
{
    uint64_t const ms = frame * 16;
    return { .hour = uint32_t(ms / 3'600'000 % 24),
        .minute = uint32_t(ms / 60'000 % 60),
        .second = uint32_t(ms / 1000 % 60),
        .millisecond = uint32_t(ms % 1000) };
}

// The thread's own CPU time, so that other processes on a busy machine do not count.
double thread_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One frame of the built-in face's moving parts and the badge, recorded and submitted every
// time. The timed part is what the element renderers do, update and draw of each into the
// frame's layers; `record` adds what the GPU compositor does with those layers before the
// driver draws them (their uniforms written, a command encoder, the render pass over the
// whole window, finish). Submission and the drawing itself are never timed. Times are the
// main thread's CPU time.
void moving_parts_frame(benchmark::State& state, bool record)
{
    auto& g = Gpu::get();
    auto& parts = MovingParts::get();
    pg::PixelRect const whole { 0, 0, parts.sizes.window_width, parts.sizes.window_height };
    uint64_t frame_number = 0;
    double updates = 0;
    double layers = 0;
    for (auto _ : state) {
        auto const time = frame_time(frame_number++);
        double const parts_start = thread_seconds();
        for (auto& renderer : parts.renderers)
            renderer->update(time);
        updates += thread_seconds() - parts_start;
        frame::Frame frame {
            .layout_width = parts.sizes.window_width,
            .layout_height = parts.sizes.window_height,
        };
        for (auto const& renderer : parts.renderers)
            renderer->draw(frame.look.layers);
        double const parts_end = thread_seconds();
        layers += double(frame.look.layers.size());
        auto encoder = must(g.device.create_command_encoder({ .label = "SvgClock Render Encoder" }));
        if (!g.painter.write_uniforms(frame, whole.width, whole.height))
            must.fail("the layers' uniforms cannot be written");
        g.painter.encode_look(encoder, parts.view, whole.width, whole.height, frame, frame.look,
            std::span { &whole, 1 }, pg::Color { 0, 0, 0, 1 });
        auto commands = encoder.finish();
        double const frame_end = thread_seconds();
        state.SetIterationTime(record ? frame_end - parts_start : parts_end - parts_start);
        must(g.queue.submit(std::move(commands)));
        g.device.poll(true);
    }
    state.counters["parts"] = double(parts.renderers.size());
    // The layers the parts draw in one frame, on average.
    state.counters["layers"] = layers / double(state.iterations());
    // The updates alone: the formulas evaluated, and a new image where a shown value changes.
    state.counters["update_us"] = updates / double(state.iterations()) * 1e6;
}

void BM_MovingPartsUpdateRender(benchmark::State& state) { moving_parts_frame(state, false); }
BENCHMARK(BM_MovingPartsUpdateRender)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_MovingPartsFrameRecording(benchmark::State& state) { moving_parts_frame(state, true); }
BENCHMARK(BM_MovingPartsFrameRecording)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The built-in face with a digit element in the middle, as a face with digits looks.
std::string face_with_digit()
{
    std::string svg(vantrelle_windows::EMBEDDED_FACE_SVG);
    auto const metadata = svg.find("<metadata>");
    svg.insert(metadata,
        R"(<text id="digits" x="0" y="60" text-anchor="middle" font-family="DejaVu Sans" font-size="40" fill="#00cc00">00</text>
  )");
    svg.insert(svg.find("</vantrelle>"), R"(<text id="digits" value="$second"/>
    )");
    return svg;
}

struct DigitScene {
    StyledBuiltinFace face;
    std::unique_ptr<rs::DigitRenderer> digit;
    Sizes sizes;

    // One scene per window size and part box, made on first use.
    static DigitScene& get(uint32_t width, uint32_t height, vantrelle_core::svg::PartBox part_box)
    {
        static std::map<std::tuple<uint32_t, uint32_t, vantrelle_core::svg::PartBox>,
            std::unique_ptr<DigitScene>>
            scenes;
        auto& scene = scenes[{ width, height, part_box }];
        if (scene)
            return *scene;
        auto& g = Gpu::get();
        auto face = StyledBuiltinFace::make(face_with_digit());
        auto tree = must(vantrelle_core::svg::parse_svg_tree(face.element_svg));
        auto const sizes = Sizes::of(tree, width, height, 1.0f);
        std::unique_ptr<rs::DigitRenderer> digit;
        for (auto const& element : face.elements)
            if (element.id == "digits")
                digit = must(rs::DigitRenderer::create(element));
        if (!digit)
            must.fail("the digit element is not in the face");
        rs::GlyphSetCache cache;
        must(digit->prepare({
            .images = g.images,
            .svg_text = face.element_svg,
            .tree = tree,
            .glyph_sets = cache,
            .window_width = sizes.window_width,
            .window_height = sizes.window_height,
            .canvas_width = sizes.canvas_width,
            .canvas_height = sizes.canvas_height,
            .face_width = sizes.face_width,
            .face_height = sizes.face_height,
            .part_box = part_box,
        }));
        scene.reset(new DigitScene { std::move(face), std::move(digit), sizes });
        return *scene;
    }
};

// Windows of 1280 x 1024 and 3840 x 2160; the third argument 1 for the element's own box,
// 0 for the whole face as the digit drew it before.
void window_sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({ "width", "height", "own" });
    for (int own : { 1, 0 })
        benchmark->Args({ 1280, 1024, own })->Args({ 3840, 2160, own });
}

DigitScene& digit_scene(benchmark::State const& state)
{
    auto const part_box =
        state.range(2) == 1 ? vantrelle_core::svg::PartBox::Own : vantrelle_core::svg::PartBox::Face;
    return DigitScene::get(uint32_t(state.range(0)), uint32_t(state.range(1)), part_box);
}

// The frame after a change submits the uploads, which frees their staging memory; untimed.
void submit_frame(benchmark::State& state, Gpu const& g)
{
    state.PauseTiming();
    auto encoder = must(g.device.create_command_encoder({ .label = "Bench Frame" }));
    must(g.queue.submit(encoder.finish()));
    g.device.poll(true);
    state.ResumeTiming();
}

// A new value on the event-loop thread: written in, the element alone rasterised over its
// own box, made into an image of the GPU compositor.
void BM_DigitValueChange(benchmark::State& state)
{
    auto& g = Gpu::get();
    auto& scene = digit_scene(state);
    uint32_t value = 0;
    for (auto _ : state) {
        auto part = must(scene.digit->render_value(++value % 60));
        benchmark::DoNotOptimize(part);
        submit_frame(state, g);
    }
}
BENCHMARK(BM_DigitValueChange)->Apply(window_sizes)->Unit(benchmark::kMillisecond);

// The same change as a digit once drew it: the whole face rasterised with the value in.
void BM_DigitValueChangeWholeFace(benchmark::State& state)
{
    auto& g = Gpu::get();
    auto& scene = digit_scene(state);
    uint32_t value = 0;
    for (auto _ : state) {
        auto const text = vantrelle_core::svg::replace_element_text(
            scene.face.element_svg, "digits", fmt::format("{}", ++value % 60));
        auto pixmap = must(
            vantrelle_core::svg::rasterize_svg(text, scene.sizes.canvas_width, scene.sizes.canvas_height));
        auto image = must(g.images->make(rs::pixels_of(pixmap), "digits Texture"));
        benchmark::DoNotOptimize(image);
        submit_frame(state, g);
    }
}
BENCHMARK(BM_DigitValueChangeWholeFace)
    ->Args({ 1280, 1024, 1 })
    ->Args({ 3840, 2160, 1 })
    ->Unit(benchmark::kMillisecond);

// Frames drawn as the GPU compositor draws them, through the painter, but into one offscreen
// texture of the window's size that is never shown: the indicator's frames cost what they
// cost in a window, but for the presentation.
class OffscreenCompositor final : public frame::Compositor {
public:
    OffscreenCompositor(Gpu& gpu, uint32_t width, uint32_t height)
        : m_gpu(gpu)
        , m_width(width)
        , m_height(height)
        , m_target(gpu.target(width, height))
        , m_view(must(m_target.create_view()))
    {
    }

    std::shared_ptr<frame::ImageMaker const> images() const override { return m_gpu.images; }
    std::optional<uint64_t> device_memory() const override { return std::nullopt; }
    // The default limits' largest texture, as a device gives it.
    frame::Capacity capacity() const override
    {
        uint32_t const side = platform::gpu::Limits {}.max_texture_dimension_2d;
        return { .max_side = side, .max_pixels = uint64_t { side } * side };
    }
    uint32_t width() const override { return m_width; }
    uint32_t height() const override { return m_height; }

    void resize(uint32_t width, uint32_t height) override
    {
        m_width = width;
        m_height = height;
        m_target = m_gpu.target(width, height);
        m_view = must(m_target.create_view());
        m_drawn = false;
    }

    // The texture keeps what was drawn into it, once something was.
    std::expected<bool, std::string> begin_frame() override { return m_drawn; }

    bool end_frame(frame::Frame const& frame, std::span<pg::PixelRect const> rects, bool) override
    {
        if (rects.empty())
            return true;
        if (!m_gpu.painter.write_uniforms(frame, m_width, m_height))
            return false;
        auto encoder = m_gpu.device.create_command_encoder({ .label = "SvgClock Render Encoder" });
        if (!encoder)
            return false;
        m_gpu.painter.encode_look(*encoder, m_view, m_width, m_height, frame, frame.look, rects);
        if (!m_gpu.queue.submit(encoder->finish()))
            return false;
        m_drawn = true;
        return true;
    }

private:
    Gpu& m_gpu;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    pg::Texture m_target;
    pg::TextureView m_view;
    bool m_drawn = false;
};

// One loading frame at 1920 x 1080 as the event-loop thread spends it: the drawing rasterised
// with its angles, made into an image, recorded and submitted (wall time; the thread's CPU
// time as a counter). The driver's drawing of it runs after, untimed.
void BM_LoadingIndicatorFrame(benchmark::State& state)
{
    auto& g = Gpu::get();
    rs::LoadingIndicator indicator(1920, 1080);
    OffscreenCompositor compositor(g, 1920, 1080);
    int64_t frame_number = 0;
    double cpu = 0;
    for (auto _ : state) {
        auto const wall_start = std::chrono::steady_clock::now();
        double const cpu_start = thread_seconds();
        must(indicator.draw(compositor, std::chrono::milliseconds(16 * ++frame_number)));
        cpu += thread_seconds() - cpu_start;
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count());
        g.device.poll(true);
    }
    state.counters["thread_cpu_ms"] = cpu / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_LoadingIndicatorFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

}

BENCHMARK_MAIN();
