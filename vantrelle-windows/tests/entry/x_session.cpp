/*
 * Starts a virtual X server or attaches to a display, then drives it through Xlib: it creates and
 * finds windows, sends pointer and key input through XTest, and reads the root window back as
 * 0xRRGGBB pixels, which write_png stores through cairo. start spawns Xvfb with -displayfd, reads
 * the display number from a pipe and passes it to connect. connect opens the Display and installs
 * an error handler that ignores X errors for the whole process. Calls that change the server's
 * state end with XSync, so their effects are in place when they return. The destructor closes the
 * connection before it ends a server it started.
 */
#include "vantrelle-windows/tests/entry/x_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

// posix_spawnp is given this process's environment, so Xvfb inherits it.
extern char** environ;

namespace vantrelle_windows::testing {

namespace {

// m_display is kept as void* so the header needs no Xlib types.
Display* display_of(void* display) { return static_cast<Display*>(display); }

// Tests ask about windows that may be gone; such errors are answers, not reasons to exit.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}

std::unique_ptr<XSession> XSession::start(unsigned width, unsigned height, std::string& why)
{
    int fds[2];
    // The pipe has no O_CLOEXEC because Xvfb must inherit the write end under the number passed to
    // -displayfd.
    if (::pipe(fds) != 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    std::string const fd_text = std::to_string(fds[1]);
    // For example, 800 and 600 give "800x600x24". The 24-bit depth is what grab's reading of
    // pixels as 0xRRGGBB depends on.
    std::string const screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    char const* argv[] = { "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
        "tcp", "-noreset", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child closes its copy of the read end, so only this process reads the display number.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int const spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        why = std::string("Cannot start Xvfb: ") + std::strerror(spawned);
        return nullptr;
    }
    std::string number;
    pollfd wait { .fd = fds[0], .events = POLLIN, .revents = 0 };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Xvfb writes the display number followed by a newline. The loop stops at that newline, at end
    // of file or error, or after 20 seconds; a 200 ms poll timeout only re-checks the deadline.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (::poll(&wait, 1, 200) <= 0)
            continue;
        char buffer[32];
        ssize_t const n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        why = "Xvfb did not report its display";
        return nullptr;
    }
    // For example, "99\n" becomes "99", and the display name becomes ":99".
    number.erase(number.find('\n'));
    auto session = connect(":" + number, why);
    // Here connect has already set why; the server that was started is ended and reaped.
    if (!session) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return nullptr;
    }
    session->m_server_pid = pid;
    return session;
}

std::unique_ptr<XSession> XSession::connect(std::string const& name, std::string& why)
{
    // A null name lets Xlib take the display from $DISPLAY.
    Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (display == nullptr) {
        why = "Cannot open display " + name;
        return nullptr;
    }
    // The handler applies to the whole process and replaces any earlier one for all connections.
    XSetErrorHandler(ignore_errors);
    std::unique_ptr<XSession> session(new XSession);
    session->m_display = display;
    // For an empty name, the display Xlib actually opened is recorded.
    session->m_display_name = name.empty() ? std::string(DisplayString(display)) : name;
    return session;
}

XSession::~XSession()
{
    if (m_display)
        XCloseDisplay(display_of(m_display));
    // Only start sets m_server_pid, so a connected display is left running. SIGCONT comes first
    // because a stopped server would not act on SIGTERM, and waitpid would then block.
    if (m_server_pid > 0) {
        ::kill(m_server_pid, SIGCONT);
        ::kill(m_server_pid, SIGTERM);
        ::waitpid(m_server_pid, nullptr, 0);
    }
}

void XSession::set_server_paused(bool paused)
{
    // For sessions made by connect this does nothing.
    if (m_server_pid > 0)
        ::kill(m_server_pid, paused ? SIGSTOP : SIGCONT);
}

WindowId XSession::root() const { return DefaultRootWindow(display_of(m_display)); }

WindowId XSession::create_window(unsigned width, unsigned height)
{
    auto* display = display_of(m_display);
    // The window is placed at (0, 0) with no border and a 0x203040 background.
    Window const window = XCreateSimpleWindow(display, root(), 0, 0, width, height, 0, 0, 0x203040);
    XStoreName(display, window, "Preview parent");
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

WindowId XSession::create_input_only_window(unsigned width, unsigned height)
{
    auto* display = display_of(m_display);
    Window const window =
        XCreateWindow(display, root(), 0, 0, width, height, 0, 0, InputOnly, CopyFromParent, 0, nullptr);
    XMapWindow(display, window);
    XSync(display, False);
    return window;
}

void XSession::destroy_window(WindowId window)
{
    XDestroyWindow(display_of(m_display), window);
    XSync(display_of(m_display), False);
}

std::vector<WindowId> XSession::children(WindowId window)
{
    Window root_return = 0;
    Window parent_return = 0;
    Window* list = nullptr;
    unsigned count = 0;
    std::vector<WindowId> result;
    // A failed query or a window with no children gives an empty list.
    if (XQueryTree(display_of(m_display), window, &root_return, &parent_return, &list, &count) && list) {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

std::vector<WindowId> XSession::find_windows(std::string_view title, WindowId parent)
{
    std::vector<WindowId> found;
    // This is a depth-first walk over every descendant. The starting window's own name is not
    // tested.
    std::vector<WindowId> pending { parent == 0 ? root() : parent };
    while (!pending.empty()) {
        auto const window = pending.back();
        pending.pop_back();
        for (auto const child : children(window)) {
            char* name = nullptr;
            // Windows without a name are not matched but are still searched below.
            if (XFetchName(display_of(m_display), child, &name) && name) {
                if (title == name)
                    found.push_back(child);
                XFree(name);
            }
            pending.push_back(child);
        }
    }
    return found;
}

std::optional<Geometry> XSession::geometry(WindowId window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display_of(m_display), window, &attributes))
        return std::nullopt;
    // x and y are relative to the parent. IsViewable holds only when the window and all its
    // ancestors are mapped.
    return Geometry { attributes.x, attributes.y, static_cast<unsigned>(attributes.width),
        static_cast<unsigned>(attributes.height), attributes.map_state == IsViewable };
}

void XSession::move_pointer(int x, int y)
{
    // Screen -1 means the screen the pointer is on now.
    XTestFakeMotionEvent(display_of(m_display), -1, x, y, CurrentTime);
    XSync(display_of(m_display), False);
}

void XSession::click()
{
    // Button 1 is pressed and released, with no motion in between.
    XTestFakeButtonEvent(display_of(m_display), 1, True, CurrentTime);
    XTestFakeButtonEvent(display_of(m_display), 1, False, CurrentTime);
    XSync(display_of(m_display), False);
}

void XSession::scroll()
{
    // Button 4 is scroll up under the usual X convention.
    XTestFakeButtonEvent(display_of(m_display), 4, True, CurrentTime);
    XTestFakeButtonEvent(display_of(m_display), 4, False, CurrentTime);
    XSync(display_of(m_display), False);
}

void XSession::press_key(Key key)
{
    auto* display = display_of(m_display);
    // Any key other than Return or Escape is sent as space.
    KeySym const symbol = key == Key::Return ? XK_Return : key == Key::Escape ? XK_Escape : XK_space;
    KeyCode const code = XKeysymToKeycode(display, symbol);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void XSession::request_close(WindowId window)
{
    auto* display = display_of(m_display);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // The WM_PROTOCOLS message carries WM_DELETE_WINDOW. With an empty event mask, XSendEvent
    // delivers it to the client that created the window.
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

Screenshot XSession::grab()
{
    auto* display = display_of(m_display);
    XWindowAttributes attributes {};
    // The root window's size is the screen's size.
    XGetWindowAttributes(display, root(), &attributes);
    Screenshot shot { static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height), {} };
    XImage* image = XGetImage(display, root(), 0, 0, shot.width, shot.height, AllPlanes, ZPixmap);
    // When the image cannot be read, the result is an empty 0×0 screenshot.
    if (image == nullptr)
        return {};
    shot.pixels.resize(std::size_t(shot.width) * shot.height);
    for (unsigned y = 0; y < shot.height; ++y)
        for (unsigned x = 0; x < shot.width; ++x) {
            // XGetPixel reads each pixel whatever the image's byte order or row padding.
            unsigned long const pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            // The server's 24-bit true-colour visual: 0xRRGGBB already.
            shot.pixels[std::size_t(y) * shot.width + x] = static_cast<std::uint32_t>(pixel & 0xffffff);
        }
    XDestroyImage(image);
    return shot;
}

bool write_png(Screenshot const& shot, std::string const& path, std::string& why)
{
    // RGB24 uses 32 bits per pixel with the top byte unused, which matches the Screenshot layout.
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(shot.width), static_cast<int>(shot.height));
    cairo_surface_flush(surface);
    auto* data = cairo_image_surface_get_data(surface);
    // The stride may be larger than width × 4, so rows are copied one at a time.
    int const stride = cairo_image_surface_get_stride(surface);
    for (unsigned y = 0; y < shot.height; ++y)
        std::memcpy(
            data + std::size_t(y) * stride, shot.pixels.data() + std::size_t(y) * shot.width, shot.width * 4);
    cairo_surface_mark_dirty(surface);
    auto const status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        // On failure, why receives cairo's text for the status.
        why = cairo_status_to_string(status);
        return false;
    }
    return true;
}

}
