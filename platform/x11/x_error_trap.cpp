#include "platform/x11/x_error_trap.hpp"

#include "platform/log/log.hpp"

#include <X11/Xlib.h>

#include <array>

namespace platform::x11 {

namespace {

constexpr std::string_view log_target = "platform::x11";

// The innermost trap of this thread. Xlib's handler is process-wide and takes no context,
// so the handler finds the trap here.
thread_local XErrorTrap* t_innermost_trap = nullptr;
thread_local std::optional<XErrorTrap::XError>* t_innermost_error = nullptr;

std::string describe(Display* display, XErrorEvent const& event)
{
    return fmt::format("{} (request {}.{}, resource {:#x})", x_error_text(display, event.error_code),
        static_cast<unsigned>(event.request_code), static_cast<unsigned>(event.minor_code),
        static_cast<unsigned long>(event.resourceid));
}

// Waits for the server to answer every request so far, unless it has already: one round
// trip where requests are outstanding, none where there are none.
void sync_outstanding(Display* display)
{
    if (NextRequest(display) - 1 != LastKnownRequestProcessed(display))
        XSync(display, False);
}

int keep_error(Display* display, XErrorEvent* event)
{
    if (t_innermost_error) {
        if (!*t_innermost_error)
            *t_innermost_error = XErrorTrap::XError { event->error_code, describe(display, *event) };
        return 0;
    }
    platform::log::warn(log_target, "X error ignored: {}", describe(display, *event));
    return 0;
}

}

XErrorTrap::XErrorTrap(void* display)
    : m_display(display)
    , m_outer(t_innermost_trap)
{
    auto* x_display = static_cast<Display*>(m_display);
    // Errors of requests made before the trap belong to whoever made them.
    if (x_display)
        sync_outstanding(x_display);
    auto const previous = XSetErrorHandler(keep_error);
    if (previous != keep_error) {
        m_installed_handler = true;
        m_previous_handler = reinterpret_cast<void*>(previous);
    }
    t_innermost_trap = this;
    t_innermost_error = &m_error;
}

XErrorTrap::~XErrorTrap()
{
    if (auto* x_display = static_cast<Display*>(m_display))
        sync_outstanding(x_display);
    t_innermost_trap = m_outer;
    t_innermost_error = m_outer ? &m_outer->m_error : nullptr;
    if (m_installed_handler)
        XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous_handler));
}

std::optional<XErrorTrap::XError> XErrorTrap::first_failure()
{
    if (auto* x_display = static_cast<Display*>(m_display))
        sync_outstanding(x_display);
    return m_error;
}

std::optional<std::string> XErrorTrap::first_error()
{
    auto error = first_failure();
    if (!error)
        return std::nullopt;
    return std::move(error->text);
}

std::string x_error_text(void* display, int code)
{
    std::array<char, 256> text {};
    XGetErrorText(static_cast<Display*>(display), code, text.data(), static_cast<int>(text.size()));
    return text.data();
}

XErrorGuard::XErrorGuard()
    : m_previous_handler(reinterpret_cast<void*>(XSetErrorHandler(keep_error)))
{
}

XErrorGuard::~XErrorGuard() { XSetErrorHandler(reinterpret_cast<XErrorHandler>(m_previous_handler)); }

}
