/*
 * Tests the View and its helpers: face format detection, tick scheduling against the wall clock,
 * local time conversion, redraw and preparation, view creation with its fallbacks, and the checks
 * on face files before they are read. Views come from Fixture, which wires fake backends to a
 * shared Script and a manual clock. Tests move that clock, set script fields to steer the
 * backends, and inspect the RendererRecord the fake renderers write.
 */
#include "vantrelle-core/src/view.hpp"

#include "platform/testing/local_time.hpp"
#include "platform/testing/log_capture.hpp"
#include "vantrelle-core/src/renderer/local_time.hpp"
#include "vantrelle-core/tests/view/fake_renderers.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>

namespace vantrelle_core::view {
namespace {

using namespace std::chrono_literals;
using platform::testing::LocalTimeInUtc;
using platform::testing::LogCapture;
using testing::FakeRenderer;
using testing::noon;
using testing::RendererRecord;
using WallTime = timing::Clock::WallTime;
using std::chrono::sys_days;

// A wall time before 1970, so its seconds count is negative; the zone cases below read it across a
// change of day.
WallTime const moon_landing { sys_days { 1969y / 7 / 20 } + 20h + 17min + 40s };
// 2300-01-01 12:30:00 UTC: past what a system_clock time point holds.
WallTime const in_2300 { sys_days { 2300y / 1 / 1 } + 12h + 30min };
// The last second a time_t holds: its year is past what struct tm holds.
WallTime const past_the_calendar { std::chrono::seconds { std::numeric_limits<std::int64_t>::max() } };
// Both the error from local_clock_time and the view's log line name the seconds count of
// past_the_calendar.
constexpr std::string_view cannot_be_shown =
    "The time cannot be shown: 9223372036854775807 s since 1970 is past what the system's calendar holds";

// Every view it makes gets fresh fake backends over the same script, so setting script fields
// before create or redraw steers them.
struct Fixture : testing::ScriptedClock {
    View::Options options() const { return { .backends = testing::fake_backends(script), .clock = clock }; }

    std::expected<View, RendererError> create(ClockFace const& face, uint64_t interval = 1000) const
    {
        // No window and empty settings are passed; the interval is in milliseconds.
        return View::create(face, nullptr, {}, interval, options());
    }

    // A view whose preparation is already finished: its renderer arrives at the first redraw.
    View ready_view(uint64_t interval = 1000)
    {
        // The fake preparation turns Ready at the first poll at or after this instant, so the
        // first redraw takes the renderer.
        script->ready_at = clock->now();
        auto view = create(svg_face(), interval);
        EXPECT_TRUE(view.has_value());
        return std::move(*view);
    }

    // A ready view after its first frame, with the tick that frame set and the renderer's record.
    struct Drawn {
        View view;
        Instant tick;
        // Points at the script's clock_renderer record, so it stays valid as long as the fixture
        // lives.
        RendererRecord& record;
    };
    std::optional<Drawn> drawn_view()
    {
        auto view = ready_view();
        // This first redraw polls the preparation, takes the renderer and draws, which sets the
        // tick.
        bool const redrawn = view.redraw().has_value();
        EXPECT_TRUE(redrawn);
        if (!redrawn)
            return std::nullopt;
        auto const tick = view.next_draw();
        return Drawn { std::move(view), tick, *script->clock_renderer };
    }

    static ClockFace svg_face()
    {
        // Its text is handed to prepare_svg unchanged.
        return { .source = { FaceSource::SvgBytes { "<svg/>" } }, .format = FaceFormat::Svg };
    }
};

TEST(FaceFormat, DetectedFromTheLowerCasedEnding)
{
    struct Case {
        std::string_view path;
        std::optional<FaceFormat> format;
    };
    // The ending is matched without regard to case, so ".json" alone counts, while "x.svgz" and a
    // bare "svg" do not. Every refusal repeats the path in the same message.
    Case const cases[] = {
        { "clock.SVG", FaceFormat::Svg },
        { "C:\\Faces\\Clock.Svg", FaceFormat::Svg },
        { "movie.swf", FaceFormat::Swf },
        { "a.lottie", FaceFormat::Lottie },
        { "b.JSON", FaceFormat::Lottie },
        { ".json", FaceFormat::Lottie },
        { "x.svgz", std::nullopt },
        { "svg", std::nullopt },
        { "a.js", std::nullopt },
        { "", std::nullopt },
        { "Ünïcode.SVG", FaceFormat::Svg },
    };
    for (auto const& [path, format] : cases) {
        auto const detected = detect_face_format(path);
        if (format) {
            ASSERT_TRUE(detected.has_value()) << path;
            EXPECT_EQ(*detected, *format) << path;
        } else {
            ASSERT_FALSE(detected.has_value()) << path;
            EXPECT_EQ(detected.error(),
                fmt::format("Unsupported file format: {}. Supported: .svg, .swf, .json", path));
        }
    }
}

TEST(FaceFormat, DisplayNames)
{
    EXPECT_EQ(display_name(FaceFormat::Svg), "SVG Clock (metadata-driven)");
    EXPECT_EQ(display_name(FaceFormat::Swf), "Flash SWF Animation (Ruffle)");
    EXPECT_EQ(display_name(FaceFormat::Lottie), "Lottie JSON Animation");
    EXPECT_EQ(display_name(FaceFormat::Native), "Native clock face");
}

TEST(FaceFormat, OpenFaceFileLogsTheFormatAndKeepsThePath)
{
    LogCapture log;
    // The path is kept exactly as given, case included, while the format comes from its
    // lower-cased ending.
    auto const face = open_face_file("faces/Tide.Json");
    ASSERT_TRUE(face.has_value());
    EXPECT_EQ(face->format, FaceFormat::Lottie);
    ASSERT_TRUE(std::holds_alternative<FaceSource::File>(face->source.value));
    EXPECT_EQ(std::get<FaceSource::File>(face->source.value).path, "faces/Tide.Json");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].target, "vantrelle_core::view");
    EXPECT_EQ(log.lines()[0].message, "Detected format: Lottie JSON Animation");

    EXPECT_EQ(open_face_file("clock.png").error(),
        "Unsupported file format: clock.png. Supported: .svg, .swf, .json");
}

TEST(Tick, AlignedToTheWallClockPlusFiveMilliseconds)
{
    struct Case {
        std::string_view name;
        WallTime wall;
        uint64_t interval;
        std::chrono::milliseconds after_now;
    };
    // next_tick adds the time to the next multiple of the interval on the wall clock, plus 5 ms.
    // At 12:00:00.300 the next whole second is 700 ms away, giving 705 ms. Exactly on a second a
    // full interval passes, giving 1005 ms. At interval 250 the next boundary, .500, gives 205 ms,
    // and an interval of 0 acts as 1 ms, giving 6 ms.
    Case const cases[] = {
        { "12:00:00.300", noon + 300ms, 1000, 705ms },
        { "exactly 12:00:01.000", noon + 1s, 1000, 1005ms },
        { "12:00:00.999", noon + 999ms, 1000, 6ms },
        { "interval 0 counts as 1", noon + 300ms, 0, 6ms },
        { "interval 250", noon + 300ms, 250, 205ms },
        { "before 1970 counts as 0", WallTime { -5s }, 1000, 1005ms },
        { "12:30:00.300 in 2300", in_2300 + 300ms, 1000, 705ms },
        { "interval 7 in 2300", in_2300 + 300ms, 7, 6ms },
        { "the last second time_t holds", past_the_calendar + 999ms, 1000, 6ms },
    };
    // An arbitrary monotonic instant; each result is compared as an offset from it.
    Instant const now { 42s };
    for (auto const& [name, wall, interval, after_now] : cases)
        EXPECT_EQ(next_tick(now, wall, interval) - now, after_now) << name;
}

TEST(Tick, FirstFrameSchedulesTheNextTickAfterTheNextWholeSecond)
{
    Fixture fixture;
    // Monotonic 1000 s and wall 12:00:00.300, so the first tick falls 705 ms later.
    fixture.clock->set(Instant { 1000s }, noon + 300ms);
    auto view = fixture.ready_view();
    ASSERT_TRUE(view.redraw().has_value());
    ASSERT_EQ(fixture.script->clock_renderer->frames.size(), 1u);
    EXPECT_EQ(view.next_draw(), Instant { 1000s } + 705ms);

    // Not due: nothing drawn.
    fixture.clock->advance(700ms);
    view.draw_frame();
    EXPECT_EQ(fixture.script->clock_renderer->frames.size(), 1u);
    // Due at 12:00:01.005: the next is 12:00:02.005.
    fixture.clock->advance(5ms);
    view.draw_frame();
    EXPECT_EQ(fixture.script->clock_renderer->frames.size(), 2u);
    // The wall clock now reads 12:00:01.005, so the next second is 995 ms away; adding 5 ms moves
    // the tick by exactly 1000 ms.
    EXPECT_EQ(view.next_draw(), Instant { 1000s } + 1705ms);
}

TEST(Tick, RendererTimeDrawsWithoutMovingTheTick)
{
    Fixture fixture;
    auto drawn = fixture.drawn_view();
    ASSERT_TRUE(drawn);
    auto& [view, tick, record] = *drawn;

    // A renderer asking for a frame 16 ms ahead is drawn at that time, even though the clock's
    // tick has not come.
    record.next_frame_time = fixture.clock->now() + 16ms;
    fixture.clock->advance(15ms);
    view.draw_frame();
    EXPECT_EQ(record.frames.size(), 1u) << "the renderer's time has not come";
    fixture.clock->advance(1ms);
    view.draw_frame();
    EXPECT_EQ(record.frames.size(), 2u);
    EXPECT_EQ(view.next_draw(), tick);

    // Due for the clock as well: the tick moves on.
    fixture.clock->set(tick, noon + 1005ms);
    record.next_frame_time = tick;
    view.draw_frame();
    EXPECT_EQ(record.frames.size(), 3u);
    EXPECT_EQ(view.next_draw(), tick + 1000ms);
}

TEST(Tick, LostContentIsDrawnAgainOnceWithoutMovingTheTick)
{
    Fixture fixture;
    auto drawn = fixture.drawn_view();
    ASSERT_TRUE(drawn);
    auto& [view, tick, record] = *drawn;

    fixture.clock->advance(100ms);
    view.draw_frame();
    EXPECT_EQ(record.frames.size(), 1u) << "not due";
    // content_lost forces exactly one draw however far off the tick is, and does not reschedule
    // it.
    view.content_lost();
    view.draw_frame();
    EXPECT_EQ(record.frames.size(), 2u) << "the window lost the frame";
    view.draw_frame();
    EXPECT_EQ(record.frames.size(), 2u) << "drawn again once";
    EXPECT_EQ(view.next_draw(), tick);
}

TEST(Tick, AlwaysDrawFormatsDrawOnEveryRedraw)
{
    Fixture fixture;
    auto record = std::make_shared<RendererRecord>();
    // The view has its renderer from create, with no preparation, and reports always_draw.
    struct Face final : NativeFace {
        std::shared_ptr<RendererRecord> record;
        std::string_view name() const override { return "native"; }
        std::span<settings::OptionDefinition const> options() const override { return {}; }
        std::expected<std::unique_ptr<Renderer>, RendererError> create_renderer(
            std::shared_ptr<ClockWindow const>, SettingsMap const&) const override
        {
            return std::make_unique<FakeRenderer>(record);
        }
    };
    auto native = std::make_shared<Face>();
    native->record = record;
    auto view = fixture.create({ .source = { FaceSource::Native { native } }, .format = FaceFormat::Native });
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE(view->is_preparing());
    EXPECT_TRUE(view->always_draw());
    // Three redraws at the same instant draw three frames, since no tick is waited for.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(view->redraw().has_value());
    EXPECT_EQ(record->frames.size(), 3u);
}

TEST(LocalTime, ReadsTheZonesClockWithMillisecondsUpTo999)
{
    LocalTimeInUtc utc;
    struct Case {
        char const* zone;
        WallTime wall;
        ClockTime time;
    };
    // Milliseconds are truncated, not rounded: one nanosecond before 12:00:01 reads 999, and one
    // millisecond before 1970 reads 23:59:59.999.
    Case const cases[] = {
        { "UTC0", noon + 34min + 56s + 789ms, { 12, 34, 56, 789 } },
        { "UTC0", noon + 1s - 1ns, { 12, 0, 0, 999 } },
        { "UTC0", noon - 12h, { 0, 0, 0, 0 } },
        { "UTC0", noon + 11h + 59min + 59s + 999'999'999ns, { 23, 59, 59, 999 } },
        { "UTC0", WallTime { -1ms }, { 23, 59, 59, 999 } },
        { "CET-1", noon, { 13, 0, 0, 0 } },
        { "UTC0", WallTime { 1500ms }, { 0, 0, 1, 500 } },
        { "UTC0", moon_landing + 250ms, { 20, 17, 40, 250 } },
        { "IST-5:30", moon_landing, { 1, 47, 40, 0 } },
        { "UTC0", WallTime { sys_days { 2261y / 12 / 31 } + 23h + 59min + 59s + 999ms },
            { 23, 59, 59, 999 } },
        // Just past the last time a 64-bit count of nanoseconds holds (2262-04-11 23:47:16.854).
        { "UTC0", WallTime { sys_days { 2262y / 4 / 12 } + 500ms }, { 0, 0, 0, 500 } },
        { "<-03>3", WallTime { sys_days { 2262y / 4 / 12 } + 1h + 7ms }, { 22, 0, 0, 7 } },
        { "UTC0", in_2300, { 12, 30, 0, 0 } },
        { "IST-5:30", in_2300 + 125ms, { 18, 0, 0, 125 } },
    };
    for (auto const& [zone, wall, time] : cases) {
        // The TZ strings give the offset as hours west of UTC. CET-1 turns noon into 13:00,
        // IST-5:30 turns 20:17:40 into 01:47:40 of the next day, and <-03>3 turns 01:00:00.007
        // into 22:00:00.007 of the day before. tzset makes each new zone apply.
        setenv("TZ", zone, 1);
        tzset();
        auto const got = renderer::local_clock_time(wall);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, time) << zone << " " << wall.seconds().count() << " s: " << got->hour << ":"
                              << got->minute << ":" << got->second << "." << got->millisecond;
    }
}

TEST(LocalTime, ATimePastTheCalendarIsReportedWithItsSeconds)
{
    LocalTimeInUtc utc;
    // The time_t maximum is past the calendar, so the error reports the raw seconds count instead
    // of a time.
    auto const got = renderer::local_clock_time(past_the_calendar);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), cannot_be_shown);
}

TEST(Redraw, ATimePastTheCalendarKeepsTheLastTimeShownAndIsLoggedOnce)
{
    LocalTimeInUtc utc;
    LogCapture log("error");
    Fixture fixture;
    auto drawn = fixture.drawn_view();
    ASSERT_TRUE(drawn);
    auto& [view, tick, record] = *drawn;

    // Both draws below hit a time that cannot be shown. The renderer gets the last time shown
    // again, and only the first failure is logged.
    fixture.clock->set(tick, past_the_calendar);
    view.draw_frame();
    // The tick still moves on after the failed conversion, so the next draw is due at the new
    // next_draw.
    fixture.clock->set(view.next_draw(), past_the_calendar + 500ms);
    view.draw_frame();
    // The first frame from drawn_view, plus one repeat for each failed draw.
    std::vector<ClockTime> const shown { { 12, 0, 0, 0 }, { 12, 0, 0, 0 }, { 12, 0, 0, 0 } };
    EXPECT_EQ(record.frames, shown);
    EXPECT_EQ(log.messages(), std::vector<std::string> { std::string { cannot_be_shown } });
}

TEST(Redraw, NoTimeShownYetDrawsNothingUntilTheTimeCanBeShown)
{
    LocalTimeInUtc utc;
    LogCapture log("error");
    Fixture fixture;
    // The wall clock starts past the calendar, so no time has been shown yet.
    fixture.clock->set(Instant { 1000s }, past_the_calendar + 300ms);
    auto view = fixture.ready_view();
    ASSERT_TRUE(view.redraw().has_value());
    ASSERT_TRUE(view.redraw().has_value());
    EXPECT_TRUE(fixture.script->clock_renderer->frames.empty());
    EXPECT_FALSE(view.first_frame_drawn());
    // The seconds cannot be shown, but the 300 ms offset within the second still gives a tick 705
    // ms away.
    EXPECT_EQ(view.next_draw(), Instant { 1000s } + 705ms) << "the tick goes on";
    EXPECT_EQ(log.count(cannot_be_shown), 1u);

    // A wall time that can be shown draws at once and counts as the first frame.
    fixture.clock->set(Instant { 1001s }, in_2300);
    ASSERT_TRUE(view.redraw().has_value());
    std::vector<ClockTime> const shown { { 12, 30, 0, 0 } };
    EXPECT_EQ(fixture.script->clock_renderer->frames, shown);
    EXPECT_TRUE(view.first_frame_drawn());
}

TEST(Redraw, LogsTheTimeAndTheFirstFrameOnce)
{
    LocalTimeInUtc utc;
    // Capturing from debug up, each redraw logs the time shown to the second, and the first frame
    // logs its delay since the view was made.
    LogCapture log("debug");
    Fixture fixture;
    auto view = fixture.ready_view();
    fixture.clock->advance(1500ms);
    ASSERT_TRUE(view.redraw().has_value());
    fixture.clock->advance(2s);
    ASSERT_TRUE(view.redraw().has_value());
    EXPECT_TRUE(view.first_frame_drawn());
    std::vector<std::string> const expected {
        "Time: 12:00:01",
        "First frame rendered 1.5s after start",
        "Time: 12:00:03",
    };
    EXPECT_EQ(log.messages(), expected);
    // Noon plus 1.5 s plus 2 s: the frame carries 12:00:03.500.
    EXPECT_EQ(fixture.script->clock_renderer->frames.at(1), (ClockTime { 12, 0, 3, 500 }));
}

TEST(Redraw, WhilePreparingDrawsNoClockFrame)
{
    Fixture fixture;
    auto view = fixture.create(Fixture::svg_face());
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(view->is_preparing());
    EXPECT_EQ(fixture.script->svg_text, "<svg/>");
    // Before any poll the next loading frame is due now; after one redraw a frame is recorded and
    // the next is due 16 ms later.
    EXPECT_EQ(view->next_loading_frame(), fixture.clock->now());
    ASSERT_TRUE(view->redraw().has_value());
    EXPECT_EQ(fixture.script->loading_frames.size(), 1u);
    EXPECT_EQ(view->next_loading_frame(), fixture.clock->now() + 16ms);
    EXPECT_EQ(view->renderer(), nullptr);
    EXPECT_FALSE(view->first_frame_drawn());
}

TEST(Redraw, TheLastSizeBeforeTheRendererIsAppliedOnce)
{
    Fixture fixture;
    auto view = fixture.create(Fixture::svg_face());
    ASSERT_TRUE(view.has_value());
    // Sizes set before the renderer exists are held, and a later one replaces an earlier one.
    view->set_pending_resize(1024, 768);
    ASSERT_TRUE(view->redraw().has_value());
    view->set_pending_resize(1920, 1080);
    fixture.script->ready_at = fixture.clock->now();
    // The renderer arrives here and gets only the last size, once, and then draws one frame.
    ASSERT_TRUE(view->redraw().has_value());
    EXPECT_FALSE(view->is_preparing());
    EXPECT_FALSE(view->pending_resize().has_value());
    auto const& record = *fixture.script->clock_renderer;
    ASSERT_EQ(record.resizes.size(), 1u);
    EXPECT_EQ(record.resizes[0], std::pair(1920u, 1080u));
    EXPECT_EQ(record.frames.size(), 1u);
    // The pending size was cleared, so later redraws resize nothing.
    ASSERT_TRUE(view->redraw().has_value());
    EXPECT_EQ(record.resizes.size(), 1u);
}

TEST(Redraw, FailedPreparationIsLoggedAndReturned)
{
    LogCapture log;
    Fixture fixture;
    auto view = fixture.create(Fixture::svg_face());
    ASSERT_TRUE(view.has_value());
    fixture.script->preparation_fails_with = "Element 'hand' cannot be drawn";
    // Failure ends preparation: the error is returned and logged, and the view keeps no renderer.
    auto const redrawn = view->redraw();
    ASSERT_FALSE(redrawn.has_value());
    EXPECT_EQ(redrawn.error(), "Element 'hand' cannot be drawn");
    EXPECT_FALSE(view->is_preparing());
    EXPECT_EQ(view->renderer(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, "ERROR");
    EXPECT_EQ(log.lines()[0].message, "Renderer preparation failed: Element 'hand' cannot be drawn");
    // Ready without a renderer: nothing more happens.
    EXPECT_TRUE(view->redraw().has_value());
}

TEST(CreateView, RefusalsAreErrorsWithoutTheMessageScreen)
{
    struct Case {
        std::string_view name;
        ClockFace face;
        std::string_view message;
    };
    static std::byte const raw[] = { std::byte { '<' } };
    Case const cases[] = {
        { "unreadable file",
            { .source = { FaceSource::File { "/nonexistent/face.svg" } }, .format = FaceFormat::Svg },
            "Failed to load SVG: No such file or directory" },
        { "swf", { .source = { FaceSource::File { "a.swf" } }, .format = FaceFormat::Swf },
            "SWF support requires the `swf` feature" },
        { "lottie", { .source = { FaceSource::SvgBytes { "{}" } }, .format = FaceFormat::Lottie },
            "Lottie format not yet implemented" },
        { "native format from a file",
            { .source = { FaceSource::File { "a.svg" } }, .format = FaceFormat::Native },
            "A native face is created before this point" },
        { "raw bytes", { .source = { FaceSource::RawBytes { raw } }, .format = FaceFormat::Svg },
            "SVG content cannot be loaded from raw bytes" },
    };
    for (auto const& [name, face, message] : cases) {
        // A fresh fixture for each case, so the message-screen count belongs to that case alone.
        Fixture fixture;
        auto const view = fixture.create(face);
        ASSERT_FALSE(view.has_value()) << name;
        EXPECT_EQ(view.error(), RendererError::other(std::string { message })) << name;
        EXPECT_EQ(fixture.script->message_screens, 0) << name;
    }
}

TEST(CreateView, ReadsTheFaceFileAndLogsItsSize)
{
    LogCapture log;
    Fixture fixture;
    auto const path = ::testing::TempDir() + "view_test_face.svg";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("<svg>face</svg>", file);
        std::fclose(file);
    }
    auto const view = fixture.create({ .source = { FaceSource::File { path } }, .format = FaceFormat::Svg });
    // The file can be removed at once, since its text already reached the script through the
    // backend.
    std::remove(path.c_str());
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(fixture.script->svg_text, "<svg>face</svg>");
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].target, "vantrelle_core::renderer::svg::renderer");
    EXPECT_EQ(log.lines()[0].message, fmt::format("Loading SVG file: {}", path));
    // "<svg>face</svg>" is 15 characters, hence 15 bytes.
    EXPECT_EQ(log.lines()[1].message, "SVG loaded: 15 bytes");
}

// A temporary directory of the test's own, removed with what it holds.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = ::testing::TempDir() + "view_test_faces_XXXXXX";
        // mkdtemp fills in the XXXXXX in place; on failure the path stays empty, which the tests
        // check before use.
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~TempDir()
    {
        // The error_code overload of remove_all keeps the destructor from throwing.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A file of that size that takes no disk: a hole, read as zeros.
bool make_sparse_file(std::filesystem::path const& path, off_t size)
{
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // ftruncate extends the empty file to the given size, leaving a hole; the descriptor is closed
    // whether or not that works.
    bool const sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return sized;
}

// A listening socket bound at the path, while the descriptor is open; -1 when none can be made.
int bind_socket(std::string const& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path needs room for the path plus a terminating zero, which the zeroed address supplies.
    if (path.size() >= sizeof address.sun_path)
        return -1;
    path.copy(address.sun_path, path.size());
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket() leaves fd at -1, which is returned as it is.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loads on a thread of its own, so that a load that waits for a FIFO's writer fails the test
// instead of hanging it: past the deadline a writer comes and goes, which ends the wait.
std::expected<std::string, RendererError> load_with_deadline(std::string const& path)
{
    ClockFace const face { .source = { FaceSource::File { path } }, .format = FaceFormat::Svg };
    // The task refers to face, which lives until get() below has waited for the thread.
    auto loading = std::async(std::launch::async, [&face] { return load_svg_text(face); });
    if (loading.wait_for(10s) == std::future_status::timeout) {
        ADD_FAILURE() << path << " was still loading after 10 s";
        // Opening the write end without blocking lets a load that waits in its open for reading go
        // on; closing it then gives that load end of file.
        int const writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
    return loading.get();
}

TEST(FaceFile, OnlyARegularFileUpToTheLimitIsRead)
{
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    auto const at = [&](std::string_view name) { return (dir.path() / name).string(); };
    // 64 << 20 is 67108864 bytes, the limit the error message names.
    off_t const limit = off_t { 64 } << 20;
    ASSERT_EQ(::mkfifo(at("fifo.svg").c_str(), 0600), 0);
    std::filesystem::create_directory(at("folder.svg"));
    // The link is followed, so the error reports its target's kind.
    std::filesystem::create_symlink("/dev/zero", at("zero.svg"));
    // Sparse files one byte past and exactly at the limit, made without writing their size to
    // disk.
    ASSERT_TRUE(make_sparse_file(at("over.svg"), limit + 1));
    ASSERT_TRUE(make_sparse_file(at("limit.svg"), limit));
    std::ofstream(at("face.svg"), std::ios::binary) << "<svg>face</svg>";
    int const socket = bind_socket(at("socket.svg"));
    ASSERT_GE(socket, 0);

    struct Case {
        std::string path;
        std::string error; // empty: read
        size_t size = 0;
    };
    // Each kind that is not a regular file is refused with its kind named, a file over the limit
    // with its size, and a missing one with the system's message. The file at exactly the limit is
    // read in full.
    Case const cases[] = {
        { at("fifo.svg"), fmt::format("'{}' is a FIFO, not a regular file", at("fifo.svg")) },
        { at("folder.svg"), fmt::format("'{}' is a directory, not a regular file", at("folder.svg")) },
        { at("socket.svg"), fmt::format("'{}' is a socket, not a regular file", at("socket.svg")) },
        { "/dev/null", "'/dev/null' is a character device, not a regular file" },
        { at("zero.svg"), fmt::format("'{}' is a character device, not a regular file", at("zero.svg")) },
        { at("over.svg"),
            fmt::format(
                "'{}' is 67108865 bytes, past the limit of 67108864 bytes for a face file", at("over.svg")) },
        { at("limit.svg"), "", static_cast<size_t>(limit) },
        { at("face.svg"), "", 15 },
        { at("missing.svg"), "No such file or directory" },
    };
    for (auto const& [path, error, size] : cases) {
        auto const loaded = load_with_deadline(path);
        if (error.empty()) {
            ASSERT_TRUE(loaded.has_value()) << path << ": " << loaded.error().message;
            EXPECT_EQ(loaded->size(), size) << path;
        } else {
            ASSERT_FALSE(loaded.has_value()) << path;
            EXPECT_EQ(loaded.error(), RendererError::other("Failed to load SVG: " + error)) << path;
        }
    }
    ::close(socket);
}

TEST(CreateView, NoGpuShowsTheMessageScreen)
{
    LogCapture log;
    Fixture fixture;
    // A no_gpu error from preparation makes create fall back to the message screen instead of
    // failing.
    fixture.script->prepare_error = RendererError::no_gpu("Failed to find adapter: none");
    auto view = fixture.create(Fixture::svg_face());
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(fixture.script->message_screens, 1);
    EXPECT_FALSE(view->is_preparing());
    EXPECT_FALSE(view->always_draw());
    EXPECT_FALSE(view->first_frame_drawn());
    // The message view neither prepares nor always draws, and its first draw is due now.
    EXPECT_EQ(view->next_draw(), fixture.clock->now());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, "ERROR");
    EXPECT_EQ(log.lines()[0].message,
        "No GPU, showing a message instead of the clock: Failed to find adapter: none");
    ASSERT_TRUE(view->redraw().has_value());
    EXPECT_EQ(fixture.script->message_renderer->frames.size(), 1u);
}

TEST(CreateView, NoGpuAndNoMessageScreenFails)
{
    Fixture fixture;
    fixture.script->prepare_error = RendererError::no_gpu("no surface");
    // When the message screen cannot be made either, its error is returned in place of the no_gpu
    // one.
    fixture.script->message_error = RendererError::other("Cannot make the frame buffer");
    auto const view = fixture.create(Fixture::svg_face());
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error(), RendererError::other("Cannot make the frame buffer"));
}

TEST(CreateView, OtherPreparationErrorsEndIt)
{
    Fixture fixture;
    // Any error other than no_gpu is returned as it is, and no message screen is tried.
    fixture.script->prepare_error = RendererError::other("Failed to create device");
    auto const view = fixture.create(Fixture::svg_face());
    ASSERT_FALSE(view.has_value());
    EXPECT_EQ(view.error().message, "Failed to create device");
    EXPECT_EQ(fixture.script->message_screens, 0);
}

}
}
