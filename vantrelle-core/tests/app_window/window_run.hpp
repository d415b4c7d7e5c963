#pragma once
// Running an App in the SDL shell on the test X server: the built-in face on a clock whose
// wall time stands at 10:50:00, a loop that gives up after a while, and the test's own X
// connection that plays another program (a parent window, a key, reading a window back).
#include "platform/testing/local_time.hpp"
#include "platform/testing/log_capture.hpp"
#include "platform/testing/test_display.hpp"
#include "platform/window/event_loop.hpp"
#include "vantrelle-core/src/app.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrelle_core::app::testing {

using platform::testing::Grab;
using platform::testing::LocalTimeInUtc;
using platform::testing::LogCapture;
using platform::testing::TestDisplay;

// What the window tests log: info, and the GPU layer's warnings.
inline std::string const window_log_filter = "info,platform::gpu=warn";

// The built-in face with the standard renderers; the wall clock stands at 10:50:00.000 UTC
// while the monotonic clock runs.
App builtin_face_app();
// The same on a clock that does not move at all, so no tick ever asks for a frame.
App builtin_face_app_on_a_stopped_clock();

// The shell's loop around the App, with a look after every turn.
class AppRun final : public platform::window::ApplicationHandler {
public:
    struct Turn {
        // Turns since the clock's first frame was drawn, and the time since; none before it.
        std::optional<int> frames_since_first;
        std::optional<std::chrono::steady_clock::duration> time_since_first;
    };

    explicit AppRun(App& app, std::chrono::seconds give_up_after = std::chrono::seconds(60));

    std::expected<void, std::string> run();
    bool gave_up() const { return m_gave_up; }

    std::function<void(Turn const&)> after_turn = [](Turn const&) {};

    void resumed(platform::window::ActiveEventLoop& loop) override;
    void window_event(platform::window::ActiveEventLoop& loop, platform::window::WindowId window,
        platform::window::WindowEvent const& event) override;
    void about_to_wait(platform::window::ActiveEventLoop& loop) override;

private:
    App& m_app;
    platform::window::Instant m_give_up;
    Turn m_turn;
    std::optional<platform::window::Instant> m_first_frame;
    bool m_gave_up = false;
};

}
