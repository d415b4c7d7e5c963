/*
 * Checks how the command line is read: choose_mode maps an argument list to a Mode,
 * parse_window_handle turns preview handle text into an optional 64-bit id, and preview_size turns
 * a rectangle into a width and height of at least one pixel. The mode table gets a predicate in
 * place of the disk, so its face-file cases depend only on the listed paths. path_exists is
 * checked against the real filesystem instead.
 */
#include "vantrelle-windows/src/command_line.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vantrelle_windows {
namespace {

// One row of the mode table: the arguments given and the mode choose_mode must pick for them.
struct ModeCase {
    std::vector<std::string> arguments; // after the program's own name
    Mode mode;
};

TEST(CommandLine, ModeTable)
{
    // Only these paths exist.
    auto const exists = [](std::string const& path) {
        // Only these three paths count as existing. clock.SVG is absent and the table expects
        // Screensaver for it. missing.svg and movie.swf are absent too, yet the table expects
        // FaceFile for them, so those endings are chosen without the predicate.
        return path == "clock.SVG.present" || path == "." || path == "face";
    };
    // A switch is a slash or dash, a letter s, c or p in either case, and an optional colon
    // suffix. An empty handle as in /p: still means Preview. A longer switch such as /ss, or an
    // unknown one such as /x, falls back to Screensaver.
    ModeCase const cases[] = {
        { {}, Mode::Screensaver },
        { { "/s" }, Mode::Screensaver },
        { { "/S" }, Mode::Screensaver },
        { { "-s" }, Mode::Screensaver },
        { { "/s:0" }, Mode::Screensaver },
        { { "/c" }, Mode::SettingsDialog },
        { { "-C" }, Mode::SettingsDialog },
        { { "/C:1234" }, Mode::SettingsDialog },
        { { "/c", "--size", "60" }, Mode::SettingsDialog },
        { { "/p", "1234" }, Mode::Preview },
        { { "-P:1234" }, Mode::Preview },
        { { "/p:" }, Mode::Preview },
        { { "/x" }, Mode::Screensaver },
        { { "/ss" }, Mode::Screensaver },
        { { "/ss:1" }, Mode::Screensaver },
        { { ":/s" }, Mode::Screensaver },
        { { "" }, Mode::Screensaver },
        { { "/\xc5\xbf" }, Mode::Screensaver }, // a long s, which is no S
        { { "missing.svg" }, Mode::FaceFile },
        { { "movie.swf" }, Mode::FaceFile },
        { { "/s.svg" }, Mode::FaceFile },
        { { "clock.SVG" }, Mode::Screensaver },
        { { "clock.SVG.present" }, Mode::FaceFile },
        { { "." }, Mode::FaceFile },
        { { "face" }, Mode::FaceFile },
        { { "face.json" }, Mode::Screensaver },
        { { "--size", "60" }, Mode::Screensaver },
    };
    for (auto const& c : cases) {
        // choose_mode receives the whole argument vector, so a program name is put first, as
        // element zero.
        std::vector<std::string> arguments { "orvex" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Failures are labelled with the first real argument, or (none) for the empty list.
        SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "(none)");
        EXPECT_EQ(choose_mode(arguments, exists), c.mode);
    }
}

TEST(CommandLine, ExistingPathsOnDisk)
{
    EXPECT_TRUE(path_exists("."));
    EXPECT_TRUE(path_exists("/"));
    EXPECT_FALSE(path_exists("/nonexistent-orvex-path/clock.SVG"));
    // The empty path counts as not existing.
    EXPECT_FALSE(path_exists(""));
}

struct HandleCase {
    std::string_view text;
    // nullopt means the text must be refused.
    std::optional<std::uint64_t> handle;
};

TEST(CommandLine, WindowHandle)
{
    // Surrounding white space is trimmed, one leading plus is allowed and leading zeros are read
    // as decimal. Signs other than one plus, hex, inner spaces and values past
    // 18446744073709551615 are refused; one more than that maximum already overflows.
    HandleCase const cases[] = {
        { "1234", 1234 }, { "0", 0 }, { "  1234\t", 1234 },
        { "\xe3\x80\x80"
          "42\xc2\xa0",
            42 }, // ideographic and no-break spaces
        { "+1234", 1234 }, { " +7 ", 7 }, { "007", 7 },
        { "18446744073709551615", std::numeric_limits<std::uint64_t>::max() },
        { "18446744073709551616", std::nullopt }, { "99999999999999999999999", std::nullopt },
        { "-1234", std::nullopt }, { "++1234", std::nullopt }, { "+", std::nullopt }, { "-", std::nullopt },
        { "", std::nullopt }, { "   ", std::nullopt }, { "0x1a", std::nullopt }, { "1a", std::nullopt },
        { "12 34", std::nullopt }, { "+ 12", std::nullopt },
        { "\xd9\xa1", std::nullopt }, // an Arabic-Indic digit one
        { "1\xe2\x80\x8b", std::nullopt }, // zero-width space is not white space
    };
    for (auto const& [text, handle] : cases)
        EXPECT_EQ(parse_window_handle(text), handle) << '"' << text << '"';
}

TEST(CommandLine, PreviewSizeIsAtLeastOnePixel)
{
    using Size = std::pair<std::uint32_t, std::uint32_t>;
    // The rectangle is read as left, top, right, bottom: {10, 20, 162, 132} gives 162 - 10 = 152
    // by 132 - 20 = 112.
    EXPECT_EQ(preview_size({ 0, 0, 152, 112 }), (Size { 152, 112 }));
    EXPECT_EQ(preview_size({ 10, 20, 162, 132 }), (Size { 152, 112 }));
    EXPECT_EQ(preview_size({ 0, 0, 0, 0 }), (Size { 1, 1 }));
    // Right below left gives -5, which is raised to 1.
    EXPECT_EQ(preview_size({ 5, 5, 0, 0 }), (Size { 1, 1 }));
    // INT32_MAX minus INT32_MIN wraps to -1 in 32 bits, so the width is clamped to 1 while the
    // height stays 3 - 0 = 3.
    EXPECT_EQ(preview_size({ std::numeric_limits<std::int32_t>::min(), 0,
                  std::numeric_limits<std::int32_t>::max(), 3 }),
        (Size { 1, 3 }))
        << "a difference past the 32-bit range wraps negative";
}

}
}
