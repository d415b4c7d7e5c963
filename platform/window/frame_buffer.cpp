#include "platform/window/frame_buffer.hpp"

#include "platform/window/x_error_trap.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fmt/format.h>

#include <bit>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace platform::window {

namespace {

// The bits per pixel the server stores images of this depth with; 0 when it has no format.
int bits_per_pixel(Display* display, int depth)
{
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    int bits = 0;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth)
            bits = formats[i].bits_per_pixel;
    }
    if (formats != nullptr)
        XFree(formats);
    return bits;
}

}

struct FrameBuffer::Impl {
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> words;
    // A 32-bit visual reads the top byte as alpha: its copy is made opaque here.
    std::vector<std::uint32_t> opaque;

    ~Impl()
    {
        if (gc == nullptr)
            return;
        XErrorTrap trap(display);
        XFreeGC(display, gc);
    }
};

std::expected<FrameBuffer, std::string> FrameBuffer::create(void* display_pointer, unsigned long window)
{
    auto* display = static_cast<Display*>(display_pointer);
    if (display == nullptr)
        return std::unexpected("There is no X display to draw on");
    if (window == 0)
        return std::unexpected("The window id 0 names no window");

    auto impl = std::make_unique<Impl>();
    impl->display = display;
    impl->window = window;

    XWindowAttributes attributes {};
    {
        XErrorTrap trap(display);
        Status const status = XGetWindowAttributes(display, window, &attributes);
        if (auto error = trap.first_error(); error || status == 0)
            return std::unexpected(fmt::format("The window 0x{:x} cannot be used: {}", window, error.value_or("it cannot be read")));
    }
    Visual* visual = attributes.visual;
    bool const rgb = visual != nullptr && visual->c_class == TrueColor && visual->red_mask == 0xFF0000
        && visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
    if (!rgb || (attributes.depth != 24 && attributes.depth != 32) || bits_per_pixel(display, attributes.depth) != 32)
        return std::unexpected(fmt::format("The window 0x{:x} does not take 24-bit RGB pixels (depth {})", window, attributes.depth));
    impl->visual = visual;
    impl->depth = attributes.depth;

    {
        XErrorTrap trap(display);
        GC gc = XCreateGC(display, window, 0, nullptr);
        if (auto error = trap.first_error(); error || gc == nullptr) {
            if (gc != nullptr)
                XFreeGC(display, gc);
            return std::unexpected(fmt::format("Cannot draw into the window 0x{:x}: {}", window, error.value_or("no graphics context")));
        }
        impl->gc = gc;
    }
    return FrameBuffer(std::move(impl));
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
    auto const pixels = std::uint64_t { width } * height;
    if (width == 0 || height == 0 || width > max_side || height > max_side || pixels > max_pixels)
        return std::unexpected(fmt::format("A frame buffer of {}x{} pixels cannot be made (at most {} on a side and {} pixels)",
            width, height, max_side, max_pixels));
    std::vector<std::uint32_t> words;
    try {
        words.assign(pixels, 0);
    } catch (std::bad_alloc const&) {
        return std::unexpected(fmt::format("Out of memory for a frame buffer of {}x{} pixels", width, height));
    }
    m_impl->words = std::move(words);
    m_impl->opaque.clear();
    m_impl->opaque.shrink_to_fit();
    m_impl->width = width;
    m_impl->height = height;
    return {};
}

std::uint32_t FrameBuffer::width() const { return m_impl->width; }
std::uint32_t FrameBuffer::height() const { return m_impl->height; }
std::span<std::uint32_t> FrameBuffer::buffer() { return m_impl->words; }
std::span<std::uint32_t const> FrameBuffer::buffer() const { return m_impl->words; }

std::expected<void, std::string> FrameBuffer::present()
{
    auto& impl = *m_impl;
    if (impl.words.empty())
        return std::unexpected("The frame buffer has no size yet");

    std::uint32_t* data = impl.words.data();
    if (impl.depth == 32) {
        try {
            impl.opaque.resize(impl.words.size());
        } catch (std::bad_alloc const&) {
            return std::unexpected(fmt::format("Out of memory for a frame of {}x{} pixels", impl.width, impl.height));
        }
        for (std::size_t i = 0; i < impl.words.size(); ++i)
            impl.opaque[i] = impl.words[i] | 0xFF000000u;
        data = impl.opaque.data();
    }

    // The image only borrows the words: its data pointer is taken back before it is freed.
    XImage* image = XCreateImage(impl.display, impl.visual, static_cast<unsigned>(impl.depth), ZPixmap, 0,
        reinterpret_cast<char*>(data), impl.width, impl.height, 32, static_cast<int>(impl.width * 4));
    if (image == nullptr)
        return std::unexpected(fmt::format("Cannot make an image of {}x{} pixels", impl.width, impl.height));
    // The words are in this machine's byte order; Xlib converts them for the server.
    image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

    XErrorTrap trap(impl.display);
    XPutImage(impl.display, impl.window, impl.gc, image, 0, 0, 0, 0, impl.width, impl.height);
    auto error = trap.first_error();
    image->data = nullptr;
    XDestroyImage(image);
    if (error)
        return std::unexpected(fmt::format("Cannot copy the frame into the window 0x{:x}: {}", impl.window, *error));
    return {};
}

}
