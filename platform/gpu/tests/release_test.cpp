// When dropped objects are released, what the device keeps for reuse, and that new objects
// read as zeros however their memory was used before.
#include "platform/gpu/tests/gpu_test_support.hpp"

#include <algorithm>
#include <thread>

namespace platform::gpu::testing {
namespace {

constexpr Rgba transparent { 0, 0, 0, 0 };
constexpr uint32_t screen_side = 1080;
constexpr uint64_t screen_texture_bytes = uint64_t { screen_side } * screen_side * 4;

using Release = GpuTest;

std::vector<Rgba> filled(uint32_t width, uint32_t height, Rgba colour)
{
    return std::vector<Rgba>(std::size_t { width } * height, colour);
}

// A screen-sized texture with a view and a bind group on it, a buffer, all dropped unused.
void make_and_drop_unused(Device const& device, BindGroupLayout const& layout, Sampler const& sampler)
{
    auto texture = device.create_texture({ .label = "Screen",
        .size = { screen_side, screen_side, 1 },
        .usage = TextureUsage::CopyDst | TextureUsage::TextureBinding });
    ASSERT_TRUE(texture.has_value()) << texture.error().text();
    auto view = texture->create_view();
    ASSERT_TRUE(view.has_value());
    auto group = device.create_bind_group({ .label = "Screen Group",
        .layout = &layout,
        .entries = { { .binding = 0, .resource = &*view }, { .binding = 1, .resource = &sampler } } });
    ASSERT_TRUE(group.has_value()) << group.error().text();
    auto buffer = device.create_buffer(
        { .label = "Uniforms", .size = 1 << 20, .usage = BufferUsage::Uniform | BufferUsage::CopyDst });
    ASSERT_TRUE(buffer.has_value()) << buffer.error().text();
}

void expect_same_objects(DeviceStats const& now, DeviceStats const& before)
{
    EXPECT_EQ(now.textures, before.textures);
    EXPECT_EQ(now.buffers, before.buffers);
    EXPECT_EQ(now.bind_groups, before.bind_groups);
    EXPECT_EQ(now.memory_bytes, before.memory_bytes);
}

// Hundreds of megabytes if anything waited for a submission that never comes.
TEST_F(Release, ObjectsDroppedUnusedGoAtOnceWithoutASubmission)
{
    auto layout = device_->create_bind_group_layout(texture_layout_descriptor());
    auto sampler = device_->create_sampler();
    ASSERT_TRUE(layout.has_value() && sampler.has_value());
    const DeviceStats before = device_->stats();
    for (int i = 0; i < 64; ++i) {
        make_and_drop_unused(*device_, *layout, *sampler);
        expect_same_objects(device_->stats(), before);
    }
    // What is kept for reuse stays within a few screens' worth.
    EXPECT_GE(device_->stats().spare_bytes, screen_texture_bytes);
    EXPECT_LE(device_->stats().spare_bytes, 16 * screen_texture_bytes);
}

TEST_F(Release, WorkersDropObjectsWhileNoOneSubmits)
{
    auto layout = device_->create_bind_group_layout(texture_layout_descriptor());
    auto sampler = device_->create_sampler();
    ASSERT_TRUE(layout.has_value() && sampler.has_value());
    const DeviceStats before = device_->stats();
    std::vector<std::jthread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            Device device = *device_;
            for (int i = 0; i < 16; ++i)
                make_and_drop_unused(device, *layout, *sampler);
        });
    workers.clear();
    expect_same_objects(device_->stats(), before);
}

// Pending writes hold their targets until the submission that runs them has finished.
TEST_F(Release, WrittenObjectsGoOnceTheirSubmissionHasFinished)
{
    const DeviceStats before = device_->stats();
    {
        Texture texture = upload(64, 64, filled(64, 64, { 1, 2, 3, 4 }));
        auto buffer = device_->create_buffer(
            { .label = "Written", .size = 256, .usage = BufferUsage::Uniform | BufferUsage::CopyDst });
        ASSERT_TRUE(buffer.has_value());
        std::vector<std::byte> data(64);
        ASSERT_TRUE(queue_->write_buffer(*buffer, 0, data).has_value());
    }
    DeviceStats held = device_->stats();
    EXPECT_EQ(held.textures, before.textures + 1);
    EXPECT_EQ(held.buffers, before.buffers + 1);
    EXPECT_GT(held.memory_bytes, before.memory_bytes);
    ASSERT_TRUE(queue_->submit(std::span<CommandBuffer> {}).has_value());
    device_->poll(true);
    expect_same_objects(device_->stats(), before);
}

// Uploads while no one submits are sent on their own before their staging grows far.
TEST_F(Release, UploadsWithoutASubmissionStayBounded)
{
    const DeviceStats before = device_->stats();
    auto const pixels = filled(screen_side, screen_side, { 9, 8, 7, 255 });
    uint64_t most = 0;
    for (int i = 0; i < 48; ++i) {
        Texture texture = upload(screen_side, screen_side, pixels, "Screen");
        most = std::max(most, device_->stats().memory_bytes);
    }
    // Staging and targets of at most a flush's worth of writes, not of all 48.
    EXPECT_LT(most - before.memory_bytes, 40 * screen_texture_bytes);
    device_->poll(true);
    ASSERT_TRUE(queue_->submit(std::span<CommandBuffer> {}).has_value());
    device_->poll(true);
    expect_same_objects(device_->stats(), before);
}

// The texture is dropped right after the submission that copies from it; the copy must still
// see it whole, and it is released once the copy has run.
TEST_F(Release, ObjectsUsedBySubmissionGoOnlyAfterItHasFinished)
{
    constexpr uint32_t side = 2048;
    constexpr Rgba colour { 10, 20, 30, 255 };
    auto buffer = device_->create_buffer({ .label = "Read Back",
        .size = uint64_t { side } * side * 4,
        .usage = BufferUsage::CopyDst | BufferUsage::MapRead });
    ASSERT_TRUE(buffer.has_value());
    const DeviceStats before = device_->stats();
    {
        auto texture = device_->create_texture({ .label = "Source",
            .size = { side, side, 1 },
            .usage = TextureUsage::CopyDst | TextureUsage::CopySrc });
        ASSERT_TRUE(texture.has_value());
        auto pixels = filled(side, side, colour);
        ASSERT_TRUE(queue_->write_texture({ .texture = &*texture }, bytes(pixels), {}, { side, side, 1 })
                        .has_value());
        auto encoder = device_->create_command_encoder();
        encoder->copy_texture_to_buffer({ .texture = &*texture },
            { .buffer = &*buffer, .layout = { .bytes_per_row = side * 4 } }, { side, side, 1 });
        ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    }
    // Counted under the queue lock: while the submission is in flight its texture is alive.
    const DeviceStats during = device_->stats();
    if (during.submissions_in_flight > 0) {
        EXPECT_EQ(during.textures, before.textures + 1);
    }
    auto data = buffer->map_read();
    ASSERT_TRUE(data.has_value());
    std::vector<Rgba> read(std::size_t { side } * side);
    std::memcpy(read.data(), data->data(), data->size());
    EXPECT_EQ(std::ranges::count(read, colour), static_cast<std::ptrdiff_t>(read.size()));
    expect_same_objects(device_->stats(), before);
}

// The zeroing of a new texture is skipped only when the first write covers all of it, and
// memory kept from an earlier texture never shows through.
struct FirstWrite {
    char const* name;
    Origin3d origin;
    Extent3d size; // zero: no write
};
constexpr FirstWrite first_writes[] {
    { "none", {}, { 0, 0, 1 } },
    { "whole", {}, { 16, 8, 1 } },
    { "top left", {}, { 4, 2, 1 } },
    { "bottom right", { 12, 6, 0 }, { 4, 2, 1 } },
    { "one row", { 0, 3, 0 }, { 16, 1, 1 } },
};

TEST_F(Release, NewTexturesReadAsWrittenAndTransparentElsewhere)
{
    constexpr uint32_t width = 16;
    constexpr uint32_t height = 8;
    constexpr Rgba written { 200, 100, 50, 255 };
    for (auto const& w : first_writes) {
        SCOPED_TRACE(w.name);
        // Leave an opaque texture's memory behind for the next one to reuse.
        {
            Texture old = upload(width, height, filled(width, height, { 255, 255, 255, 255 }), "Old");
            ASSERT_TRUE(queue_->submit(std::span<CommandBuffer> {}).has_value());
            device_->poll(true);
        }
        auto texture = device_->create_texture({ .label = "New",
            .size = { width, height, 1 },
            .usage = TextureUsage::CopyDst | TextureUsage::CopySrc | TextureUsage::TextureBinding });
        ASSERT_TRUE(texture.has_value());
        if (w.size.width > 0) {
            auto pixels = filled(w.size.width, w.size.height, written);
            ASSERT_TRUE(
                queue_->write_texture({ .texture = &*texture, .origin = w.origin }, bytes(pixels), {}, w.size)
                    .has_value());
        }
        auto pixels = read_back(*texture);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                bool inside = x >= w.origin.x && x < w.origin.x + w.size.width && y >= w.origin.y
                    && y < w.origin.y + w.size.height;
                EXPECT_EQ(pixels[y * width + x], inside ? written : transparent) << "at " << x << "," << y;
            }
    }
}

struct FirstBufferWrite {
    char const* name;
    uint64_t offset;
    uint64_t size; // zero: no write
};
constexpr FirstBufferWrite first_buffer_writes[] {
    { "none", 0, 0 },
    { "whole", 0, 64 },
    { "start", 0, 16 },
    { "end", 48, 16 },
};

TEST_F(Release, NewBuffersReadAsWrittenAndZeroElsewhere)
{
    constexpr uint64_t size = 64;
    for (auto const& w : first_buffer_writes) {
        SCOPED_TRACE(w.name);
        {
            std::vector<std::byte> ones(size, std::byte { 0xFF });
            auto old = device_->create_buffer_init(
                { .label = "Old", .contents = ones, .usage = BufferUsage::CopySrc });
            ASSERT_TRUE(old.has_value());
            ASSERT_TRUE(queue_->submit(std::span<CommandBuffer> {}).has_value());
            device_->poll(true);
        }
        auto buffer = device_->create_buffer(
            { .label = "New", .size = size, .usage = BufferUsage::CopySrc | BufferUsage::CopyDst });
        auto read = device_->create_buffer(
            { .label = "Read Back", .size = size, .usage = BufferUsage::CopyDst | BufferUsage::MapRead });
        ASSERT_TRUE(buffer.has_value() && read.has_value());
        if (w.size > 0) {
            std::vector<std::byte> data(w.size, std::byte { 0x5A });
            ASSERT_TRUE(queue_->write_buffer(*buffer, w.offset, data).has_value());
        }
        auto encoder = device_->create_command_encoder();
        encoder->copy_buffer_to_buffer(*buffer, 0, *read, 0, size);
        ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
        auto data = read->map_read();
        ASSERT_TRUE(data.has_value());
        for (uint64_t i = 0; i < size; ++i) {
            bool inside = i >= w.offset && i < w.offset + w.size;
            EXPECT_EQ((*data)[i], inside ? std::byte { 0x5A } : std::byte { 0 }) << "at " << i;
        }
    }
}

} // namespace
} // namespace platform::gpu::testing
