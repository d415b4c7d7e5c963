/*
 * Tests of the GTK dialog back end on a live display. Most tests build the same five-control
 * window with `build` and skip when no display can be opened. They then either drive the back
 * end's event loop with the `testing` key and click hooks, or, while a blocking back-end call runs
 * its own modal loop, let `answer_when_shown` on a GLib timeout find the modal window and respond
 * as a user would. The remaining tests check that GLib log lines are forwarded, and that control
 * geometry follows the screen's DPI.
 */
#include "platform/dialog/gtk.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtk/gtk.h>

namespace platform::dialog {
namespace {

// The back end and the ids of its five controls, in the order `build` adds them: label, input,
// check box, drop-down, button.
struct Built {
    std::unique_ptr<Backend> backend;
    ControlId label = 0, input = 0, check_box = 0, drop_down = 0, button = 0;
};

// On failure to open the back end, `why` gets the error text and nullopt is returned, so each test
// can skip rather than fail where there is no display.
std::optional<Built> build(std::string& why)
{
    auto backend = open_gtk_backend();
    if (!backend) {
        why = backend.error();
        return std::nullopt;
    }
    Built built { std::move(*backend) };
    auto& b = *built.backend;
    EXPECT_TRUE(b.create_window("Test Settings", 380, 300));
    std::array<std::string_view, 3> const items { "one", "two", "three" };
    built.label = *b.add_label("Caption:", { 24, 24, 332, 15 });
    built.input = *b.add_text_input("#00cc00", { 24, 43, 100, 23 });
    built.check_box = *b.add_check_box("Seconds", true, { 24, 73, 332, 17 });
    built.drop_down = *b.add_drop_down(items, 2, { 24, 97, 160, 23 });
    built.button = *b.add_button("OK", { 199, 150, 75, 23 });
    // The client height of 200 layout units is what the DPI tests check the container against: 200
    // × scale, or 300 at 144 dpi.
    b.set_client_size(380, 200);
    return built;
}

// Quits from inside the first event's callback. The whole vector is returned, so a test comparing
// it with a single event also catches any extra event that arrived before the quit took effect.
std::vector<Event> run_until_first_event(Backend& backend)
{
    std::vector<Event> events;
    auto const ran = backend.run([&](Event event) {
        events.push_back(event);
        backend.quit();
    });
    EXPECT_TRUE(ran) << ran.error();
    return events;
}

// The key pressed on the control once the dialog shows: the events up to the first.
std::vector<Event> first_event_of_key(Backend& backend, ControlId control, testing::Key key)
{
    // Focus is set before the press is armed, so the key lands on this control and not on
    // whichever one GTK would focus first.
    backend.focus(control);
    testing::press_when_shown(backend, key);
    return run_until_first_event(backend);
}

TEST(GtkDialog, EnterInATextInputIsTheDialogsOk)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    auto& backend = *built->backend;
    // Enter in a text input yields Accept for the dialog as a whole, not an event for the input
    // itself.
    EXPECT_EQ(first_event_of_key(backend, built->input, testing::Key::Enter),
        (std::vector<Event> { { EventKind::Accept } }));

    // The controls keep their values after the loop has quit, so they can still be read and
    // written.
    EXPECT_EQ(backend.text(built->label), "Caption:");
    EXPECT_EQ(backend.text(built->input), "#00cc00");
    backend.set_text(built->input, "#112233");
    EXPECT_EQ(backend.text(built->input), "#112233");
    EXPECT_TRUE(backend.checked(built->check_box));
    EXPECT_EQ(backend.selection(built->drop_down), 2u);
    // Asking a text input for its check state or selection gives false and nullopt, not an error.
    EXPECT_FALSE(backend.checked(built->input));
    EXPECT_EQ(backend.selection(built->input), std::nullopt);
}

TEST(GtkDialog, EscIsTheDialogsCancel)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    // Esc, even with a check box focused, yields the dialog's Cancel.
    EXPECT_EQ(first_event_of_key(*built->backend, built->check_box, testing::Key::Escape),
        (std::vector<Event> { { EventKind::Cancel } }));
}

TEST(GtkDialog, EnterOnAPushButtonPressesIt)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    // With a push button focused, Enter clicks that button: the event is Clicked and carries the
    // button's id.
    EXPECT_EQ(first_event_of_key(*built->backend, built->button, testing::Key::Enter),
        (std::vector<Event> { { EventKind::Clicked, built->button } }));
}

TEST(GtkDialog, ControlsSitAtTheirPlacesScaledByTheScreensDpi)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    auto& backend = *built->backend;
    // The loop is run once first so the window is mapped and GTK has allocated every child.
    first_event_of_key(backend, built->input, testing::Key::Enter);

    double const dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    // Layout units are 1/96 inch. At 120 dpi the scale is 1.25, so the label's x of 24 becomes 30
    // pixels. A non-positive resolution falls back to 1.0.
    double const scale = dpi > 0 ? dpi / 96.0 : 1.0;
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        // The window is found by its title; a null title is treated as empty through the GNU `?:`
        // operator.
        if (std::string_view(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "") == "Test Settings")
            window = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    ASSERT_NE(window, nullptr);
    // The window's single child is the container holding the controls in the order they were
    // added. That is why index 0 is the label, 1 the input and 4 the button.
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    std::vector<GtkAllocation> places;
    for (GList* item = children; item != nullptr; item = item->next) {
        GtkAllocation allocation {};
        gtk_widget_get_allocation(GTK_WIDGET(item->data), &allocation);
        places.push_back(allocation);
    }
    g_list_free(children);
    ASSERT_EQ(places.size(), 5u);
    EXPECT_NEAR(places[0].x, 24 * scale, 1);
    EXPECT_NEAR(places[0].y, 24 * scale, 1);
    EXPECT_NEAR(places[1].y, 43 * scale, 1);
    EXPECT_NEAR(places[1].width, 100 * scale, 1);
    EXPECT_NEAR(places[4].x, 199 * scale, 1);
    EXPECT_NEAR(places[4].y, 150 * scale, 1);
    EXPECT_NEAR(places[4].width, 75 * scale, 1);
    // Controls keep the layout's heights: rows do not run into each other.
    EXPECT_LE(places[1].height, 23 * scale + 4);
    EXPECT_LE(places[3].height, 23 * scale + 4);
    // The container's height follows the client size of 200 units set in `build`, not the 300
    // passed to `create_window`.
    EXPECT_NEAR(gtk_widget_get_allocated_height(fixed), 200 * scale, 1);
}

TEST(GtkDialog, ASecondWindowIsRefused)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    // A back end holds one window; a second `create_window` fails.
    EXPECT_FALSE(built->backend->create_window("Again", 10, 10));
}

}
}

namespace platform::dialog {
namespace {

// Answers the first modal dialog of that type on the screen as a user would.
struct ModalAnswer {
    // Matched with `G_TYPE_CHECK_INSTANCE_TYPE`, so a subtype of this type also counts.
    GType type;
    // Called once, on the first matching window found.
    std::function<void(GtkWidget*)> answer;
    bool answered = false;
};

// A GLib timeout callback. It scans the toplevels and answers the first mapped window of the
// wanted type, then returns G_SOURCE_REMOVE. Until then it returns G_SOURCE_CONTINUE, so it fires
// again on the next tick, because the dialog may not be shown yet when the timer starts.
gboolean answer_when_shown(gpointer data)
{
    auto* modal = static_cast<ModalAnswer*>(data);
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr && !modal->answered; item = item->next) {
        GtkWidget* widget = GTK_WIDGET(item->data);
        // Only mapped windows count, so one that is created but not yet shown is left alone until
        // a later tick.
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, modal->type) && gtk_widget_get_mapped(widget)) {
            modal->answer(widget);
            modal->answered = true;
        }
    }
    g_list_free(toplevels);
    return modal->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

TEST(GtkDialog, ErrorMessageIsModalWithTitleTextAndIcon)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    std::string title, text;
    bool has_icon = false;
    // The answer records the title, text, icon and modality, then closes the box with OK so
    // `show_error` can return.
    ModalAnswer modal { GTK_TYPE_MESSAGE_DIALOG, [&](GtkWidget* box) {
                           title = gtk_window_get_title(GTK_WINDOW(box));
                           gchar* shown = nullptr;
                           g_object_get(box, "text", &shown, nullptr);
                           text = shown ? shown : "";
                           g_free(shown);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                           // `gtk_message_dialog_get_image` is deprecated in GTK 3, hence the
                           // suppressed warning around it.
                           has_icon = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(box)) != nullptr;
#pragma GCC diagnostic pop
                           EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
                           gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                       } };
    // The timer fires every 20 ms inside the modal loop that `show_error` runs.
    auto const source = g_timeout_add(20, &answer_when_shown, &modal);
    built->backend->show_error("Size, % (50 to 100):", "Enter a whole number from 50 to 100.");
    // If nothing was answered, the timer is removed so it cannot fire later with a pointer to the
    // local `modal`.
    if (!modal.answered)
        g_source_remove(source);
    ASSERT_TRUE(modal.answered);
    EXPECT_EQ(title, "Size, % (50 to 100):");
    EXPECT_EQ(text, "Enter a whole number from 50 to 100.");
    EXPECT_TRUE(has_icon);
}

TEST(GtkDialog, ColourChooserOpensOnTheCurrentColourAndKeepsWhatWasChosen)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    // The chooser must open on `current`, here 0x10/0x20/0x30.
    ColourChooserState state { .current = { 0x10, 0x20, 0x30 } };
    GdkRGBA opened_on {};
    ModalAnswer choose { GTK_TYPE_COLOR_CHOOSER_DIALOG, [&](GtkWidget* chooser) {
                            // The chooser's initial colour is read before red is chosen and the
                            // dialog is confirmed.
                            gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &opened_on);
                            GdkRGBA const red { 1, 0, 0, 1 };
                            gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &red);
                            gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
                        } };
    g_timeout_add(20, &answer_when_shown, &choose);
    EXPECT_TRUE(built->backend->choose_colour(state));
    // Half a step of tolerance covers the conversion between a byte and GDK's double in [0, 1].
    EXPECT_NEAR(opened_on.red * 255, 0x10, 0.5);
    EXPECT_NEAR(opened_on.blue * 255, 0x30, 0.5);
    EXPECT_EQ(state.current, (Colour { 255, 0, 0 }));
    // An accepted colour becomes current and is also recorded in the first custom slot.
    EXPECT_EQ(state.custom[0], (Colour { 255, 0, 0 }));

    ModalAnswer cancel { GTK_TYPE_COLOR_CHOOSER_DIALOG,
        [](GtkWidget* chooser) { gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL); } };
    g_timeout_add(20, &answer_when_shown, &cancel);
    // On cancel `choose_colour` returns false and `current` keeps the colour accepted before.
    EXPECT_FALSE(built->backend->choose_colour(state));
    EXPECT_EQ(state.current, (Colour { 255, 0, 0 }));
}

TEST(GtkDialog, ColourChooserOffersTheStandardPaletteAndTheColoursChosenBefore)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    // Counts the different colours in a palette. A row made only of empty black slots would count
    // as 1, which the check below rules out.
    auto const distinct = [](std::vector<Colour> const& colours) {
        std::set<std::tuple<int, int, int>> seen;
        for (auto const c : colours)
            seen.emplace(c.r, c.g, c.b);
        return seen.size();
    };

    // Nothing chosen yet: the standard palette alone, no row of empty (black) slots.
    ColourChooserState state;
    testing::ChooserPalettes fresh;
    testing::cancel_colour_chooser_when_shown([&](testing::ChooserPalettes const& shown) { fresh = shown; });
    EXPECT_FALSE(built->backend->choose_colour(state));
    // With every custom slot empty, only the standard palette is offered.
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_GT(distinct(fresh[0]), 1u);

    // The colours chosen before form a row of their own, the slots left empty left out.
    state.custom[0] = Colour { 0x12, 0x34, 0x56 };
    // Slots 1 and 2 stay empty, so the second row holds only the colours of slots 0 and 3, in slot
    // order.
    state.custom[3] = Colour { 0xab, 0xcd, 0xef };
    testing::ChooserPalettes later;
    testing::cancel_colour_chooser_when_shown([&](testing::ChooserPalettes const& shown) { later = shown; });
    EXPECT_FALSE(built->backend->choose_colour(state));
    ASSERT_EQ(later.size(), 2u);
    // The standard palette is unchanged by the added custom row.
    EXPECT_EQ(later[0], fresh[0]);
    EXPECT_EQ(later[1], (std::vector<Colour> { { 0x12, 0x34, 0x56 }, { 0xab, 0xcd, 0xef } }));
}

}
}

namespace platform::dialog {
namespace {

// GLib's and GTK's log lines, once a back end was opened, go to our log at the mapped level.
TEST(GtkDialog, GlibLogLinesGoToOurLog)
{
    // Opening a back end, even one dropped at once, installs the GLib and GTK log redirection,
    // which stays in place afterwards.
    if (!open_gtk_backend())
        GTEST_SKIP() << "no display";
    auto lines = std::make_shared<std::vector<std::string>>();
    // The debug filter lets every mapped level through, so each of the four cases produces a line.
    ASSERT_TRUE(log::install({ .filter = "debug" },
        log::Capture { [lines](std::string_view line) { lines->emplace_back(line); } }));
    struct Case {
        GLogLevelFlags level;
        std::string_view expected;
    };
    // Each GLib level maps to one of our levels: critical to ERROR, warning to WARN, message to
    // INFO, debug to DEBUG. The level name is padded to five characters before the target.
    std::array<Case, 4> const cases { {
        { G_LOG_LEVEL_CRITICAL, "ERROR platform::dialog] Orvex-test: failed to commit changes to dconf" },
        { G_LOG_LEVEL_WARNING, "WARN  platform::dialog] Orvex-test: failed to commit changes to dconf" },
        { G_LOG_LEVEL_MESSAGE, "INFO  platform::dialog] Orvex-test: failed to commit changes to dconf" },
        { G_LOG_LEVEL_DEBUG, "DEBUG platform::dialog] Orvex-test: failed to commit changes to dconf" },
    } };
    ::testing::internal::CaptureStderr();
    for (auto const& c : cases)
        g_log("Orvex-test", c.level, "%s", "failed to commit changes to dconf");
    // Structured log calls are forwarded too, with their MESSAGE field formatted: "structured %d"
    // with 2 becomes "structured 2".
    g_log_structured("Orvex-test", G_LOG_LEVEL_WARNING, "MESSAGE", "structured %d", 2);
    // Standard error is captured so the test can show that GLib's default handler printed nothing
    // there.
    std::string const standard_error = ::testing::internal::GetCapturedStderr();
    (void)log::install({}, log::Capture { [](std::string_view) {} });

    EXPECT_EQ(standard_error, "");
    // Four case lines plus the structured one, five in all, in the order logged.
    ASSERT_EQ(lines->size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_NE((*lines)[i].find(cases[i].expected), std::string::npos) << (*lines)[i];
    EXPECT_NE(lines->back().find("WARN  platform::dialog] Orvex-test: structured 2"), std::string::npos)
        << lines->back();
}

TEST(GtkDialog, ClosingTheWindowIsItsOwnEvent)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    // The back end's own window is the first mapped `GtkWindow` toplevel; closing it through the
    // window manager path must give Close, which is distinct from Cancel.
    ModalAnswer close { GTK_TYPE_WINDOW, [](GtkWidget* window) { gtk_window_close(GTK_WINDOW(window)); } };
    g_timeout_add(20, &answer_when_shown, &close);
    EXPECT_EQ(run_until_first_event(*built->backend), (std::vector<Event> { { EventKind::Close } }));
}

TEST(GtkDialog, AScreenOf144DpiMakesEverythingHalfAsLargeAgain)
{
    // GTK is initialised directly because the DPI setting must be changed before the back end
    // builds its window.
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    GtkSettings* settings = gtk_settings_get_default();
    gint dpi_before = 0;
    g_object_get(settings, "gtk-xft-dpi", &dpi_before, nullptr);
    // `gtk-xft-dpi` is in 1024ths of a dot per inch, so this sets 144 dpi. The scale is then
    // 144/96 = 1.5: 24 becomes 36, 332 becomes 498, and 200 becomes 300.
    g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);

    std::string why;
    auto built = build(why);
    ASSERT_TRUE(built) << why;
    first_event_of_key(*built->backend, built->input, testing::Key::Enter);
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        // The last mapped toplevel is taken as the dialog window.
        if (gtk_widget_get_mapped(GTK_WIDGET(item->data)))
            window = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    ASSERT_NE(window, nullptr);
    GtkWidget* fixed = gtk_bin_get_child(GTK_BIN(window));
    GList* children = gtk_container_get_children(GTK_CONTAINER(fixed));
    GtkAllocation label {};
    // The container's first child is the label added first by `build`.
    gtk_widget_get_allocation(GTK_WIDGET(children->data), &label);
    g_list_free(children);
    EXPECT_EQ(label.x, 36);
    EXPECT_EQ(label.y, 36);
    EXPECT_EQ(label.width, 498);
    EXPECT_EQ(gtk_widget_get_allocated_height(fixed), 300);

    // The back end is destroyed before the previous DPI is restored, so its window never sees the
    // setting change.
    built.reset();
    g_object_set(settings, "gtk-xft-dpi", dpi_before, nullptr);
}

}
}
