// Ending the run while a worker still runs: a key pressed during the first drawing, a style
// job at exit. Every test runs as a process of its own, so each ends the process with the
// worker in the middle of its job; neither may crash nor hang (also under the sanitizers).
// The workers are real threads held at a gate until the test has seen what it looks for, and
// then let go as the run ends.
#include "vantrelle-core/src/renderer/svg/pending.hpp"
#include "vantrelle-core/tests/renderer/frame_support.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <gtest/gtest.h>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;

TEST(RunEnd, DuringAFirstDrawing)
{
    std::string why;
    auto window = TestClockWindow::open(1000, 1000, why);
    if (!window)
        GTEST_SKIP() << why;
    GatedThreads threads;
    auto pending = PendingSvgRenderer::create(std::string(vantrelle_windows::EMBEDDED_FACE_SVG), {}, window,
        timing::system_clock(), { .preparation = { .start_thread = threads.starter() } });
    ASSERT_TRUE(pending) << pending.error().message;
    EXPECT_TRUE(std::holds_alternative<PreparationPending>(pending->poll()));
    EXPECT_EQ(threads.started(), 1u);
    // The worker starts drawing; the view goes, then the window.
    threads.let_through();
}

TEST(RunEnd, DuringAStyleJob)
{
    std::string why;
    auto window = TestClockWindow::open(1000, 1000, why);
    if (!window)
        GTEST_SKIP() << why;
    std::string const face =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
<rect width="100" height="100" fill="#102030"/><circle id="dot" cx="30" cy="30" r="10" fill="#ffcc00"/>
<g id="hand"><rect x="48" y="10" width="4" height="40" fill="#ffffff"/></g>
<metadata><vantrelle><show id="dot" value="$second &lt; 30" fade="500"/><rotate id="hand" value="$second * 6"/></vantrelle></metadata>
</svg>)";
    GatedThreads threads;
    auto pending = PendingSvgRenderer::create(
        face, {}, window, timing::system_clock(), { .preparation = { .start_thread = threads.starter() } });
    ASSERT_TRUE(pending) << pending.error().message;
    threads.let_through();
    threads.wait_finished(1);
    auto polled = pending->poll();
    auto* ready = std::get_if<PreparationReady<SvgClockRenderer>>(&polled);
    ASSERT_TRUE(ready) << (std::holds_alternative<PreparationFailed>(polled)
            ? std::get<PreparationFailed>(polled).message
            : "pending");
    auto renderer = std::move(ready->renderer);
    // Whatever the first style was, one of these two seconds changes it; the full-size job
    // and the style job are held.
    renderer->render({ .hour = 1, .second = 10 });
    renderer->render({ .hour = 1, .second = 40 });
    EXPECT_TRUE(renderer->style_job_running());
    EXPECT_EQ(threads.started(), 3u);
    threads.let_through(2);
}

}
}
