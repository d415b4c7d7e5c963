#pragma once
// A software frame buffer on an X11 window: a buffer of 0x00RRGGBB words (red in bits 16 to
// 23, top byte 0), rows top to bottom, that is copied into the window on present, through
// shared memory where the X server allows it. Xlib's errors come back as texts; none of them
// ends the process.
#include "platform/x11/window_image.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace platform::window {

// How the window's image is made (tests make its steps fail).
using FrameBufferOptions = platform::x11::WindowImageOptions;

class FrameBuffer {
public:
    // `display` is the Xlib Display* the window belongs to; it must outlive the frame buffer.
    // Fails when the id names no window, or one whose pixels are not 24-bit RGB.
    static std::expected<FrameBuffer, std::string> create(
        void* display, unsigned long window, FrameBufferOptions const& options = {});

    FrameBuffer(FrameBuffer&&) noexcept;
    FrameBuffer& operator=(FrameBuffer&&) noexcept;
    ~FrameBuffer();

    // At most this many pixels on a side, and this many in all.
    static constexpr std::uint32_t max_side = platform::x11::WindowImage::max_side;
    static constexpr std::uint64_t max_pixels = platform::x11::WindowImage::max_pixels;

    // A new buffer of width times height words, all 0; the old contents are gone. Sizes of
    // 0 or beyond the limits above are refused and leave the buffer as it was. A buffer whose
    // image cannot be made (out of memory) is left with none: 0 by 0 and empty, until a
    // later resize can make one.
    std::expected<void, std::string> resize(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const;
    std::uint32_t height() const;
    // width() times height() words; empty before the first resize and after a failed one.
    std::span<std::uint32_t> buffer();
    std::span<std::uint32_t const> buffer() const;

    // Copies the buffer into the window at (0, 0) and waits until the server has it. After a
    // failed resize there is nothing to show: it does nothing and says so once in the log.
    std::expected<void, std::string> present();
    // True while frames go through shared memory rather than the X socket.
    bool shares_memory() const;

private:
    struct Impl;
    explicit FrameBuffer(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

}
