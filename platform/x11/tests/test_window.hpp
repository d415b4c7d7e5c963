#pragma once
// A mapped window on the test command's X server, for tests of what is put into one.
// Include it last: Xlib's macros (None, Bool, Status) would clash with names in other headers.
#include <chrono>
#include <cstdint>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace platform::x11::test {

// A mapped window on the test command's X server, read back with XGetImage.
class TestWindow {
public:
    TestWindow(unsigned width, unsigned height)
    {
        m_display = XOpenDisplay(nullptr);
        for (int attempt = 0; !m_display && attempt < 100; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            m_display = XOpenDisplay(nullptr);
        }
        if (!m_display)
            return;
        m_window =
            XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0, 0x123456);
        XSelectInput(m_display, m_window, ExposureMask);
        XMapWindow(m_display, m_window);
        XEvent event;
        XWindowEvent(m_display, m_window, ExposureMask, &event);
        // Keeps the window's contents in a pixmap of its own, so that the windows of tests
        // running beside this one on the same server cannot cover what is read back.
        XCompositeRedirectWindow(m_display, m_window, CompositeRedirectManual);
        XSync(m_display, False);
    }
    ~TestWindow()
    {
        if (!m_display)
            return;
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }

    Display* display() const { return m_display; }
    Window window() const { return m_window; }

    void destroy()
    {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
        m_window = 0;
    }

    std::uint32_t pixel(int x, int y) const
    {
        XImage* image = XGetImage(m_display, m_window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0xDEADBEEF;
        auto const value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return value;
    }

private:
    Display* m_display = nullptr;
    Window m_window = 0;
};

inline constexpr char const* no_server = "no X server (run the tests under Xvfb)";

} // namespace platform::x11::test
