/*
 * Loads libX11 at run time with dlopen, resolves the six functions it needs into a shared Library,
 * opens the default display with retries and creates a simple window under its root. Each
 * X11Window holds the Library through a shared_ptr, so the library stays loaded until the
 * destructor has used its function pointers. Any failure returns null with a text in why.
 */
#include "vantrelle-core/tests/renderer/x11_window.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <chrono>
#include <thread>

namespace vantrelle_core::renderer::gpu::testing {

struct X11Window::Library {
    void* handle = nullptr;
    decltype(&XOpenDisplay) open_display = nullptr;
    decltype(&XCloseDisplay) close_display = nullptr;
    decltype(&XCreateSimpleWindow) create_simple_window = nullptr;
    decltype(&XDestroyWindow) destroy_window = nullptr;
    decltype(&XDefaultRootWindow) default_root_window = nullptr;
    decltype(&XDefaultScreen) default_screen = nullptr;

    // Runs once the last shared owner is gone, which for a window is after the destructor body, so
    // the pointers used there are still valid.
    ~Library()
    {
        if (handle)
            dlclose(handle);
    }

    // Casts the dlsym result to the exact pointer type of the member, and reports false when the
    // symbol is absent.
    template <typename F>
    bool find(F& function, char const* name)
    {
        function = reinterpret_cast<F>(dlsym(handle, name));
        return function != nullptr;
    }
};

std::unique_ptr<X11Window> X11Window::open(unsigned width, unsigned height, std::string& why)
{
    auto library = std::make_shared<Library>();
    // RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps them out of the global
    // namespace for later loads.
    library->handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) {
        why = "libX11 cannot be loaded";
        return nullptr;
    }
    // Short-circuits at the first missing symbol, leaving the remaining pointers null.
    if (!library->find(library->open_display, "XOpenDisplay")
        || !library->find(library->close_display, "XCloseDisplay")
        || !library->find(library->create_simple_window, "XCreateSimpleWindow")
        || !library->find(library->destroy_window, "XDestroyWindow")
        || !library->find(library->default_root_window, "XDefaultRootWindow")
        || !library->find(library->default_screen, "XDefaultScreen")) {
        why = "libX11 lacks a function";
        return nullptr;
    }
    // A server started without -noreset (xvfb-run's default) resets when its last client
    // leaves, so the window of the test before may have left it refusing connections for a
    // moment.
    Display* display = library->open_display(nullptr);
    // Up to 100 more attempts 20 ms apart, so about two seconds of waiting after the first
    // failure.
    for (int attempt = 0; !display && attempt < 100; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        display = library->open_display(nullptr);
    }
    if (!display) {
        why = "cannot open the X display";
        return nullptr;
    }
    std::unique_ptr<X11Window> window(new X11Window);
    window->m_library = library;
    window->m_display = display;
    window->m_screen = library->default_screen(display);
    // A window at 0,0 with zero border width, border and background pixel 0. Nothing here maps it.
    window->m_window = library->create_simple_window(
        display, library->default_root_window(display), 0, 0, width, height, 0, 0, 0);
    return window;
}

// Returns early when no display is set. A window value of 0 means no window was created, so only
// the display is closed.
X11Window::~X11Window()
{
    auto* display = static_cast<Display*>(m_display);
    if (!display)
        return;
    if (m_window)
        m_library->destroy_window(display, m_window);
    m_library->close_display(display);
}

}
