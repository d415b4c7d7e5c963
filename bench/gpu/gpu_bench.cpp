// What a frame of the clock costs on the software Vulkan device, beside the floor of a bare
// clear of the same target through the same layer. Run with
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json on a machine without a GPU.
//
// Every iteration records, submits and waits for the frame, so the times are whole frames.
// The byte counters are what a frame reads and writes in the target and the textures, by
// the pixels each draw covers (texture reads, blend reads of the target, writes).
#include "bench/support/must.hpp"
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace pg = platform::gpu;
using namespace vantrelle_core::renderer::gpu;

constexpr uint32_t WIDTH = 1920;
constexpr uint32_t HEIGHT = 1080;
// The built-in face fills 90 % of the window's height.
constexpr uint32_t FACE = 972;
constexpr int MOVING_PARTS = 8;
constexpr auto FORMAT = pg::TextureFormat::Bgra8Unorm;
constexpr double MB = 1e6;

constexpr orvex::bench::Must must { "GPU" };

std::vector<std::byte> face_pixels(uint32_t side)
{
    std::vector<std::byte> bytes(std::size_t { side } * side * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::byte(uint8_t(i * 2654435761u >> 24));
    return bytes;
}

// Hand `index` turned as far as the hands' updates turn it at `seconds`.
Transform hand_turn(float seconds, std::size_t index)
{
    float const t = (seconds * 6.0f + float(index) * 45.0f) * -0.017453292f;
    return {
        .matrix = { std::cos(t), -std::sin(t), 0, 0, std::sin(t), std::cos(t), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
        .pivot = { 0.5f, 0.5f, 1.0f, 0.0f },
    };
}

// A hand's transform and the bind group the dynamic pipeline reads it through.
struct HandTurn {
    pg::Buffer transform;
    pg::BindGroup bind_group;
};

HandTurn make_hand_turn(pg::Device const& device, RenderResources const& resources)
{
    auto buffer = must(device.create_buffer({ .label = "Hand Transform Buffer",
        .size = sizeof(Transform),
        .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst }));
    auto group = must(device.create_bind_group({
        .label = "Hand Transform Bind Group",
        .layout = &resources.transform_bind_group_layout,
        .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &buffer } } },
    }));
    return { std::move(buffer), std::move(group) };
}

// Turns every hand a little further, as the hands' updates do each frame.
void turn_hands(pg::Queue const& queue, std::vector<HandTurn> const& hands, float seconds)
{
    for (std::size_t i = 0; i < hands.size(); ++i)
        must(queue.write_buffer(hands[i].transform, 0, bytes_of(hand_turn(seconds, i))));
}

// The background's clear colour and face, and the bind group the background pipeline reads
// them through.
struct BackdropUniform {
    pg::Buffer buffer;
    pg::BindGroup bind_group;
};

// `face` is left, top, right, bottom in the target's pixels.
BackdropUniform make_backdrop(
    pg::Device const& device, RenderResources const& resources, std::array<float, 4> face)
{
    Backdrop const value { .clear = { 0.02f, 0.03f, 0.05f, 1 }, .face = face };
    auto buffer = must(device.create_buffer_init(
        { .label = "Backdrop Buffer", .contents = bytes_of(value), .usage = pg::BufferUsage::Uniform }));
    auto group = must(device.create_bind_group({
        .label = "Backdrop Bind Group",
        .layout = &resources.backdrop_layout,
        .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &buffer } } },
    }));
    return { std::move(buffer), std::move(group) };
}

// The clock's pass: clear, the background over the whole target, then every hand with the
// dynamic pipeline. `texture(0)` is the background's texture, `texture(i + 1)` hand i's.
template <typename TextureOf>
void encode_face_pass(pg::CommandEncoder& encoder, pg::TextureView const& view,
    RenderResources const& resources, BackdropUniform const& backdrop, std::vector<HandTurn> const& hands,
    TextureOf const& texture)
{
    auto pass = encoder.begin_render_pass({
        .label = "SvgClock Render Pass",
        .color_attachments = { { .view = &view,
            .load_op = pg::LoadOp::Clear,
            .clear_value = { 0.02, 0.03, 0.05, 1 } } },
    });
    pass.set_pipeline(resources.background_pipeline);
    pass.set_bind_group(0, texture(0).bind_group);
    pass.set_bind_group(1, backdrop.bind_group);
    pass.draw(3, 1, 0, 0);
    pass.set_vertex_buffer(0, resources.vertex_buffer);
    pass.set_index_buffer(resources.index_buffer, pg::IndexFormat::Uint16);
    uint32_t const offsets[] = { 0 };
    for (std::size_t i = 0; i < hands.size(); ++i) {
        pass.set_pipeline(resources.dynamic_pipeline);
        pass.set_bind_group(0, texture(i + 1).bind_group);
        pass.set_bind_group(1, hands[i].bind_group, offsets);
        pass.draw_indexed(QUAD_INDEX_COUNT);
    }
    pass.end();
}

// Device, pipelines, the face's textures and the two targets, made once for the run.
struct Scene {
    pg::Device device;
    pg::Queue queue;
    std::shared_ptr<RenderResources const> resources;
    std::optional<CrossfadePipeline> crossfade;
    std::optional<GpuTexture> background;
    std::optional<BackdropUniform> backdrop;
    std::vector<GpuTexture> hand_textures;
    std::vector<HandTurn> hands;
    std::optional<pg::Texture> target;
    std::optional<pg::TextureView> target_view;
    std::optional<pg::Texture> old_frame;
    std::optional<pg::TextureView> old_view;
    std::optional<pg::Buffer> opacity;
    std::optional<pg::BindGroup> crossfade_group;

    static Scene& get()
    {
        static std::unique_ptr<Scene> scene = make();
        return *scene;
    }

    static std::unique_ptr<Scene> make()
    {
        auto instance = pg::Instance::create({});
        auto adapter = must(instance.request_adapter({}));
        auto device = must(adapter.request_device({}));
        auto queue = device.queue();
        auto scene = std::unique_ptr<Scene>(new Scene { .device = device, .queue = queue });
        scene->resources = must(RenderResources::create(device, FORMAT));
        scene->crossfade = must(CrossfadePipeline::create(device, FORMAT));

        auto const pixels = face_pixels(FACE);
        PixmapView const face { .width = FACE, .height = FACE, .data = pixels };
        scene->background = must(upload_texture(device, queue, face, "Background"));
        for (int i = 0; i < MOVING_PARTS; ++i) {
            scene->hand_textures.push_back(must(upload_texture(device, queue, face, "Hand Texture")));
            scene->hands.push_back(make_hand_turn(device, *scene->resources));
        }

        auto target_usage = pg::TextureUsage::RenderAttachment | pg::TextureUsage::TextureBinding;
        scene->target = must(device.create_texture(
            { .label = "Frame", .size = { WIDTH, HEIGHT, 1 }, .format = FORMAT, .usage = target_usage }));
        scene->target_view = must(scene->target->create_view());
        scene->old_frame = must(device.create_texture({ .label = "Crossfade Old Frame",
            .size = { WIDTH, HEIGHT, 1 },
            .format = FORMAT,
            .usage = target_usage }));
        scene->old_view = must(scene->old_frame->create_view());
        Opacity const half { .opacity = { 0.5f, 0.5f, 0.5f, 0.5f } };
        scene->opacity = must(device.create_buffer_init({ .label = "Crossfade Opacity",
            .contents = bytes_of(half),
            .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst }));
        scene->crossfade_group = must(device.create_bind_group({
            .label = "Crossfade Bind Group",
            .layout = &scene->crossfade->layout,
            .entries = {
                { .binding = 0, .resource = &*scene->old_view },
                { .binding = 1, .resource = pg::BufferBinding { .buffer = &*scene->opacity } },
            },
        }));

        // The fitted face, centred.
        float const left = float(WIDTH - FACE) / 2, top = float(HEIGHT - FACE) / 2;
        scene->backdrop.emplace(
            make_backdrop(device, *scene->resources, { left, top, left + float(FACE), top + float(FACE) }));
        scene->finish();
        return scene;
    }

    void finish() const { device.poll(true); }

    // The hands turned to `seconds` and an encoder with the face drawn into the target.
    pg::CommandEncoder encode_face_frame(float seconds) const
    {
        turn_hands(queue, hands, seconds);
        auto encoder = must(device.create_command_encoder({ .label = "SvgClock Render Encoder" }));
        encode_face(encoder, *target_view);
        return encoder;
    }

    void encode_face(pg::CommandEncoder& encoder, pg::TextureView const& view) const
    {
        encode_face_pass(
            encoder, view, *resources, *backdrop, hands, [this](std::size_t quad) -> GpuTexture const& {
                return quad == 0 ? *background : hand_textures[quad - 1];
            });
    }

    void submit(pg::CommandEncoder& encoder) const
    {
        must(queue.submit(encoder.finish()));
        finish();
    }

    // A frame that only clears the target.
    void clear_frame() const
    {
        auto encoder = must(device.create_command_encoder({ .label = "Clear Encoder" }));
        auto pass = encoder.begin_render_pass({
            .label = "Clear Pass",
            .color_attachments = { { .view = &*target_view,
                .load_op = pg::LoadOp::Clear,
                .clear_value = { 0, 0, 0, 1 } } },
        });
        pass.end();
        submit(encoder);
    }
};

constexpr double TARGET_BYTES = double(WIDTH) * HEIGHT * 4;
constexpr double FACE_BYTES = double(FACE) * FACE * 4;
// A face pass: the clear writes the target; the background reads its texture under the face
// and writes the whole target, unblended; each turning quad reads its texture and the target
// (blending) under the face and writes there.
constexpr double FACE_READ = FACE_BYTES + MOVING_PARTS * 2 * FACE_BYTES;
constexpr double FACE_WRITTEN = 2 * TARGET_BYTES + MOVING_PARTS * FACE_BYTES;

void report_bytes(benchmark::State& state, double read, double written)
{
    state.counters["read_MB"] = read / MB;
    state.counters["written_MB"] = written / MB;
    state.SetBytesProcessed(int64_t(state.iterations() * (read + written)));
}

// The floor: a bare clear of a target of the same size through the same layer.
void BM_ClearFrame(benchmark::State& state)
{
    auto& scene = Scene::get();
    for (auto _ : state)
        scene.clear_frame();
    report_bytes(state, 0, TARGET_BYTES);
}
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// Face frames 16 ms of the hands' turn apart, each with what `then` records after it.
template <typename Then>
void run_face_frames(benchmark::State& state, Then then)
{
    auto& scene = Scene::get();
    float seconds = 0;
    for (auto _ : state) {
        auto encoder = scene.encode_face_frame(seconds += 0.016f);
        then(scene, encoder);
        scene.submit(encoder);
    }
}

// The built-in face's load: the background quad plus eight face-sized turning quads.
void BM_FaceFrame(benchmark::State& state)
{
    run_face_frames(state, [](Scene const&, pg::CommandEncoder&) {});
    report_bytes(state, FACE_READ, FACE_WRITTEN);
}
BENCHMARK(BM_FaceFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame during a style cross-fade: both looks drawn, then the old laid over the new.
void BM_CrossfadeFrame(benchmark::State& state)
{
    run_face_frames(state, [](Scene const& scene, pg::CommandEncoder& encoder) {
        scene.encode_face(encoder, *scene.old_view);
        auto pass = encoder.begin_render_pass({
            .label = "Crossfade Render Pass",
            .color_attachments = { { .view = &*scene.target_view, .load_op = pg::LoadOp::Load } },
        });
        pass.set_pipeline(scene.crossfade->pipeline);
        pass.set_bind_group(0, *scene.crossfade_group);
        pass.draw(3);
        pass.end();
    });
    // The cross-fade reads the old frame and the target and writes the target.
    report_bytes(state, 2 * FACE_READ + 2 * TARGET_BYTES, 2 * FACE_WRITTEN + TARGET_BYTES);
}
BENCHMARK(BM_CrossfadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The face frame again with 1080x1080 quads into a 1080x1080 RGBA8 target: every quad covers
// the whole target, so the figures compare with a bare Vulkan frame of the same nine quads.
// The background and the eight turning quads sample one shared texture, or nine distinct ones.
struct SquareScene {
    static constexpr uint32_t SIDE = 1080;
    static constexpr auto FORMAT = pg::TextureFormat::Rgba8Unorm;

    pg::Device device;
    pg::Queue queue;
    std::shared_ptr<RenderResources const> resources;
    std::vector<GpuTexture> textures; // nine, or one shared by all quads
    std::optional<BackdropUniform> backdrop;
    std::vector<HandTurn> hands;
    std::optional<pg::Texture> target;
    std::optional<pg::TextureView> target_view;

    static std::unique_ptr<SquareScene> make(std::size_t distinct_textures)
    {
        auto instance = pg::Instance::create({});
        auto adapter = must(instance.request_adapter({}));
        auto device = must(adapter.request_device({}));
        auto scene =
            std::unique_ptr<SquareScene>(new SquareScene { .device = device, .queue = device.queue() });
        scene->resources = must(RenderResources::create(device, FORMAT));
        auto const pixels = face_pixels(SIDE);
        PixmapView const face { .width = SIDE, .height = SIDE, .data = pixels };
        for (std::size_t i = 0; i < distinct_textures; ++i)
            scene->textures.push_back(must(upload_texture(device, scene->queue, face, "Face Texture")));
        for (int i = 0; i < MOVING_PARTS; ++i) {
            scene->hands.push_back(make_hand_turn(device, *scene->resources));
        }
        scene->target = must(device.create_texture({ .label = "Frame",
            .size = { SIDE, SIDE, 1 },
            .format = FORMAT,
            .usage = pg::TextureUsage::RenderAttachment | pg::TextureUsage::TextureBinding }));
        scene->target_view = must(scene->target->create_view());
        // The face is the whole square target.
        scene->backdrop.emplace(make_backdrop(device, *scene->resources, { 0, 0, float(SIDE), float(SIDE) }));
        scene->device.poll(true);
        return scene;
    }

    GpuTexture const& texture(std::size_t quad) const { return textures[quad % textures.size()]; }

    void frame(float seconds) const
    {
        turn_hands(queue, hands, seconds);
        auto encoder = must(device.create_command_encoder({ .label = "SvgClock Render Encoder" }));
        encode_face_pass(encoder, *target_view, *resources, *backdrop, hands,
            [this](std::size_t quad) -> GpuTexture const& { return texture(quad); });
        must(queue.submit(encoder.finish()));
        device.poll(true);
    }
};

void BM_SquareFaceFrame(benchmark::State& state)
{
    auto const distinct = std::size_t(state.range(0));
    auto scene = SquareScene::make(distinct);
    float seconds = 0;
    for (auto _ : state)
        scene->frame(seconds += 0.016f);
    constexpr double side_bytes = double(SquareScene::SIDE) * SquareScene::SIDE * 4;
    constexpr double quads = 1 + MOVING_PARTS;
    report_bytes(state, quads * 2 * side_bytes, side_bytes + quads * side_bytes);
    state.SetLabel(distinct == 1 ? "one shared texture" : "nine textures");
}
BENCHMARK(BM_SquareFaceFrame)->Arg(1)->Arg(1 + MOVING_PARTS)->Unit(benchmark::kMillisecond)->UseRealTime();

// A long run of clear frames in one process, as a screensaver runs for hours: the first and
// the last thousand frames compared by wall time and by this thread's CPU time, and what the
// process's resident memory grew by between them.
double thread_cpu_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double resident_megabytes()
{
    std::ifstream statm("/proc/self/statm");
    double pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * double(sysconf(_SC_PAGESIZE)) / MB;
}

void BM_ClearFrameGrowth(benchmark::State& state)
{
    auto& scene = Scene::get();
    auto const frames = int(state.range(0));
    constexpr int window = 1000;
    struct Window {
        double wall_ms = 0, cpu_ms = 0;
    };
    auto measure = [&](int count) {
        auto const wall = std::chrono::steady_clock::now();
        double const cpu = thread_cpu_seconds();
        for (int i = 0; i < count; ++i)
            scene.clear_frame();
        return Window {
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count()
                / count,
            (thread_cpu_seconds() - cpu) * 1e3 / count
        };
    };
    for (auto _ : state) {
        scene.clear_frame(); // warm: staging, pools and spare memory settle on the first frame
        double const memory_before = resident_megabytes();
        Window const first = measure(window);
        for (int i = 2 * window; i < frames; ++i)
            scene.clear_frame();
        Window const last = measure(window);
        double const memory_after = resident_megabytes();
        state.counters["first_frame_ms"] = first.wall_ms;
        state.counters["last_frame_ms"] = last.wall_ms;
        state.counters["first_cpu_ms"] = first.cpu_ms;
        state.counters["last_cpu_ms"] = last.cpu_ms;
        state.counters["memory_growth_MB"] = memory_after - memory_before;
        state.counters["growth_per_frame_KB"] =
            (memory_after - memory_before) * 1e3 / std::max(1, frames - 1);
    }
}
BENCHMARK(BM_ClearFrameGrowth)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The background's side and its texture as upload_texture makes it.
constexpr uint32_t BACKGROUND_SIDE = 1080;

pg::TextureDescriptor background_texture()
{
    return { .label = "Background",
        .size = { BACKGROUND_SIDE, BACKGROUND_SIDE, 1 },
        .format = PIXMAP_FORMAT,
        .usage = pg::TextureUsage::CopyDst | pg::TextureUsage::TextureBinding };
}

// The bytes every iteration copies to the device.
void count_upload(benchmark::State& state, std::size_t bytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["upload_MB"] =
        benchmark::Counter(double(bytes) / MB, benchmark::Counter::kIsIterationInvariantRate);
}

// A background-sized pixmap into a new texture, until the copy has run on the device.
void BM_UploadTexture(benchmark::State& state)
{
    auto& scene = Scene::get();
    constexpr uint32_t side = BACKGROUND_SIDE;
    auto const pixels = face_pixels(side);
    PixmapView const pixmap { .width = side, .height = side, .data = pixels };
    for (auto _ : state) {
        auto texture = must(upload_texture(scene.device, scene.queue, pixmap, "Background"));
        must(scene.queue.submit(std::span<pg::CommandBuffer> {}));
        scene.finish();
        benchmark::DoNotOptimize(texture);
    }
    count_upload(state, pixels.size());
}
BENCHMARK(BM_UploadTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shared drawing objects as a renderer makes them at start-up and on every resize: the
// shader modules from the SPIR-V the program carries and the three pipelines.
void BM_RenderResources(benchmark::State& state)
{
    auto& scene = Scene::get();
    for (auto _ : state) {
        auto resources = must(RenderResources::create(scene.device, FORMAT));
        benchmark::DoNotOptimize(resources);
    }
}
BENCHMARK(BM_RenderResources)->Unit(benchmark::kMillisecond)->UseRealTime();

// Making and dropping the texture alone, the other part of upload_texture's cost. Nothing
// uses it, so it is neither zeroed nor waited for: it goes at once when dropped.
void BM_CreateTexture(benchmark::State& state)
{
    auto& scene = Scene::get();
    for (auto _ : state) {
        auto texture = must(scene.device.create_texture(background_texture()));
        benchmark::DoNotOptimize(texture);
    }
}
BENCHMARK(BM_CreateTexture)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A new texture first drawn onto without a clear, so it is zeroed before the pass; dropped
// right after the submission, it goes once that has finished.
void BM_CreateZeroedTexture(benchmark::State& state)
{
    auto& scene = Scene::get();
    constexpr uint32_t side = 1080;
    for (auto _ : state) {
        auto texture = must(scene.device.create_texture({ .label = "Old Frame",
            .size = { side, side, 1 },
            .format = FORMAT,
            .usage = pg::TextureUsage::RenderAttachment | pg::TextureUsage::TextureBinding }));
        auto view = must(texture.create_view());
        auto encoder = must(scene.device.create_command_encoder());
        encoder.begin_render_pass({ .label = "Load Pass",
            .color_attachments = { { .view = &view, .load_op = pg::LoadOp::Load } } });
        must(scene.queue.submit(encoder.finish()));
        scene.finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(side) * side * 4);
}
BENCHMARK(BM_CreateZeroedTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The copy alone, into a texture made once: what upload_texture costs beyond making objects.
void BM_WriteTexture(benchmark::State& state)
{
    auto& scene = Scene::get();
    constexpr uint32_t side = BACKGROUND_SIDE;
    auto const pixels = face_pixels(side);
    auto texture = must(scene.device.create_texture(background_texture()));
    for (auto _ : state) {
        must(scene.queue.write_texture({ .texture = &texture }, pixels,
            { .offset = 0, .bytes_per_row = side * 4, .rows_per_image = side }, { side, side, 1 }));
        must(scene.queue.submit(std::span<pg::CommandBuffer> {}));
        scene.finish();
    }
    count_upload(state, pixels.size());
}
BENCHMARK(BM_WriteTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
