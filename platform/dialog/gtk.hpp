#pragma once
// The dialog controls over GTK 3 on the X display. GTK's headers stay in gtk.cpp.
#include "platform/dialog/dialog.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dialog {

// Fails with a text when GTK cannot open the display. From the first call on, GLib's and
// GTK's own log lines go to our log, target "platform::dialog".
std::expected<std::unique_ptr<Backend>, std::string> open_gtk_backend();

}

namespace platform::dialog::testing {

enum class Key { Enter, Escape };

// For tests of a GTK dialog: once the back end's window is on the screen (it may be made
// later), the key is pressed in it, as a user would at the control that has the focus. The
// back end must outlive the press.
void press_when_shown(Backend& backend, Key key);

// Once a push button of the back end's window with that caption is on the screen, it is
// clicked.
void click_when_shown(Backend& backend, std::string_view caption);

// What the colour chooser offers: its palettes in the order shown, each palette's colours
// row by row.
using ChooserPalettes = std::vector<std::vector<Colour>>;

// Once a colour chooser is on the screen, `look` sees its palettes and the chooser is then
// cancelled.
void cancel_colour_chooser_when_shown(std::function<void(ChooserPalettes const&)> look);

}
