/*
 * Tests the message screen shown when the screensaver cannot run. It covers three things: the
 * layout numbers and SVG text from message_layout and message_svg, drawing the logo into a pixmap,
 * and a MessageRenderer drawing into a real window of the test's X server. Renderer tests go
 * through open_screen, which makes a TestClockWindow and a renderer, and they skip when no X
 * window opens; ink_of then measures where non-black pixels landed. Failures are caused by a
 * Wayland window, a window id that names no window, and FailingSteps that make X image steps fail
 * on demand, with warnings collected by LogCapture.
 */
#include "vantrelle-core/src/renderer/message.hpp"

#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/tests/renderer/x11_window.hpp"

#include "platform/testing/log_capture.hpp"
#include "platform/x11/tests/failing_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrelle_core::renderer {
namespace {

using gpu::testing::X11Window;

// A ClockWindow over a plain X window of the test command's X server, reporting the size
// it was made with.
class TestClockWindow : public ClockWindow {
public:
    // Returns null, with whatever reason X11Window::open left in why, when no window opens; the
    // size passed on is the one requested.
    static std::shared_ptr<TestClockWindow> open(std::uint32_t width, std::uint32_t height, std::string& why)
    {
        auto window = X11Window::open(width, height, why);
        if (!window)
            return nullptr;
        return std::make_shared<TestClockWindow>(std::move(window), InnerSize { width, height });
    }

    TestClockWindow(std::unique_ptr<X11Window> window, InnerSize size)
        : m_window(std::move(window))
        , m_size(size)
    {
    }

    RawWindowHandle raw_window_handle() const override
    {
        // An id set by pretend_window_id replaces the real window's id; otherwise the X window's
        // own id is handed out.
        return XlibWindowHandle { m_window_id.value_or(m_window->window()) };
    }
    RawDisplayHandle raw_display_handle() const override
    {
        return XlibDisplayHandle { m_window->display(), m_window->screen() };
    }
    InnerSize inner_size() const override { return m_size; }

    // Hands out an id that names no window instead of the real one.
    void pretend_window_id(unsigned long id) { m_window_id = id; }

private:
    std::unique_ptr<X11Window> m_window;
    // Stays empty until pretend_window_id is called.
    std::optional<unsigned long> m_window_id;
    InnerSize m_size;
};

// Hands out empty Wayland handles, so the renderer can be shown refusing a window that is not X11.
class WaylandWindow : public ClockWindow {
public:
    RawWindowHandle raw_window_handle() const override { return WaylandWindowHandle {}; }
    RawDisplayHandle raw_display_handle() const override { return WaylandDisplayHandle {}; }
    InnerSize inner_size() const override { return { 100, 100 }; }
};

using platform::testing::LogCapture;

// The box around the pixels that are not black, within rows [top, bottom).
struct Ink {
    // Left starts above right, so empty() holds until a pixel is seen; right and bottom are the
    // last inked column and row, inclusive.
    std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    bool empty() const { return left > right; }
    // The edges are inclusive: left 5 and right 7 give a width of 3.
    std::uint32_t width() const { return empty() ? 0 : right - left + 1; }
};

// Scans rows from_row up to, but not including, to_row across the renderer's full width; a word of
// 0 is black, and any other word widens the box.
Ink ink_of(MessageRenderer const& renderer, std::uint32_t from_row, std::uint32_t to_row)
{
    auto const width = renderer.size().width;
    auto const pixels = renderer.pixels();
    Ink ink;
    for (std::uint32_t y = from_row; y < to_row; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // The row offset is formed in size_t from the row and the renderer's width.
            if (pixels[std::size_t { y } * width + x] == 0)
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

constexpr char const* no_server = "no X server (run the tests under Xvfb)";

struct Screen {
    std::shared_ptr<TestClockWindow> window;
    std::unique_ptr<MessageRenderer> renderer;
};

// A window that cannot open gives nullopt, and callers skip. A renderer that fails on an open
// window is recorded as a test failure, with its message placed in why.
std::optional<Screen> open_screen(
    std::uint32_t width, std::uint32_t height, Message message, std::string& why)
{
    auto window = TestClockWindow::open(width, height, why);
    if (!window)
        return std::nullopt;
    auto renderer = MessageRenderer::create(window, message);
    if (!renderer) {
        why = renderer.error().message;
        ADD_FAILURE() << why;
        return std::nullopt;
    }
    return Screen { std::move(window), std::move(*renderer) };
}

// ---- Layout -------------------------------------------------------------------------------

TEST(MessageLayout, FullHdPlacesTheLogoAndTheTitle)
{
    // At 1920 × 1080 the logo square is 216, which is 0.2 × 1080. It sits at (1920 − 216) / 2 =
    // 852 across and at 540 − 216 = 324 down, so it ends on the middle row. The title size is
    // 0.032 × 1080 = 34.56, and its baseline is 540 + 2.2 × 34.56 = 616.032.
    auto const layout = message_layout(1920, 1080);
    EXPECT_EQ(layout.logo_size, 216.0f);
    EXPECT_EQ(layout.logo_left, 852.0f);
    EXPECT_EQ(layout.logo_top, 324.0f);
    EXPECT_EQ(layout.logo_left + layout.logo_size, 1068.0f);
    EXPECT_EQ(layout.logo_top + layout.logo_size, 540.0f);
    EXPECT_FLOAT_EQ(layout.title_size, 34.56f);
    EXPECT_FLOAT_EQ(layout.baseline, 616.032f);
    EXPECT_FLOAT_EQ(layout.line_size, 0.7f * 34.56f);
}

// The lines' numbers are products of 32-bit floats: 0.7 times 34.56 is 24.192001 there.
TEST(MessageLayout, FullHdText)
{
    auto const text = message_svg(no_gpu_message(), 1920, 1080);
    // Every text is centred at x 960, half the width. The first line lies 63.936 below the title's
    // baseline, and the second lies 36.288 below the first, which is 1.5 times the line size of
    // 24.192001.
    EXPECT_EQ(text,
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\" font-family=\"sans-serif\" "
        "text-anchor=\"middle\">"
        "<text x=\"960\" y=\"616.032\" font-size=\"34.56\" fill=\"#e0e0e0\">The screensaver cannot run on "
        "this computer</text>"
        "<text x=\"960\" y=\"679.968\" font-size=\"24.192001\" fill=\"#a0a0a0\">"
        "No graphics card is available through Vulkan, Metal or Direct3D 12.</text>"
        "<text x=\"960\" y=\"716.25604\" font-size=\"24.192001\" fill=\"#a0a0a0\">This is usual in a virtual "
        "machine.</text>"
        "</svg>");
}

TEST(MessageLayout, TitleSizeHasAMinimumOf12)
{
    struct Case {
        std::uint32_t height;
        char const* title_size;
        char const* line_size;
    };
    // Each size is searched together with its fill colour, which ties it to the title (#e0e0e0) or
    // to a line (#a0a0a0).
    Case const cases[] = {
        { 300, "12", "8.4" }, // 0.032 h = 9.6
        { 375, "12.000001", "8.400001" }, // 0.032 h is just above 12 in floats
        { 400, "12.8", "8.96" }, // grows with the height from there on
    };
    for (auto const& c : cases) {
        auto const text = message_svg(no_gpu_message(), 500, c.height);
        EXPECT_NE(
            text.find(std::string("font-size=\"") + c.title_size + "\" fill=\"#e0e0e0\""), std::string::npos)
            << c.height << ": " << text;
        EXPECT_NE(
            text.find(std::string("font-size=\"") + c.line_size + "\" fill=\"#a0a0a0\""), std::string::npos)
            << c.height << ": " << text;
    }
    // The baseline uses the raised size 12, not 9.6: the middle row 150 plus 2.2 × 12.
    EXPECT_EQ(message_layout(500, 300).baseline, 150.0f + 2.2f * 12.0f);
}

TEST(MessageLayout, SignsAreEscapedAmpersandFirst)
{
    // An already-escaped entity in a line must be escaped again, becoming &amp;amp;, so entities
    // in the input are not kept as they are.
    std::array<std::string_view, 1> const lines { "1 < 2 > 0 &amp;" };
    auto const text = message_svg({ "Fish & <Chips>", lines }, 800, 600);
    // If & were replaced after < and >, the &lt; made from < would become &amp;lt;; the expected
    // title shows that it does not.
    EXPECT_NE(text.find(">Fish &amp; &lt;Chips&gt;</text>"), std::string::npos) << text;
    EXPECT_NE(text.find(">1 &lt; 2 &gt; 0 &amp;amp;</text>"), std::string::npos) << text;
    // The whole SVG is a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// ---- Drawing -------------------------------------------------------------------------------

TEST(MessageLayout, ALogoThatCannotBeDrawnSaysWhatFailed)
{
    // Every case draws into this one 64 × 64 pixmap.
    auto pixmap = platform::svg::Pixmap::make(64, 64);
    ASSERT_TRUE(pixmap) << pixmap.error();
    // The smallest PNG: one transparent pixel.
    std::array<std::uint8_t, 68> const pixel_png { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00,
        0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00,
        0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63,
        0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00, 0x01, 0x7a, 0x5e, 0xab, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x49,
        0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
    std::array<std::uint8_t, 3> const no_png { 'G', 'I', 'F' };
    struct Case {
        std::span<std::uint8_t const> png;
        MessageLayout layout;
        std::string_view failure; // empty: drawn
    };
    // The third case gives a layout whose logo size and position are all zero, so the image
    // decodes but drawing it is refused with the position and scale in the message.
    std::array<Case, 3> const cases { {
        { pixel_png, message_layout(64, 64), "" },
        { no_png, message_layout(64, 64),
            "Could not decode the logo: PNG image of 3 bytes does not decode: " },
        { pixel_png, MessageLayout { .logo_size = 0 },
            "Could not draw the logo: An image cannot be drawn at (0, 0) scaled by 0 x 0" },
    } };
    // A failing case needs only the start of the error to match, so the decoder's own detail after
    // the colon may vary.
    for (auto const& [png, layout, failure] : cases) {
        auto const drawn = draw_logo(*pixmap, layout, std::as_bytes(png));
        if (failure.empty()) {
            EXPECT_TRUE(drawn) << drawn.error();
        } else {
            ASSERT_FALSE(drawn) << failure;
            EXPECT_TRUE(drawn.error().starts_with(failure)) << drawn.error();
        }
    }
}

TEST(MessageRenderer, FullHdFrameHasTheLogoInItsBoxOnBlack)
{
    std::string why;
    auto screen = open_screen(1920, 1080, no_gpu_message(), why);
    if (!screen)
        GTEST_SKIP() << (why.empty() ? no_server : why);
    auto const& renderer = *screen->renderer;
    EXPECT_EQ(renderer.size(), (InnerSize { 1920, 1080 }));
    // A message does not change over time, so the renderer asks for no next frame.
    EXPECT_FALSE(renderer.next_frame_time());
    ASSERT_EQ(renderer.pixels().size(), 1920u * 1080u);

    // Above the middle only the logo draws, inside its box.
    auto const logo = ink_of(renderer, 0, 540);
    ASSERT_FALSE(logo.empty());
    EXPECT_GE(logo.left, 852u);
    EXPECT_LE(logo.right, 1067u);
    EXPECT_GE(logo.top, 324u);
    EXPECT_GT(logo.width(), 150u); // the mark fills most of its box

    // The title stands on its baseline.
    auto const title = ink_of(renderer, 540, 640);
    ASSERT_FALSE(title.empty());
    EXPECT_GE(title.bottom, 615u); // the baseline, with the descender of "p" below it
    EXPECT_LE(title.bottom, 626u);
    EXPECT_NEAR(title.top, 616 - 0.72 * 34.56, 3); // capitals and "h" reach up to about there
    EXPECT_NEAR((title.left + title.right) / 2.0, 960, 3);
    // Each line's band lies around its baseline, at 679.968 and 716.256 at this size.
    EXPECT_FALSE(ink_of(renderer, 650, 690).empty()); // the first line
    EXPECT_FALSE(ink_of(renderer, 690, 725).empty()); // the second line
    // Nothing is inked below row 730, so no further text was laid out.
    EXPECT_TRUE(ink_of(renderer, 730, 1080).empty());

    // The time passed to render does not change what is drawn: the frame buffer must equal the
    // laid-out pixels.
    screen->renderer->render({ 12, 0, 0, 0 });
    auto const frame = renderer.frame_buffer();
    ASSERT_EQ(frame.size(), renderer.pixels().size());
    EXPECT_TRUE(std::ranges::equal(frame, renderer.pixels()));
    // Every word has a zero top byte, and both corners are black.
    EXPECT_TRUE(std::ranges::all_of(frame, [](std::uint32_t word) { return (word >> 24) == 0; }));
    EXPECT_EQ(frame[0], 0u);
    EXPECT_EQ(frame[1080 * 1920 - 1], 0u);
}

TEST(MessageRenderer, ResizesToNothingOrTheSameSizeChangeNothing)
{
    std::string why;
    auto screen = open_screen(640, 480, no_gpu_message(), why);
    if (!screen)
        GTEST_SKIP() << (why.empty() ? no_server : why);
    auto& renderer = *screen->renderer;
    // The buffer's address is kept to show that the ignored resizes below leave the laid-out
    // pixels in place.
    auto const* const laid_out = renderer.pixels().data();

    // A zero width or height is ignored, and a resize to the current size changes nothing.
    renderer.resize(0, 300);
    renderer.resize(300, 0);
    renderer.resize(640, 480);
    EXPECT_EQ(renderer.size(), (InnerSize { 640, 480 }));
    EXPECT_EQ(renderer.pixels().data(), laid_out);
    EXPECT_EQ(renderer.frame_buffer().size(), 640u * 480u);

    // A real change of size lays the screen out again and reallocates the pixels at the new size.
    renderer.resize(400, 300);
    EXPECT_EQ(renderer.size(), (InnerSize { 400, 300 }));
    ASSERT_EQ(renderer.pixels().size(), 400u * 300u);
    // The title is 12 pixels high there, its baseline at 176.4.
    auto const title = ink_of(renderer, 150, 180);
    ASSERT_FALSE(title.empty());
    EXPECT_NEAR(title.bottom, 176, 2);
    EXPECT_LE(title.bottom - title.top, 13u);
    renderer.render({});
    EXPECT_TRUE(std::ranges::equal(renderer.frame_buffer(), renderer.pixels()));
}

TEST(MessageRenderer, SizesTheSurfaceCannotTakeAreWarnedAboutAndIgnored)
{
    std::string why;
    auto screen = open_screen(320, 200, no_gpu_message(), why);
    if (!screen)
        GTEST_SKIP() << (why.empty() ? no_server : why);
    // Warnings logged by the two resizes are captured from here on.
    LogCapture warnings("warn");
    // Widths of 2147483648 (2^31) and 40000 are refused by the surface; each one logs one warning
    // and leaves the old size.
    screen->renderer->resize(2147483648u, 10);
    screen->renderer->resize(40000, 10);
    EXPECT_EQ(screen->renderer->size(), (InnerSize { 320, 200 }));
    ASSERT_EQ(warnings.lines().size(), 2u);
    for (auto const& line : warnings.lines()) {
        EXPECT_NE(
            line.text.find("WARN  vantrelle_core::renderer::message] Could not resize the message surface: "),
            std::string::npos)
            << line.text;
    }
}

TEST(MessageRenderer, ASizeTheSurfaceCannotMakeShowsNothingUntilOneItCan)
{
    std::string why;
    auto window = TestClockWindow::open(320, 200, why);
    if (!window)
        GTEST_SKIP() << (why.empty() ? no_server : why);
    using platform::x11::ImageStep;
    // Creation runs with failing off, so the surface is made normally; setting failing later makes
    // the listed image steps fail, the shared segment with ENOMEM.
    platform::x11::test::FailingSteps faults { .failing = false,
        .steps = { { ImageStep::SharedSegment, ENOMEM }, { ImageStep::SocketWords, 1 } } };
    auto created = MessageRenderer::create(window, no_gpu_message(), faults.options());
    ASSERT_TRUE(created) << created.error().message;
    auto& renderer = **created;
    renderer.render({});
    ASSERT_TRUE(std::ranges::equal(renderer.frame_buffer(), renderer.pixels()));

    faults.failing = true;
    LogCapture warnings("warn");
    // With the steps failing, the resize logs one out-of-memory warning and the renderer drops to
    // 0 × 0 with no pixels and no frame buffer.
    renderer.resize(640, 480);
    EXPECT_EQ(warnings.messages(),
        std::vector<std::string> {
            "Could not resize the message surface: Out of memory for an image of 640x480 pixels" });
    EXPECT_EQ(renderer.size(), (InnerSize { 0, 0 }));
    EXPECT_TRUE(renderer.pixels().empty());
    EXPECT_TRUE(renderer.frame_buffer().empty());
    // Rendering with no surface draws nothing and does not fail, even when called again.
    renderer.render({});
    renderer.render({});

    // Back to the size it had before: laid out and shown again.
    faults.failing = false;
    // With failing off again, the resize succeeds, lays the screen out and adds no warning, so
    // exactly one warning is logged in total.
    renderer.resize(320, 200);
    EXPECT_EQ(renderer.size(), (InnerSize { 320, 200 }));
    ASSERT_EQ(renderer.pixels().size(), 320u * 200u);
    renderer.render({});
    EXPECT_TRUE(std::ranges::equal(renderer.frame_buffer(), renderer.pixels()));
    EXPECT_EQ(warnings.messages().size(), 1u);
}

TEST(MessageRenderer, EscapedSignsShowAsThemselves)
{
    std::string why;
    // Capture starts before both screens open, so a warning logged while laying out either text
    // fails the check below.
    LogCapture warnings("warn");
    auto sign = open_screen(800, 600, { "<&>", {} }, why);
    if (!sign)
        GTEST_SKIP() << (why.empty() ? no_server : why);
    // The title's &amp; must be drawn as five characters rather than read as an entity.
    auto entity = open_screen(800, 600, { "<&amp;>", {} }, why);
    ASSERT_TRUE(entity);
    EXPECT_TRUE(warnings.lines().empty()) << warnings.lines().front().text;

    auto const one_sign = ink_of(*sign->renderer, 300, 400);
    auto const entity_text = ink_of(*entity->renderer, 300, 400);
    ASSERT_FALSE(one_sign.empty());
    // Three signs against the seven characters of "<&amp;>".
    EXPECT_LT(one_sign.width() * 2, entity_text.width());
}

TEST(MessageRenderer, WideTextShrinksAboutTheTitleBaselineAndTheLogoStays)
{
    std::string why;
    std::array<std::string_view, 1> const short_lines { "HHHH" };
    // Both screens share the same single line, so only the title's width differs between them.
    auto narrow = open_screen(1920, 1080, { "HHHH", short_lines }, why);
    if (!narrow)
        GTEST_SKIP() << (why.empty() ? no_server : why);
    // 120 capital H's are far wider than the screen, so the title must shrink; the width limit
    // checked below is 1728, which is 0.9 × 1920.
    std::string const long_title(120, 'H');
    std::array<std::string_view, 1> const long_lines { "HHHH" };
    auto wide = open_screen(1920, 1080, { long_title, long_lines }, why);
    ASSERT_TRUE(wide);

    // The logo is the same pixel for pixel.
    auto const top_half = std::size_t { 1920 } * 540;
    // The logo's rows, the top 540 of them, must stay the same whatever the title's width.
    EXPECT_TRUE(std::ranges::equal(
        narrow->renderer->pixels().first(top_half), wide->renderer->pixels().first(top_half)));

    auto const title = ink_of(*wide->renderer, 560, 640);
    ASSERT_FALSE(title.empty());
    EXPECT_LE(title.width(), 1728u + 2);
    EXPECT_GE(title.width(), 1728u - 40);
    EXPECT_NEAR((title.left + title.right) / 2.0, 960, 3);
    // Scaled about the baseline: the letters still stand on it, and are lower than before.
    auto const narrow_title = ink_of(*narrow->renderer, 560, 640);
    EXPECT_NEAR(title.bottom, narrow_title.bottom, 1);
    EXPECT_GT(title.top, narrow_title.top + 5);
    // The line below moves up towards the baseline and shrinks with the title.
    auto const narrow_line = ink_of(*narrow->renderer, 640, 720);
    auto const wide_line = ink_of(*wide->renderer, 620, 720);
    ASSERT_FALSE(wide_line.empty());
    // The shrunk line must sit at least 10 rows higher and be narrower.
    EXPECT_LT(wide_line.bottom, narrow_line.bottom - 10);
    EXPECT_LT(wide_line.width(), narrow_line.width());
}

// ---- Failures ------------------------------------------------------------------------------

TEST(MessageRenderer, AWindowItCannotDrawOnFailsTheCreation)
{
    // A Wayland window is refused with kind Other, before any X window is needed.
    auto wayland = MessageRenderer::create(std::make_shared<WaylandWindow>(), no_gpu_message());
    ASSERT_FALSE(wayland);
    EXPECT_EQ(wayland.error().kind, RendererError::Other);
    EXPECT_EQ(
        wayland.error().message, "Failed to create the drawing surface: the window is not an X11 window");

    std::string why;
    auto window = TestClockWindow::open(64, 64, why);
    if (!window)
        GTEST_SKIP() << no_server;
    // The id 0x7FFFFFF0 names no window on the server, so making the surface fails, and the
    // message gives the id in lowercase hex.
    window->pretend_window_id(0x7FFFFFF0);
    auto missing = MessageRenderer::create(window, no_gpu_message());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RendererError::Other);
    EXPECT_TRUE(missing.error().message.starts_with(
        "Failed to create the drawing surface: The window 0x7ffffff0 cannot be used: "))
        << missing.error().message;
}

}
}
