#pragma once
// Hiding the mouse cursor while a full-screen clock runs. On X11 the cursor is hidden on the
// whole screen for as long as the returned value lives (the X server shows it again when
// the connection that hid it closes).
#include <expected>
#include <memory>
#include <string>

namespace platform::cursor {

class HiddenCursor {
public:
    HiddenCursor(HiddenCursor&&) noexcept = default;
    HiddenCursor& operator=(HiddenCursor&&) noexcept = default;
    ~HiddenCursor();

    struct Connection;

private:
    friend std::expected<HiddenCursor, std::string> hide();
    explicit HiddenCursor(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

// Hides the cursor on the default display ($DISPLAY); fails with a text.
std::expected<HiddenCursor, std::string> hide();

}
