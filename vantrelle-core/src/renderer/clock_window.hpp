#pragma once
// The engine's view of its window: the native handles a GPU surface or a software frame
// buffer is made on, and the client area's size. Shared by reference count between the
// application, the view, its renderers and the GPU surface; every operation only reads.
#include <cstdint>
#include <variant>

namespace vantrelle_core::renderer {

// The window as the native window system knows it.
struct XlibWindowHandle {
    unsigned long window = 0;
};
struct WaylandWindowHandle {
    void* surface = nullptr;
};
using RawWindowHandle = std::variant<XlibWindowHandle, WaylandWindowHandle>;

// The connection to the window system that the window belongs to.
struct XlibDisplayHandle {
    void* display = nullptr;
    int screen = 0;
};
struct WaylandDisplayHandle {
    void* display = nullptr;
};
using RawDisplayHandle = std::variant<XlibDisplayHandle, WaylandDisplayHandle>;

// Physical pixels.
struct InnerSize {
    uint32_t width = 0;
    uint32_t height = 0;

    bool operator==(InnerSize const&) const = default;
};

class ClockWindow {
public:
    virtual ~ClockWindow() = default;

    virtual RawWindowHandle raw_window_handle() const = 0;
    virtual RawDisplayHandle raw_display_handle() const = 0;
    // The client area as the window reports it at the moment of the call.
    virtual InnerSize inner_size() const = 0;
};

}
