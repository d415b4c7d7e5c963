#pragma once
// Helpers of the frame and preparation tests: a window on the test X server as the engine
// sees it, the log lines of a test, element renderers that draw a plain colour, and frames
// drawn into a texture the test reads back.
#include "platform/testing/log_capture.hpp"
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/svg/clock_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-core/tests/renderer/gpu_harness.hpp"
#include "vantrelle-core/tests/renderer/gpu_messages.hpp"
#include "vantrelle-core/tests/renderer/x11_window.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer::svg::testing {

using frame::AcquireFrame;
using frame::FrameImage;
using gpu::testing::Image;
using gpu::testing::Rgba;

// A plain X window on the test command's X server.
class TestClockWindow final : public ClockWindow {
public:
    // None, with the reason, when there is no X server.
    static std::shared_ptr<TestClockWindow> open(uint32_t width, uint32_t height, std::string& why);

    RawWindowHandle raw_window_handle() const override;
    RawDisplayHandle raw_display_handle() const override;
    InnerSize inner_size() const override { return m_size; }

    // How often the handles were asked for (a surface is made from them).
    mutable std::atomic<int> handle_requests { 0 };

private:
    std::unique_ptr<gpu::testing::X11Window> m_window;
    InnerSize m_size;
};

using platform::testing::LogCapture;

// What the frame tests log: every line of the engine down to debug; a GPU message fails the
// test, as in every renderer test.
inline platform::testing::CaptureConfig const engine_log {
    .filter = "vantrelle_core=debug,platform::gpu=warn",
    .watch = test_support::fail_on_gpu_message,
};

// What the fake renderers of one test were asked to do.
struct FakeCalls {
    std::atomic<int> made { 0 };
    std::atomic<int> prepares { 0 };
    std::atomic<int> updates { 0 };
    std::atomic<int> renders { 0 };
    mutable std::mutex mutex;
    std::vector<std::string> order; // ids in the order they were made
};

struct FakeOptions {
    Rgba colour { 0, 0, 0, 0 }; // premultiplied; the default draws nothing visible
    bool animating = false;
    // Element ids whose creation or preparation fails.
    std::vector<std::string> refuse_creation;
    std::vector<std::string> refuse_preparation;
    // Fail every preparation after this many (to break a resize).
    std::optional<int> prepares_before_failing;
    // While true, every creation fails.
    std::shared_ptr<std::atomic<bool>> refuse_all = std::make_shared<std::atomic<bool>>(false);
};

// Covers the face quad with a plain colour.
class FakeElementRenderer final : public ElementRenderer {
public:
    FakeElementRenderer(std::string id, std::shared_ptr<FakeCalls> calls, FakeOptions options);

    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    void update(ClockTime const& time) override;
    void draw(std::vector<frame::Layer>& layers) const override;
    bool is_animating() const override { return m_options.animating; }

    std::string const& id() const { return m_id; }

private:
    std::string m_id;
    std::shared_ptr<FakeCalls> m_calls;
    FakeOptions m_options;
    frame::SharedImage m_image;
    gpu::PartPlacement m_placement;
};

ElementFactory fake_element_factory(std::shared_ptr<FakeCalls> calls, FakeOptions options = {});
BadgeFactory fake_badge_factory(std::shared_ptr<FakeCalls> calls, FakeOptions options = {});

// The engine's own renderers, of which the element `refused_id` fails every preparation while
// `refuse` is set: a part that cannot be drawn again, without running out of anything.
ElementFactory refusing_element_factory(std::string refused_id, std::shared_ptr<std::atomic<bool>> refuse);

// Frames drawn into one texture of the window's size that the test reads back, or refused
// while `refuse` is above 0 (counting down).
class OffscreenFrames {
public:
    OffscreenFrames();
    // The device frames are made on; until then every frame is refused.
    void attach(platform::gpu::Device device, platform::gpu::Queue queue, platform::gpu::TextureFormat format,
        PixelSize size);

    // Frames from now on have this size (follow the renderer's resize with it).
    void resize(PixelSize size);

    AcquireFrame acquire();
    // The last frame presented; none before the first.
    std::optional<Image> last_presented() const;
    // The rectangles the last frame showed when it showed only those; none when it was shown
    // whole.
    std::optional<std::vector<platform::gpu::PixelRect>> last_changed() const;

    // While true, a frame after the first presented keeps what that one drew, as a CPU
    // device's surface does, and may show only what changed.
    std::shared_ptr<std::atomic<bool>> keeps = std::make_shared<std::atomic<bool>>(false);

    std::shared_ptr<std::atomic<int>> refuse = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> acquired = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> presented = std::make_shared<std::atomic<int>>(0);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// A thread starter that keeps the bodies until the test runs them (on its own thread, at
// once), or refuses every thread with the system's text while `refuse` is set.
class HeldThreads {
public:
    HeldThreads();
    // Bodies still held go unrun (they hold this starter, so nothing else would free them).
    ~HeldThreads();
    HeldThreads(HeldThreads const&) = delete;
    HeldThreads& operator=(HeldThreads const&) = delete;
    ThreadStarter starter();
    std::size_t held() const;
    // Runs the oldest body held; false when none is.
    bool run_next();
    // Runs the newest body held; false when none is.
    bool run_newest();
    void run_all();
    // Drops every body held without running it (their channels close).
    void drop_all();

    std::shared_ptr<std::atomic<bool>> refuse = std::make_shared<std::atomic<bool>>(false);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// A thread starter that starts each body on a thread of its own, as the engine does, but holds
// it at a gate until the test lets it through, so that a test knows where each job stands.
// Bodies still held when it goes are let through.
class GatedThreads {
public:
    GatedThreads();
    ~GatedThreads();
    GatedThreads(GatedThreads const&) = delete;
    GatedThreads& operator=(GatedThreads const&) = delete;
    ThreadStarter starter();
    std::size_t started() const;
    std::size_t finished() const;
    // Lets the next `count` bodies in the order they were started run, those started later too.
    void let_through(std::size_t count = 1);
    // Blocks until `count` bodies have run to their end.
    void wait_finished(std::size_t count) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// The GPU context of a renderer drawn by the GPU compositor.
gpu::GpuContext const& gpu_context_of(SvgClockRenderer const& renderer);

// Sum of absolute differences between neighbouring pixels: larger for a sharper picture.
uint64_t detail_of(Image const& image);

// A face SVG of width by height with a <vantrelle> block and a body.
std::string face_svg(std::string_view vantrelle, std::string_view body, int width = 100, int height = 100);

}
