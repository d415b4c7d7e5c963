#include "platform/dialog/gtk.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

namespace platform::dialog {
namespace {

struct Built {
    std::unique_ptr<Backend> backend;
    ControlId label = 0, input = 0, check_box = 0, drop_down = 0, button = 0;
};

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
    b.set_client_size(380, 200);
    return built;
}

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

TEST(GtkDialog, EnterInATextInputIsTheDialogsOk)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    auto& backend = *built->backend;
    backend.focus(built->input);
    testing::press_when_shown(backend, testing::Key::Enter);
    EXPECT_EQ(run_until_first_event(backend), (std::vector<Event> { { EventKind::Accept } }));

    EXPECT_EQ(backend.text(built->label), "Caption:");
    EXPECT_EQ(backend.text(built->input), "#00cc00");
    backend.set_text(built->input, "#112233");
    EXPECT_EQ(backend.text(built->input), "#112233");
    EXPECT_TRUE(backend.checked(built->check_box));
    EXPECT_EQ(backend.selection(built->drop_down), 2u);
    EXPECT_FALSE(backend.checked(built->input));
    EXPECT_EQ(backend.selection(built->input), std::nullopt);
}

TEST(GtkDialog, EscIsTheDialogsCancel)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    built->backend->focus(built->check_box);
    testing::press_when_shown(*built->backend, testing::Key::Escape);
    EXPECT_EQ(run_until_first_event(*built->backend), (std::vector<Event> { { EventKind::Cancel } }));
}

TEST(GtkDialog, EnterOnAPushButtonPressesIt)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    built->backend->focus(built->button);
    testing::press_when_shown(*built->backend, testing::Key::Enter);
    EXPECT_EQ(run_until_first_event(*built->backend), (std::vector<Event> { { EventKind::Clicked, built->button } }));
}

TEST(GtkDialog, ControlsSitAtTheirPlacesScaledByTheScreensDpi)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    auto& backend = *built->backend;
    backend.focus(built->input);
    testing::press_when_shown(backend, testing::Key::Enter);
    run_until_first_event(backend);

    double const dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    double const scale = dpi > 0 ? dpi / 96.0 : 1.0;
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (std::string_view(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "") == "Test Settings")
            window = GTK_WIDGET(item->data);
    }
    g_list_free(toplevels);
    ASSERT_NE(window, nullptr);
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
    EXPECT_NEAR(gtk_widget_get_allocated_height(fixed), 200 * scale, 1);
}

TEST(GtkDialog, ASecondWindowIsRefused)
{
    std::string why;
    auto built = build(why);
    if (!built)
        GTEST_SKIP() << why;
    EXPECT_FALSE(built->backend->create_window("Again", 10, 10));
}

}
}
