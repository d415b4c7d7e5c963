#include "platform/x11/window_image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/x11/tests/test_window.hpp" // last: it brings in Xlib

namespace platform::x11 {
namespace {

using platform::x11::test::no_server;
using platform::x11::test::TestWindow;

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
        ASSERT_EQ(image->pixels().size(), 80u * 48u) << c.name;
        for (int round = 0; round < 3; ++round) {
            auto pixels = image->pixels();
            for (std::uint32_t y = 0; y < 48; ++y)
                for (std::uint32_t x = 0; x < 80; ++x)
                    pixels[y * 80 + x] =
                        x < 32 ? 0xFF8000u + std::uint32_t(round) : (y < 24 ? 0x00C0FFu : 0x010203u);
            auto put = image->put();
            ASSERT_TRUE(put) << c.name << ": " << put.error();
            EXPECT_EQ(window.pixel(0, 0), 0xFF8000u + std::uint32_t(round)) << c.name;
            EXPECT_EQ(window.pixel(31, 47), 0xFF8000u + std::uint32_t(round)) << c.name;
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
    EXPECT_TRUE(image->pixels().empty());
    EXPECT_FALSE(image->put());
    ASSERT_TRUE(image->resize(40, 30));
    image->pixels()[5] = 0xFFFFFF;
    ASSERT_TRUE(image->resize(20, 10));
    ASSERT_EQ(image->pixels().size(), 200u);
    EXPECT_EQ(image->pixels()[5], 0u);
    ASSERT_TRUE(image->put());
    EXPECT_EQ(window.pixel(5, 0), 0u);

    struct Case {
        std::uint32_t width, height, row_words;
    };
    Case const cases[] = { { 0, 10, 0 }, { 10, 0, 0 }, { 32768, 1, 0 }, { 20, 10, 19 }, { 20000, 20000, 0 } };
    for (auto const& c : cases) {
        auto resized = image->resize(c.width, c.height, c.row_words);
        ASSERT_FALSE(resized) << c.width << "x" << c.height;
        EXPECT_NE(
            resized.error().find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos)
            << resized.error();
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
    auto image = WindowImage::create(window.display(), 0x7FFFFFF0);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("BadWindow"), std::string::npos) << image.error();
    EXPECT_FALSE(WindowImage::create(window.display(), 0));
    EXPECT_FALSE(WindowImage::create(nullptr, window.window()));
}

}
}
