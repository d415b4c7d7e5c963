// Frames kept a refresh apart, on a clock the test moves.
#include "platform/gpu/surface_pacer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace platform::gpu::testing {
namespace {

using namespace std::chrono_literals;
using Clock = SurfacePacer::Clock;

// The pacer reads now as its clock, and each sleep records its deadline and moves now to it, so no
// real time passes and every wait the pacer asks for can be checked in slept_until.
struct FakeTime {
    Clock::time_point now {};
    std::vector<Clock::time_point> slept_until;

    // Both callbacks capture this, so the FakeTime must outlive the pacer it returns.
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
    // Three frames drawn in 2 ms each wait for the next refresh. The last wake is exactly three
    // intervals after the first frame, so the 2 ms of drawing is not added on top of each
    // interval.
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

TEST(SurfacePacer, TheIntervalFollowsTheRefreshRateWithinItsRange)
{
    struct Case {
        double rate;
        std::chrono::microseconds interval;
    };
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Zero, negative and NaN rates give the 60 Hz interval. Rates are clamped to 20–500 Hz, so
    // 19.9 gives 50 ms and infinity gives 2 ms. A rate of 144 gives 1/144 s, which is 6944.4 µs
    // and truncates to 6'944us in the cast below.
    Case const cases[] = {
        { 60, 16'666us },
        { 144, 6'944us },
        { 0, 16'666us },
        { -5, 16'666us },
        { std::numeric_limits<double>::quiet_NaN(), 16'666us },
        { 20, 50'000us },
        { 19.9, 50'000us },
        { 1, 50'000us },
        { 0.001, 50'000us },
        { 500, 2'000us },
        { 500.1, 2'000us },
        { 10'000, 2'000us },
        { infinity, 2'000us },
    };
    for (auto const& c : cases) {
        FakeTime time;
        auto pacer = time.pacer(c.rate);
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(pacer.interval()), c.interval)
            << c.rate;
    }
}

} // namespace
} // namespace platform::gpu::testing
