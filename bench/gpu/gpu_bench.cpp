// What a frame of the clock costs on the software Vulkan device, beside the floor of a bare
// clear of the same target through the same layer. Run with
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json on a machine without a GPU.
//
// Every iteration records, submits and waits for the frame, so the times are whole frames.
// The byte counters are what a frame reads and writes in the target and the textures, by
// the pixels each draw covers (texture reads, blend reads of the target, writes).
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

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

template <typename T>
T must(pg::Result<T> result)
{
    if (!result) {
        std::fprintf(stderr, "GPU: %s\n", result.error().text().c_str());
        std::abort();
    }
    return std::move(*result);
}

void must(pg::Result<void> result)
{
    if (!result) {
        std::fprintf(stderr, "GPU: %s\n", result.error().text().c_str());
        std::abort();
    }
}

template <typename T>
T must(std::expected<T, std::string> result)
{
    if (!result) {
        std::fprintf(stderr, "GPU: %s\n", result.error().c_str());
        std::abort();
    }
    return std::move(*result);
}

std::vector<std::byte> face_pixels(uint32_t side)
{
    std::vector<std::byte> bytes(std::size_t { side } * side * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::byte(uint8_t(i * 2654435761u >> 24));
    return bytes;
}

struct Hand {
    GpuTexture texture;
    pg::Buffer transform;
    pg::BindGroup bind_group;
};

// Device, pipelines, the face's textures and the two targets, made once for the run.
struct Scene {
    pg::Device device;
    pg::Queue queue;
    std::shared_ptr<RenderResources const> resources;
    std::optional<CrossfadePipeline> crossfade;
    std::optional<GpuTexture> background;
    std::vector<Hand> hands;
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
            auto texture = must(upload_texture(device, queue, face, "Hand Texture"));
            auto buffer = must(device.create_buffer({ .label = "Hand Transform Buffer",
                .size = sizeof(Transform),
                .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst }));
            auto group = must(device.create_bind_group({
                .label = "Hand Transform Bind Group",
                .layout = &scene->resources->transform_bind_group_layout,
                .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &buffer } } },
            }));
            scene->hands.push_back({ std::move(texture), std::move(buffer), std::move(group) });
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

        // The background quad of the fitted face.
        auto const quad = centred_quad(float(FACE) / WIDTH, float(FACE) / HEIGHT);
        must(queue.write_buffer(scene->resources->vertex_buffer, 0, bytes_of(quad)));
        scene->finish();
        return scene;
    }

    void finish() const { device.poll(true); }

    // Turns every hand a little further, as the hands' updates do each frame.
    void update(float seconds) const
    {
        for (std::size_t i = 0; i < hands.size(); ++i) {
            float const t = (seconds * 6.0f + float(i) * 45.0f) * -0.017453292f;
            Transform const transform {
                .matrix = { std::cos(t), -std::sin(t), 0, 0, std::sin(t), std::cos(t), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 },
                .pivot = { 0.5f, 0.5f, 1.0f, 0.0f },
            };
            must(queue.write_buffer(hands[i].transform, 0, bytes_of(transform)));
        }
    }

    // The clock's pass: clear, background quad, then every hand with the dynamic pipeline.
    void encode_face(pg::CommandEncoder& encoder, pg::TextureView const& view) const
    {
        auto pass = encoder.begin_render_pass({
            .label = "SvgClock Render Pass",
            .color_attachments = { { .view = &view, .load_op = pg::LoadOp::Clear, .clear_value = { 0.02, 0.03, 0.05, 1 } } },
        });
        pass.set_vertex_buffer(0, resources->vertex_buffer);
        pass.set_index_buffer(resources->index_buffer, pg::IndexFormat::Uint16);
        pass.set_pipeline(resources->static_pipeline);
        pass.set_bind_group(0, background->bind_group);
        pass.draw_indexed(QUAD_INDEX_COUNT);
        uint32_t const offsets[] = { 0 };
        for (auto const& hand : hands) {
            pass.set_vertex_buffer(0, resources->vertex_buffer);
            pass.set_pipeline(resources->dynamic_pipeline);
            pass.set_bind_group(0, hand.texture.bind_group);
            pass.set_bind_group(1, hand.bind_group, offsets);
            pass.draw_indexed(QUAD_INDEX_COUNT);
        }
        pass.end();
    }

    void submit(pg::CommandEncoder& encoder) const
    {
        must(queue.submit(encoder.finish()));
        finish();
    }
};

constexpr double TARGET_BYTES = double(WIDTH) * HEIGHT * 4;
constexpr double FACE_BYTES = double(FACE) * FACE * 4;
// A face pass: the clear writes the target; each of the nine quads reads its texture and
// the target (blending) under the face and writes there.
constexpr double FACE_READ = (1 + MOVING_PARTS) * 2 * FACE_BYTES;
constexpr double FACE_WRITTEN = TARGET_BYTES + (1 + MOVING_PARTS) * FACE_BYTES;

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
    for (auto _ : state) {
        auto encoder = must(scene.device.create_command_encoder({ .label = "Clear Encoder" }));
        auto pass = encoder.begin_render_pass({
            .label = "Clear Pass",
            .color_attachments = { { .view = &*scene.target_view, .load_op = pg::LoadOp::Clear, .clear_value = { 0, 0, 0, 1 } } },
        });
        pass.end();
        scene.submit(encoder);
    }
    report_bytes(state, 0, TARGET_BYTES);
}
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The built-in face's load: the background quad plus eight face-sized turning quads.
void BM_FaceFrame(benchmark::State& state)
{
    auto& scene = Scene::get();
    float seconds = 0;
    for (auto _ : state) {
        scene.update(seconds += 0.016f);
        auto encoder = must(scene.device.create_command_encoder({ .label = "SvgClock Render Encoder" }));
        scene.encode_face(encoder, *scene.target_view);
        scene.submit(encoder);
    }
    report_bytes(state, FACE_READ, FACE_WRITTEN);
}
BENCHMARK(BM_FaceFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A frame during a style cross-fade: both looks drawn, then the old laid over the new.
void BM_CrossfadeFrame(benchmark::State& state)
{
    auto& scene = Scene::get();
    float seconds = 0;
    for (auto _ : state) {
        scene.update(seconds += 0.016f);
        auto encoder = must(scene.device.create_command_encoder({ .label = "SvgClock Render Encoder" }));
        scene.encode_face(encoder, *scene.target_view);
        scene.encode_face(encoder, *scene.old_view);
        auto pass = encoder.begin_render_pass({
            .label = "Crossfade Render Pass",
            .color_attachments = { { .view = &*scene.target_view, .load_op = pg::LoadOp::Load } },
        });
        pass.set_pipeline(scene.crossfade->pipeline);
        pass.set_bind_group(0, *scene.crossfade_group);
        pass.draw(3);
        pass.end();
        scene.submit(encoder);
    }
    // The cross-fade reads the old frame and the target and writes the target.
    report_bytes(state, 2 * FACE_READ + 2 * TARGET_BYTES, 2 * FACE_WRITTEN + TARGET_BYTES);
}
BENCHMARK(BM_CrossfadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// A background-sized pixmap into a new texture, until the copy has run on the device.
void BM_UploadTexture(benchmark::State& state)
{
    auto& scene = Scene::get();
    constexpr uint32_t side = 1080;
    auto const pixels = face_pixels(side);
    PixmapView const pixmap { .width = side, .height = side, .data = pixels };
    for (auto _ : state) {
        auto texture = must(upload_texture(scene.device, scene.queue, pixmap, "Background"));
        must(scene.queue.submit(std::span<pg::CommandBuffer> {}));
        scene.finish();
        benchmark::DoNotOptimize(texture);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    state.counters["upload_MB"] = benchmark::Counter(double(pixels.size()) / MB, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UploadTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// Making and dropping the texture alone, the other part of upload_texture's cost. Nothing
// uses it, so it is neither zeroed nor waited for: it goes at once when dropped.
void BM_CreateTexture(benchmark::State& state)
{
    auto& scene = Scene::get();
    constexpr uint32_t side = 1080;
    for (auto _ : state) {
        auto texture = must(scene.device.create_texture({ .label = "Background",
            .size = { side, side, 1 },
            .format = PIXMAP_FORMAT,
            .usage = pg::TextureUsage::CopyDst | pg::TextureUsage::TextureBinding }));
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
    constexpr uint32_t side = 1080;
    auto const pixels = face_pixels(side);
    auto texture = must(scene.device.create_texture({ .label = "Background",
        .size = { side, side, 1 },
        .format = PIXMAP_FORMAT,
        .usage = pg::TextureUsage::CopyDst | pg::TextureUsage::TextureBinding }));
    for (auto _ : state) {
        must(scene.queue.write_texture({ .texture = &texture }, pixels,
            { .offset = 0, .bytes_per_row = side * 4, .rows_per_image = side }, { side, side, 1 }));
        must(scene.queue.submit(std::span<pg::CommandBuffer> {}));
        scene.finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
    state.counters["upload_MB"] = benchmark::Counter(double(pixels.size()) / MB, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

}

BENCHMARK_MAIN();
