/*
 * Drives the settings dialog through a real GTK backend in three scripted runs. Each test opens
 * its own backend and skips when none can be opened. It then arms a key press or click that fires
 * once the dialog is shown, and only after that calls show_settings_dialog, which does not return
 * until the dialog closes. The result is an expected holding an optional map: a map means OK, an
 * empty optional means the dialog was dismissed, and an error string goes into the assertion
 * message.
 */
#include "vantrelle-windows/src/builtin_face.hpp"
#include "vantrelle-windows/src/config_dialog.hpp"

#include "platform/dialog/gtk.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace vantrelle_windows {
namespace {

using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::Rgb;

// Product naming handed to every dialog in this file; the tests check only what the dialog
// returns, never how these strings are shown.
constexpr DialogProduct product { "Orvex", "2.6.0-5", "Vantrelle" };

TEST(SettingsDialogOnGtk, OpensWithTheBuiltInTableAndOkGivesTheMap)
{
    // When the GTK backend cannot be opened, the test is skipped with the backend's reason rather
    // than failed.
    auto backend = platform::dialog::open_gtk_backend();
    if (!backend)
        GTEST_SKIP() << backend.error();
    // The stored map has no seconds entry, yet the expected result holds seconds as true, so the
    // dialog must supply a value for a table name it was not given.
    SettingsMap stored;
    stored.insert("color", OptionValue::color(Rgb { 0x12, 0x34, 0x56 }));
    stored.insert("size", OptionValue::number(60));
    stored.insert("glass", OptionValue::boolean(false));

    // The focus starts on the Seconds check box, where Enter is the dialog's OK.
    platform::dialog::testing::press_when_shown(**backend, platform::dialog::testing::Key::Enter);
    // The key press is armed on the line above because this call blocks until the dialog closes;
    // arming it afterwards would leave the test waiting forever.
    auto result = show_settings_dialog(**backend, product, BUILTIN_FACE_OPTIONS, stored);
    ASSERT_TRUE(result) << result.error();
    // The outer check is that the dialog ran without error; the inner one is that OK produced a
    // map rather than nothing.
    ASSERT_TRUE(result->has_value());

    SettingsMap expected;
    expected.insert("seconds", OptionValue::boolean(true));
    expected.insert("glass", OptionValue::boolean(false));
    expected.insert("color", OptionValue::color(Rgb { 0x12, 0x34, 0x56 }));
    expected.insert("size", OptionValue::number(60));
    EXPECT_EQ(**result, expected);
}

TEST(SettingsDialogOnGtk, ChooseOpensTheColourChooserWithItsPalette)
{
    auto backend = platform::dialog::open_gtk_backend();
    if (!backend)
        GTEST_SKIP() << backend.error();
    namespace testing = platform::dialog::testing;
    // A set of (r, g, b) tuples, so a colour repeated across palettes counts once; more than one
    // distinct entry shows that a real palette was offered.
    std::set<std::tuple<int, int, int>> offered;
    testing::click_when_shown(**backend, "Choose...");
    // Runs once the colour chooser appears: it records every palette colour, then presses Escape
    // so the settings dialog also closes and the call below returns.
    testing::cancel_colour_chooser_when_shown([&](testing::ChooserPalettes const& palettes) {
        for (auto const& palette : palettes) {
            for (auto const colour : palette)
                offered.emplace(colour.r, colour.g, colour.b);
        }
        testing::press_when_shown(**backend, testing::Key::Escape);
    });
    auto result = show_settings_dialog(**backend, product, BUILTIN_FACE_OPTIONS, {});
    ASSERT_TRUE(result) << result.error();
    // The chooser was cancelled and the dialog escaped, so no map comes back, and that is still
    // not an error.
    EXPECT_FALSE(result->has_value());
    EXPECT_GT(offered.size(), 1u);
}

TEST(SettingsDialogOnGtk, EscGivesNothing)
{
    auto backend = platform::dialog::open_gtk_backend();
    if (!backend)
        GTEST_SKIP() << backend.error();
    // Escape with nothing changed gives an empty optional inside a successful result, so a cancel
    // is never reported as a failure.
    platform::dialog::testing::press_when_shown(**backend, platform::dialog::testing::Key::Escape);
    auto result = show_settings_dialog(**backend, product, BUILTIN_FACE_OPTIONS, {});
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->has_value());
}

}
}
