#pragma once
// An 8-bit RGBA image with premultiplied alpha, rows top to bottom, no padding between rows.
// A new pixmap is fully transparent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::svg {

class Pixmap {
public:
    // Refuses sizes of zero, beyond what the renderer can draw into, or beyond the memory a
    // face may reasonably take, with a text that gives the size.
    static std::expected<Pixmap, std::string> make(std::uint32_t width, std::uint32_t height);

    // The renderer draws into at most this many pixels on a side, and this many in all.
    static constexpr std::uint32_t max_side = 32767;
    static constexpr std::uint64_t max_pixels = std::uint64_t { 16384 } * 16384;

    // Why a pixmap of that size cannot be made; none when it can.
    static std::optional<std::string> refuse_size(std::uint32_t width, std::uint32_t height);

    // A pixmap over pixels that are mapped, such as shared memory another process drew into:
    // `data` holds width × height pixels and is unmapped (`mapped_bytes` long) when the
    // pixmap goes.
    static Pixmap adopt_mapping(
        std::uint32_t width, std::uint32_t height, std::uint8_t* data, std::size_t mapped_bytes);

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::size_t stride() const { return std::size_t { m_width } * 4; }
    std::span<std::uint8_t> data() { return { m_data.get(), stride() * m_height }; }
    std::span<std::uint8_t const> data() const { return { m_data.get(), stride() * m_height }; }
    // The four bytes R, G, B, A of the pixel at column x, row y.
    std::uint8_t const* pixel(std::uint32_t x, std::uint32_t y) const
    {
        return m_data.get() + y * stride() + std::size_t { x } * 4;
    }

private:
    // Frees what calloc gave, or unmaps a mapping of that many bytes.
    struct Free {
        std::size_t mapped_bytes = 0;
        void operator()(std::uint8_t* data) const;
    };

    Pixmap(std::uint32_t width, std::uint32_t height, std::uint8_t* data, std::size_t mapped_bytes = 0)
        : m_width(width)
        , m_height(height)
        , m_data(data, Free { mapped_bytes })
    {
    }

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::unique_ptr<std::uint8_t, Free> m_data;
};

}
