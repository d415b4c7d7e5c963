#pragma once
// Xlib's default error handler ends the process; a window id that names no window must only
// fail the call. While a trap is alive on a thread, X errors of that thread are kept in it
// instead. Outside any trap, the shell's handler logs them and goes on (see XErrorGuard).
#include <optional>
#include <string>

namespace platform::x11 {

class XErrorTrap {
public:
    explicit XErrorTrap(void* display); // Display*
    ~XErrorTrap();

    XErrorTrap(XErrorTrap const&) = delete;
    XErrorTrap& operator=(XErrorTrap const&) = delete;

    struct XError {
        int code = 0; // the protocol's (BadAccess, BadRequest, ...)
        std::string text; // as Xlib words it, with the request and the resource
    };

    // Waits for the server to answer every request made so far; the first error among them.
    std::optional<XError> first_failure();
    // Its text alone.
    std::optional<std::string> first_error();

private:
    void* m_display = nullptr;
    XErrorTrap* m_outer = nullptr;
    std::optional<XError> m_error;
    bool m_installed_handler = false;
    void* m_previous_handler = nullptr;
};

// Xlib's words for an X error code, as in "BadAccess (attempt to access private resource denied)".
std::string x_error_text(void* display, int code); // Display*

// For as long as it lives, X errors outside a trap are logged instead of ending the process.
class XErrorGuard {
public:
    XErrorGuard();
    ~XErrorGuard();

    XErrorGuard(XErrorGuard const&) = delete;
    XErrorGuard& operator=(XErrorGuard const&) = delete;

private:
    void* m_previous_handler = nullptr;
};

}
