// What a long run of frames leaves behind (command buffers, memory), the order
// of writes within one batch of pending writes, and when the driver sees any debugging.
#include "platform/gpu/tests/gpu_test_support.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::gpu::testing {
namespace {

using Frames = GpuTest;

// A frame as the clock draws one: a uniform written, a pass drawn, submitted; every few
// frames also an encoder dropped unsubmitted and a submission of pending writes alone.
struct FrameLoop {
    Device const& device;
    Queue const& queue;
    Buffer uniforms;
    Texture target;
    TextureView view;

    static FrameLoop make(Device const& device, Queue const& queue)
    {
        auto uniforms = device.create_buffer(
            { .label = "Frame Uniforms", .size = 256, .usage = BufferUsage::Uniform | BufferUsage::CopyDst });
        auto target = device.create_texture({ .label = "Frame Target",
            .size = { 16, 16, 1 },
            .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding });
        EXPECT_TRUE(uniforms.has_value() && target.has_value());
        auto view = target->create_view();
        EXPECT_TRUE(view.has_value());
        return FrameLoop { device, queue, std::move(*uniforms), std::move(*target), std::move(*view) };
    }

    void frame(int n) const
    {
        const std::array<float, 4> value { static_cast<float>(n), 0, 0, 1 };
        ASSERT_TRUE(queue.write_buffer(uniforms, 0, bytes(value)).has_value());
        auto encoder = device.create_command_encoder({ .label = "Frame Encoder" });
        ASSERT_TRUE(encoder.has_value());
        encoder->begin_render_pass({ .label = "Frame Pass",
            .color_attachments = {
                { .view = &view, .clear_value = { 0, 0, static_cast<double>(n % 2), 1 } } } });
        ASSERT_TRUE(queue.submit(encoder->finish()).has_value());
        if (n % 7 == 0) {
            auto dropped = device.create_command_encoder({ .label = "Dropped Encoder" });
            ASSERT_TRUE(dropped.has_value());
            ASSERT_TRUE(queue.write_buffer(uniforms, 16, bytes(value)).has_value());
            ASSERT_TRUE(queue.submit(std::span<CommandBuffer> {}).has_value());
        }
        device.poll(true);
    }
};

// A screensaver draws for hours: nothing a frame uses may pile up with the frames drawn.
// What a frame's CPU time grew with was the command buffers left in a reused pool, each one
// reset again by every later frame; so their count staying exactly flat keeps the frame's
// cost flat, on any machine however busy (the time itself is measured in bench/gpu).
TEST_F(Frames, CommandBuffersAndMemoryStayFlatOverThousandsOfFrames)
{
    constexpr int frames = 3000;
    const FrameLoop loop = FrameLoop::make(*device_, *queue_);
    for (int n = 0; n < 100; ++n)
        loop.frame(n);
    const DeviceStats settled = device_->stats();
    EXPECT_GT(settled.command_buffers, 0u);
    EXPECT_LE(settled.command_buffers, 4u) << "one frame at a time needs only a few";
    for (int n = 100; n < frames; ++n) {
        loop.frame(n);
        if (n % 250 == 0) {
            ASSERT_EQ(device_->stats().command_buffers, settled.command_buffers) << "after frame " << n;
        }
    }
    const DeviceStats end = device_->stats();
    EXPECT_EQ(end.command_buffers, settled.command_buffers);
    EXPECT_EQ(end.buffers, settled.buffers);
    EXPECT_EQ(end.textures, settled.textures);
    EXPECT_EQ(end.memory_bytes, settled.memory_bytes);
    EXPECT_EQ(end.spare_bytes, settled.spare_bytes);
    EXPECT_EQ(end.submissions_in_flight, 0u);
}

// Many encoders recorded at once each hold a command buffer; once their work is done the
// device keeps only a bounded number for reuse.
TEST_F(Frames, CommandBuffersKeptForReuseAreBounded)
{
    const FrameLoop loop = FrameLoop::make(*device_, *queue_);
    {
        std::vector<CommandEncoder> encoders;
        for (int i = 0; i < 200; ++i)
            encoders.push_back(std::move(*device_->create_command_encoder({ .label = "Held Encoder" })));
        EXPECT_GE(device_->stats().command_buffers, 200u);
    }
    EXPECT_LE(device_->stats().command_buffers, 64u);
    loop.frame(1);
    EXPECT_LE(device_->stats().command_buffers, 64u);
}

// Writes into one buffer within one batch of pending writes land in the order made, however
// their ranges overlap. (A missing barrier between them also fails the validation run.)
TEST_F(Frames, WritesToOneBufferInABatchLandInOrder)
{
    struct Write {
        uint32_t offset; // in words
        std::vector<uint32_t> words;
    };
    struct Case {
        char const* name;
        std::vector<Write> writes;
    };
    const std::vector<Case> cases {
        { "whole then whole", { { 0, std::vector<uint32_t>(16, 1) }, { 0, std::vector<uint32_t>(16, 2) } } },
        { "whole then a part", { { 0, std::vector<uint32_t>(16, 1) }, { 4, { 7, 7, 7 } } } },
        { "overlapping parts",
            { { 2, { 1, 1, 1, 1 } }, { 4, { 2, 2, 2, 2 } }, { 0, { 3, 3, 3 } }, { 3, { 4 } } } },
        { "apart, then over both", { { 0, { 1, 1 } }, { 8, { 2, 2 } }, { 1, std::vector<uint32_t>(8, 3) } } },
        { "a part, then the same part", { { 5, { 1, 2, 3 } }, { 5, { 4, 5, 6 } }, { 5, { 7, 8, 9 } } } },
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = device_->create_buffer({ .label = "Written Buffer",
            .size = 64,
            .usage = BufferUsage::Vertex | BufferUsage::CopyDst | BufferUsage::CopySrc });
        auto readable = device_->create_buffer(
            { .label = "Read Back", .size = 64, .usage = BufferUsage::CopyDst | BufferUsage::MapRead });
        ASSERT_TRUE(buffer.has_value() && readable.has_value());
        std::vector<uint32_t> expected(16, 0);
        for (Write const& w : c.writes) {
            ASSERT_TRUE(queue_->write_buffer(*buffer, w.offset * 4, bytes(w.words)).has_value());
            std::ranges::copy(w.words, expected.begin() + w.offset);
        }
        auto encoder = device_->create_command_encoder({ .label = "Read Back Encoder" });
        encoder->copy_buffer_to_buffer(*buffer, 0, *readable, 0, 64);
        ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
        auto data = readable->map_read();
        ASSERT_TRUE(data.has_value());
        std::vector<uint32_t> words(16);
        std::memcpy(words.data(), data->data(), 64);
        EXPECT_EQ(words, expected);
    }
}

bool validation_from_environment()
{
    for (char const* variable : { "VK_INSTANCE_LAYERS", "VK_LOADER_LAYERS_ENABLE" })
        if (char const* value = std::getenv(variable);
            value && std::string { value }.find("validation") != std::string::npos)
            return true;
    return false;
}

// Without validation the driver sees no debug utils and no object names: labels stay in our
// own error texts.
TEST(Debugging, OnlyWhileValidating)
{
    bool const available = Instance::validation_available();
    // The loader's environment switches the layer on for every instance, asked for or not.
    EXPECT_EQ(
        Instance::create({ .validation = false }).debugging(), available && validation_from_environment());
    EXPECT_EQ(Instance::create({ .validation = true, .on_message = [](std::string_view) {} }).debugging(),
        available);
}

} // namespace
} // namespace platform::gpu::testing
