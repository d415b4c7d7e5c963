#include "platform/x11/window_image.hpp"

#include "platform/log/log.hpp"
#include "platform/x11/x_error_trap.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::x11 {

namespace {

constexpr std::string_view log_target = "platform::x11";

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

int native_byte_order() { return std::endian::native == std::endian::little ? LSBFirst : MSBFirst; }

struct CompletionOf {
    int type;
    ShmSeg segment;
};

Bool is_completion(Display*, XEvent* event, XPointer argument)
{
    auto const* wanted = reinterpret_cast<CompletionOf const*>(argument);
    return event->type == wanted->type
            && reinterpret_cast<XShmCompletionEvent const*>(event)->shmseg == wanted->segment
        ? True
        : False;
}

// Why no shared-memory image was made. Only a refusal by the server stays true for the
// connection; anything else may pass by the next image.
struct SharedFailure {
    std::string why;
    bool refused = false;
};

// What a server answers to the attach when it cannot map this process's segments at all,
// as a remote one cannot.
constexpr std::array refusal_codes { BadAccess, BadRequest };

std::string system_error(int code) { return std::system_category().message(code); }

}

struct WindowImage::Impl {
    Display* display = nullptr; // our own connection
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    // The server offers shared memory and has not refused ours.
    bool shared_memory = false;
    int completion_type = 0;
    std::function<int(ImageStep)> fail_step;
    std::function<void(unsigned long, unsigned long)> on_completion;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_words = 0;
    XImage* image = nullptr;
    Transport transport = Transport::Socket; // the image's, while there is one
    // Shared memory: the segment, attached on both sides while the image lives.
    XShmSegmentInfo segment {};
    // Socket: the words the image borrows.
    std::vector<std::uint32_t> words;

    ~Impl()
    {
        release_image();
        if (display == nullptr)
            return;
        if (gc != nullptr)
            XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    // The error the test's seam gives this step; 0 to run it.
    int injected(ImageStep step) const { return fail_step ? fail_step(step) : 0; }

    void release_image()
    {
        if (image != nullptr && transport == Transport::SharedMemory) {
            XErrorTrap trap(display);
            XShmDetach(display, &segment);
        }
        drop_image();
    }

    // The image and the memory it borrows, without a word to the server.
    void drop_image()
    {
        if (image != nullptr) {
            // Neither the segment nor the words belong to the image.
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
        }
        if (segment.shmaddr != nullptr)
            shmdt(segment.shmaddr);
        segment = {};
        words = {};
        width = height = row_words = 0;
    }

    std::expected<void, SharedFailure> make_shared_image(std::uint32_t w, std::uint32_t h, std::uint32_t row)
    {
        auto const bytes = std::size_t { row } * h * 4;
        int id = -1;
        if (int const error = injected(ImageStep::SharedSegment); error != 0)
            errno = error;
        else
            id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return std::unexpected(SharedFailure {
                fmt::format("no shared-memory segment of {} bytes: {}", bytes, system_error(errno)) });
        void* address = reinterpret_cast<void*>(-1);
        if (int const error = injected(ImageStep::SharedMapping); error != 0)
            errno = error;
        else
            address = shmat(id, nullptr, 0);
        int const mapping_error = errno;
        // The segment goes once both sides have detached, even should this process die.
        shmctl(id, IPC_RMID, nullptr);
        if (address == reinterpret_cast<void*>(-1))
            return std::unexpected(SharedFailure { fmt::format(
                "the shared-memory segment cannot be attached: {}", system_error(mapping_error)) });
        segment = XShmSegmentInfo {
            .shmseg = 0, .shmid = id, .shmaddr = static_cast<char*>(address), .readOnly = False
        };
        // The image is as wide as a row, and only its first `w` columns are put.
        image = XShmCreateImage(
            display, visual, static_cast<unsigned>(depth), ZPixmap, segment.shmaddr, &segment, row, h);
        if (image == nullptr || image->bytes_per_line != static_cast<int>(row * 4)) {
            drop_image();
            return std::unexpected(SharedFailure { "the server's image format does not fit" });
        }
        if (auto attached = attach_segment(); !attached) {
            drop_image();
            return attached;
        }
        transport = Transport::SharedMemory;
        width = w;
        height = h;
        row_words = row;
        return {};
    }

    std::expected<void, SharedFailure> attach_segment()
    {
        std::optional<XErrorTrap::XError> failure;
        if (int const code = injected(ImageStep::ServerAttach); code != 0) {
            failure = XErrorTrap::XError { code, x_error_text(display, code) };
        } else {
            XErrorTrap trap(display);
            XShmAttach(display, &segment);
            failure = trap.first_failure();
        }
        if (!failure)
            return {};
        return std::unexpected(SharedFailure { std::move(failure->text),
            std::ranges::find(refusal_codes, failure->code) != refusal_codes.end() });
    }

    // Takes the completion events of the segment's puts up to the one answering the put of
    // serial `awaited`; any before it are stale, of a put that failed before its completion
    // came. Waits for that one when `wait`, else takes only those already queued.
    void take_completions(unsigned long awaited, bool wait)
    {
        CompletionOf wanted { completion_type, segment.shmseg };
        auto* argument = reinterpret_cast<XPointer>(&wanted);
        XEvent event;
        while (true) {
            if (wait)
                XIfEvent(display, &event, is_completion, argument);
            else if (XCheckIfEvent(display, &event, is_completion, argument) == False)
                return;
            auto const answered = reinterpret_cast<XShmCompletionEvent const&>(event).serial;
            if (on_completion)
                on_completion(answered, awaited);
            if (answered >= awaited)
                return;
        }
    }

    std::expected<void, std::string> make_socket_image(std::uint32_t w, std::uint32_t h, std::uint32_t row)
    {
        auto const out_of_memory = [&] {
            return std::unexpected(fmt::format("Out of memory for an image of {}x{} pixels", w, h));
        };
        if (injected(ImageStep::SocketWords) != 0)
            return out_of_memory();
        try {
            words.assign(std::size_t { row } * h, 0);
        } catch (std::bad_alloc const&) {
            return out_of_memory();
        }
        image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0,
            reinterpret_cast<char*>(words.data()), row, h, 32, static_cast<int>(row * 4));
        if (image == nullptr) {
            words = {};
            return std::unexpected(fmt::format("Cannot make an image of {}x{} pixels", w, h));
        }
        // The words are in this machine's byte order; Xlib converts them for the server.
        image->byte_order = native_byte_order();
        transport = Transport::Socket;
        width = w;
        height = h;
        row_words = row;
        return {};
    }
};

std::expected<WindowImage, std::string> WindowImage::create(
    void* display_pointer, unsigned long window, WindowImageOptions const& options)
{
    auto* caller_display = static_cast<Display*>(display_pointer);
    if (caller_display == nullptr)
        return std::unexpected("There is no X display to draw on");
    if (window == 0)
        return std::unexpected("The window id 0 names no window");

    // The caller's requests first, so that a window it has just made exists for ours.
    XSync(caller_display, False);
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(DisplayString(caller_display));
    if (impl->display == nullptr)
        return std::unexpected(fmt::format(
            "Cannot open a second connection to the X display {}", DisplayString(caller_display)));
    Display* display = impl->display;
    impl->window = window;

    XWindowAttributes attributes {};
    {
        XErrorTrap trap(display);
        Status const status = XGetWindowAttributes(display, window, &attributes);
        if (auto error = trap.first_error(); error || status == 0)
            return std::unexpected(fmt::format(
                "The window 0x{:x} cannot be used: {}", window, error.value_or("it cannot be read")));
    }
    Visual* visual = attributes.visual;
    bool const rgb = visual != nullptr && visual->c_class == TrueColor && visual->red_mask == 0xFF0000
        && visual->green_mask == 0x00FF00 && visual->blue_mask == 0x0000FF;
    if (!rgb || (attributes.depth != 24 && attributes.depth != 32)
        || bits_per_pixel(display, attributes.depth) != 32)
        return std::unexpected(fmt::format(
            "The window 0x{:x} does not take 24-bit RGB pixels (depth {})", window, attributes.depth));
    impl->visual = visual;
    impl->depth = attributes.depth;

    {
        XErrorTrap trap(display);
        XGCValues values { .graphics_exposures = False };
        GC gc = XCreateGC(display, window, GCGraphicsExposures, &values);
        if (auto error = trap.first_error(); error || gc == nullptr) {
            if (gc != nullptr)
                XFreeGC(display, gc);
            return std::unexpected(fmt::format(
                "Cannot draw into the window 0x{:x}: {}", window, error.value_or("no graphics context")));
        }
        impl->gc = gc;
    }

    // The server reads the segment as its own byte order: only a server of ours will do.
    if (options.shared_memory && XShmQueryExtension(display)
        && ImageByteOrder(display) == native_byte_order()) {
        impl->shared_memory = true;
        impl->completion_type = XShmGetEventBase(display) + ShmCompletion;
    }
    impl->fail_step = options.fail_step;
    impl->on_completion = options.on_completion;
    return WindowImage(std::move(impl));
}

WindowImage::WindowImage(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
WindowImage::WindowImage(WindowImage&&) noexcept = default;
WindowImage& WindowImage::operator=(WindowImage&&) noexcept = default;
WindowImage::~WindowImage() = default;

std::expected<void, std::string> WindowImage::resize(
    std::uint32_t width, std::uint32_t height, std::uint32_t row_words)
{
    auto const row = row_words == 0 ? width : row_words;
    auto const pixels = std::uint64_t { row } * height;
    if (width == 0 || height == 0 || row < width || row > max_side || height > max_side
        || pixels > max_pixels)
        return std::unexpected(fmt::format(
            "An image of {}x{} pixels ({} to a row) cannot be made (at most {} on a side and {} pixels)",
            width, height, row, max_side, max_pixels));
    auto& impl = *m_impl;
    impl.release_image();
    if (impl.shared_memory) {
        auto shared = impl.make_shared_image(width, height, row);
        if (shared)
            return {};
        // The socket still carries the frames: for good where the server refuses (a remote
        // one), for this image where this side was short of memory or segments.
        if (shared.error().refused) {
            impl.shared_memory = false;
            platform::log::info(log_target,
                "Frames go through the X socket, the server refuses shared memory: {}", shared.error().why);
        } else {
            platform::log::info(log_target,
                "Frames go through the X socket until the next resize, the shared memory failed: {}",
                shared.error().why);
        }
    }
    return impl.make_socket_image(width, height, row);
}

std::uint32_t WindowImage::width() const { return m_impl->width; }
std::uint32_t WindowImage::height() const { return m_impl->height; }
std::uint32_t WindowImage::row_words() const { return m_impl->row_words; }
Transport WindowImage::transport() const
{
    auto const& impl = *m_impl;
    if (impl.image != nullptr)
        return impl.transport;
    return impl.shared_memory ? Transport::SharedMemory : Transport::Socket;
}

std::span<std::uint32_t> WindowImage::pixels()
{
    auto& impl = *m_impl;
    if (impl.image == nullptr)
        return {};
    return { reinterpret_cast<std::uint32_t*>(impl.image->data),
        std::size_t { impl.row_words } * impl.height };
}

std::expected<void, std::string> WindowImage::put()
{
    ImageRect const whole { 0, 0, m_impl->width, m_impl->height };
    return put(std::span { &whole, 1 });
}

std::expected<void, std::string> WindowImage::put(std::span<ImageRect const> wanted)
{
    auto& impl = *m_impl;
    if (impl.image == nullptr)
        return std::unexpected("The image has no size yet");
    std::vector<ImageRect> rects;
    for (auto const& rect : wanted) {
        auto const x = std::min(rect.x, impl.width);
        auto const y = std::min(rect.y, impl.height);
        ImageRect const cut { x, y, std::min(rect.width, impl.width - x),
            std::min(rect.height, impl.height - y) };
        if (cut.width > 0 && cut.height > 0)
            rects.push_back(cut);
    }
    if (rects.empty())
        return {};
    if (impl.depth == 32) {
        // A 32-bit visual reads the top byte as alpha.
        auto words = pixels();
        for (auto const& rect : rects)
            for (std::uint32_t y = rect.y; y < rect.y + rect.height; ++y)
                for (auto& word : words.subspan(std::size_t { y } * impl.row_words + rect.x, rect.width))
                    word |= 0xFF000000u;
    }

    XErrorTrap trap(impl.display);
    std::optional<XErrorTrap::XError> injected_failure;
    // The serial of the put that asks for the completion, once it is sent.
    std::optional<unsigned long> awaited;
    for (std::size_t i = 0; i < rects.size(); ++i) {
        auto const& r = rects[i];
        auto const x = static_cast<int>(r.x);
        auto const y = static_cast<int>(r.y);
        bool const last = i + 1 == rects.size();
        // The seam's error stands for the server's answer; the rectangle is not sent.
        if (int const code = impl.injected(ImageStep::RectPut); code != 0) {
            if (!injected_failure)
                injected_failure = XErrorTrap::XError { code, x_error_text(impl.display, code) };
            continue;
        }
        // Only the last put asks for a completion: the server reads the puts in order.
        if (impl.transport == Transport::SharedMemory) {
            if (last)
                awaited = NextRequest(impl.display);
            XShmPutImage(impl.display, impl.window, impl.gc, impl.image, x, y, x, y, r.width, r.height,
                last ? True : False);
        } else {
            XPutImage(impl.display, impl.window, impl.gc, impl.image, x, y, x, y, r.width, r.height);
        }
    }
    // Waits for the server's answer to every request so far, these puts included.
    auto failure = trap.first_failure();
    if (!failure)
        failure = std::move(injected_failure);
    // The segment is free once the last put's completion is here; the server has answered
    // every put by now, so a completion it sent is queued. Where a put failed, the last one
    // may still have been done: its completion is taken all the same, lest the next put take
    // it for its own. Where the last one failed, none comes, so there is no wait.
    if (awaited)
        impl.take_completions(*awaited, !failure);
    if (failure)
        return std::unexpected(
            fmt::format("Cannot copy the frame into the window 0x{:x}: {}", impl.window, failure->text));
    return {};
}

std::optional<double> refresh_rate(void* display_pointer)
{
    auto* display = static_cast<Display*>(display_pointer);
    if (display == nullptr)
        return std::nullopt;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor)
        || major * 100 + minor < 103)
        return std::nullopt;
    XErrorTrap trap(display);
    // The current resources, not a fresh probe of the outputs, which can take long.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    if (resources == nullptr)
        return std::nullopt;
    std::optional<double> rate;
    for (int c = 0; c < resources->ncrtc && !rate; ++c) {
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
        if (crtc == nullptr)
            continue;
        for (int m = 0; m < resources->nmode && crtc->mode != 0; ++m) {
            XRRModeInfo const& mode = resources->modes[m];
            if (mode.id == crtc->mode && mode.hTotal != 0 && mode.vTotal != 0 && mode.dotClock != 0)
                rate = double(mode.dotClock) / (double(mode.hTotal) * double(mode.vTotal));
        }
        XRRFreeCrtcInfo(crtc);
    }
    XRRFreeScreenResources(resources);
    if (trap.first_error())
        return std::nullopt;
    return rate;
}

}
