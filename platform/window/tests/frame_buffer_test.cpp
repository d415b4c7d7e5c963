/*
 * Tests FrameBuffer against a real mapped window on the X server and reads the result back one
 * pixel at a time. Each test creates a frame on the window's display and window, then resizes it,
 * which gives a zeroed buffer of one 32-bit word per pixel. The test writes into that buffer and
 * presents it into the window. FailingSteps plugs into the image-making seam through the options
 * given to create, so a test can make a resize fail while it runs. LogCapture collects the
 * warnings a present logs. Every test skips when no X server can be opened.
 */
#include "platform/window/frame_buffer.hpp"

#include "platform/testing/log_capture.hpp"
#include "platform/x11/tests/failing_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/tests/test_window.hpp" // last: it brings in Xlib

namespace platform::window {
namespace {

using platform::testing::LogCapture;
using platform::x11::ImageStep;
using platform::x11::test::FailingSteps;
using platform::x11::test::no_server;
using platform::x11::test::TestWindow;

TEST(FrameBuffer, PresentsItsWordsIntoTheWindow)
{
    TestWindow window(64, 48);
    if (!window.display())
        GTEST_SKIP() << no_server;
    auto frame = FrameBuffer::create(window.display(), window.window());
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(frame->resize(64, 48));
    // One word per pixel, stored row after row: 64 × 48 = 3072 words.
    ASSERT_EQ(frame->buffer().size(), 64u * 48u);
    for (std::uint32_t word : frame->buffer())
        EXPECT_EQ(word, 0u);

    // The checks below rely on writes through this view reaching what present draws.
    auto words = frame->buffer();
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            words[y * 64 + x] = x < 32 ? 0xFF8000u : (y < 24 ? 0x00C0FFu : 0x010203u);
    auto presented = frame->present();
    ASSERT_TRUE(presented) << presented.error();

    // The left half (x < 32) gets one value over its full height, so both (0,0) and (31,47) show
    // it. The right half is split at y = 24, so (32,0) and (63,47) each read a different value.
    EXPECT_EQ(window.pixel(0, 0), 0xFF8000u);
    EXPECT_EQ(window.pixel(31, 47), 0xFF8000u);
    EXPECT_EQ(window.pixel(32, 0), 0x00C0FFu);
    EXPECT_EQ(window.pixel(63, 47), 0x010203u);
}

TEST(FrameBuffer, ResizeGivesANewBufferOfZeros)
{
    TestWindow window(40, 30);
    if (!window.display())
        GTEST_SKIP() << no_server;
    auto frame = FrameBuffer::create(window.display(), window.window());
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_TRUE(frame->buffer().empty());
    // With no size set yet, the buffer is empty and there is nothing to present, so present fails.
    EXPECT_FALSE(frame->present());

    ASSERT_TRUE(frame->resize(40, 30));
    frame->buffer()[5] = 0xFFFFFF;
    ASSERT_TRUE(frame->resize(20, 10));
    EXPECT_EQ(frame->width(), 20u);
    EXPECT_EQ(frame->height(), 10u);
    ASSERT_EQ(frame->buffer().size(), 200u);
    // Word 5, set before the second resize, reads zero afterwards: the resize gave a new buffer
    // rather than keeping the old words.
    EXPECT_EQ(frame->buffer()[5], 0u);
    // The window is larger than the buffer: only the buffer's corner is drawn.
    ASSERT_TRUE(frame->present());
}

TEST(FrameBuffer, RefusedSizesLeaveTheBufferAsItWas)
{
    TestWindow window(16, 16);
    if (!window.display())
        GTEST_SKIP() << no_server;
    auto frame = FrameBuffer::create(window.display(), window.window());
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(frame->resize(16, 16));
    struct Case {
        std::uint32_t width, height;
    };
    // Covers a zero width, a zero height, a large width, a height of 2^31, and 20000 × 20000. That
    // last size is 400,000,000 pixels, or 1.6 GB of words.
    Case const cases[] = { { 0, 10 }, { 10, 0 }, { 32768, 1 }, { 1, 2147483648u }, { 20000, 20000 } };
    for (auto const& c : cases) {
        auto resized = frame->resize(c.width, c.height);
        ASSERT_FALSE(resized) << c.width << "x" << c.height;
        EXPECT_NE(
            resized.error().find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos)
            << resized.error();
        // After each refusal the buffer is still the 16 × 16 one made before (256 words).
        EXPECT_EQ(frame->width(), 16u);
        EXPECT_EQ(frame->buffer().size(), 256u);
    }
}

TEST(FrameBuffer, AResizeThatCannotBeMadeLeavesNothingToShowUntilOneCan)
{
    TestWindow window(16, 16);
    if (!window.display())
        GTEST_SKIP() << no_server;
    // The shared-segment step fails with ENOMEM and the socket-words step fails with 1, on every
    // ask. Nothing fails until failing is set to true, so the first resize and present succeed.
    FailingSteps faults { .failing = false,
        .steps = { { ImageStep::SharedSegment, ENOMEM }, { ImageStep::SocketWords, 1 } } };
    auto frame = FrameBuffer::create(window.display(), window.window(), faults.options());
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(frame->resize(16, 16));
    std::ranges::fill(frame->buffer(), 0x00FF00u);
    ASSERT_TRUE(frame->present());

    faults.failing = true;
    auto resized = frame->resize(32, 24);
    ASSERT_FALSE(resized);
    EXPECT_EQ(resized.error(), "Out of memory for an image of 32x24 pixels");
    // Unlike a refused size, a resize that cannot be made drops the frame to 0 × 0.
    EXPECT_EQ(frame->width(), 0u);
    EXPECT_EQ(frame->height(), 0u);
    EXPECT_TRUE(frame->buffer().empty());
    {
        LogCapture warnings("warn");
        // Three presents all succeed and draw nothing, and only one warning is logged for all
        // three.
        for (int round = 0; round < 3; ++round) {
            auto presented = frame->present();
            EXPECT_TRUE(presented) << presented.error();
        }
        EXPECT_EQ(warnings.messages(),
            std::vector<std::string> { "Nothing is shown until the frame buffer can be resized: "
                                       "Out of memory for an image of 32x24 pixels" });
    }
    // The window keeps what it was last given.
    EXPECT_EQ(window.pixel(15, 15), 0x00FF00u);

    // The size it had before recovers as well as any other.
    faults.failing = false;
    ASSERT_TRUE(frame->resize(16, 16));
    ASSERT_EQ(frame->buffer().size(), 256u);
    EXPECT_TRUE(std::ranges::all_of(frame->buffer(), [](std::uint32_t word) { return word == 0; }));
    // After recovery the frame uses shared memory again, since the failing shared-segment step is
    // now off.
    EXPECT_TRUE(frame->shares_memory());
    // In a 16-wide buffer, index 17 is row 1, column 1, which is why pixel (1,1) is checked.
    frame->buffer()[17] = 0xFF0000u;
    ASSERT_TRUE(frame->present());
    EXPECT_EQ(window.pixel(1, 1), 0xFF0000u);
    EXPECT_EQ(window.pixel(15, 15), 0u);
}

// Does nothing and returns 0; its address shows which error handler is installed once create has
// returned.
int count_errors(Display*, XErrorEvent*) { return 0; }

TEST(FrameBuffer, AWindowIdThatNamesNoWindowIsAnErrorNotAnExit)
{
    TestWindow window(8, 8);
    if (!window.display())
        GTEST_SKIP() << no_server;
    // The handler installed before comes back afterwards.
    auto* const before = XSetErrorHandler(&count_errors);

    // An id in the server's range that no window was given; the error must name it in hex and say
    // BadWindow.
    auto frame = FrameBuffer::create(window.display(), 0x7FFFFFF0);
    ASSERT_FALSE(frame);
    EXPECT_NE(frame.error().find("0x7ffffff0"), std::string::npos) << frame.error();
    EXPECT_NE(frame.error().find("BadWindow"), std::string::npos) << frame.error();

    // XSetErrorHandler returns the handler it replaces. Getting count_errors back shows that
    // create restored the handler that was installed before it.
    EXPECT_EQ(XSetErrorHandler(before), &count_errors);

    // Window id 0 is refused, and a null display fails with its own fixed message.
    EXPECT_FALSE(FrameBuffer::create(window.display(), 0));
    auto no_display = FrameBuffer::create(nullptr, window.window());
    ASSERT_FALSE(no_display);
    EXPECT_EQ(no_display.error(), "There is no X display to draw on");
}

TEST(FrameBuffer, PresentingIntoADestroyedWindowIsAnError)
{
    TestWindow window(8, 8);
    if (!window.display())
        GTEST_SKIP() << no_server;
    auto frame = FrameBuffer::create(window.display(), window.window());
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(frame->resize(8, 8));
    // The frame was sized before the window went away; present then fails with BadDrawable instead
    // of ending the process.
    window.destroy();
    auto presented = frame->present();
    ASSERT_FALSE(presented);
    EXPECT_NE(presented.error().find("BadDrawable"), std::string::npos) << presented.error();
}

}
}
