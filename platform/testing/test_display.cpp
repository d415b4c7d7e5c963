/*
 * Wraps an Xlib connection to the default display. Each call that changes server state ends with
 * XSync, so the server has processed it before the call returns. grab syncs first, so that earlier
 * requests are reflected in the image, then copies the window's image pixel by pixel into a Grab,
 * keeping 24 bits per pixel.
 */
#include "platform/testing/test_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace platform::testing {

uint32_t Grab::at(int x, int y) const
{
    // Negative coordinates, or coordinates past an edge, give 0 instead of reading outside the
    // row-major vector.
    if (x < 0 || y < 0 || uint32_t(x) >= width || uint32_t(y) >= height)
        return 0;
    return pixels[size_t(y) * width + size_t(x)];
}

TestDisplay::TestDisplay()
    : m_display(XOpenDisplay(nullptr))
{
}

TestDisplay::~TestDisplay()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::pair<uint32_t, uint32_t> TestDisplay::screen_size() const
{
    int const screen = DefaultScreen(m_display);
    return { uint32_t(DisplayWidth(m_display, screen)), uint32_t(DisplayHeight(m_display, screen)) };
}

bool TestDisplay::has_xtest() const
{
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    return XTestQueryExtension(m_display, &event_base, &error_base, &major, &minor);
}

window::NativeWindowId TestDisplay::mapped_window(uint32_t width, uint32_t height) const
{
    ::Window const window =
        XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, width, height, 0, 0, 0);
    XMapWindow(m_display, window);
    XSync(m_display, False);
    return window;
}

void TestDisplay::destroy_window(window::NativeWindowId window) const
{
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

Grab TestDisplay::grab(window::NativeWindowId window) const
{
    XSync(m_display, False);
    XWindowAttributes attributes {};
    // A window whose attributes or image cannot be read gives an empty 0×0 Grab.
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return {};
    XImage* image =
        XGetImage(m_display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return {};
    Grab grab { .width = uint32_t(attributes.width), .height = uint32_t(attributes.height), .pixels = {} };
    grab.pixels.resize(size_t(grab.width) * grab.height);
    for (uint32_t y = 0; y < grab.height; ++y) {
        for (uint32_t column = 0; column < grab.width; ++column)
            grab.pixels[size_t(y) * grab.width + column] =
                uint32_t(XGetPixel(image, int(column), int(y))) & 0xffffff;
    }
    // The image was allocated by XGetImage and is released once the pixels have been copied.
    XDestroyImage(image);
    return grab;
}

void TestDisplay::fake_key(uint8_t key, bool pressed) const
{
    XTestFakeKeyEvent(m_display, key, pressed, 0);
    XSync(m_display, False);
}

void TestDisplay::press_key(window::NativeWindowId window) const
{
    // The focus change is synced before any key is sent, so the key events go to this window.
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    // Looks up the keycode that this server's keyboard mapping gives to the "space" keysym.
    KeyCode const space = XKeysymToKeycode(m_display, XStringToKeysym("space"));
    fake_key(space, true);
    fake_key(space, false);
}

}
