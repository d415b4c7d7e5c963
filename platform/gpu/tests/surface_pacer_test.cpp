// Frames kept a refresh apart, on a clock the test moves.
#include "platform/gpu/surface_pacer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::gpu::testing {
namespace {

using namespace std::chrono_literals;
using Clock = SurfacePacer::Clock;

struct FakeTime {
    Clock::time_point now {};
    std::vector<Clock::time_point> slept_until;

    SurfacePacer pacer(double rate)
    {
        return SurfacePacer { rate, [this] { return now; },
            [this](Clock::time_point t) {
                slept_until.push_back(t);
                now = t;
            } };
    }
};

TEST(SurfacePacer, FramesDrawnFasterThanTheDisplayWaitForTheNextRefresh)
{
    FakeTime time;
    auto pacer = time.pacer(60);
    pacer.wait_for_refresh(); // the first frame shows at once
    EXPECT_TRUE(time.slept_until.empty());
    auto const first = time.now;
    for (int frame = 1; frame <= 3; ++frame) {
        time.now += 2ms; // drawn in 2 ms
        pacer.wait_for_refresh();
    }
    ASSERT_EQ(time.slept_until.size(), 3u);
    EXPECT_EQ(time.slept_until.back() - first, 3 * pacer.interval());
}

TEST(SurfacePacer, FramesSlowerThanTheDisplayNeverWait)
{
    FakeTime time;
    auto pacer = time.pacer(60);
    for (int frame = 0; frame < 5; ++frame) {
        pacer.wait_for_refresh();
        time.now += 40ms;
    }
    EXPECT_TRUE(time.slept_until.empty());
    // A slow frame does not earn the next ones a burst.
    pacer.wait_for_refresh();
    time.now += 1ms;
    pacer.wait_for_refresh();
    ASSERT_EQ(time.slept_until.size(), 1u);
}

TEST(SurfacePacer, TheIntervalFollowsTheRefreshRate)
{
    struct Case {
        double rate;
        std::chrono::microseconds interval;
    };
    for (auto const& c :
        { Case { 60, 16'666us }, Case { 144, 6'944us }, Case { 0, 16'666us }, Case { -5, 16'666us } }) {
        FakeTime time;
        auto pacer = time.pacer(c.rate);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(pacer.interval()), c.interval)
            << c.rate;
    }
}

} // namespace
} // namespace platform::gpu::testing
