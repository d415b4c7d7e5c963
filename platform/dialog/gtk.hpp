#pragma once
// The dialog controls over GTK 3 on the X display. GTK's headers stay in gtk.cpp.
#include "platform/dialog/dialog.hpp"

#include <expected>
#include <memory>
#include <string>

namespace platform::dialog {

// Fails with a text when GTK cannot open the display.
std::expected<std::unique_ptr<Backend>, std::string> open_gtk_backend();

}

namespace platform::dialog::testing {

enum class Key { Enter, Escape };

// For tests of a GTK dialog: once the back end's window is on the screen (it may be made
// later), the key is pressed in it, as a user would at the control that has the focus. The
// back end must outlive the press.
void press_when_shown(Backend& backend, Key key);

}
