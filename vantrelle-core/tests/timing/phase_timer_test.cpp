/*
 * Tests PhaseTimer through an injected Environment made of a clock, an enable check and a line
 * writer. Each phase() writes "name: phase took d" for the time since the previous mark and then
 * moves the mark. total() writes the time since construction. While info is disabled nothing is
 * written, but the marks still move.
 */
#include "vantrelle-core/src/timing/phase_timer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrelle_core::timing {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand and a log that keeps its lines.
struct FakeEnvironment {
    // The timer reads this field on every call, so a test moves time by adding to it between
    // calls.
    PhaseTimer::Clock::time_point now { 1000s };
    bool enabled = true;
    std::vector<std::string> lines;

    // The lambdas capture this, so the FakeEnvironment must outlive the timer, and later changes
    // to now or enabled are seen by it.
    PhaseTimer::Environment get()
    {
        return {
            .now = [this] { return now; },
            .info_enabled = [this] { return enabled; },
            .write_info = [this](std::string_view line) { lines.emplace_back(line); },
        };
    }
};

TEST(PhaseTimer, ResumeLogsEachPhaseAndTheTotal)
{
    FakeEnvironment env;
    PhaseTimer timer("Resume", env.get());
    env.now += 12304us;
    timer.phase("window creation");
    env.now += 1500ms;
    timer.phase("renderer setup");
    timer.total();
    ASSERT_EQ(env.lines.size(), 3u);
    EXPECT_EQ(env.lines[0], "Resume: window creation took 12.304ms");
    EXPECT_EQ(env.lines[1], "Resume: renderer setup took 1.5s");
    // The total is measured from construction: 12.304 ms plus 1.5 s gives 1.512304s.
    EXPECT_EQ(env.lines[2], "Resume: total 1.512304s");
}

TEST(PhaseTimer, PhaseMeasuresFromThePreviousMarkEvenWhenItWasNotLogged)
{
    FakeEnvironment env;
    PhaseTimer timer("Startup", env.get());
    env.now += 2s;
    env.enabled = false;
    // Nothing is written here, but the mark still moves to the 2 s point, so the next phase
    // reports 850µs rather than 2.00085s.
    timer.phase("metadata parse");
    env.enabled = true;
    env.now += 850us;
    timer.phase("pipeline creation");
    ASSERT_EQ(env.lines.size(), 1u);
    EXPECT_EQ(env.lines[0], "Startup: pipeline creation took 850µs");
}

TEST(PhaseTimer, NothingIsWrittenWhileInfoIsDisabled)
{
    FakeEnvironment env;
    env.enabled = false;
    PhaseTimer timer("Resize", env.get());
    timer.phase("background preview");
    timer.total();
    EXPECT_TRUE(env.lines.empty());
    EXPECT_EQ(timer.last(), env.now);
}

TEST(PhaseTimer, ImmediatePhaseTakesZero)
{
    FakeEnvironment env;
    PhaseTimer timer("Resize", env.get());
    timer.phase("element renderers");
    ASSERT_EQ(env.lines.size(), 1u);
    EXPECT_EQ(env.lines[0], "Resize: element renderers took 0ns");
}

TEST(PhaseTimer, RealClockStartsWithLastAtStart)
{
    PhaseTimer timer("Resume");
    EXPECT_EQ(timer.started(), timer.last());
    EXPECT_EQ(timer.name(), "Resume");
    timer.phase("window creation");
    EXPECT_GE(timer.last(), timer.started());
}

}
}
