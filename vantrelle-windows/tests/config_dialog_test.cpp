/*
 * Drives show_settings_dialog through a FakeBackend that plays a script of Steps as the user. Each
 * Step may act on the fake's controls, such as typing, toggling or checking what is shown, and may
 * return an event for the dialog to handle. The helpers find a row's controls by its caption
 * label: a row's input and buttons sit 19 pixels below that label. run scripts the backend, shows
 * the dialog and gives back its chosen map. The tests cover the layout, the values shown, the
 * results of OK and Cancel, validation, the colour chooser, other option tables, saving and
 * loading through DialogStorage (including a real file store whose lock is held), and a control
 * that cannot be made.
 */
#include "vantrelle-windows/src/builtin_face.hpp"
#include "vantrelle-windows/src/config_dialog.hpp"

#include "vantrelle-windows/src/settings_store.hpp"

#include "platform/dialog/fake.hpp"
#include "platform/registry/file_store.hpp"
#include "platform/registry/tests/support.hpp"
#include "platform/testing/log_capture.hpp"
#include "vantrelle-core/tests/settings/settings_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vantrelle_windows {
namespace {

using platform::dialog::Colour;
using platform::dialog::ControlId;
using platform::dialog::Event;
using platform::dialog::EventKind;
using platform::dialog::FakeBackend;
using platform::dialog::Rect;
using vantrelle_core::settings::TimeFormat;
using vantrelle_core::settings::testing::settings_of;
using Kind = FakeBackend::Kind;
using Step = FakeBackend::Step;

// The first field prefixes the window title and the second follows "Version" in the footer. The
// third is the footer's second label, as the layout test shows.
constexpr DialogProduct product { "Orvex", "2.6.0-5", "Vantrelle" };

// ---- The scripted user ---------------------------------------------------------------------

ControlId label(FakeBackend const& b, std::string_view text)
{
    // A missing label records a failure and gives id 0, so the test goes on instead of stopping.
    auto const id = b.find(Kind::Label, text);
    EXPECT_TRUE(id) << "no label " << text;
    return id.value_or(0);
}

// The text input of the row whose caption is `caption`.
ControlId input_of(FakeBackend const& b, std::string_view caption)
{
    // The layout puts a row's input 19 pixels below its caption: the label is at y 24 and its
    // input at 43.
    auto const id = b.find_at(Kind::TextInput, b.control(label(b, caption)).rect.y + 19);
    EXPECT_TRUE(id) << "no input under " << caption;
    return id.value_or(0);
}

// The button with that caption in the row whose caption is given (or the first such).
ControlId button(FakeBackend const& b, std::string_view caption, std::string_view row_caption = {})
{
    // Without a row caption the first button of that text is taken, and a miss gives 0 without a
    // recorded failure.
    if (row_caption.empty())
        return b.find(Kind::Button, caption).value_or(0);
    int const y = b.control(label(b, row_caption)).rect.y + 19;
    // Control ids are 1-based and run up to controls().size(); control 5 in the layout test is the
    // fifth control made.
    for (ControlId id = 1; id <= b.controls().size(); ++id) {
        if (b.control(id).kind == Kind::Button && b.control(id).text == caption && b.control(id).rect.y == y)
            return id;
    }
    ADD_FAILURE() << "no button " << caption << " under " << row_caption;
    return 0;
}

Step type(std::string caption, std::string text)
{
    // Captured by value, because the Step runs after this call returns. Returning nullopt lets the
    // script go on to the next step without an event.
    return [=](FakeBackend& b) -> std::optional<Event> {
        b.type(input_of(b, caption), text);
        return std::nullopt;
    };
}
Step press(EventKind kind)
{
    return [=](FakeBackend&) -> std::optional<Event> { return Event { kind }; };
}
Step click(std::string caption, std::string row_caption = {})
{
    return [=](FakeBackend& b) -> std::optional<Event> {
        // The button is looked up when the step runs, so it finds the controls the dialog has made
        // by then.
        return Event { EventKind::Clicked, button(b, caption, row_caption) };
    };
}
// Runs `act` between the user's steps, as the world changes around the dialog.
Step meanwhile(std::function<void()> act)
{
    return [=](FakeBackend&) -> std::optional<Event> {
        act();
        return std::nullopt;
    };
}
Step toggle(std::string caption)
{
    return [=](FakeBackend& b) -> std::optional<Event> {
        // value() throws when no checkbox has that caption.
        b.toggle(b.find(Kind::CheckBox, caption).value());
        return std::nullopt;
    };
}
// Checks what the user sees at this point of the script.
Step look(std::function<void(FakeBackend&)> check)
{
    return [=](FakeBackend& b) -> std::optional<Event> {
        check(b);
        return std::nullopt;
    };
}

// An error from show_settings_dialog is recorded as a failure and then returned as nullopt, the
// same value as a cancelled dialog. Tests that expect nullopt therefore rely on the EXPECT_TRUE to
// tell the two apart.
std::optional<SettingsMap> run(FakeBackend& backend, std::vector<Step> steps,
    std::span<OptionDefinition const> options = BUILTIN_FACE_OPTIONS, SettingsMap const& stored = {},
    DialogStorage const& storage = {})
{
    backend.script(std::move(steps));
    auto result = show_settings_dialog(backend, product, options, stored, storage);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : std::nullopt;
}

// What OK gives with nothing changed: the booleans and the size are at their defaults, and the
// colour rows are left out.
SettingsMap const untouched = settings_of({
    { "seconds", OptionValue::boolean(true) },
    { "glass", OptionValue::boolean(true) },
    { "size", OptionValue::number(90) },
});

// ---- Layout --------------------------------------------------------------------------------

TEST(SettingsDialog, BuiltInTableLaysOutItsRowsAndFooter)
{
    FakeBackend backend;
    // Cancel ends the dialog at once, so only the layout it built is checked.
    run(backend, { press(EventKind::Cancel) });
    EXPECT_EQ(backend.title(), "Orvex Settings");
    EXPECT_EQ(backend.client_size(), (std::pair { 380, 297 }));

    struct Expected {
        Kind kind;
        char const* text;
        Rect rect;
    };
    // Rows start at x 24. Inputs are 100 wide and buttons 75, with 7 between them: 24 + 100 + 7 =
    // 131 and 131 + 75 + 7 = 213. Cancel ends at 281 + 75 = 356, which is 24 short of the 380
    // width. Checkbox rows are 24 apart, from 73 to 97.
    Expected const expected[] = {
        { Kind::Label, "Background color:", { 24, 24, 332, 15 } },
        { Kind::TextInput, "#000000", { 24, 43, 100, 23 } },
        { Kind::Button, "Choose...", { 131, 43, 75, 23 } },
        { Kind::Button, "Default", { 213, 43, 75, 23 } },
        { Kind::CheckBox, "Seconds", { 24, 73, 332, 17 } },
        { Kind::CheckBox, "Glass", { 24, 97, 332, 17 } },
        { Kind::Label, "Scope color:", { 24, 121, 332, 15 } },
        { Kind::TextInput, "#00cc00", { 24, 140, 100, 23 } },
        { Kind::Button, "Choose...", { 131, 140, 75, 23 } },
        { Kind::Button, "Default", { 213, 140, 75, 23 } },
        { Kind::Label, "Size, % (50 to 100):", { 24, 170, 332, 15 } },
        { Kind::TextInput, "90", { 24, 189, 100, 23 } },
        { Kind::Label, "Version 2.6.0-5", { 24, 243, 168, 15 } },
        { Kind::Label, "Vantrelle", { 24, 258, 168, 15 } },
        { Kind::Button, "OK", { 199, 243, 75, 23 } },
        { Kind::Button, "Cancel", { 281, 243, 75, 23 } },
    };
    ASSERT_EQ(backend.controls().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        auto const& control = backend.controls()[i];
        EXPECT_EQ(control.kind, expected[i].kind) << i;
        EXPECT_EQ(control.text, expected[i].text) << i;
        EXPECT_EQ(control.rect, expected[i].rect) << i << " " << expected[i].text;
    }
    // Ids 5 and 6 are the Seconds and Glass checkboxes, and both defaults are on.
    EXPECT_TRUE(backend.control(5).checked);
    EXPECT_TRUE(backend.control(6).checked);
    EXPECT_EQ(backend.focused(), backend.find(Kind::CheckBox, "Seconds"));
}

TEST(SettingsDialog, StoredValuesOfTheRightKindAreShown)
{
    // A stored value replaces the default only when its kind matches the option's.
    SettingsMap stored;
    stored.insert("backgroundcolor", OptionValue::color({ 0x11, 0x22, 0x33 }));
    stored.insert("seconds", OptionValue::boolean(false));
    stored.insert("glass", OptionValue::number(1)); // wrong kind: the default shows
    stored.insert("size", OptionValue::boolean(true)); // wrong kind: the default 90 shows
    FakeBackend backend;
    run(backend,
        { look([](FakeBackend& b) {
             EXPECT_EQ(b.text(input_of(b, "Background color:")), "#112233");
             EXPECT_FALSE(b.checked(*b.find(Kind::CheckBox, "Seconds")));
             EXPECT_TRUE(b.checked(*b.find(Kind::CheckBox, "Glass")));
             EXPECT_EQ(b.text(input_of(b, "Size, % (50 to 100):")), "90");
         }),
            press(EventKind::Cancel) },
        BUILTIN_FACE_OPTIONS, stored);
}

// ---- Results -------------------------------------------------------------------------------

TEST(SettingsDialog, OkGivesEveryRowButColoursAtTheirDefault)
{
    FakeBackend backend;
    EXPECT_EQ(run(backend, { click("OK") }), untouched);
    FakeBackend enter;
    // Accept, the Enter key, acts as OK, and the unchecked Glass comes back as false.
    EXPECT_EQ(run(enter, { toggle("Glass"), press(EventKind::Accept) }),
        settings_of({ { "seconds", OptionValue::boolean(true) }, { "glass", OptionValue::boolean(false) },
            { "size", OptionValue::number(90) } }));
}

TEST(SettingsDialog, CancelEscAndClosingGiveNothing)
{
    // Each ending comes after a typed change. None of them gives a map or shows an error, so the
    // typed 60 is neither checked nor kept.
    std::vector<Step> const endings[] = {
        { type("Size, % (50 to 100):", "60"), click("Cancel") },
        { type("Size, % (50 to 100):", "60"), press(EventKind::Cancel) },
        { type("Size, % (50 to 100):", "60"), press(EventKind::Close) },
    };
    for (auto const& steps : endings) {
        FakeBackend backend;
        EXPECT_EQ(run(backend, steps), std::nullopt);
        EXPECT_TRUE(backend.errors().empty());
    }
}

TEST(SettingsDialog, ColourTexts)
{
    struct Case {
        char const* text;
        std::optional<Rgb> stored; // none: no entry
        bool refused = false;
    };
    // Blank text or the default colour leaves no entry. Surrounding space, a doubled # and capital
    // hex digits are accepted. Three or eight digits, or a colour name, are refused.
    Case const cases[] = {
        { "", std::nullopt },
        { "   ", std::nullopt },
        { "#00cc00", std::nullopt }, // the default
        { "00FF00", Rgb { 0, 255, 0 } },
        { " #00ff00 ", Rgb { 0, 255, 0 } },
        { "##00FF00", Rgb { 0, 255, 0 } },
        { "#0f0", std::nullopt, true },
        { "#00ff00ff", std::nullopt, true },
        { "green", std::nullopt, true },
    };
    for (auto const& c : cases) {
        FakeBackend backend;
        auto const result = run(backend,
            { type("Scope color:", c.text), click("OK"),
                look([&](FakeBackend& b) { EXPECT_EQ(b.running(), true) << c.text; }),
                // Ends a refused dialog; an accepted one never gets here.
                press(EventKind::Cancel) });
        // A refusal shows one error titled with the row caption, focuses that input and leaves the
        // dialog running, so the final Cancel ends it.
        if (c.refused) {
            EXPECT_EQ(result, std::nullopt) << c.text;
            ASSERT_EQ(backend.errors().size(), 1u) << c.text;
            EXPECT_EQ(backend.errors()[0].title, "Scope color:");
            EXPECT_EQ(backend.errors()[0].text, "Enter the color as #rrggbb, for example #202020.");
            EXPECT_EQ(backend.focused(), input_of(backend, "Scope color:"));
            EXPECT_EQ(backend.text(input_of(backend, "Scope color:")), c.text); // left as typed
            continue;
        }
        ASSERT_TRUE(result) << c.text;
        EXPECT_TRUE(backend.errors().empty()) << c.text;
        // The Scope color row is stored under the name "color" and the Background color row under
        // "backgroundcolor".
        EXPECT_EQ(result->get_color("color"), c.stored) << c.text;
        EXPECT_FALSE(result->contains("backgroundcolor"));
    }
}

TEST(SettingsDialog, DefaultButtonPutsTheDefaultBackAndLeavesTheColourOut)
{
    FakeBackend backend;
    // Default puts #00cc00 back into the input. The colour is then at its default and left out, so
    // OK gives the same map as untouched.
    auto const result = run(backend,
        { type("Scope color:", "#123456"), click("Default", "Scope color:"),
            look([](FakeBackend& b) { EXPECT_EQ(b.text(input_of(b, "Scope color:")), "#00cc00"); }),
            click("OK") });
    EXPECT_EQ(result, untouched);
}

TEST(SettingsDialog, SizeTexts)
{
    struct Case {
        char const* text;
        std::optional<std::int32_t> stored; // none: refused
    };
    // Only whole numbers from 50 to 100 inclusive pass, with an optional plus and surrounding
    // space.
    Case const cases[] = {
        { "49", std::nullopt },
        { "101", std::nullopt },
        { "7.5", std::nullopt },
        { "", std::nullopt },
        { "75", 75 },
        { "+75", 75 },
        { " 75 ", 75 },
        { "50", 50 },
        { "100", 100 },
    };
    for (auto const& c : cases) {
        FakeBackend backend;
        auto const result = run(backend,
            { type("Size, % (50 to 100):", c.text), press(EventKind::Accept), press(EventKind::Cancel) });
        if (!c.stored) {
            EXPECT_EQ(result, std::nullopt) << c.text;
            ASSERT_EQ(backend.errors().size(), 1u) << c.text;
            EXPECT_EQ(backend.errors()[0].title, "Size, % (50 to 100):");
            EXPECT_EQ(backend.errors()[0].text, "Enter a whole number from 50 to 100.");
            EXPECT_EQ(backend.focused(), input_of(backend, "Size, % (50 to 100):"));
            continue;
        }
        ASSERT_TRUE(result) << c.text;
        EXPECT_EQ(result->get_number("size"), c.stored) << c.text;
    }
}

TEST(SettingsDialog, TheColourIsCheckedBeforeTheSize)
{
    FakeBackend backend;
    // Each OK reports only the first bad row, colour before size, so fixing the colour makes the
    // next OK report the size. The third OK then gives a map with the non-default colour in it.
    auto const result = run(backend,
        { type("Scope color:", "#0f0"), type("Size, % (50 to 100):", "7.5"), click("OK"),
            look([](FakeBackend& b) {
                ASSERT_EQ(b.errors().size(), 1u);
                EXPECT_EQ(b.errors()[0].title, "Scope color:");
            }),
            type("Scope color:", "#ff0000"), click("OK"), look([](FakeBackend& b) {
                ASSERT_EQ(b.errors().size(), 2u);
                EXPECT_EQ(b.errors()[1].title, "Size, % (50 to 100):");
            }),
            type("Size, % (50 to 100):", "55"), click("OK") });
    EXPECT_EQ(result,
        settings_of({ { "seconds", OptionValue::boolean(true) }, { "glass", OptionValue::boolean(true) },
            { "color", OptionValue::color({ 255, 0, 0 }) }, { "size", OptionValue::number(55) } }));
}

// ---- The colour chooser ----------------------------------------------------------------------

TEST(SettingsDialog, ChooserOpensOnTheColourLastChosenInTheDialog)
{
    FakeBackend backend;
    // The chooser answers in turn: a colour, a cancel (nullopt), then another colour.
    backend.answer_chooser({ Colour { 0x12, 0x34, 0x56 }, std::nullopt, Colour { 0xab, 0xcd, 0xef } });
    auto const result = run(backend,
        { click("Choose...", "Background color:"), click("Choose...", "Scope color:"),
            look([](FakeBackend& b) {
                EXPECT_EQ(b.text(input_of(b, "Scope color:")), "#00cc00");
            }), // cancelled
            click("Choose...", "Scope color:"), click("OK") });
    // Each opening starts at the colour last chosen anywhere in the dialog, not at the row's own
    // value. The first opens at black, the background's default. The second opens at #123456
    // rather than the scope's #00cc00. The cancelled second opening changes nothing, so the third
    // opens at #123456 again.
    EXPECT_EQ(backend.chooser_openings(),
        (std::vector<Colour> { { 0, 0, 0 }, { 0x12, 0x34, 0x56 }, { 0x12, 0x34, 0x56 } }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get_color("backgroundcolor"), (Rgb { 0x12, 0x34, 0x56 }));
    EXPECT_EQ(result->get_color("color"), (Rgb { 0xab, 0xcd, 0xef }));
}

// ---- Other tables ----------------------------------------------------------------------------

TEST(SettingsDialog, ATableWithOnlyATimeFormat)
{
    std::array<OptionDefinition, 1> const options { {
        { .default_value = OptionValue::time_format(TimeFormat::Hours24),
            .name = "format",
            .label = "Clock" },
    } };
    FakeBackend shown;
    run(shown, { press(EventKind::Cancel) }, options);
    // Six controls: the caption, the drop-down, and the footer's two labels and two buttons.
    ASSERT_EQ(shown.controls().size(), 6u);
    auto const& drop_down = shown.control(2);
    EXPECT_EQ(drop_down.kind, Kind::DropDown);
    // A drop-down is 160 wide, where a text input is 100.
    EXPECT_EQ(drop_down.rect, (Rect { 24, 43, 160, 23 }));
    EXPECT_EQ(drop_down.items, (std::vector<std::string> { "As in the system", "12-hour", "24-hour" }));
    // Item 2 is "24-hour", matching the Hours24 default.
    EXPECT_EQ(drop_down.selection, 2u);
    EXPECT_EQ(shown.control(1).text, "Clock:");
    EXPECT_EQ(shown.focused(), 2u);
    // Rows are 49 apart and the footer starts 24 below the last row, then takes 54 to the bottom.
    // For the built-in table that is 170 + 49 + 24 = 243 and 243 + 54 = 297. Here it is 24 + 49 +
    // 78 = 151.
    EXPECT_EQ(shown.client_size(), (std::pair { 380, 24 + 49 + 78 }));

    SettingsMap stored;
    stored.insert("format", OptionValue::time_format(TimeFormat::Hours12));
    struct Case {
        std::optional<std::size_t> selection;
        std::optional<TimeFormat> result;
    };
    // No selection gives no entry for the format at all.
    Case const cases[] = { { 0, TimeFormat::Auto }, { 1, TimeFormat::Hours12 }, { 2, TimeFormat::Hours24 },
        { std::nullopt, std::nullopt } };
    for (auto const& c : cases) {
        FakeBackend backend;
        auto const result = run(backend,
            { look([](FakeBackend& b) { EXPECT_EQ(b.control(2).selection, 1u); }),
                [&](FakeBackend& b) -> std::optional<Event> {
                    // Control 2 is the drop-down. The stored Hours12 had selected item 1 before
                    // this change.
                    b.select(2, c.selection);
                    return Event { EventKind::Accept };
                } },
            options, stored);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->get_time_format("format"), c.result);
    }
}

TEST(SettingsDialog, FocusGoesToTheFirstControlByKind)
{
    // A number row's caption carries its range, "Offset (-10 to 10):". A colour row's caption only
    // gets a colon.
    std::array<OptionDefinition, 2> const colour_and_number { {
        { .default_value = OptionValue::number(-5),
            .minimum = -10,
            .maximum = 10,
            .name = "offset",
            .label = "Offset" },
        { .default_value = OptionValue::color({ 1, 2, 3 }), .name = "tint", .label = "Tint" },
    } };
    FakeBackend both;
    run(both, { press(EventKind::Cancel) }, colour_and_number);
    // The colour's Choose... button takes focus over the earlier number input; in the built-in
    // table a checkbox took it over a colour row.
    EXPECT_EQ(both.focused(), button(both, "Choose...", "Tint:"));
    EXPECT_EQ(both.text(input_of(both, "Offset (-10 to 10):")), "-5");

    // The same table cut to its number row alone.
    std::span const number_only(colour_and_number.data(), 1);
    FakeBackend number;
    auto const result = run(number,
        { look([](FakeBackend& b) { EXPECT_EQ(b.focused(), input_of(b, "Offset (-10 to 10):")); }),
            type("Offset (-10 to 10):", "-10"), click("OK") },
        number_only);
    // The minimum -10 is accepted, and numbers are kept in the result.
    EXPECT_EQ(result, settings_of({ { "offset", OptionValue::number(-10) } }));
}

TEST(SettingsDialog, AnEmptyTableSaysSoAndFocusesOk)
{
    FakeBackend backend;
    // The empty braces give an empty table, and Accept gives an empty map, not nullopt.
    auto const result = run(backend, { press(EventKind::Accept) }, {});
    EXPECT_EQ(result, SettingsMap {});
    ASSERT_EQ(backend.controls().size(), 5u);
    EXPECT_EQ(backend.control(1).text, "This clock has no settings.");
    EXPECT_EQ(backend.control(1).rect, (Rect { 24, 24, 332, 15 }));
    // With no rows the footer moves up to y 70.
    EXPECT_EQ(backend.control(2).rect, (Rect { 24, 70, 168, 15 }));
    EXPECT_EQ(backend.focused(), backend.find(Kind::Button, "OK"));
    EXPECT_EQ(backend.client_size(), (std::pair { 380, 124 }));
}

// ---- The store -----------------------------------------------------------------------------

void expect_errors(FakeBackend const& backend, std::vector<FakeBackend::ShownError> const& expected)
{
    // ASSERT here returns only from this helper, so the calling test goes on.
    ASSERT_EQ(backend.errors().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(backend.errors()[i].title, expected[i].title) << i;
        EXPECT_EQ(backend.errors()[i].text, expected[i].text) << i;
    }
}

// A save that the store refuses is shown with its reason, and the dialog stays open with the
// user's values: OK again saves them.
TEST(SettingsDialog, ARefusedSaveIsShownAndTheValuesStay)
{
    std::string const refusal = "The settings are being saved by another program; try again";
    std::vector<SettingsMap> saves;
    bool refusing = true;
    // Records every map it is asked to save and refuses while refusing is set.
    DialogStorage const storage { .save = [&](SettingsMap const& map) -> std::expected<void, std::string> {
        saves.push_back(map);
        if (refusing)
            return std::unexpected(refusal);
        return {};
    } };
    auto const chosen = settings_of({ { "seconds", OptionValue::boolean(true) },
        { "glass", OptionValue::boolean(false) }, { "size", OptionValue::number(60) } });
    FakeBackend backend;
    // The first Accept tries to save and is refused: one error shows the store's reason, and the
    // dialog stays open with 60 and the unchecked Glass. The flag is then cleared between steps,
    // and OK saves the same values again.
    auto const result = run(backend,
        { type("Size, % (50 to 100):", "60"), toggle("Glass"), press(EventKind::Accept),
            look([&](FakeBackend& b) {
                expect_errors(b, { { "Cannot save settings", refusal } });
                EXPECT_TRUE(b.running());
                EXPECT_EQ(b.text(input_of(b, "Size, % (50 to 100):")), "60");
                EXPECT_FALSE(b.control(*b.find(Kind::CheckBox, "Glass")).checked);
            }),
            meanwhile([&] { refusing = false; }), click("OK") },
        BUILTIN_FACE_OPTIONS, {}, storage);
    EXPECT_EQ(result, chosen);
    // save runs on each OK, and both calls get the same map.
    EXPECT_EQ(saves, (std::vector { chosen, chosen }));
    // Only the refusal was shown; the successful save adds no message.
    EXPECT_EQ(backend.errors().size(), 1u);
}

// Stored settings that could not be read are told as the dialog opens; its rows show the
// defaults.
TEST(SettingsDialog, SettingsThatCannotBeReadAreToldAsItOpens)
{
    // The reason is shown as an error before the first step runs, and the rows fall back to their
    // defaults, with size 90. An empty DialogStorage shows nothing.
    std::string const why =
        "Cannot read /home/u/.config/Vantrelle/Orvex.reg: it is a FIFO, not a regular file";
    FakeBackend backend;
    run(backend,
        { look([&](FakeBackend& b) {
             expect_errors(b, { { "Cannot load settings", why } });
             EXPECT_EQ(b.text(input_of(b, "Size, % (50 to 100):")), "90");
         }),
            press(EventKind::Cancel) },
        BUILTIN_FACE_OPTIONS, {}, DialogStorage { .unreadable = why });
    FakeBackend readable;
    run(readable, { press(EventKind::Cancel) }, BUILTIN_FACE_OPTIONS, {}, DialogStorage {});
    EXPECT_TRUE(readable.errors().empty());
}

// OK while another program holds the settings' lock: after a bounded wait the save is
// refused with a message to try again, logged, the file unchanged and the dialog open with
// the user's values; once the lock is free, OK again saves them.
TEST(SettingsDialog, OkWhileAnotherProgramSavesLosesNothing)
{
    platform::registry::testing::TemporaryFolder folder("orvex-dialog");
    auto const file = folder.path() / "Vantrelle" / "Orvex.reg";
    std::filesystem::create_directories(file.parent_path());
    // The stored size is hex 46, that is 70.
    std::string const stored = "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n"
                               "\"size\"=dword:00000046\n\n";
    std::ofstream(file, std::ios::binary) << stored;
    platform::registry::FileStore store(folder.path(), {}, std::chrono::milliseconds(10));
    // Takes an exclusive flock on the lock file beside the settings file, so the store's save
    // finds the lock held.
    int const holder =
        ::open((file.parent_path() / ".Orvex.reg.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // Collects logged errors, compared at the end.
    platform::testing::LogCapture const log("error");
    std::string const refusal = "The settings are being saved by another program; try again";

    FakeBackend backend;
    std::optional<SettingsMap> result;
    {
        // The guard is given a callback that unlocks the holder. It lasts only for the dialog run.
        platform::registry::testing::HangGuard const guard([holder] { ::flock(holder, LOCK_UN); });
        result = run(backend,
            { type("Size, % (50 to 100):", "60"), click("OK"), look([&](FakeBackend& b) {
                 expect_errors(b, { { "Cannot save settings", refusal } });
                 EXPECT_TRUE(b.running());
                 EXPECT_EQ(b.text(input_of(b, "Size, % (50 to 100):")), "60");
                 // The refused save left the file as it was.
                 EXPECT_TRUE(platform::registry::testing::read_text(file) == stored);
             }),
                meanwhile([&] { ::close(holder); }), click("OK") },
            BUILTIN_FACE_OPTIONS, load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS),
            DialogStorage { .save = [&](SettingsMap const& chosen) {
                return save_chosen_settings(store, "Orvex", BUILTIN_FACE_OPTIONS, chosen);
            } });
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->get("size"), OptionValue::number(60));
    // Loading again from the store gives the same map, so the second save reached the file.
    EXPECT_EQ(load_settings(store, "Orvex", BUILTIN_FACE_OPTIONS), *result);
    // Exactly one error is logged: the refused save.
    EXPECT_EQ(log.messages(), std::vector<std::string> { "Cannot save settings: " + refusal });
}

TEST(SettingsDialog, AControlThatCannotBeMadeIsTheError)
{
    FakeBackend backend;
    // The seventh control made fails, and that failure comes back as the dialog's error instead of
    // a map.
    backend.fail_at_control(7);
    auto const result = show_settings_dialog(backend, product, BUILTIN_FACE_OPTIONS, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "The fake dialog refuses control 7");
}

}
}
