/*
 * Checks WindowImage against a live X server: each test opens a TestWindow and skips when no
 * server answers. It then makes an image for that window, resizes it, writes pixels, puts them,
 * and reads the window back with window.pixel. Tests that loop over transports run the same checks
 * with shared memory and with the socket. FailingSteps builds options that make named steps of
 * resize and put fail with a chosen error, in place of real failures of memory or of the server.
 * on_completion reveals which request serial each shared-memory completion answers and which
 * serial its put awaited.
 */
#include "platform/x11/window_image.hpp"

#include "platform/testing/log_capture.hpp"
#include "platform/x11/tests/failing_steps.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/tests/test_window.hpp" // last: it brings in Xlib

namespace platform::x11 {
namespace {

using platform::testing::LogCapture;
using platform::x11::test::FailingSteps;
using platform::x11::test::no_server;
using platform::x11::test::TestWindow;

// One run of a transport-parametrized test: the shared_memory option passed to create, the
// transport the image must report after a resize, and a name that labels each failure message.
struct TransportCase {
    char const* name;
    bool shared_memory;
    Transport expected;
};
// The test server runs on this machine, so it shares memory when asked to.
constexpr TransportCase transports[] = {
    { "shared memory", true, Transport::SharedMemory },
    { "socket", false, Transport::Socket },
};

TEST(WindowImage, PutsItsPixelsIntoTheWindowEitherWay)
{
    for (auto const& c : transports) {
        TestWindow window(64, 48);
        if (!window.display())
            GTEST_SKIP() << no_server;
        auto image =
            WindowImage::create(window.display(), window.window(), { .shared_memory = c.shared_memory });
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        // Rows longer than the window, as a GPU copy lays them out: only 64 columns show.
        ASSERT_TRUE(image->resize(64, 48, 80)) << c.name;
        EXPECT_EQ(image->transport(), c.expected) << c.name;
        // pixels() spans row_words times height, so 80 × 48 = 3840 words, not 64 × 48.
        ASSERT_EQ(image->pixels().size(), 80u * 48u) << c.name;
        // Each round gives the left strip a different colour, so a put that left the previous
        // frame in the window fails the checks at columns 0 and 31.
        for (int round = 0; round < 3; ++round) {
            auto pixels = image->pixels();
            // Columns 64 to 79 of each row are filled too, but the whole-image put covers only the
            // width of 64, so they never reach the window.
            for (std::uint32_t y = 0; y < 48; ++y)
                for (std::uint32_t x = 0; x < 80; ++x)
                    pixels[y * 80 + x] =
                        x < 32 ? 0xFF8000u + std::uint32_t(round) : (y < 24 ? 0x00C0FFu : 0x010203u);
            auto put = image->put();
            ASSERT_TRUE(put) << c.name << ": " << put.error();
            EXPECT_EQ(window.pixel(0, 0), 0xFF8000u + std::uint32_t(round)) << c.name;
            EXPECT_EQ(window.pixel(31, 47), 0xFF8000u + std::uint32_t(round)) << c.name;
            // (32, 0) lies in the right part's top 24 rows and (63, 47) lies in its bottom rows.
            EXPECT_EQ(window.pixel(32, 0), 0x00C0FFu) << c.name;
            EXPECT_EQ(window.pixel(63, 47), 0x010203u) << c.name;
        }
    }
}

TEST(WindowImage, ResizeGivesNewPixelsOfZerosAndRefusesBadSizes)
{
    TestWindow window(40, 30);
    if (!window.display())
        GTEST_SKIP() << no_server;
    auto image = WindowImage::create(window.display(), window.window());
    ASSERT_TRUE(image) << image.error();
    // Before the first resize there is no image, so pixels is empty and put refuses.
    EXPECT_TRUE(image->pixels().empty());
    EXPECT_FALSE(image->put());
    ASSERT_TRUE(image->resize(40, 30));
    image->pixels()[5] = 0xFFFFFF;
    // resize drops the 40x30 image and makes a new one, so the value written at index 5 is gone.
    // Fresh socket words are assigned 0, and a new shared-memory segment starts zeroed.
    ASSERT_TRUE(image->resize(20, 10));
    ASSERT_EQ(image->pixels().size(), 200u);
    EXPECT_EQ(image->pixels()[5], 0u);
    ASSERT_TRUE(image->put());
    // Index 5 is column 5 of row 0 at a row of 20 words.
    EXPECT_EQ(window.pixel(5, 0), 0u);

    struct Case {
        std::uint32_t width, height, row_words;
    };
    // Each case breaks a check of resize: a zero width or height, a side over the limits, a row of
    // 19 words shorter than the 20-pixel width, or sides and a pixel count over the limits.
    Case const cases[] = { { 0, 10, 0 }, { 10, 0, 0 }, { 32768, 1, 0 }, { 20, 10, 19 }, { 20000, 20000, 0 } };
    for (auto const& c : cases) {
        auto resized = image->resize(c.width, c.height, c.row_words);
        ASSERT_FALSE(resized) << c.width << "x" << c.height;
        EXPECT_NE(
            resized.error().find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos)
            << resized.error();
        // The checks run before release_image, so a refused size keeps the 20x10 image.
        EXPECT_EQ(image->width(), 20u);
        EXPECT_EQ(image->pixels().size(), 200u);
    }
}

TEST(WindowImage, PuttingIntoADestroyedWindowIsAnErrorEitherWay)
{
    for (auto const& c : transports) {
        TestWindow window(8, 8);
        if (!window.display())
            GTEST_SKIP() << no_server;
        auto image =
            WindowImage::create(window.display(), window.window(), { .shared_memory = c.shared_memory });
        ASSERT_TRUE(image) << image.error();
        ASSERT_TRUE(image->resize(8, 8));
        // The image still exists but its drawable is gone, so the server answers the put with
        // BadDrawable, which put's error trap reports.
        window.destroy();
        auto put = image->put();
        ASSERT_FALSE(put) << c.name;
        EXPECT_NE(put.error().find("BadDrawable"), std::string::npos) << c.name << ": " << put.error();
    }
}

TEST(WindowImage, AWindowIdThatNamesNoWindowIsAnError)
{
    TestWindow window(8, 8);
    if (!window.display())
        GTEST_SKIP() << no_server;
    // create reads the window's attributes under an error trap, and an id that no window has makes
    // that read fail with BadWindow.
    auto image = WindowImage::create(window.display(), 0x7FFFFFF0);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("BadWindow"), std::string::npos) << image.error();
    // A null display or a window id of 0 is refused before a second connection is opened.
    EXPECT_FALSE(WindowImage::create(window.display(), 0));
    EXPECT_FALSE(WindowImage::create(nullptr, window.window()));
}

TEST(WindowImage, OnlyARefusalByTheServerKeepsFramesOnTheSocket)
{
    struct Case {
        char const* name;
        ImageStep step;
        int error;
        Transport after; // at the next resize, with nothing failing
        char const* logged;
    };
    // The 1024 in the first message is 16 × 16 pixels × 4 bytes. Only BadAccess and BadRequest at
    // the attach count as a refusal, which turns shared memory off for the connection. The other
    // failures fall back to the socket only for the image being made.
    Case const cases[] = {
        { "no segment", ImageStep::SharedSegment, ENOMEM, Transport::SharedMemory,
            "until the next resize, the shared memory failed: no shared-memory segment of 1024 bytes: "
            "Cannot allocate memory" },
        { "no segment left", ImageStep::SharedSegment, ENOSPC, Transport::SharedMemory,
            "until the next resize, the shared memory failed: no shared-memory segment" },
        { "no mapping", ImageStep::SharedMapping, ENOMEM, Transport::SharedMemory,
            "until the next resize, the shared memory failed: the shared-memory segment cannot be attached: "
            "Cannot allocate memory" },
        { "the server short of memory", ImageStep::ServerAttach, BadAlloc, Transport::SharedMemory,
            "until the next resize, the shared memory failed: BadAlloc" },
        { "access refused", ImageStep::ServerAttach, BadAccess, Transport::Socket,
            "the server refuses shared memory: BadAccess" },
        { "no such request", ImageStep::ServerAttach, BadRequest, Transport::Socket,
            "the server refuses shared memory: BadRequest" },
    };
    for (auto const& c : cases) {
        TestWindow window(16, 16);
        if (!window.display())
            GTEST_SKIP() << no_server;
        // The step fails with the case's error until faults.failing is cleared.
        FailingSteps faults { .steps = { { c.step, c.error } } };
        auto image = WindowImage::create(window.display(), window.window(), faults.options());
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        // The capture starts after create, so it holds only what resize logs: one info line about
        // the fallback.
        LogCapture log("info");
        ASSERT_TRUE(image->resize(16, 16)) << c.name;
        EXPECT_EQ(image->transport(), Transport::Socket) << c.name;
        ASSERT_EQ(log.lines().size(), 1u) << c.name;
        EXPECT_NE(log.lines()[0].message.find(c.logged), std::string::npos)
            << c.name << ": " << log.lines()[0].message;
        // The socket carries the frame meanwhile.
        image->pixels()[0] = 0x00FF00u;
        ASSERT_TRUE(image->put()) << c.name;
        EXPECT_EQ(window.pixel(0, 0), 0x00FF00u) << c.name;

        faults.failing = false;
        // A new resize tries shared memory again unless the server refused it.
        ASSERT_TRUE(image->resize(8, 8)) << c.name;
        EXPECT_EQ(image->transport(), c.after) << c.name;
        image->pixels()[0] = 0x0000FFu;
        ASSERT_TRUE(image->put()) << c.name;
        EXPECT_EQ(window.pixel(0, 0), 0x0000FFu) << c.name;
    }
}

TEST(WindowImage, AnImageThatCannotBeMadeLeavesNoneUntilOneCan)
{
    for (auto const& c : transports) {
        TestWindow window(16, 16);
        if (!window.display())
            GTEST_SKIP() << no_server;
        // The image is created and first resized with nothing failing. Once failing is set, both
        // the segment and the socket words fail, so neither transport can make the next image.
        FailingSteps faults { .failing = false,
            .steps = { { ImageStep::SharedSegment, ENOMEM }, { ImageStep::SocketWords, 1 } } };
        auto image = WindowImage::create(window.display(), window.window(), faults.options(c.shared_memory));
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        ASSERT_TRUE(image->resize(16, 16)) << c.name;

        faults.failing = true;
        // resize releases the old image before making the new one, so the failed resize leaves no
        // image at all.
        auto resized = image->resize(32, 24);
        ASSERT_FALSE(resized) << c.name;
        EXPECT_EQ(resized.error(), "Out of memory for an image of 32x24 pixels") << c.name;
        EXPECT_EQ(image->width(), 0u) << c.name;
        EXPECT_EQ(image->height(), 0u) << c.name;
        EXPECT_TRUE(image->pixels().empty()) << c.name;
        EXPECT_FALSE(image->put()) << c.name;

        faults.failing = false;
        // ENOMEM at the segment is no refusal, so shared memory is tried again and the transport
        // returns to the case's.
        ASSERT_TRUE(image->resize(16, 16)) << c.name;
        EXPECT_EQ(image->transport(), c.expected) << c.name;
        // Word 17 at 16 words to a row is column 1 of row 1.
        image->pixels()[17] = 0xFF0000u;
        ASSERT_TRUE(image->put()) << c.name;
        EXPECT_EQ(window.pixel(1, 1), 0xFF0000u) << c.name;
    }
}

// Three rectangles side by side, 16 pixels on a side, over an image of 48x16.
constexpr ImageRect three_rects[] = { { 0, 0, 16, 16 }, { 16, 0, 16, 16 }, { 32, 0, 16, 16 } };

TEST(WindowImage, AnXErrorOfOneRectangleFailsThePutAndTheOthersAreStillPut)
{
    for (auto const& c : transports) {
        TestWindow window(48, 16);
        if (!window.display())
            GTEST_SKIP() << no_server;
        // The first rectangle's put of the second put() meets the error.
        FailingSteps faults { .steps = { { ImageStep::RectPut, BadDrawable, 2 } } };
        auto image = WindowImage::create(window.display(), window.window(), faults.options(c.shared_memory));
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        ASSERT_TRUE(image->resize(48, 16)) << c.name;
        EXPECT_EQ(image->transport(), c.expected) << c.name;
        ASSERT_TRUE(image->put()) << c.name;

        // The first put sent the zeroed image, so a rectangle that is not put leaves zeros in the
        // window.
        std::ranges::fill(image->pixels(), 0x336699u);
        auto put = image->put(three_rects);
        ASSERT_FALSE(put) << c.name;
        EXPECT_NE(put.error().find("Cannot copy the frame into the window"), std::string::npos)
            << c.name << ": " << put.error();
        EXPECT_NE(put.error().find("BadDrawable"), std::string::npos) << c.name << ": " << put.error();
        // The injected error skips only the first rectangle, and the second and third still reach
        // the window.
        EXPECT_EQ(window.pixel(0, 0), 0u) << c.name;
        EXPECT_EQ(window.pixel(16, 0), 0x336699u) << c.name;
        EXPECT_EQ(window.pixel(47, 15), 0x336699u) << c.name;

        std::ranges::fill(image->pixels(), 0x00AA00u);
        ASSERT_TRUE(image->put(three_rects)) << c.name;
        EXPECT_EQ(window.pixel(0, 0), 0x00AA00u) << c.name;
        EXPECT_EQ(window.pixel(47, 15), 0x00AA00u) << c.name;
        // The seam is asked once for the whole put, then three times for each put of three_rects,
        // the failing rectangle included: 1 + 3 + 3 = 7.
        EXPECT_EQ(faults.asked[ImageStep::RectPut], 7) << c.name;
    }
}

TEST(WindowImage, APutAfterAnXErrorWaitsForItsOwnCompletion)
{
    struct Case {
        char const* name;
        int failing_rect; // of three_rects, from 1
        // Whether the failed put asked for a completion: only its last rectangle does.
        bool completion_asked;
    };
    Case const cases[] = {
        { "the first of three", 1, true },
        { "the middle one", 2, true },
        { "the last one", 3, false },
    };
    for (auto const& c : cases) {
        TestWindow window(48, 16);
        if (!window.display())
            GTEST_SKIP() << no_server;
        // The whole put first, then the rectangles of the failing put().
        FailingSteps faults { .steps = { { ImageStep::RectPut, BadDrawable, 1 + c.failing_rect } } };
        // Each completion taken: the serial it answers, and the one its put awaited.
        std::vector<std::pair<unsigned long, unsigned long>> taken;
        auto options = faults.options();
        // on_completion receives the serial each completion answers and the serial its put
        // awaited.
        options.on_completion = [&](unsigned long answered, unsigned long awaited) {
            taken.emplace_back(answered, awaited);
        };
        auto image = WindowImage::create(window.display(), window.window(), options);
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        ASSERT_TRUE(image->resize(48, 16)) << c.name;
        // Completions come only with shared memory, so this test needs that transport.
        ASSERT_EQ(image->transport(), Transport::SharedMemory) << c.name;
        ASSERT_TRUE(image->put()) << c.name;
        ASSERT_EQ(taken.size(), 1u) << c.name;
        // The whole put takes one completion, and it answers the very put that asked for it.
        EXPECT_EQ(taken[0].first, taken[0].second) << c.name;

        taken.clear();
        auto failed = image->put(three_rects);
        ASSERT_FALSE(failed) << c.name;
        EXPECT_NE(failed.error().find("BadDrawable"), std::string::npos) << c.name << ": " << failed.error();
        // A completion that was asked for is taken before the put returns, error or not.
        EXPECT_EQ(taken.size(), c.completion_asked ? 1u : 0u) << c.name;
        if (c.completion_asked && !taken.empty()) {
            EXPECT_EQ(taken[0].first, taken[0].second) << c.name;
        }

        // Two more puts each take exactly one completion for their own serial. So no completion
        // left over from the failed put is mistaken for theirs.
        for (int round = 0; round < 2; ++round) {
            taken.clear();
            std::ranges::fill(image->pixels(), 0x00AA00u + std::uint32_t(round));
            ASSERT_TRUE(image->put(three_rects)) << c.name;
            ASSERT_EQ(taken.size(), 1u) << c.name << ", round " << round;
            EXPECT_EQ(taken[0].first, taken[0].second) << c.name << ", round " << round;
            EXPECT_EQ(window.pixel(0, 0), 0x00AA00u + std::uint32_t(round)) << c.name;
        }
    }
}

// Each put's requests are its rectangles' puts and one round trip, in which the server's
// errors for them come back: the serials of the puts awaited are that many apart.
TEST(WindowImage, APutMakesOneRoundTrip)
{
    TestWindow window(48, 16);
    if (!window.display())
        GTEST_SKIP() << no_server;
    std::vector<unsigned long> awaited;
    WindowImageOptions options {
        .on_completion = [&](unsigned long, unsigned long serial) { awaited.push_back(serial); },
    };
    auto image = WindowImage::create(window.display(), window.window(), options);
    ASSERT_TRUE(image) << image.error();
    ASSERT_TRUE(image->resize(48, 16));
    ASSERT_EQ(image->transport(), Transport::SharedMemory);
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(image->put(three_rects)) << round;
    ASSERT_EQ(awaited.size(), 3u);
    // With three rectangles, consecutive awaited serials differ by 3 + 1 = 4.
    unsigned long const requests = std::size(three_rects) + 1;
    EXPECT_EQ(awaited[1] - awaited[0], requests);
    EXPECT_EQ(awaited[2] - awaited[1], requests);
}

}
}
