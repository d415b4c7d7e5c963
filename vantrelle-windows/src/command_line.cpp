/*
 * Turns the command line into a mode, and the preview's text arguments into a window handle and a
 * pixel size. choose_mode looks only at argument 1. It tries it first as a switch through
 * mode_switch, then as a face file by its ending, then by asking the exists callback, and falls
 * back to the screensaver.
 */
#include "vantrelle-windows/src/command_line.hpp"

#include "vantrelle-core/src/settings/settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>

namespace vantrelle_windows {

namespace {

// Lists one accepted spelling with its mode; the slash and dash forms are listed separately.
struct Switch {
    std::string_view text;
    Mode mode;
};

constexpr std::array<Switch, 6> switches { {
    { "/s", Mode::Screensaver },
    { "-s", Mode::Screensaver },
    { "/c", Mode::SettingsDialog },
    { "-c", Mode::SettingsDialog },
    { "/p", Mode::Preview },
    { "-p", Mode::Preview },
} };

constexpr std::array<std::string_view, 2> face_file_endings { ".svg", ".swf" };

}

std::optional<Mode> mode_switch(std::string_view argument)
{
    // Everything from the first ':' on is dropped, so "/P:1234" leaves "/P". With no ':', find
    // returns npos and substr keeps the whole argument.
    auto const prefix = argument.substr(0, argument.find(':'));
    // Lower-casing ASCII letters is enough: no other character's lower case is one of these
    // switches' letters, and any non-ASCII byte makes the prefix no switch anyway.
    if (prefix.size() != 2)
        return std::nullopt;
    std::string lower(prefix);
    for (auto& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    // Looks up the lower-cased copy by its text field, scanning the six entries in order.
    auto const found = std::ranges::find(switches, std::string_view(lower), &Switch::text);
    if (found == switches.end())
        return std::nullopt;
    return found->mode;
}

// With the error_code overload, a failed check reads as "does not exist" instead of throwing.
bool path_exists(std::string const& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::path(path), error);
}

Mode choose_mode(std::span<std::string const> arguments, PathExists const& exists)
{
    // A size of 0 or 1 means nothing follows the program's own path.
    if (arguments.size() < 2)
        return Mode::Screensaver;
    auto const& first = arguments[1];
    if (auto const mode = mode_switch(first))
        return *mode;
    // The endings are compared case-sensitively, so "FACE.SVG" goes on to the existence check.
    if (std::ranges::any_of(
            face_file_endings, [&](std::string_view ending) { return first.ends_with(ending); }))
        return Mode::FaceFile;
    if (exists(first))
        return Mode::FaceFile;
    return Mode::Screensaver;
}

std::optional<std::uint64_t> parse_window_handle(std::string_view text)
{
    text = vantrelle_core::settings::trim_white_space(text);
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // The digit-only check rejects "-5", "0x10" and embedded spaces, all of which from_chars might
    // otherwise partly accept.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t handle = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), handle);
    // A value above 2^64 - 1 fails here as out of range.
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return handle;
}

std::pair<std::uint32_t, std::uint32_t> preview_size(ClientRect const& rect)
{
    // The differences wrap as the system's signed 32-bit arithmetic does.
    auto const side = [](std::int32_t from, std::int32_t to) {
        // For example, left 10 and right 5 give -5, which becomes 1. Left INT32_MIN and right
        // INT32_MAX wrap to -1, which also becomes 1.
        auto const difference =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
        return static_cast<std::uint32_t>(std::max<std::int32_t>(difference, 1));
    };
    return { side(rect.left, rect.right), side(rect.top, rect.bottom) };
}

}
