#pragma once
// An image put into an X11 window at (0, 0): through a shared-memory segment (MIT-SHM) where
// the server can share memory with this process, through the socket (XPutImage) where it
// cannot, as on a remote display. Pixels are 32-bit words 0x00RRGGBB in this machine's byte
// order (in memory blue, green, red, unused on a little-endian machine), rows top to bottom,
// `row_words` apart.
//
// The image speaks to the server on a connection of its own, so the server's completion
// events never meet the caller's event queue (which a toolkit may be reading). Xlib's errors
// come back as texts; none of them ends the process.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace platform::x11 {

enum class Transport { SharedMemory, Socket };

// The steps of making an image, and of putting it, that can fail.
enum class ImageStep {
    SharedSegment, // a shared-memory segment of the image's size (shmget)
    SharedMapping, // the segment mapped into this process (shmat)
    ServerAttach, // the server maps the segment too (XShmAttach)
    SocketWords, // the memory of an image sent through the socket
    RectPut, // the put of one rectangle into the window
};

// Pixels of the image and of the window alike, origin top-left.
struct ImageRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct WindowImageOptions {
    // False: through the socket even where memory could be shared.
    bool shared_memory = true;
    // For tests: asked before each step of making an image, and before each rectangle's put;
    // 0 lets the step run, anything else fails it as this error would: an errno value for the
    // shared segment and its mapping, an X error code as the server's answer to the attach or
    // to the put (the server is then not asked), any value for the socket's memory.
    std::function<int(ImageStep)> fail_step;
    // For tests: told of each completion event of a shared-memory put that a put takes, with
    // Xlib's serial of the request it answers and of the put whose completion is awaited.
    std::function<void(unsigned long answered, unsigned long awaited)> on_completion;
};

class WindowImage {
public:
    // `display` is the Xlib Display* the window belongs to; only its name is used. Fails
    // when the id names no window, or one whose pixels are not 24-bit RGB.
    static std::expected<WindowImage, std::string> create(
        void* display, unsigned long window, WindowImageOptions const& options = {});

    WindowImage(WindowImage&&) noexcept;
    WindowImage& operator=(WindowImage&&) noexcept;
    ~WindowImage();

    // At most this many pixels on a side, and this many in all.
    static constexpr std::uint32_t max_side = 32767;
    static constexpr std::uint64_t max_pixels = std::uint64_t { 16384 } * 16384;

    // New pixels of width times height, all 0, rows `row_words` apart (0: width; never less).
    // Refused sizes leave the image as it was; an image that cannot be made leaves none,
    // until a later resize makes one. Where the shared memory fails, the socket carries this
    // image's frames; the next resize shares memory again, unless the server refused it.
    std::expected<void, std::string> resize(
        std::uint32_t width, std::uint32_t height, std::uint32_t row_words = 0);

    std::uint32_t width() const;
    std::uint32_t height() const;
    std::uint32_t row_words() const;
    // row_words() times height() words; empty before the first resize. Free to write
    // whenever no put is running: put returns only once the server has read them.
    std::span<std::uint32_t> pixels();
    // How the frames of the image go; with no image, how the next one's would go first.
    Transport transport() const;

    // Puts the pixels into the window, once, and waits until the server has read them (the
    // completion event of a shared-memory put). On a 32-bit visual, sets the top bytes first.
    std::expected<void, std::string> put();
    // The same for these rectangles only (cut to the image); the rest of the window keeps
    // what it shows. No rectangle: nothing is sent.
    std::expected<void, std::string> put(std::span<ImageRect const> rects);

private:
    struct Impl;
    explicit WindowImage(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
};

// The refresh rate of the screen the display's default root window is on, in frames per
// second; none where the server reports none.
std::optional<double> refresh_rate(void* display);

}
