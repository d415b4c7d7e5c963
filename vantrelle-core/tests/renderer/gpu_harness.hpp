#pragma once
// Offscreen drawing on the software Vulkan device for the renderer's tests: a device
// without a surface, render targets, and reading their pixels back.
#include "platform/gpu/gpu.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrelle_core::renderer::gpu::testing {

using Rgba = std::array<uint8_t, 4>;

// A picture in the pixmap layout: 8-bit RGBA, rows top to bottom.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::byte> bytes;

    Image(uint32_t width, uint32_t height);
    Rgba at(uint32_t x, uint32_t y) const;
    void set(uint32_t x, uint32_t y, Rgba value);
};

struct Offscreen {
    // The first adapter the layer finds; none when there is no Vulkan device at all.
    static std::optional<Offscreen> open(std::string* why = nullptr);

    // A texture to draw into and read back: RENDER_ATTACHMENT, COPY_SRC and TEXTURE_BINDING.
    platform::gpu::Texture target(uint32_t width, uint32_t height,
        platform::gpu::TextureFormat format = platform::gpu::TextureFormat::Rgba8Unorm) const;
    // Waits for the submitted work and copies the texture's pixels out.
    Image read(platform::gpu::Texture const& texture) const;

    platform::gpu::Device device;
    platform::gpu::Queue queue;
};

// Turns an RGBA difference into a readable message.
std::string describe(Rgba value);

}
