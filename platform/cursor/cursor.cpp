/*
 * Hides the X pointer for as long as a HiddenCursor lives. hide opens a display connection, checks
 * that the server has the XFIXES extension, hides the cursor on the root window and hands the open
 * connection to the returned value; that value's destructor closes the connection.
 */
#include "platform/cursor/cursor.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace platform::cursor {

struct HiddenCursor::Connection {
    Display* display = nullptr;

    ~Connection()
    {
        // A connection whose display never opened has nothing to close.
        if (display != nullptr)
            XCloseDisplay(display);
    }
};

HiddenCursor::HiddenCursor(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
}

HiddenCursor::~HiddenCursor() = default;

std::expected<HiddenCursor, std::string> hide()
{
    auto connection = std::make_unique<HiddenCursor::Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (connection->display == nullptr)
        return std::unexpected(std::string("no X display to hide the cursor on"));
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(connection->display, &event_base, &error_base))
        return std::unexpected(std::string("the X server cannot hide the cursor (no XFIXES)"));
    XFixesHideCursor(connection->display, DefaultRootWindow(connection->display));
    // Sends the hide request at once, because nothing else is ever sent on this connection.
    XFlush(connection->display);
    return HiddenCursor(std::move(connection));
}

}
