/*
 * Backs the renderer tests' offscreen GPU work. Image holds 8-bit RGBA pixels row by row, four
 * bytes each. Offscreen::open builds a default instance, takes the first adapter, then a device
 * and its queue, and returns nullopt with a reason on failure. `target` makes textures to draw
 * into, and `read` copies a texture into a mappable buffer whose rows are padded to the copy
 * alignment, then strips the padding into an Image. Both `target` and `read` throw
 * std::runtime_error on failure.
 */
#include "vantrelle-core/tests/renderer/gpu_harness.hpp"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

namespace vantrelle_core::renderer::gpu::testing {

namespace pg = platform::gpu;

Image::Image(uint32_t width, uint32_t height)
    : width(width)
    , height(height)
    , bytes(std::size_t { width } * height * 4)
{
}

Rgba Image::at(uint32_t x, uint32_t y) const
{
    // The offset of pixel (x, y) is (y × width + x) × 4; bytes.at throws std::out_of_range past
    // the buffer's end.
    auto const* p = &bytes.at((std::size_t { y } * width + x) * 4);
    return { std::to_integer<uint8_t>(p[0]), std::to_integer<uint8_t>(p[1]), std::to_integer<uint8_t>(p[2]),
        std::to_integer<uint8_t>(p[3]) };
}

void Image::set(uint32_t x, uint32_t y, Rgba value)
{
    auto* p = &bytes.at((std::size_t { y } * width + x) * 4);
    for (int i = 0; i < 4; ++i)
        p[i] = std::byte { value[i] };
}

std::optional<Offscreen> Offscreen::open(std::string* why)
{
    auto instance = pg::Instance::create({});
    auto adapter = instance.request_adapter({});
    if (!adapter) {
        if (why)
            *why = adapter.error().text();
        return std::nullopt;
    }
    auto device = adapter->request_device({});
    if (!device) {
        if (why)
            *why = device.error().text();
        return std::nullopt;
    }
    auto queue = device->queue();
    return Offscreen { .device = std::move(*device), .queue = std::move(queue) };
}

pg::Texture Offscreen::target(uint32_t width, uint32_t height, pg::TextureFormat format) const
{
    auto texture = device.create_texture({
        .label = "Test Target",
        .size = { width, height, 1 },
        .format = format,
        .usage =
            pg::TextureUsage::RenderAttachment | pg::TextureUsage::CopySrc | pg::TextureUsage::TextureBinding,
    });
    if (!texture)
        throw std::runtime_error(texture.error().text());
    return std::move(*texture);
}

Image Offscreen::read(pg::Texture const& texture) const
{
    uint32_t const width = texture.width();
    uint32_t const height = texture.height();
    uint32_t const row = width * 4;
    // The row is rounded up to the next multiple of the alignment. With an alignment of 256, width
    // 3 gives a row of 12 bytes padded to 256, while width 64 gives exactly 256 and stays
    // unchanged.
    uint32_t const padded = (row + pg::copy_bytes_per_row_alignment - 1) / pg::copy_bytes_per_row_alignment
        * pg::copy_bytes_per_row_alignment;

    // The buffer holds the padded rows. It is a copy destination and can be mapped for reading.
    auto buffer = device.create_buffer({
        .label = "Test Readback",
        .size = uint64_t { padded } * height,
        .usage = pg::BufferUsage::MapRead | pg::BufferUsage::CopyDst,
    });
    if (!buffer)
        throw std::runtime_error(buffer.error().text());
    auto encoder = device.create_command_encoder({ .label = "Test Readback Encoder" });
    if (!encoder)
        throw std::runtime_error(encoder.error().text());
    encoder->copy_texture_to_buffer({ .texture = &texture },
        { .buffer = &*buffer, .layout = { .offset = 0, .bytes_per_row = padded, .rows_per_image = height } },
        { width, height, 1 });
    // The copy is submitted before map_read, so the mapped bytes are those it wrote.
    if (auto submitted = queue.submit(encoder->finish()); !submitted)
        throw std::runtime_error(submitted.error().text());
    auto mapped = buffer->map_read();
    if (!mapped)
        throw std::runtime_error(mapped.error().text());

    Image image(width, height);
    // From each padded row, only its first `row` bytes are copied into the tightly packed image.
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(
            image.bytes.data() + std::size_t { y } * row, mapped->data() + std::size_t { y } * padded, row);
    return image;
}

std::string describe(Rgba value)
{
    // Each channel is printed as a number, as in "(64, 0, 127, 255)".
    return fmt::format("({}, {}, {}, {})", value[0], value[1], value[2], value[3]);
}

}
