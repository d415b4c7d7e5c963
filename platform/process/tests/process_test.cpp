#include "platform/process/process.hpp"
#include "platform/process/watch_time.hpp"
#include "platform/testing/stopped.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <unistd.h>

namespace platform::process {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; a child that is right ends well before.
constexpr auto generous = 60s;

Child shell(std::string const& script, std::vector<int> fds = {})
{
    auto child = Child::spawn({ .program = "/bin/sh", .arguments = { "-c", script }, .fds = std::move(fds) });
    EXPECT_TRUE(child.has_value()) << child.error();
    return std::move(*child);
}

TEST(Child, SaysHowItEnded)
{
    struct Case {
        char const* script;
        std::string text;
        bool succeeded;
    };
    for (auto const& [script, text, succeeded] : std::array {
             Case { "exit 0", "exit code 0", true },
             Case { "exit 3", "exit code 3", false },
             Case { "kill -ABRT $$", "signal 6", false },
         }) {
        auto child = shell(script);
        auto const ended = child.wait_until(std::chrono::steady_clock::now() + generous);
        ASSERT_TRUE(ended.has_value()) << script;
        EXPECT_EQ(ended->text(), text) << script;
        EXPECT_EQ(ended->succeeded(), succeeded) << script;
    }
}

TEST(Child, GetsTheFdsItIsGivenAsThreeOnAndNoOthers)
{
    int given[2];
    int kept[2];
    ASSERT_EQ(::pipe2(given, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe(kept), 0); // not close-on-exec: still it must not reach the child
    auto child = shell("echo hello >&3; if [ -e /proc/self/fd/4 ]; then echo leaked >&3; fi", { given[1] });
    ::close(given[1]);
    std::string read;
    std::array<char, 64> buffer {};
    for (ssize_t got; (got = ::read(given[0], buffer.data(), buffer.size())) > 0;)
        read.append(buffer.data(), static_cast<std::size_t>(got));
    EXPECT_EQ(read, "hello\n");
    EXPECT_TRUE(child.wait_until(std::chrono::steady_clock::now() + generous));
    for (int fd : { given[0], kept[0], kept[1] })
        ::close(fd);
}

TEST(Child, ItsCapturedOutputIsReadWhileItRunsAndKeptUpToTheLimit)
{
    struct Case {
        char const* script;
        std::size_t size;
        std::string_view start;
    };
    // Past the pipe's capacity a child that is not read from would wait for ever.
    for (auto const& [script, size, start] : std::array {
             Case { "echo hello", 6, "hello\n" },
             Case { "head -c 1000000 /dev/zero | tr '\\0' x", Child::output_limit, "xxxx" },
             Case { "exit 0", 0, "" },
         }) {
        auto child =
            Child::spawn({ .program = "/bin/sh", .arguments = { "-c", script }, .capture_output = true });
        ASSERT_TRUE(child.has_value()) << child.error();
        auto const ended = child->wait_until(std::chrono::steady_clock::now() + generous);
        ASSERT_TRUE(ended.has_value()) << script;
        EXPECT_TRUE(ended->succeeded()) << script;
        EXPECT_EQ(child->output().size(), size) << script;
        EXPECT_TRUE(child->output().starts_with(start)) << script;
    }
}

TEST(Child, WhatItWritesIsReadWhileItRunsAndKeptWhenItIsKilled)
{
    auto child = Child::spawn({ .program = "/bin/sh",
        .arguments = { "-c", "echo started; exec sleep 1000" },
        .capture_output = true });
    ASSERT_TRUE(child.has_value()) << child.error();
    auto const gate = std::chrono::steady_clock::now() + generous;
    while (child->output().empty() && std::chrono::steady_clock::now() < gate)
        EXPECT_FALSE(child->wait_until(std::chrono::steady_clock::now() + 10ms));
    EXPECT_EQ(child->kill().text(), fmt::format("signal {}", SIGKILL));
    EXPECT_EQ(child->output(), "started\n");
}

TEST(Child, WaitsNoLongerThanItsDeadlineAndIsKilledOnRequest)
{
    auto child = shell("exec sleep 1000");
    EXPECT_FALSE(child.wait_until(std::chrono::steady_clock::now() + 20ms));
    EXPECT_TRUE(child.resident_bytes().has_value());
    EXPECT_EQ(child.kill().text(), fmt::format("signal {}", SIGKILL));
    EXPECT_FALSE(child.resident_bytes().has_value());
}

// A test's clock: each reading is `step` after the one before, and the reading numbered
// `jump_at` (from 0) is a minute later still, as after a stop of the program; `on_jump` runs then.
struct SteppedClock {
    std::chrono::milliseconds step;
    std::optional<int> jump_at;
    std::function<void()> on_jump = [] {};
    int readings = 0;
    WatchTime::Clock::time_point time {};

    WatchTime::Now now()
    {
        return [this] {
            time += step;
            if (jump_at && readings == *jump_at) {
                time += 1min;
                on_jump();
            }
            ++readings;
            return time;
        };
    }
};

TEST(WatchTime, CountsTheStretchesBetweenItsLooksButOnlyAnAllowanceOfAStop)
{
    struct Case {
        std::string_view what;
        std::optional<int> jump_at;
        std::chrono::milliseconds counted; // after three looks that asked for 20 ms each
    };
    auto const allowance = WatchTime::away_allowance;
    Case const cases[] = {
        { "looks as often as asked", std::nullopt, 3 * 10ms },
        { "stopped before a look", 2, 2 * 10ms + 20ms + allowance },
        { "stopped after the start", 1, 2 * 10ms + 20ms + allowance },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        SteppedClock clock { .step = 10ms, .jump_at = c.jump_at };
        WatchTime watch(clock.now()); // reading 0
        for (int look = 0; look < 3; ++look)
            watch.look(20ms);
        EXPECT_EQ(watch.spent(), c.counted);
    }

    SteppedClock clock { .step = 10ms, .jump_at = 2 };
    WatchTime watch(clock.now());
    watch.look(20ms);
    watch.skip(); // the minute: left out whole
    watch.look(20ms);
    EXPECT_EQ(watch.spent(), 20ms);
    watch.restart();
    EXPECT_EQ(watch.spent(), 0ms);
    EXPECT_EQ(watch.look(20ms), 10ms);
}

// A child stopped with the program and continued a minute later ends within its limit: the
// minute is not its. The child stops itself, and goes on at the program's first look after the stop.
TEST(Child, AStopOfTheProgramIsNotChargedToTheLimitOfAChildItWaitsFor)
{
    auto child = shell("kill -STOP $$; exit 3");
    ASSERT_TRUE(platform::testing::wait_until_stopped(child.pid(), generous));
    SteppedClock clock { .step = 1ms, .jump_at = 1, .on_jump = [&] { ::kill(child.pid(), SIGCONT); } };
    auto const ended = child.wait_for(1s, clock.now());
    EXPECT_GT(clock.readings, 1) << "the clock jumped";
    ASSERT_TRUE(ended.has_value()) << "given up after the stop";
    EXPECT_EQ(ended->text(), "exit code 3");

    // One that does not end is given up once the watch has counted its limit.
    auto sleeper = shell("exec sleep 1000");
    SteppedClock steps { .step = 20ms, .jump_at = std::nullopt };
    EXPECT_FALSE(sleeper.wait_for(1s, steps.now()));
    EXPECT_EQ(steps.readings, 51); // the start and a look per 20 ms of the second
}

TEST(Child, EndsWithItsOwner)
{
    int pid = 0;
    {
        auto child = shell("exec sleep 1000");
        pid = child.pid();
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(Child, AProgramThatIsNotThereIsAnError)
{
    auto child = Child::spawn({ .program = "/nonexistent/program" });
    ASSERT_FALSE(child.has_value());
    EXPECT_NE(child.error().find("Cannot start /nonexistent/program"), std::string::npos) << child.error();
}

TEST(ProgramBesideSelf, IsInTheRunningProgramsFolder)
{
    auto const path = program_beside_self("other");
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->ends_with("/platform/process/other")) << *path;
}

}
}
