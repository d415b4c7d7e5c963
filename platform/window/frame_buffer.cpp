/*
 * Keeps a buffer of 0x00RRGGBB words the same size as an X window image and copies it into that
 * image on present. Resize checks the limits and allocates the new words before it touches the
 * image. When the image cannot be remade, resize records why and empties the buffer. From then on
 * present reports nothing and logs a warning once, until a later resize succeeds.
 */
#include "platform/window/frame_buffer.hpp"

#include "platform/log/log.hpp"
#include "platform/x11/window_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace platform::window {

namespace {
constexpr std::string_view log_target = "platform::window";
}

struct FrameBuffer::Impl {
    platform::x11::WindowImage image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // There are width times height words, replaced whole by each successful resize.
    std::vector<std::uint32_t> words;
    // Why the last resize left no image, and whether present has said so.
    struct Lost {
        std::string why;
        bool told = false;
    };
    // Set only when the image fails to resize, and cleared by the next successful resize.
    std::optional<Lost> lost;
};

std::expected<FrameBuffer, std::string> FrameBuffer::create(
    void* display, unsigned long window, FrameBufferOptions const& options)
{
    auto image = platform::x11::WindowImage::create(display, window, options);
    if (!image)
        return std::unexpected(std::move(image.error()));
    // The size starts at 0 by 0 with no words, so present fails until the first resize.
    return FrameBuffer(std::make_unique<Impl>(Impl { .image = std::move(*image) }));
}

FrameBuffer::FrameBuffer(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
FrameBuffer::FrameBuffer(FrameBuffer&&) noexcept = default;
FrameBuffer& FrameBuffer::operator=(FrameBuffer&&) noexcept = default;
FrameBuffer::~FrameBuffer() = default;

std::expected<void, std::string> FrameBuffer::resize(std::uint32_t width, std::uint32_t height)
{
    // The product is computed in 64 bits so that two 32-bit sides cannot wrap before the
    // comparison with max_pixels.
    auto const pixels = std::uint64_t { width } * height;
    if (width == 0 || height == 0 || width > max_side || height > max_side || pixels > max_pixels)
        return std::unexpected(
            fmt::format("A frame buffer of {}x{} pixels cannot be made (at most {} on a side and {} pixels)",
                width, height, max_side, max_pixels));
    std::vector<std::uint32_t> words;
    // The words are allocated before the image is touched, so running out of memory here leaves
    // the old image and the old buffer intact.
    try {
        words.assign(pixels, 0);
    } catch (std::bad_alloc const&) {
        return std::unexpected(
            fmt::format("Out of memory for a frame buffer of {}x{} pixels", width, height));
    }
    auto& impl = *m_impl;
    // The old image is gone by now, made or not: nothing of the old frame stays to be shown.
    if (auto resized = impl.image.resize(width, height); !resized) {
        impl.words = {};
        impl.width = impl.height = 0;
        // The field told starts false, so the next present logs this reason once.
        impl.lost = Impl::Lost { .why = resized.error() };
        return std::unexpected(std::move(resized.error()));
    }
    impl.words = std::move(words);
    impl.width = width;
    impl.height = height;
    impl.lost.reset();
    return {};
}

std::uint32_t FrameBuffer::width() const { return m_impl->width; }
std::uint32_t FrameBuffer::height() const { return m_impl->height; }
std::span<std::uint32_t> FrameBuffer::buffer() { return m_impl->words; }
std::span<std::uint32_t const> FrameBuffer::buffer() const { return m_impl->words; }

std::expected<void, std::string> FrameBuffer::present()
{
    auto& impl = *m_impl;
    // While the image is lost, present returns success so that the caller's loop keeps running.
    // Only the first call logs the warning.
    if (impl.lost) {
        if (!std::exchange(impl.lost->told, true))
            platform::log::warn(
                log_target, "Nothing is shown until the frame buffer can be resized: {}", impl.lost->why);
        return {};
    }
    // Reached only before the first resize, since a lost image is handled above.
    if (impl.words.empty())
        return std::unexpected("The frame buffer has no size yet");
    // The image's rows are as wide as the buffer's; a put never outlives present.
    std::ranges::copy(impl.words, impl.image.pixels().begin());
    // The image's result becomes present's result.
    return impl.image.put();
}

bool FrameBuffer::shares_memory() const
{
    // The image chooses the transport when it is made, so this follows whatever the X server
    // allowed.
    return m_impl->image.transport() == platform::x11::Transport::SharedMemory;
}

}
