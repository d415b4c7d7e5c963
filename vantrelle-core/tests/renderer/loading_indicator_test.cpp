// The loading indicator: the ring angles written into its drawing, its pacing, and the
// picture it draws on the software Vulkan device.
#include "vantrelle-core/src/renderer/frame/choice.hpp"
#include "vantrelle-core/src/renderer/gpu/context.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/svg/loading_indicator.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"
#include "vantrelle-core/tests/renderer/gpu_harness.hpp"
#include "vantrelle-core/tests/renderer/x11_window.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vantrelle_core::renderer::svg {
namespace {

namespace pg = platform::gpu;
using namespace std::chrono_literals;
using gpu::testing::Offscreen;
using gpu::testing::Rgba;

// The angle a ring group's rotate transform is written with.
std::string ring_angle(std::string const& svg, std::string_view group_id)
{
    // The search for "rotate(" starts at the group's own id, so it finds that ring's transform
    // rather than an earlier ring's; the 7 skips the seven characters of "rotate(".
    auto const group = svg.find(fmt::format("id=\"{}\"", group_id));
    EXPECT_NE(group, std::string::npos) << group_id;
    auto const start = svg.find("rotate(", group) + 7;
    // The angle ends at the first space, where the centre "650 650" begins, so "rotate(180.0 650
    // 650)" gives "180.0".
    return svg.substr(start, svg.find(' ', start) - start);
}

TEST(LoadingIndicator, DrawingIsSquareWithBothPlaceholders)
{
    // Both placeholders sit inside rotations about 650 650, the centre of the 1300 square viewBox,
    // so each ring turns in place.
    EXPECT_NE(LOADING_INDICATOR_SVG.find("viewBox=\"0 0 1300 1300\""), std::string_view::npos);
    EXPECT_NE(LOADING_INDICATOR_SVG.find("rotate({MIDDLE} 650 650)"), std::string_view::npos);
    EXPECT_NE(LOADING_INDICATOR_SVG.find("rotate({OUTER} 650 650)"), std::string_view::npos);
    // Filling in angle 0 and parsing the result shows that the substituted text is still
    // well-formed SVG.
    auto const tree = vantrelle_core::svg::parse_svg_tree(loading_indicator_svg(0.0f));
    ASSERT_TRUE(tree) << tree.error();
}

TEST(LoadingIndicator, RingAnglesFollowTheTimeSinceTheStart)
{
    struct Case {
        std::chrono::nanoseconds elapsed;
        char const* middle;
        char const* outer;
    };
    // The cases show a still start of 300 ms (299 999 999 ns still gives 0) and a turn of 2200 ms
    // after it. So 1400 ms is 300 + 1100, half a turn; 2500 ms is 300 + 2200, back at 0; and 3600
    // ms is 300 + 3300, one and a half turns. The outer ring is always written as the negative of
    // the middle one, so 0 appears as "-0.0".
    Case const cases[] = {
        { 0ns, "0.0", "-0.0" }, { 299'999'999ns, "0.0", "-0.0" },
        { 1400ms, "180.0", "-180.0" }, // half way through the first turn
        { 2500ms, "0.0", "-0.0" }, // one whole turn
        { 3600ms, "180.0", "-180.0" }, // half way through the second
    };
    for (auto const& c : cases) {
        auto const svg = loading_indicator_svg(loading_angle(c.elapsed));
        // Substitution must leave no placeholder behind.
        EXPECT_EQ(svg.find("{MIDDLE}"), std::string::npos);
        EXPECT_EQ(svg.find("{OUTER}"), std::string::npos);
        // The elapsed count is printed so that a failing case names its time.
        EXPECT_EQ(ring_angle(svg, "middle_ring"), c.middle) << c.elapsed.count() << " ns";
        EXPECT_EQ(ring_angle(svg, "outer_ring"), c.outer) << c.elapsed.count() << " ns";
    }
}

TEST(LoadingIndicator, TurnStartsAndEndsSlowly)
{
    // A quarter of the turn's time covers less than a quarter of the turn, the middle quarter more.
    float const quarter = loading_angle(300ms + 550ms);
    float const half = loading_angle(300ms + 1100ms);
    EXPECT_GT(quarter, 0.0f);
    EXPECT_LT(quarter, 90.0f);
    EXPECT_GT(half - quarter, 90.0f);
    // One millisecond before the turn's end the angle is just under 360, so it has not wrapped to
    // 0 early.
    EXPECT_LT(loading_angle(300ms + 2199ms), 360.0f);
    EXPECT_GT(loading_angle(300ms + 2199ms), 359.0f);
}

class LoadingIndicatorDrawing : public ::testing::Test {
protected:
    // Each test opens a fresh GPU; when none opens, the assert fails the test with the reason left
    // in why.
    void SetUp() override
    {
        std::string why;
        gpu = svg::testing::ElementGpu::open(why);
        ASSERT_TRUE(gpu) << why;
    }

    std::optional<svg::testing::ElementGpu> gpu;
};

// Lays a premultiplied texel over an opaque colour: each channel is texel + below × (255 − texel
// alpha) / 255, rounded. Texel alpha 0 leaves below unchanged, and alpha 255 keeps the texel.
Rgba over(uint8_t const* texel, Rgba below)
{
    Rgba out {};
    for (int i = 0; i < 4; ++i)
        out[i] = uint8_t(std::lround(texel[i] + below[i] * (255 - texel[3]) / 255.0));
    return out;
}

// Allows one step per channel for rounding differences between the CPU and GPU drawings.
bool near(Rgba a, Rgba b)
{
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 1)
            return false;
    return true;
}

TEST_F(LoadingIndicatorDrawing, WideWindowShowsTheDrawingAsACentredSquareOverTheClearColour)
{
    auto clock = std::make_shared<timing::ManualClock>();
    // The draw call is given 900 ms directly, so the picture depends only on that time and not on
    // the manual clock.
    LoadingIndicator indicator(1920, 1080, clock);
    svg::testing::OffscreenCompositor compositor(*gpu, 1920, 1080);
    auto drawn = indicator.draw(compositor, 900ms);
    ASSERT_TRUE(drawn) << drawn.error();
    auto const image = compositor.read();

    // What the rings look like at that moment, drawn by the CPU at the square's size.
    auto const pixmap =
        vantrelle_core::svg::rasterize_svg(loading_indicator_svg(loading_angle(900ms)), 1080, 1080);
    ASSERT_TRUE(pixmap) << pixmap.error();
    Rgba const clear { 2, 2, 3, 255 };
    int ring_pixels = 0;
    // Only every third pixel in each direction is sampled. The square is 1080 wide and centred at
    // (1920 − 1080) / 2 = 420, so columns 420 to 1499 hold the drawing and all others must be the
    // clear colour.
    for (uint32_t y = 0; y < 1080; y += 3) {
        for (uint32_t x = 0; x < 1920; x += 3) {
            bool const inside = x >= 420 && x < 1500;
            Rgba const expected = inside ? over(pixmap->pixel(x - 420, y), clear) : clear;
            ASSERT_TRUE(near(image.at(x, y), expected))
                << x << "," << y << " " << gpu::testing::describe(image.at(x, y)) << " not "
                << gpu::testing::describe(expected);
            // Counting sampled ring pixels that differ from the clear colour keeps a blank picture
            // from passing.
            ring_pixels += inside && expected != clear;
        }
    }
    EXPECT_GT(ring_pixels, 1000);
}

// A window whose handles are given.
class TestWindow final : public ClockWindow {
public:
    // The handles are built once from the X window, and the size is reported as given rather than
    // asked of the X server.
    TestWindow(gpu::testing::X11Window const& window, InnerSize size)
        : m_window(XlibWindowHandle { window.window() })
        , m_display(XlibDisplayHandle { window.display(), window.screen() })
        , m_size(size)
    {
    }
    RawWindowHandle raw_window_handle() const override { return m_window; }
    RawDisplayHandle raw_display_handle() const override { return m_display; }
    InnerSize inner_size() const override { return m_size; }

private:
    RawWindowHandle m_window;
    RawDisplayHandle m_display;
    InnerSize m_size;
};

TEST(LoadingIndicatorPacing, PresentsAtMostOneFrameEvery16Milliseconds)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (the test command runs under xvfb-run)";
    std::string why;
    auto x_window = gpu::testing::X11Window::open(64, 48, why);
    ASSERT_TRUE(x_window) << why;
    auto window = std::make_shared<TestWindow>(*x_window, InnerSize { 64, 48 });
    auto compositor = frame::make_compositor(window);
    ASSERT_TRUE(compositor) << compositor.error().message;

    auto clock = std::make_shared<timing::ManualClock>();
    LoadingIndicator indicator(64, 48, clock);
    // Before any draw there is no last frame.
    EXPECT_FALSE(indicator.last_frame());

    auto const first = clock->now();
    // The first draw_frame presents and records the clock's current time.
    indicator.draw_frame(**compositor);
    ASSERT_EQ(indicator.last_frame(), first);

    // 10 ms is under the 16 ms spacing, so nothing is presented and last_frame keeps the first
    // time.
    clock->advance(10ms);
    indicator.draw_frame(**compositor);
    EXPECT_EQ(indicator.last_frame(), first) << "a second frame 10 ms after the first";

    // At 16 ms in total the spacing is met, and last_frame becomes the current time, first + 16
    // ms.
    clock->advance(6ms);
    indicator.draw_frame(**compositor);
    EXPECT_EQ(indicator.last_frame(), first + 16ms);
}

}
}
