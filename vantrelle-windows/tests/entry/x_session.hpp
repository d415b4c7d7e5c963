#pragma once
// An X server for the program's tests and tools: a virtual one of a test's own (so tests
// running side by side cannot send each other input), or an existing display; windows
// found by title, input sent through XTest, and the screen read back. Xlib stays in the .cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_windows::testing {

using WindowId = unsigned long;

struct Geometry {
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool viewable = false;
};

struct Screenshot {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top to bottom

    std::uint32_t at(unsigned x, unsigned y) const { return pixels[std::size_t(y) * width + x]; }
};

class XSession {
public:
    // Starts Xvfb with one screen of this size; fails with a text.
    static std::unique_ptr<XSession> start(unsigned width, unsigned height, std::string& why);
    // Connects to a running display (empty: $DISPLAY).
    static std::unique_ptr<XSession> connect(std::string const& display, std::string& why);
    ~XSession();

    std::string const& display_name() const { return m_display_name; }
    WindowId root() const;

    // A plain mapped window at (0, 0), such as a preview's parent.
    WindowId create_window(unsigned width, unsigned height);
    // A mapped window that takes input only and draws nothing: no window can be its child.
    WindowId create_input_only_window(unsigned width, unsigned height);
    void destroy_window(WindowId window);

    // Windows titled so at any depth under `parent` (root when 0).
    std::vector<WindowId> find_windows(std::string_view title, WindowId parent = 0);
    std::vector<WindowId> children(WindowId window);
    std::optional<Geometry> geometry(WindowId window);

    // Input as a user gives it.
    void move_pointer(int x, int y);
    void click();
    enum class Key { Space, Return, Escape };
    void press_key(Key key = Key::Space);
    void scroll();
    // Asks the window to close, as a window manager's close button does.
    void request_close(WindowId window);

    Screenshot grab();

    // Stops the virtual server, so that it answers no client, or lets it go on; it goes on
    // before it ends.
    void set_server_paused(bool paused);

private:
    XSession() = default;
    void* m_display = nullptr;
    int m_server_pid = -1;
    std::string m_display_name;
};

// Writes a screenshot as PNG; fails with a text.
bool write_png(Screenshot const& shot, std::string const& path, std::string& why);

}
