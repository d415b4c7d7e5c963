// The App in real windows on the test X server, drawing on the software Vulkan device: a
// full-screen run of the built-in face ended by a key, a preview inside a parent window made
// here, and a parent id that names no window.
#include "vantrelle-core/tests/app_window/window_run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vantrelle_core::app {
namespace {

using namespace std::chrono_literals;
using testing::AppRun;
using testing::Grab;
using testing::TestDisplay;

// The built-in face at 10:50:00.000: the beam's edge at 12 o'clock, so the trail behind it
// (where the hands are seen) spans 9 to 12 o'clock. The hour hand points at 325°, the minute
// hand at 300°.
constexpr double hour_angle = 325;
constexpr double minute_angle = 300;
constexpr double face_units = 374; // the face's view box

struct FaceGeometry {
    double centre_x = 0;
    double centre_y = 0;
    double pixels_per_unit = 0;

    static FaceGeometry of(uint32_t width, uint32_t height)
    {
        return { width / 2.0, height / 2.0, 0.9 * std::min(width, height) / face_units };
    }

    // The window pixel at this many face units from the centre, clockwise from 12 o'clock.
    std::pair<int, int> at(double degrees, double units) const
    {
        double const radians = degrees * std::numbers::pi / 180;
        return { static_cast<int>(std::lround(centre_x + std::sin(radians) * units * pixels_per_unit)),
            static_cast<int>(std::lround(centre_y - std::cos(radians) * units * pixels_per_unit)) };
    }
};

// The green of the face around a point (the brightest of a 3×3 patch, for hands a few
// pixels wide).
int green_near(Grab const& grab, std::pair<int, int> point)
{
    int green = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
            green = std::max(green, int((grab.at(point.first + dx, point.second + dy) >> 8) & 0xff));
    }
    return green;
}

// Green along the hand's angle; dark a little to either side of it at the same distances
// (the rings and the cross are avoided by the distances chosen).
void expect_hand(Grab const& grab, FaceGeometry const& face, double angle,
    std::initializer_list<double> distances, std::string_view name)
{
    for (double const units : distances) {
        int const on = green_near(grab, face.at(angle, units));
        int const beside = std::max(
            green_near(grab, face.at(angle - 12, units)), green_near(grab, face.at(angle + 12, units)));
        EXPECT_GE(on, 90) << name << " at " << units << " units";
        EXPECT_GE(on, beside + 50) << name << " at " << units << " units";
    }
}

// Whether the grab shows the minute hand: the window may still be between two sizes (a resize
// redraws the face) when the first look is taken.
bool minute_hand_shown(Grab const& grab)
{
    return green_near(grab, FaceGeometry::of(grab.width, grab.height).at(minute_angle, 75)) >= 90;
}

// Looks once the clock has drawn a few frames and the full-size background has come (so no
// worker is left running when the test ends), again every few turns until the hand shows or
// ten seconds have passed since the first frame.
bool time_to_look(AppRun::Turn const& turn, testing::LogCapture const& log, std::optional<Grab> const& grab)
{
    if (!turn.frames_since_first || *turn.frames_since_first < 3
        || !log.contains_prefix("Full size background ready"))
        return false;
    if (!grab)
        return true;
    return !minute_hand_shown(*grab) && *turn.time_since_first < std::chrono::seconds(10)
        && *turn.frames_since_first % 5 == 0;
}

TEST(AppWindow, FullScreenRunDrawsTheClockAndAKeyEndsIt)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    testing::LocalTimeInUtc utc;
    testing::LogCapture log(testing::window_log_filter);
    auto app = testing::builtin_face_app();
    app.set_fullscreen(true);
    app.set_exit_on_input(true);

    AppRun run(app);
    std::optional<Grab> grab;
    bool key_sent = false;
    run.after_turn = [&](AppRun::Turn const& turn) {
        if (key_sent || !time_to_look(turn, log, grab))
            return;
        grab = display.grab(app.window()->x11_window());
        if (minute_hand_shown(*grab) || *turn.time_since_first >= std::chrono::seconds(10)) {
            display.press_key(app.window()->x11_window());
            key_sent = true;
        }
    };
    ASSERT_TRUE(run.run().has_value());
    EXPECT_FALSE(run.gave_up()) << "the clock was not drawn, or the key did not end the run";
    EXPECT_TRUE(log.contains("Exiting: key pressed"));
    EXPECT_TRUE(log.contains_prefix("First frame rendered "));
    EXPECT_TRUE(log.contains_prefix("Resume: window creation took "));
    EXPECT_TRUE(log.contains_prefix("Resume: renderer setup took "));
    EXPECT_TRUE(log.contains_prefix("Resume: total "));
    ASSERT_TRUE(grab.has_value());

    auto const screen = display.screen_size();
    EXPECT_EQ(grab->width, screen.first) << "full screen";
    EXPECT_EQ(grab->height, screen.second);
    auto const face = FaceGeometry::of(grab->width, grab->height);
    expect_hand(*grab, face, minute_angle, { 45, 75, 100 }, "minute hand");
    expect_hand(*grab, face, hour_angle, { 45 }, "hour hand");
    // Ahead of the beam's edge the scope is dark: no hand there.
    EXPECT_LT(green_near(*grab, face.at(45, 75)), 40);
}

TEST(AppWindow, PreviewDrawsInsideItsParentAtItsSize)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    testing::LocalTimeInUtc utc;
    testing::LogCapture log(testing::window_log_filter);
    uint32_t const width = 400;
    uint32_t const height = 300;
    auto const parent = display.mapped_window(width, height);

    auto app = testing::builtin_face_app();
    app.set_mode({ WindowMode::Preview { .parent = parent, .width = width, .height = height } });
    AppRun run(app);
    std::optional<Grab> grab;
    bool parent_gone = false;
    run.after_turn = [&](AppRun::Turn const& turn) {
        if (parent_gone || !time_to_look(turn, log, grab))
            return;
        grab = display.grab(parent);
        if (minute_hand_shown(*grab) || *turn.time_since_first >= std::chrono::seconds(10)) {
            // Input does not end a preview; its parent going away does.
            display.press_key(app.window()->x11_window());
            display.destroy_window(parent);
            parent_gone = true;
        }
    };
    ASSERT_TRUE(run.run().has_value());
    EXPECT_FALSE(run.gave_up());
    EXPECT_FALSE(log.contains("Exiting: key pressed"));
    EXPECT_TRUE(log.contains("Window closed"));
    ASSERT_TRUE(grab.has_value());
    ASSERT_EQ(grab->width, width);
    ASSERT_EQ(grab->height, height);
    auto const face = FaceGeometry::of(width, height);
    expect_hand(*grab, face, minute_angle, { 45, 75, 100 }, "minute hand");
    expect_hand(*grab, face, hour_angle, { 45 }, "hour hand");
    // Nothing of the face beyond its size.
    EXPECT_LT(green_near(*grab, { 5, 5 }), 20);
}

TEST(AppWindow, AParentIdThatNamesNoWindowEndsTheRunNotTheProcess)
{
    TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    testing::LogCapture log(testing::window_log_filter);
    platform::window::NativeWindowId const no_window = 0x7ffffff0;
    EXPECT_FALSE(platform::window::foreign_window_size(no_window).has_value());

    auto app = testing::builtin_face_app();
    app.set_mode({ WindowMode::Preview { .parent = no_window, .width = 100, .height = 100 } });
    AppRun run(app);
    ASSERT_TRUE(run.run().has_value());
    EXPECT_FALSE(run.gave_up());
    EXPECT_EQ(app.window(), nullptr);
    EXPECT_TRUE(log.contains_prefix(
        fmt::format("Window creation failed: Window {} cannot be a parent: BadWindow", no_window)));
}

}
}
