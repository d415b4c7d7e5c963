/*
 * Exercises the logging API through its public calls. Most tests install a Capture destination
 * with a fixed clock, so each line can be compared byte for byte. Because install replaces the one
 * process-wide logger, every test installs its own before logging. The filter syntax is covered by
 * a parameterized table, and the file and environment tests use real files and environment
 * variables through POSIX setenv, unsetenv and getpid.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::log;
using namespace std::chrono;

// 2025-01-31T12:34:56.789Z
system_clock::time_point fixed_time()
{
    return sys_days { year { 2025 } / January / 31 } + hours { 12 } + minutes { 34 } + seconds { 56 }
    + milliseconds { 789 };
}

struct Captured {
    std::vector<std::string> lines;
};

// Installs a capturing logger with the fixed clock; the lines land in the returned record.
std::shared_ptr<Captured> capture(std::string filter, Style style = Style::Never)
{
    // Held through a shared_ptr so the callback stored in the logger keeps the record alive after
    // capture returns, even once a later test replaces the logger.
    auto captured = std::make_shared<Captured>();
    auto installed = install(Config { .filter = std::move(filter), .style = style, .clock = fixed_time },
        Capture { [captured](std::string_view line) { captured->lines.emplace_back(line); } });
    // EXPECT rather than ASSERT, since googletest's ASSERT macros only work in functions that
    // return void.
    EXPECT_TRUE(installed.has_value());
    return captured;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::filesystem::path temp_path(std::string const& name)
{
    // The process id in the name keeps test processes that run at the same time from sharing a
    // file.
    return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".log");
}

TEST(Log, LineLayoutForEveryLevel)
{
    // "debug" lets all four levels through; each level word is padded to five characters, so INFO
    // and WARN are followed by two spaces.
    auto captured = capture("debug");
    info("vantrelle_core::app", "Window closed");
    warn("vantrelle_core::settings", "bad {} value", 7);
    error("vantrelle_windows", "Preview mode requires window handle");
    debug("vantrelle_core::svg::raster", "Loaded system fonts: {} faces", 3);
    std::vector<std::string> const expected {
        "[2025-01-31T12:34:56.789Z INFO  vantrelle_core::app] Window closed\n",
        "[2025-01-31T12:34:56.789Z WARN  vantrelle_core::settings] bad 7 value\n",
        "[2025-01-31T12:34:56.789Z ERROR vantrelle_windows] Preview mode requires window handle\n",
        "[2025-01-31T12:34:56.789Z DEBUG vantrelle_core::svg::raster] Loaded system fonts: 3 faces\n",
    };
    EXPECT_EQ(captured->lines, expected);
}

TEST(Log, MillisecondsArePaddedAndSubMillisecondsCut)
{
    auto captured = std::make_shared<Captured>();
    // 7 ms plus 999 µs must print as ".007", which shows the fraction is cut rather than rounded,
    // and is padded to three digits.
    auto clock = [] {
        return sys_days { year { 1999 } / December / 9 } + hours { 3 } + milliseconds { 7 }
        + microseconds { 999 };
    };
    ASSERT_TRUE(install(Config { .filter = "info", .style = Style::Never, .clock = clock },
        Capture { [captured](std::string_view line) { captured->lines.emplace_back(line); } }));
    info("t", "m");
    ASSERT_EQ(captured->lines.size(), 1u);
    EXPECT_EQ(captured->lines[0], "[1999-12-09T03:00:00.007Z INFO  t] m\n");
}

TEST(Log, TimestampsBefore1970AndPast2262)
{
    struct Case {
        platform::time::WallTime time;
        std::string_view line;
    };
    // Covers a time before 1970, dates on either side of April 2262, where a signed 64-bit
    // nanosecond count since 1970 ends, and a second count so large that the calendar conversion
    // fails and the all-zero stamp is written.
    Case const cases[] = {
        { sys_days { year { 1969 } / July / 20 } + hours { 20 } + minutes { 17 } + seconds { 40 },
            "[1969-07-20T20:17:40.000Z INFO  t] m\n" },
        { sys_days { year { 2262 } / April / 12 } + milliseconds { 500 },
            "[2262-04-12T00:00:00.500Z INFO  t] m\n" },
        { sys_days { year { 2300 } / January / 1 } + hours { 12 } + minutes { 30 } + milliseconds { 250 },
            "[2300-01-01T12:30:00.250Z INFO  t] m\n" },
        { platform::time::WallTime { seconds { std::numeric_limits<std::int64_t>::max() } },
            "[0000-00-00T00:00:00.000Z INFO  t] m\n" },
    };
    for (auto const& [time, line] : cases) {
        auto captured = std::make_shared<Captured>();
        // Each case installs a fresh logger whose clock returns that case's time, captured by
        // value.
        ASSERT_TRUE(
            install(Config { .filter = "info", .style = Style::Never, .clock = [time] { return time; } },
                Capture { [captured](std::string_view text) { captured->lines.emplace_back(text); } }));
        info("t", "m");
        ASSERT_EQ(captured->lines.size(), 1u);
        EXPECT_EQ(captured->lines[0], line);
    }
}

TEST(Log, LineBreaksContinueIndented)
{
    auto captured = capture("info");
    // The empty line between second and fourth becomes only the four-space indent.
    info("vantrelle_core::app", "first\nsecond\n\nfourth");
    ASSERT_EQ(captured->lines.size(), 1u);
    EXPECT_EQ(captured->lines[0],
        "[2025-01-31T12:34:56.789Z INFO  vantrelle_core::app] first\n    second\n    \n    fourth\n");
}

struct FilterCase {
    char const* filter;
    Level level;
    char const* target;
    bool passes;
};

class LogFilter : public testing::TestWithParam<FilterCase> { };

TEST_P(LogFilter, DecidesByTargetAndLevel)
{
    auto const& c = GetParam();
    auto captured = capture(c.filter);
    // enabled and write must agree: the line is captured exactly when enabled says so.
    EXPECT_EQ(enabled(c.level, c.target), c.passes);
    write(c.level, c.target, "line");
    EXPECT_EQ(captured->lines.size(), c.passes ? 1u : 0u);
}

// "critical" is above err, so it blocks errors; "trace" is below debug, so debug passes; "svgx" is
// not covered because what follows the prefix does not start with "::"; the trimmed target entry
// at warn beats the bare info default; the longer of two covering entries wins; and in
// "x=loud,warn" the unknown level drops only that item, leaving warn as the default.
INSTANTIATE_TEST_SUITE_P(Syntax, LogFilter,
    testing::Values(
        // Unset or empty: errors only.
        FilterCase { "", Level::Error, "vantrelle_core::app", true },
        FilterCase { "", Level::Warn, "vantrelle_core::app", false },
        // A bare level applies everywhere, in any case.
        FilterCase { "info", Level::Info, "vantrelle_core::app", true },
        FilterCase { "INFO", Level::Debug, "vantrelle_core::app", false },
        FilterCase { "warn", Level::Warn, "x", true }, FilterCase { "trace", Level::Debug, "x", true },
        FilterCase { "off", Level::Error, "x", false }, FilterCase { "critical", Level::Error, "x", false },
        // target=level, the rest at the bare level or errors only.
        FilterCase { "vantrelle_core::svg=debug", Level::Debug, "vantrelle_core::svg", true },
        FilterCase { "vantrelle_core::svg=debug", Level::Debug, "vantrelle_core::svg::raster", true },
        FilterCase { "vantrelle_core::svg=debug", Level::Warn, "vantrelle_core::app", false },
        FilterCase { "vantrelle_core::svg=debug", Level::Debug, "vantrelle_core::svgx", false },
        FilterCase { "vantrelle_core::svg=debug,info", Level::Info, "vantrelle_core::app", true },
        FilterCase { "info, vantrelle_core = warn ", Level::Info, "vantrelle_core::app", false },
        // The most specific entry wins.
        FilterCase {
            "vantrelle_core=off,vantrelle_core::timing=info", Level::Info, "vantrelle_core::timing", true },
        FilterCase {
            "vantrelle_core=off,vantrelle_core::timing=info", Level::Error, "vantrelle_core::app", false },
        // Unknown level names are passed over.
        FilterCase { "loud", Level::Warn, "x", false },
        FilterCase { "x=loud,warn", Level::Warn, "x", true }));

TEST(Log, FileDestinationIsTruncatedAndUncoloured)
{
    auto const path = temp_path("platform-log-file");
    {
        // Old content is written first so the check shows that opening the log file truncates it.
        std::ofstream old(path);
        old << "old content that must go\n";
    }
    // Style::Auto on a file gives no colour, because a file is never colour-capable.
    ASSERT_TRUE(install(
        Config { .filter = "info", .style = Style::Auto, .clock = fixed_time }, File { path.string() }));
    warn("vantrelle_core::app", "to the file");
    EXPECT_EQ(read_file(path), "[2025-01-31T12:34:56.789Z WARN  vantrelle_core::app] to the file\n");
    // Installing again on the same path truncates the file once more; Style::Always colours even a
    // file.
    ASSERT_TRUE(install(
        Config { .filter = "info", .style = Style::Always, .clock = fixed_time }, File { path.string() }));
    error("t", "coloured");
    EXPECT_EQ(read_file(path), "[2025-01-31T12:34:56.789Z \x1b[31m\x1b[1mERROR\x1b[0m t] coloured\n");
    std::filesystem::remove(path);
}

TEST(Log, FileThatCannotBeCreatedKeepsThePreviousLogger)
{
    auto captured = capture("info");
    // Config{} and a path in a directory that does not exist: open fails before anything is
    // stored. The expected text comes from strerror for a missing directory.
    auto const result = install(Config {}, File { "/nonexistent-dir/for/log.txt" });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Cannot open log file /nonexistent-dir/for/log.txt: No such file or directory");
    // The capture installed first still receives lines.
    info("t", "still here");
    EXPECT_EQ(captured->lines.size(), 1u);
}

TEST(Log, ColoursFollowTheStyle)
{
    struct Case {
        Style style;
        std::string expected;
    };
    // Auto yields plain text here because a Capture destination reports no colour capability.
    Case const cases[] = {
        { Style::Always, "[2025-01-31T12:34:56.789Z \x1b[33m\x1b[1mWARN\x1b[0m  t] m\n" },
        { Style::Never, "[2025-01-31T12:34:56.789Z WARN  t] m\n" },
        // A capture is no terminal.
        { Style::Auto, "[2025-01-31T12:34:56.789Z WARN  t] m\n" },
    };
    for (auto const& c : cases) {
        auto captured = capture("debug", c.style);
        warn("t", "m");
        ASSERT_EQ(captured->lines.size(), 1u);
        EXPECT_EQ(captured->lines[0], c.expected);
    }
}

TEST(Log, EnvironmentChoosesFilterStyleAndFile)
{
    // The SPDLOG_LEVEL value sets vantrelle_core and its sub-targets to info, while
    // vantrelle_windows falls to the default, where only errors pass.
    auto const path = temp_path("platform-log-env");
    ::setenv("SPDLOG_LEVEL", "vantrelle_core=info", 1);
    ::setenv("VANTRELLE_LOG_STYLE", "never", 1);
    ::setenv("VANTRELLE_LOG_FILE", path.c_str(), 1);
    ASSERT_TRUE(install_from_environment());
    info("vantrelle_core::app", "Window closed");
    info("vantrelle_windows", "filtered out");
    ::unsetenv("SPDLOG_LEVEL");
    ::unsetenv("VANTRELLE_LOG_STYLE");
    ::unsetenv("VANTRELLE_LOG_FILE");
    // The variables were unset before this read because install_from_environment had already read
    // them; the file is checked by its end, so the timestamp from the real clock does not matter.
    auto const text = read_file(path);
    EXPECT_TRUE(text.ends_with(" INFO  vantrelle_core::app] Window closed\n")) << text;
    EXPECT_EQ(text.find("filtered out"), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    std::filesystem::remove(path);
}

TEST(Log, ConcurrentLinesStayWhole)
{
    auto captured = capture("info");
    std::vector<std::thread> threads;
    // Four threads of 200 lines give 800; each message holds a line break, so a torn or
    // interleaved line would fail the start or end checks.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i)
                info("t", "thread {} line {}\nmore", t, i);
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_EQ(captured->lines.size(), 800u);
    for (auto const& line : captured->lines) {
        EXPECT_TRUE(line.starts_with("[2025-01-31T12:34:56.789Z INFO  t] thread "));
        EXPECT_TRUE(line.ends_with("\n    more\n"));
    }
}

}

namespace {

TEST(Log, EmptyLogFileNameIsReportedAndLoggingStaysOnStandardError)
{
    ::unsetenv("SPDLOG_LEVEL");
    ::unsetenv("VANTRELLE_LOG_STYLE");
    ::setenv("VANTRELLE_LOG_FILE", "", 1);
    // googletest's CaptureStderr collects what goes to standard error, both the notice and the log
    // lines.
    testing::internal::CaptureStderr();
    // An empty file name is valid UTF-8, so it is tried; fopen fails, the notice comes first, and
    // logging falls back to standard error with the default filter.
    auto const installed = install_from_environment();
    error("vantrelle_windows", "still here");
    info("vantrelle_windows", "not with the default filter");
    auto const text = testing::internal::GetCapturedStderr();
    ::unsetenv("VANTRELLE_LOG_FILE");
    ASSERT_TRUE(installed);
    EXPECT_TRUE(text.starts_with("Cannot open log file : No such file or directory\n[")) << text;
    EXPECT_TRUE(text.ends_with(" ERROR vantrelle_windows] still here\n")) << text;
    EXPECT_EQ(text.find("not with the default filter"), std::string::npos) << text;
}

TEST(Log, LogFileNameThatIsNotUnicodeIsPassedOverWithoutAWord)
{
    ::unsetenv("SPDLOG_LEVEL");
    ::unsetenv("VANTRELLE_LOG_STYLE");
    // Not UTF-8: a lone continuation byte, an overlong form, a surrogate, a cut sequence.
    for (auto const* name : { "log\x80.txt", "log\xC0\xAF.txt", "log\xED\xA0\x80.txt", "log\xE2\x82" }) {
        ::setenv("VANTRELLE_LOG_FILE", name, 1);
        testing::internal::CaptureStderr();
        // These names fail the UTF-8 check, so no file is tried and no notice is printed: the
        // captured text starts straight with the log line's bracket.
        auto const installed = install_from_environment();
        error("vantrelle_windows", "on standard error");
        auto const text = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(installed);
        EXPECT_TRUE(text.starts_with("[")) << text;
        EXPECT_TRUE(text.ends_with(" ERROR vantrelle_windows] on standard error\n")) << text;
        // The relative name is checked in the working directory to show that no file was created.
        EXPECT_FALSE(std::filesystem::exists(name));
    }
    ::unsetenv("VANTRELLE_LOG_FILE");
}

}
