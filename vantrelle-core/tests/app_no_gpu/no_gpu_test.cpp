// With no Vulkan device at all (the loader is pointed at a driver list that does not exist),
// the App shows the message screen in its window instead of the clock.
#include "vantrelle-core/tests/app_window/window_run.hpp"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace vantrelle_core::app {
namespace {

TEST(AppWithoutGpu, ShowsTheMessageScreen)
{
    testing::TestDisplay display;
    if (!display.get())
        GTEST_SKIP() << "no X server (run under Xvfb)";
    testing::LogCapture log(testing::window_log_filter);
    // On a stopped clock no tick draws again: what shows is the frame drawn when the window
    // was mapped, the one drawn before it being lost on X.
    auto app = testing::builtin_face_app_on_a_stopped_clock();
    app.set_exit_on_input(true);
    testing::AppRun run(app);
    std::optional<testing::Grab> grab;
    bool key_sent = false;
    auto const lit = [](testing::Grab const& grab) {
        return std::ranges::count_if(grab.pixels, [](uint32_t pixel) { return pixel != 0; });
    };
    run.after_turn = [&](testing::AppRun::Turn const& turn) {
        // Look until the message shows, for ten seconds at most.
        if (key_sent || !turn.time_since_first || *turn.time_since_first < std::chrono::milliseconds(200))
            return;
        grab = display.grab(app.window()->x11_window());
        if (lit(*grab) > 2000 || *turn.time_since_first > std::chrono::seconds(10)) {
            display.press_key(app.window()->x11_window());
            key_sent = true;
        }
    };
    ASSERT_TRUE(run.run().has_value());
    EXPECT_FALSE(run.gave_up());
    EXPECT_TRUE(log.contains_prefix("No GPU, showing a message instead of the clock: "))
        << fmt::format("{}", fmt::join(log.messages(), "\n"));
    EXPECT_FALSE(log.contains_prefix("Renderer creation failed"))
        << fmt::format("{}", fmt::join(log.messages(), "\n"));
    EXPECT_TRUE(log.contains("Exiting: key pressed"));
    ASSERT_NE(app.view(), nullptr);
    EXPECT_FALSE(app.view()->is_preparing());
    EXPECT_NE(app.view()->renderer(), nullptr);

    ASSERT_TRUE(grab.has_value());
    EXPECT_EQ(grab->width, 800u);
    EXPECT_EQ(grab->height, 600u);
    EXPECT_EQ(grab->at(2, 2), 0u) << "the background";
    EXPECT_GT(lit(*grab), 2000) << "the logo and the text";
}

}
}
