/*
 * Gathers what the GPU tests share. GpuTest opens an instance, adapter, device and queue before
 * each test and releases them after it, turning every message the instance reported into a
 * failure. Shaders are compiled from GLSL to SPIR-V words with shaderc and wrapped as one module
 * whose entries are vs_main and fs_main; the textured shaders, quad vertex layout and texture
 * bind-group layout here are made to fit one another. Pixels go in through upload or upload_on and
 * come back through read_back, which copies through a mappable buffer with padded rows and strips
 * the padding again.
 */
#pragma once
// Shared pieces of the GPU layer's tests: a device on the software rasteriser, shaders
// compiled from GLSL, offscreen targets and pixel read-back.
#include "platform/gpu/gpu.hpp"

#include <gtest/gtest.h>
#include <shaderc/shaderc.hpp>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace platform::gpu::testing {

// One pixel in Rgba8Unorm byte order; equality is member by member, so whole vectors of pixels
// compare directly in EXPECT_EQ.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(Rgba const&) const = default;
};

// Streams each channel through int, since a uint8_t would print as a character and make failure
// output unreadable.
inline std::ostream& operator<<(std::ostream& out, Rgba const& c)
{
    return out << "(" << int { c.r } << ", " << int { c.g } << ", " << int { c.b } << ", " << int { c.a }
               << ")";
}

// Targets Vulkan 1.1 SPIR-V. A failed compile is only a non-fatal EXPECT failure carrying the
// compiler's message; the result's words are still returned, and the test goes on to whatever
// module creation then reports.
inline std::vector<uint32_t> compile_glsl(
    std::string const& source, shaderc_shader_kind kind, char const* name)
{
    shaderc::Compiler compiler;
    shaderc::CompileOptions options;
    options.SetTargetEnvironment(shaderc_target_env_vulkan, shaderc_env_version_vulkan_1_1);
    auto result = compiler.CompileGlslToSpv(source, kind, name, options);
    EXPECT_EQ(result.GetCompilationStatus(), shaderc_compilation_status_success) << result.GetErrorMessage();
    return { result.cbegin(), result.cend() };
}

// Both stages go into one module, each entry point under its own name (vs_main or fs_main) with
// its own code; "vs" and "fs" only name the sources in compiler messages.
inline SpirvShaderModuleDescriptor glsl_module(
    std::string label, std::string const& vertex, std::string const& fragment)
{
    return SpirvShaderModuleDescriptor{
        .label = std::move(label),
        .entry_points = {
            { .name = "vs_main", .stage = ShaderStage::Vertex, .code = compile_glsl(vertex, shaderc_vertex_shader, "vs") },
            { .name = "fs_main", .stage = ShaderStage::Fragment, .code = compile_glsl(fragment, shaderc_fragment_shader, "fs") },
        },
    };
}

// The shared quad: position (x, y, z) and texture coordinate (u, v) per vertex, in the order
// bottom-left, bottom-right, top-right, top-left; drawn as 0, 1, 2, 0, 2, 3.
inline std::array<float, 20> quad(float x0, float y0, float x1, float y1)
{
    // Five floats per vertex: x, y, z = 0, u, v. The v coordinate runs against y: bottom-left (x0,
    // y0) takes v = 1 and top-left takes v = 0, so the texture's first row lands at the top. For
    // example, quad(-1, -1, 0, 1) covers the left half of the target in clip space.
    return { x0, y0, 0, 0, 1, x1, y0, 0, 1, 1, x1, y1, 0, 1, 0, x0, y1, 0, 0, 0 };
}
// Two triangles, 0-1-2 and 0-2-3, both counter-clockwise in the corner order quad lists, which is
// what lets them survive back-face culling with a counter-clockwise front face.
inline constexpr std::array<uint16_t, 6> quad_indices { 0, 1, 2, 0, 2, 3 };

// Passes the position straight into clip space, so quad coordinates are normalized device
// coordinates; input locations 0 and 1 match quad_vertex_layout.
inline char const* textured_vertex = R"(#version 450
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 tex_coords;
layout(location = 0) out vec2 uv;
void main() { uv = tex_coords; gl_Position = vec4(position, 1.0); })";

// Binding 0 (texture) and binding 1 (sampler) in set 0 are the two entries of
// texture_layout_descriptor.
inline char const* textured_fragment = R"(#version 450
layout(set = 0, binding = 0) uniform texture2D t_texture;
layout(set = 0, binding = 1) uniform sampler t_sampler;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
void main() { color = texture(sampler2D(t_texture, t_sampler), uv); })";

inline BindGroupLayoutDescriptor texture_layout_descriptor()
{
    return BindGroupLayoutDescriptor{
        .label = "texture_bind_group_layout",
        .entries = {
            { .binding = 0, .visibility = ShaderStage::Fragment, .type = TextureBindingLayout{} },
            { .binding = 1, .visibility = ShaderStage::Fragment, .type = SamplerBindingLayout{} },
        },
    };
}

// A stride of 20 bytes is five 4-byte floats; the texture coordinate starts at byte 12, just after
// the three position floats.
inline std::vector<VertexBufferLayout> quad_vertex_layout()
{
    return { VertexBufferLayout{
        .array_stride = 20,
        .attributes = {
            { .format = VertexFormat::Float32x3, .offset = 0, .shader_location = 0 },
            { .format = VertexFormat::Float32x2, .offset = 12, .shader_location = 1 },
        },
    } };
}

// Views the container's own storage as bytes without copying, so the span is only usable while the
// container lives.
template <typename T>
std::span<const std::byte> bytes(const T& container)
{
    return std::as_bytes(std::span { container });
}

// A device on the software rasteriser. Validation messages are collected and fail the test;
// the layer is asked for when ORVEX_GPU_VALIDATION=1 (the messages of layers switched on
// through VK_INSTANCE_LAYERS are caught as well).
class GpuTest : public ::testing::Test {
protected:
    // Only the exact text "1" turns validation on; unset or any other value leaves it off.
    static bool validation_wanted()
    {
        char const* flag = std::getenv("ORVEX_GPU_VALIDATION");
        return flag && std::string { flag } == "1";
    }

    void SetUp() override { open(validation_wanted()); }

    // Split out of SetUp so that Validated can open with validation forced on. An ASSERT failure
    // here returns only from open, but as a fatal failure in SetUp it keeps the test body from
    // running. Messages are appended under messages_mutex_, which TearDown also takes before
    // reading them.
    void open(bool validation)
    {
        instance_.emplace(Instance::create(InstanceDescriptor {
            .validation = validation,
            .on_message =
                [this](std::string_view m) {
                    std::lock_guard lock { messages_mutex_ };
                    messages_.emplace_back(m);
                },
        }));
        auto adapter = instance_->request_adapter();
        ASSERT_TRUE(adapter.has_value()) << adapter.error().text();
        auto device = adapter->request_device({ .label = "Test Device" });
        ASSERT_TRUE(device.has_value()) << device.error().text();
        device_.emplace(std::move(*device));
        queue_.emplace(device_->queue());
    }

    // The device is polled before the queue, device and instance are released, in the reverse of
    // the order open made them. Messages are read only after all three are gone, so those reported
    // while releasing fail the test as well.
    void TearDown() override
    {
        if (device_)
            device_->poll(true);
        queue_.reset();
        device_.reset();
        instance_.reset();
        std::lock_guard lock { messages_mutex_ };
        for (auto const& m : messages_)
            ADD_FAILURE() << "Vulkan message: " << m;
    }

    // Usable as a render target, as a copy source for read_back and as a sampled texture in a
    // later pass.
    Texture make_target(uint32_t width, uint32_t height, std::string label = "Target")
    {
        auto texture = device_->create_texture(TextureDescriptor {
            .label = std::move(label),
            .size = { width, height, 1 },
            .format = TextureFormat::Rgba8Unorm,
            .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc | TextureUsage::TextureBinding,
        });
        EXPECT_TRUE(texture.has_value()) << texture.error().text();
        return std::move(*texture);
    }

    Texture upload(
        uint32_t width, uint32_t height, std::vector<Rgba> const& pixels, std::string label = "Texture")
    {
        return upload_on(*device_, *queue_, width, height, pixels, std::move(label));
    }

    // Static and given its device and queue, so worker threads holding their own device and queue
    // values can call it. Rows are tightly packed at width * 4 bytes and pixels must hold width *
    // height entries: a 4 x 4 upload takes 16 pixels with 16 bytes per row.
    static Texture upload_on(Device const& device, Queue const& queue, uint32_t width, uint32_t height,
        std::vector<Rgba> const& pixels, std::string label)
    {
        auto texture = device.create_texture(TextureDescriptor {
            .label = std::move(label),
            .size = { width, height, 1 },
            .format = TextureFormat::Rgba8Unorm,
            .usage = TextureUsage::CopyDst | TextureUsage::TextureBinding,
        });
        EXPECT_TRUE(texture.has_value()) << texture.error().text();
        auto written = queue.write_texture({ .texture = &*texture }, bytes(pixels),
            { .offset = 0, .bytes_per_row = width * 4, .rows_per_image = height }, { width, height, 1 });
        EXPECT_TRUE(written.has_value()) << written.error().text();
        return std::move(*texture);
    }

    // Every pixel of the texture, rows top to bottom.
    std::vector<Rgba> read_back(Texture const& texture)
    {
        const uint32_t width = texture.width();
        const uint32_t height = texture.height();
        // Rounds the row size up to copy_bytes_per_row_alignment; with an alignment of 256, a
        // width of 3 gives 12 bytes and so a pitch of 256.
        const uint32_t pitch = (width * 4 + copy_bytes_per_row_alignment - 1) / copy_bytes_per_row_alignment
            * copy_bytes_per_row_alignment;
        auto buffer = device_->create_buffer({ .label = "Read Back",
            .size = uint64_t { pitch } * height,
            .usage = BufferUsage::CopyDst | BufferUsage::MapRead });
        EXPECT_TRUE(buffer.has_value());
        auto encoder = device_->create_command_encoder({ .label = "Read Back Encoder" });
        encoder->copy_texture_to_buffer({ .texture = &texture },
            { .buffer = &*buffer, .layout = { .bytes_per_row = pitch } }, { width, height, 1 });
        auto submitted = queue_->submit(encoder->finish());
        EXPECT_TRUE(submitted.has_value()) << submitted.error().text();
        auto data = buffer->map_read();
        EXPECT_TRUE(data.has_value());
        std::vector<Rgba> pixels(std::size_t { width } * height);
        // Copies only width * 4 bytes out of each pitch-wide row, dropping the padding, so pixel
        // (x, y) ends up at y * width + x.
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(
                &pixels[std::size_t { y } * width], data->data() + std::size_t { y } * pitch, width * 4);
        return pixels;
    }

    // Optional so that open can build them late and TearDown can release them one by one in the
    // order it needs.
    std::optional<Instance> instance_;
    std::optional<Device> device_;
    std::optional<Queue> queue_;
    std::mutex messages_mutex_;
    std::vector<std::string> messages_;
};

} // namespace platform::gpu::testing
