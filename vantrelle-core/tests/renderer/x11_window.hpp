#pragma once
// A plain X window on the test command's X server, for a real surface. libX11 is loaded at
// run time, so the tests need no link to it and its macros stay out of the test files.
#include <memory>
#include <string>

namespace vantrelle_core::renderer::gpu::testing {

class X11Window {
public:
    // Fails with a text when there is no X server or no libX11.
    static std::unique_ptr<X11Window> open(unsigned width, unsigned height, std::string& why);
    ~X11Window();

    void* display() const { return m_display; }
    unsigned long window() const { return m_window; }
    int screen() const { return m_screen; }

    struct Library;

private:
    X11Window() = default;
    std::shared_ptr<Library> m_library;
    void* m_display = nullptr;
    unsigned long m_window = 0;
    int m_screen = 0;
};

}
