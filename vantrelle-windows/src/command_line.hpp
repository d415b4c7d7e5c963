#pragma once
// How the program reads its command line: which mode argument 1 selects, and the preview's
// window handle. Argument 0 is the program itself.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vantrelle_windows {

enum class Mode { Screensaver, SettingsDialog, Preview, FaceFile };

// The mode of a switch: the part of the argument before its first ':', lower-cased, when it
// is exactly "/s", "-s", "/c", "-c", "/p" or "-p".
std::optional<Mode> mode_switch(std::string_view argument);

// Whether a path names an existing file or directory; a seam for tests.
using PathExists = std::function<bool(std::string const& path)>;
bool path_exists(std::string const& path);

// The mode for the whole command line: none or a switch by the switch, a face file by its
// ending (".svg" or ".swf" exactly as typed) or by existing, and otherwise the screensaver.
Mode choose_mode(std::span<std::string const> arguments, PathExists const& exists = path_exists);

// A window handle in decimal: white space trimmed, one leading '+' dropped, then only the
// ASCII digits of an unsigned 64-bit number. Anything else is no handle.
std::optional<std::uint64_t> parse_window_handle(std::string_view text);

// A window's client rectangle, as the system reports it.
struct ClientRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// The preview's size in physical pixels: each side of the rectangle, at least 1.
std::pair<std::uint32_t, std::uint32_t> preview_size(ClientRect const& rect);

}
