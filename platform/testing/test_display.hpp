#pragma once
// A connection of the test's own to the test X server, as another program would hold: it
// makes windows to embed in, types keys through XTEST and reads a window's pixels back.
// Xlib's header stays in the .cpp: its macros (None, Bool, Status) break headers read after it.
#include "platform/window/window.hpp"

#include <cstdint>
#include <utility>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace platform::testing {

// A window's pixels as 0x00RRGGBB words, rows top to bottom.
struct Grab {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;

    // 0 outside the picture.
    uint32_t at(int x, int y) const;
};

class TestDisplay {
public:
    // Without an X server there is no connection: get() is null.
    TestDisplay();
    ~TestDisplay();
    TestDisplay(TestDisplay const&) = delete;
    TestDisplay& operator=(TestDisplay const&) = delete;

    _XDisplay* get() const { return m_display; }
    std::pair<uint32_t, uint32_t> screen_size() const;
    bool has_xtest() const;

    // A mapped top-level window at (0, 0), as a parent to embed in; the server has it on return.
    window::NativeWindowId mapped_window(uint32_t width, uint32_t height) const;
    void destroy_window(window::NativeWindowId window) const;
    Grab grab(window::NativeWindowId window) const;
    // The key goes down or up as if typed; the server has it on return.
    void fake_key(uint8_t key, bool pressed) const;
    // Gives the window the focus and types a space.
    void press_key(window::NativeWindowId window) const;

private:
    _XDisplay* m_display = nullptr;
};

}
