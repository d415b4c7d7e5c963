// What a frame of the SVG clock renderer costs at 1920x1080 where the only device is the
// software Vulkan one, drawn by either compositor: the CPU compositor (the program's choice
// on such a machine) and the GPU compositor on lavapipe. Beside them the GPU's floor: the same
// quads of the same sizes and blending drawn with the compositor's pipelines and nothing else
// (no formulas, no uniform updates, no jobs). Also the set-up of the built-in face from its text to the
// first real frame. Run under an X server (./dev bench runs it under Xvfb) with
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json.
//
// Each frame is drawn and shown as the renderer does it; times are per frame, wall clock
// ("Time"), the calling thread's CPU ("CPU") and the whole process's CPU, the software
// device's threads included ("process_ms").
//
// Without pacing (frames go out as soon as they are drawn) the frame is drawn as the renderer
// draws it, only where something changed since the last one, and whole every time; "damaged"
// is the share of the window drawn, "rects" the rectangles it was drawn in.
//
// The built-in face's moving parts are also drawn on the GPU both ways, each over its own
// pixel box and each over the whole face, beside the floor of the same quads; "area" is what
// the quads cover, in faces.
#include "platform/log/log.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/pending.hpp"
#include "vantrelle-core/src/renderer/svg/sizes.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/tests/renderer/x11_window.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace pg = platform::gpu;
using namespace vantrelle_core::renderer;
using namespace vantrelle_core::renderer::svg;
using namespace std::chrono_literals;

constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;

class BenchWindow final : public ClockWindow {
public:
    BenchWindow()
    {
        std::string why;
        m_window = gpu::testing::X11Window::open(WIDTH, HEIGHT, why);
        if (!m_window) {
            std::fprintf(stderr, "No window: %s\n", why.c_str());
            std::exit(1);
        }
    }
    RawWindowHandle raw_window_handle() const override { return XlibWindowHandle { m_window->window() }; }
    RawDisplayHandle raw_display_handle() const override
    {
        return XlibDisplayHandle { m_window->display(), m_window->screen() };
    }
    InnerSize inner_size() const override { return { WIDTH, HEIGHT }; }

private:
    std::unique_ptr<gpu::testing::X11Window> m_window;
};

std::shared_ptr<BenchWindow> bench_window()
{
    static auto const window = std::make_shared<BenchWindow>();
    return window;
}

template <typename T, typename E>
T must(std::expected<T, E> result)
{
    if (!result) {
        if constexpr (std::is_same_v<E, std::string>)
            std::fprintf(stderr, "Failed: %s\n", result.error().c_str());
        else if constexpr (std::is_same_v<E, pg::Error>)
            std::fprintf(stderr, "Failed: %s\n", result.error().text().c_str());
        else
            std::fprintf(stderr, "Failed: %s\n", result.error().message.c_str());
        std::abort();
    }
    return std::move(*result);
}

// The built-in face; with `fading`, its glass fades out for an hour from second 30 on.
std::string face_text(bool fading)
{
    std::string face(vantrelle_windows::EMBEDDED_FACE_SVG);
    if (fading) {
        std::string const glass = R"(<show id="glass" value="$glass"/>)";
        auto const at = face.find(glass);
        if (at == std::string::npos)
            std::abort();
        face.replace(at, glass.size(), R"(<show id="glass" value="$second &lt; 30" fade="3600000"/>)");
    }
    return face;
}

using frame::CompositorKind;

CompositorKind kind_of(benchmark::State const& state, int arg = 0)
{
    return state.range(arg) == 1 ? CompositorKind::Cpu : CompositorKind::Gpu;
}

std::unique_ptr<SvgClockRenderer> ready(std::string face, CompositorKind kind = CompositorKind::Gpu)
{
    auto pending = must(PendingSvgRenderer::create(std::move(face), {}, bench_window(),
        vantrelle_core::timing::system_clock(), PendingSvgRendererTools { .compositor = kind }));
    for (;;) {
        auto polled = pending.poll();
        if (auto* ready = std::get_if<PreparationReady<SvgClockRenderer>>(&polled))
            return std::move(ready->renderer);
        if (auto* failed = std::get_if<PreparationFailed>(&polled)) {
            std::fprintf(stderr, "Preparation failed: %s\n", failed->message.c_str());
            std::abort();
        }
        std::this_thread::sleep_for(1ms);
    }
}

gpu::GpuContext const* gpu_context_of(SvgClockRenderer const& renderer)
{
    auto const* compositor = dynamic_cast<frame::GpuCompositor const*>(&renderer.compositor());
    return compositor ? &compositor->context() : nullptr;
}

// Waits for what the GPU still draws, so that the next benchmark starts from nothing.
void finish(SvgClockRenderer const& renderer)
{
    if (auto const* context = gpu_context_of(renderer))
        context->device.poll(true);
}

// The CPU time of every thread of the process, in seconds.
double process_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The process's CPU per iteration, in milliseconds.
class ProcessCpu {
public:
    ProcessCpu()
        : m_start(process_seconds())
    {
    }
    void report(benchmark::State& state) const
    {
        state.counters["process_ms"] = benchmark::Counter((process_seconds() - m_start) * 1e3
            / double(std::max<benchmark::IterationCount>(state.iterations(), 1)));
    }

private:
    double m_start = 0;
};

// Frames until the jobs a renderer started are in (full-size background, new style).
void settle(SvgClockRenderer& renderer, ClockTime time)
{
    renderer.render(time);
    while (renderer.full_size_job_running() || renderer.style_job_running()) {
        std::this_thread::sleep_for(1ms);
        renderer.render(time);
    }
}

ClockTime frame_time(uint64_t frame, uint32_t base_second)
{
    // The beam turns with the milliseconds: every frame 16 ms on.
    uint64_t const ms = frame * 16;
    return { .hour = 10,
        .minute = 8,
        .second = static_cast<uint32_t>(base_second + (ms / 1000) % 20),
        .millisecond = static_cast<uint32_t>(ms % 1000) };
}

// Frames paced by the display, drawn whole as the floor draws them: the same work.
void BM_RenderFrame(benchmark::State& state)
{
    auto renderer = ready(face_text(false));
    settle(*renderer, frame_time(0, 0));
    uint64_t frame = 0;
    ProcessCpu const cpu;
    for (auto _ : state) {
        renderer->content_lost();
        renderer->render(frame_time(++frame, 0));
    }
    cpu.report(state);
    finish(*renderer);
    state.counters["quads"] = static_cast<double>(renderer->renderers().size() + 1);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_CrossfadeFrame(benchmark::State& state)
{
    auto renderer = ready(face_text(true), kind_of(state));
    settle(*renderer, frame_time(0, 0));
    settle(*renderer, frame_time(0, 40));
    renderer->render(frame_time(0, 40));
    if (!renderer->cross_fading()) {
        std::fprintf(stderr, "No cross-fade\n");
        std::abort();
    }
    uint64_t frame = 0;
    ProcessCpu const cpu;
    for (auto _ : state)
        renderer->render(frame_time(++frame, 40));
    cpu.report(state);
    finish(*renderer);
}
BENCHMARK(BM_CrossfadeFrame)
    ->ArgName("cpu")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The fitted face centred in the window: left, top, right, bottom in window pixels.
std::array<float, 4> face_rect(PixelSize face)
{
    float const left = (float(WIDTH) - float(face.width)) / 2, top = (float(HEIGHT) - float(face.height)) / 2;
    return { left, top, left + float(face.width), top + float(face.height) };
}

// A uniform holding `value`, written once, and its bind group through `layout`.
struct Uniform {
    pg::Buffer buffer;
    pg::BindGroup bind_group;
};

template <typename T>
Uniform uniform_of(pg::Device const& device, pg::BindGroupLayout const& layout, T const& value)
{
    auto buffer = must(device.create_buffer_init(
        { .label = "Floor Uniform", .contents = gpu::bytes_of(value), .usage = pg::BufferUsage::Uniform }));
    auto group = must(device.create_bind_group({ .label = "Floor Uniform Bind Group",
        .layout = &layout,
        .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &buffer } } } }));
    return { std::move(buffer), std::move(group) };
}

// The background's backdrop: the clear colour around the face.
Uniform backdrop_of(gpu::GpuContext const& context, gpu::RenderResources const& resources, PixelSize face)
{
    return uniform_of(context.device, resources.backdrop_layout,
        gpu::Backdrop { .clear = { 0, 0, 0, 1 }, .face = face_rect(face) });
}

// The transform of a part that does not turn, over `box` (left, top, width, height in window
// pixels): the identity, with the box's corner where it lands.
Uniform still_of(gpu::GpuContext const& context, gpu::RenderResources const& resources, PixelSize face,
    std::array<float, 4> box)
{
    return uniform_of(context.device, resources.transform_bind_group_layout,
        gpu::Transform {
            .matrix = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, box[0], box[1], 0, 1 },
            .pivot = { box[0], box[1], float(WIDTH), float(HEIGHT) },
            .box = box,
            .face = face_rect(face),
        });
}

// The background over the whole window, as the compositor draws it.
void draw_background(pg::RenderPassEncoder& pass, gpu::RenderResources const& resources,
    gpu::GpuTexture const& texture, Uniform const& backdrop)
{
    pass.set_pipeline(resources.background_pipeline);
    pass.set_bind_group(0, texture.bind_group);
    pass.set_bind_group(1, backdrop.bind_group);
    pass.draw(3, 1, 0, 0);
}

// A part through the dynamic pipeline, placed by `placement`; the shared quad is bound.
void draw_part(pg::RenderPassEncoder& pass, gpu::RenderResources const& resources,
    gpu::GpuTexture const& texture, Uniform const& placement)
{
    uint32_t const offsets[] = { 0 };
    pass.set_pipeline(resources.dynamic_pipeline);
    pass.set_bind_group(0, texture.bind_group);
    pass.set_bind_group(1, placement.bind_group, offsets);
    pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
}

// The floor: a surface of its own on the same window, textures of the renderer's sizes, and
// only the draws a frame of it makes.
struct Floor {
    explicit Floor(SvgClockRenderer const& renderer)
        : context(must(gpu::GpuContext::create(bench_window())))
        , resources(must(gpu::RenderResources::create(context.device, context.config.format)))
    {
        auto const face = renderer.face_size();
        auto const background = renderer.background().width();
        background_texture.emplace(solid(background, renderer.background().height()));
        // One face-sized texture per moving part; the badge is left out, so the floor is, if
        // anything, low.
        for (std::size_t i = 0; i + 1 < renderer.renderers().size(); ++i)
            parts.push_back(solid(face.width, face.height));
        PixelSize const size { face.width, face.height };
        auto const rect = face_rect(size);
        backdrop.emplace(backdrop_of(context, *resources, size));
        placement.emplace(
            still_of(context, *resources, size, { rect[0], rect[1], float(face.width), float(face.height) }));
    }

    gpu::GpuTexture solid(uint32_t width, uint32_t height) const
    {
        std::vector<std::byte> pixels(std::size_t { width } * height * 4, std::byte { 0x40 });
        return must(gpu::upload_texture(
            context.device, context.queue, gpu::PixmapView { width, height, pixels }, "Floor"));
    }

    void draw_into(pg::CommandEncoder& encoder, pg::TextureView const& target) const
    {
        auto pass = encoder.begin_render_pass({ .label = "Floor Pass",
            .color_attachments = {
                { .view = &target, .load_op = pg::LoadOp::Clear, .clear_value = { 0, 0, 0, 1 } } } });
        draw_background(pass, *resources, *background_texture, *backdrop);
        pass.set_vertex_buffer(0, resources->vertex_buffer);
        pass.set_index_buffer(resources->index_buffer, pg::IndexFormat::Uint16);
        for (auto const& part : parts)
            draw_part(pass, *resources, part, *placement);
        pass.end();
    }

    gpu::GpuContext context;
    std::shared_ptr<gpu::RenderResources const> resources;
    std::optional<gpu::GpuTexture> background_texture;
    std::vector<gpu::GpuTexture> parts;
    // The background's backdrop, and the one placement of the face-sized parts.
    std::optional<Uniform> backdrop;
    std::optional<Uniform> placement;
};

// Frames go out as soon as they are drawn: what the drawing costs, not the display's refresh.
void unpaced(gpu::GpuContext const& context)
{
    auto configuration = context.config;
    configuration.present_mode = pg::PresentMode::Immediate;
    if (auto configured = context.surface.configure(context.device, configuration); !configured) {
        std::fprintf(stderr, "Failed: %s\n", configured.error().text().c_str());
        std::abort();
    }
}

void floor_frames(benchmark::State& state, bool cross_fade, bool paced = true)
{
    std::optional<Floor> floor;
    {
        auto renderer = ready(face_text(false));
        settle(*renderer, frame_time(0, 0));
        floor.emplace(*renderer);
    }
    auto& context = floor->context;
    if (!paced)
        unpaced(context);
    auto old_frame = must(context.device.create_texture({ .label = "Floor Old Frame",
        .size = { WIDTH, HEIGHT, 1 },
        .format = context.config.format,
        .usage = pg::TextureUsage::TextureBinding | pg::TextureUsage::RenderAttachment }));
    auto old_view = must(old_frame.create_view());
    auto crossfade = must(gpu::CrossfadePipeline::create(context.device, context.config.format));
    auto opacity = must(context.device.create_buffer({ .label = "Floor Opacity",
        .size = 16,
        .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst }));
    auto bind_group = must(context.device.create_bind_group({ .label = "Floor Crossfade",
        .layout = &crossfade.layout,
        .entries = { { .binding = 0, .resource = &old_view },
            { .binding = 1, .resource = pg::BufferBinding { .buffer = &opacity } } } }));

    ProcessCpu const cpu;
    for (auto _ : state) {
        auto frame = context.surface.get_current_texture();
        if (!frame) {
            (void)context.surface.configure(context.device, context.config);
            continue;
        }
        auto view = must(frame->texture().create_view());
        auto encoder = must(context.device.create_command_encoder({ .label = "Floor Encoder" }));
        floor->draw_into(encoder, view);
        if (cross_fade) {
            floor->draw_into(encoder, old_view);
            gpu::Opacity const uniform { { 0.5f, 0.5f, 0.5f, 0.5f } };
            (void)context.queue.write_buffer(opacity, 0, gpu::bytes_of(uniform));
            auto pass = encoder.begin_render_pass({ .label = "Floor Crossfade Pass",
                .color_attachments = { { .view = &view, .load_op = pg::LoadOp::Load } } });
            pass.set_pipeline(crossfade.pipeline);
            pass.set_bind_group(0, bind_group);
            pass.draw(3);
            pass.end();
        }
        (void)context.queue.submit(encoder.finish());
        frame->present();
    }
    cpu.report(state);
    context.device.poll(true);
}

void BM_FloorFrame(benchmark::State& state) { floor_frames(state, false); }
BENCHMARK(BM_FloorFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FloorCrossfadeFrame(benchmark::State& state) { floor_frames(state, true); }
BENCHMARK(BM_FloorCrossfadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Without pacing, the frame as drawn now (only what changed since the last one) beside the
// whole frame drawn every time, by either compositor; "damaged" is the share of the window
// drawn per frame.
void BM_UnpacedFrame(benchmark::State& state)
{
    bool const damaged = state.range(1) == 1;
    auto renderer = ready(face_text(false), kind_of(state));
    settle(*renderer, frame_time(0, 0));
    if (auto const* context = gpu_context_of(*renderer))
        unpaced(*context);
    renderer->render(frame_time(0, 0));
    uint64_t frame = 0;
    double share = 0;
    double rects = 0;
    ProcessCpu const cpu;
    for (auto _ : state) {
        if (!damaged)
            renderer->content_lost();
        renderer->render(frame_time(++frame, 0));
        auto const& damage = renderer->last_damage();
        share += damage.window_pixels ? double(damage.pixels) / double(damage.window_pixels) : 0.0;
        rects += double(damage.rects);
    }
    cpu.report(state);
    finish(*renderer);
    state.counters["damaged"] = frame ? share / double(frame) : 0.0;
    state.counters["rects"] = frame ? rects / double(frame) : 0.0;
}
BENCHMARK(BM_UnpacedFrame)
    ->ArgNames({ "cpu", "damaged" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_UnpacedFloorFrame(benchmark::State& state) { floor_frames(state, false, false); }
BENCHMARK(BM_UnpacedFloorFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The built-in face's moving parts prepared with one kind of box on a surface of their own,
// over a face-sized background: what a frame draws, without the renderer's jobs around it.
struct PartsDrawing {
    explicit PartsDrawing(vantrelle_core::svg::PartBox part_box)
        : context(must(gpu::GpuContext::create(bench_window())))
        , resources(must(gpu::RenderResources::create(context.device, context.config.format)))
        , painter(must(frame::GpuPainter::create(context.device, context.queue, context.config.format)))
        , images(std::make_shared<frame::GpuImageMaker const>(context.device, context.queue))
    {
        auto settings =
            vantrelle_core::settings::fill_setting_defaults({}, vantrelle_windows::BUILTIN_FACE_OPTIONS);
        StyleState state {
            .source_svg = std::string(vantrelle_windows::EMBEDDED_FACE_SVG),
            .metadata = must(vantrelle_core::metadata::parse_face_metadata(
                vantrelle_windows::EMBEDDED_FACE_SVG, settings)),
        };
        auto styled = must(state.update(frame_time(0, 0)));
        if (!styled)
            std::abort();
        auto tree = must(vantrelle_core::svg::parse_svg_tree(styled->element_svg));
        auto const sizes =
            drawing_sizes({ WIDTH, HEIGHT }, styled->size_factor, vantrelle_core::svg::tree_size(tree));
        face = sizes.face;
        GlyphSetCache glyph_sets;
        PrepareContext const prepare {
            .images = images,
            .svg_text = styled->element_svg,
            .tree = tree,
            .glyph_sets = glyph_sets,
            .window_width = WIDTH,
            .window_height = HEIGHT,
            .canvas_width = sizes.canvas.width,
            .canvas_height = sizes.canvas.height,
            .face_width = face.width,
            .face_height = face.height,
            .part_box = part_box,
        };
        for (auto& element : styled->elements) {
            if (!element.transform.rotate_if())
                continue;
            auto hand = must(HandRenderer::create(std::move(element)));
            if (auto prepared = hand->prepare(prepare); !prepared) {
                std::fprintf(stderr, "Failed: %s\n", prepared.error().c_str());
                std::abort();
            }
            boxes.push_back(hand->box());
            parts.push_back(std::move(hand));
        }
        background.emplace(solid(context, face.width, face.height));
        std::vector<std::byte> pixels(std::size_t { face.width } * face.height * 4, std::byte { 0x40 });
        background_image =
            must(images->make(frame::PixelsView { face.width, face.height, pixels }, "Background"));
    }

    static gpu::GpuTexture solid(gpu::GpuContext const& context, uint32_t width, uint32_t height)
    {
        std::vector<std::byte> pixels(std::size_t { width } * height * 4, std::byte { 0x40 });
        return must(gpu::upload_texture(
            context.device, context.queue, gpu::PixmapView { width, height, pixels }, "Floor"));
    }

    // The background and every box, in faces.
    double area() const
    {
        double covered = 1;
        for (auto const& box : boxes)
            covered += double(box.width) * box.height / (double(face.width) * face.height);
        return covered;
    }

    // The frame of the parts' layers over the background, as the clock draws it.
    frame::Frame frame_at(ClockTime const& time) const
    {
        float const left = (float(WIDTH) - float(face.width)) / 2,
                    top = (float(HEIGHT) - float(face.height)) / 2;
        frame::Frame frame {
            .look = { .backdrop = { .image = background_image.get(),
                          .face = { left, top, left + float(face.width), top + float(face.height) },
                          .exact = left == float(int(left)) && top == float(int(top)) } },
            .layout_width = WIDTH,
            .layout_height = HEIGHT,
        };
        for (auto& part : parts) {
            part->update(time);
            part->draw(frame.look.layers);
        }
        return frame;
    }

    gpu::GpuContext context;
    std::shared_ptr<gpu::RenderResources const> resources;
    frame::GpuPainter painter;
    std::shared_ptr<frame::GpuImageMaker const> images;
    PixelSize face;
    std::optional<gpu::GpuTexture> background;
    frame::SharedImage background_image;
    std::vector<std::unique_ptr<HandRenderer>> parts;
    std::vector<vantrelle_core::svg::PixelBox> boxes;
};

// One frame: acquired, recorded with `draw`, submitted and presented.
template <typename Draw>
void present_frames(benchmark::State& state, gpu::GpuContext& context, Draw const& draw)
{
    uint64_t frame = 0;
    ProcessCpu const cpu;
    for (auto _ : state) {
        auto surface = context.surface.get_current_texture();
        if (!surface) {
            (void)context.surface.configure(context.device, context.config);
            continue;
        }
        auto view = must(surface->texture().create_view());
        auto encoder = must(context.device.create_command_encoder({ .label = "Parts Encoder" }));
        draw(encoder, view, frame_time(++frame, 0));
        (void)context.queue.submit(encoder.finish());
        surface->present();
    }
    cpu.report(state);
    context.device.poll(true);
}

// A pass of its own for `draw`, cleared first.
template <typename Draw>
void in_pass(pg::CommandEncoder& encoder, pg::TextureView const& view, Draw const& draw)
{
    auto pass = encoder.begin_render_pass({ .label = "Parts Pass",
        .color_attachments = {
            { .view = &view, .load_op = pg::LoadOp::Clear, .clear_value = { 0, 0, 0, 1 } } } });
    draw(pass);
    pass.end();
}

vantrelle_core::svg::PartBox part_box_of(benchmark::State const& state)
{
    return state.range(0) == 1 ? vantrelle_core::svg::PartBox::Own : vantrelle_core::svg::PartBox::Face;
}

// The hands with their formulas, uniforms and turned quads.
void BM_PartsFrame(benchmark::State& state)
{
    PartsDrawing drawing(part_box_of(state));
    pg::PixelRect const window { 0, 0, WIDTH, HEIGHT };
    present_frames(state, drawing.context,
        [&](pg::CommandEncoder& encoder, pg::TextureView const& view, ClockTime const& time) {
            auto const frame = drawing.frame_at(time);
            (void)drawing.painter.write_uniforms(frame, WIDTH, HEIGHT);
            drawing.painter.encode_look(encoder, view, WIDTH, HEIGHT, frame, frame.look,
                std::span { &window, 1 }, pg::Color { 0, 0, 0, 1 });
        });
    state.counters["area"] = drawing.area();
}
BENCHMARK(BM_PartsFrame)
    ->ArgName("own")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The floor: plain textures of the same sizes over the same boxes, unturned, their uniforms
// written once.
void BM_PartsFloorFrame(benchmark::State& state)
{
    PartsDrawing drawing(part_box_of(state));
    auto& context = drawing.context;
    auto const& resources = *drawing.resources;
    auto const face = face_rect(drawing.face);
    auto const backdrop = backdrop_of(context, resources, drawing.face);
    std::vector<gpu::GpuTexture> textures;
    std::vector<Uniform> placements;
    for (auto const& box : drawing.boxes) {
        textures.push_back(PartsDrawing::solid(context, box.width, box.height));
        placements.push_back(still_of(context, resources, drawing.face,
            { face[0] + float(box.left), face[1] + float(box.top), float(box.width), float(box.height) }));
    }
    present_frames(
        state, context, [&](pg::CommandEncoder& encoder, pg::TextureView const& view, ClockTime const&) {
            in_pass(encoder, view, [&](pg::RenderPassEncoder& pass) {
                draw_background(pass, resources, *drawing.background, backdrop);
                pass.set_vertex_buffer(0, resources.vertex_buffer);
                pass.set_index_buffer(resources.index_buffer, pg::IndexFormat::Uint16);
                for (std::size_t i = 0; i < textures.size(); ++i)
                    draw_part(pass, resources, textures[i], placements[i]);
            });
        });
    state.counters["area"] = drawing.area();
}
BENCHMARK(BM_PartsFloorFrame)
    ->ArgName("own")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

// From the face's text to the renderer being ready, as the view waits for it; the phases of
// the last run are printed after the table.
std::mutex phase_mutex;
std::vector<std::string> phase_lines;

void BM_PendingToReady(benchmark::State& state)
{
    std::vector<std::string> lines;
    for (auto _ : state) {
        {
            std::scoped_lock lock(phase_mutex);
            phase_lines.clear();
        }
        auto renderer = ready(face_text(false), kind_of(state));
        benchmark::DoNotOptimize(renderer.get());
        state.PauseTiming();
        renderer.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PendingToReady)
    ->ArgName("cpu")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}

// The console table, and the times kept for the ratios printed after it: each run's median
// where there are repetitions, else the run itself.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double wall = 0;
        double process = 0;
    };

    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            auto const name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            auto const process = run.counters.find("process_ms");
            times[name] = { run.GetAdjustedRealTime(),
                process == run.counters.end() ? 0.0 : double(process->second) };
        }
    }

    void print_ratio(char const* what, std::string const& renderer, std::string const& floor) const
    {
        auto const r = times.find(renderer);
        auto const f = times.find(floor);
        if (r == times.end() || f == times.end())
            return;
        std::printf("%s: wall %.3f (%.2f / %.2f ms), process CPU %.3f (%.2f / %.2f ms)\n", what,
            r->second.wall / f->second.wall, r->second.wall, f->second.wall,
            f->second.process > 0 ? r->second.process / f->second.process : 0.0, r->second.process,
            f->second.process);
    }

    std::map<std::string, Times> times;
};

int main(int argc, char** argv)
{
    (void)platform::log::install({ .filter = "vantrelle_core::timing=info,platform::gpu=warn" },
        platform::log::Capture { [](std::string_view line) {
            std::scoped_lock lock(phase_mutex);
            phase_lines.emplace_back(line);
        } });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRenderer over floor (target at most 1.2):\n");
    reporter.print_ratio("  frame", "BM_RenderFrame", "BM_FloorFrame");
    reporter.print_ratio("  cross-fade frame", "BM_CrossfadeFrame/cpu:0", "BM_FloorCrossfadeFrame");
    reporter.print_ratio("  parts over the whole face", "BM_PartsFrame/own:0", "BM_PartsFloorFrame/own:0");
    reporter.print_ratio("  parts over their own boxes", "BM_PartsFrame/own:1", "BM_PartsFloorFrame/own:1");
    std::printf("\nWithout pacing, on the GPU:\n");
    reporter.print_ratio(
        "  whole frame over floor", "BM_UnpacedFrame/cpu:0/damaged:0", "BM_UnpacedFloorFrame");
    reporter.print_ratio("  damaged frame over whole frame", "BM_UnpacedFrame/cpu:0/damaged:1",
        "BM_UnpacedFrame/cpu:0/damaged:0");
    reporter.print_ratio(
        "  damaged frame over floor", "BM_UnpacedFrame/cpu:0/damaged:1", "BM_UnpacedFloorFrame");
    std::printf("\nThe CPU compositor over the GPU compositor:\n");
    reporter.print_ratio(
        "  damaged frame", "BM_UnpacedFrame/cpu:1/damaged:1", "BM_UnpacedFrame/cpu:0/damaged:1");
    reporter.print_ratio(
        "  whole frame", "BM_UnpacedFrame/cpu:1/damaged:0", "BM_UnpacedFrame/cpu:0/damaged:0");
    reporter.print_ratio("  cross-fade frame", "BM_CrossfadeFrame/cpu:1", "BM_CrossfadeFrame/cpu:0");
    reporter.print_ratio("  set-up", "BM_PendingToReady/cpu:1", "BM_PendingToReady/cpu:0");
    std::printf("\nOwn boxes over the whole face:\n");
    reporter.print_ratio("  parts", "BM_PartsFrame/own:1", "BM_PartsFrame/own:0");
    reporter.print_ratio("  floor", "BM_PartsFloorFrame/own:1", "BM_PartsFloorFrame/own:0");
    std::scoped_lock lock(phase_mutex);
    std::printf("\nPhases of the last set-up:\n");
    for (auto const& line : phase_lines) {
        if (line.find("Startup:") != std::string::npos)
            std::printf("  %s", line.c_str());
    }
    return 0;
}
