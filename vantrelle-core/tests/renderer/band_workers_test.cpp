// The pool that draws a large frame's bands: every band of a job runs once, and all have run
// when the job returns. Each band writes its own plain counter, read after the job: under
// ThreadSanitizer a job that returned before its helpers were done is a race.
#include "vantrelle-core/src/renderer/frame/band_workers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantrelle_core::renderer::frame {
namespace {

TEST(BandWorkers, EveryBandRunsOnceBeforeTheJobReturns)
{
    struct Case {
        uint32_t helpers;
        uint32_t bands;
    };
    Case const cases[] = { { 0, 5 }, { 1, 0 }, { 1, 1 }, { 2, 2 }, { 2, 7 }, { 3, 50 } };
    for (auto const& c : cases) {
        BandWorkers workers(c.helpers);
        EXPECT_EQ(workers.helpers(), c.helpers);
        EXPECT_EQ(workers.failure(), "");
        std::vector<int> runs(c.bands);
        BandWorkers::Job const job = [&](uint32_t band) { ++runs[band]; };
        for (int frame = 1; frame <= 30; ++frame) {
            workers.run(c.bands, job);
            for (uint32_t band = 0; band < c.bands; ++band)
                ASSERT_EQ(runs[band], frame) << c.helpers << " helpers, band " << band << " of " << c.bands;
        }
    }
}

}
}
