/*
 * Tests ProcessRasteriser end to end against the real rasteriser program. They cover parsing,
 * measuring and drawing; errors passed on from the SVG layer; a killed child that becomes a
 * drawing's refusal and is replaced; the time budget; a stop of the program itself; an image
 * refused at its limit; a program that cannot start; and the sandbox's limits as /proc shows them.
 */
#include "platform/rasteriser/rasteriser.hpp"

#include "platform/testing/encoded_images.hpp"
#include "platform/testing/stopped.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <fstream>
#include <iterator>

namespace platform::rasteriser {
namespace {

using namespace std::chrono_literals;
using platform::svg::NodeKind;
using platform::svg::Transform;

// Generous: a loaded machine still draws these small faces well within it.
constexpr auto generous = 60000ms;

// hand is a group whose 4 by 4 square starts at 2,2; plain covers pixel 0,0; secret sits inside
// the hidden element, which the first test names as private.
constexpr std::string_view square_face = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">
  <g id="hand"><rect x="2" y="2" width="4" height="4" fill="#ff0000"/></g>
  <rect id="plain" x="0" y="0" width="1" height="1"/>
  <metadata><hidden><g id="secret"><rect width="5" height="5"/></g></hidden></metadata>
</svg>)";

std::unique_ptr<ProcessRasteriser> start(ProcessOptions options = {})
{
    if (options.program.empty())
        options.program = default_program();
    // Any budget equal to the default, even one passed on purpose, becomes generous.
    if (options.budget == ProcessOptions {}.budget)
        options.budget = generous;
    auto rasteriser = ProcessRasteriser::start(std::move(options));
    EXPECT_TRUE(rasteriser.has_value()) << rasteriser.error();
    return std::move(*rasteriser);
}

std::string face_with(std::string_view body)
{
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">{}</svg>)", body);
}

TEST(ProcessRasteriser, ParsesMeasuresAndDrawsAsTheSvgLayerDoes)
{
    auto rasteriser = start();
    auto drawing = rasteriser->parse(square_face, { .private_element = "hidden" });
    ASSERT_TRUE(drawing.has_value()) << drawing.error();
    auto const& remote = **drawing;
    EXPECT_EQ(remote.size().width, 10);
    EXPECT_EQ(remote.node_kind("hand"), NodeKind::Group);
    EXPECT_EQ(remote.node_kind("plain"), NodeKind::Other);
    // secret lies inside the private element, so it is not found as a node.
    EXPECT_EQ(remote.node_kind("secret"), std::nullopt);
    EXPECT_EQ(remote.node_kind("missing"), std::nullopt);
    auto const ink = remote.ink_bounds("hand");
    ASSERT_TRUE(ink.has_value());
    EXPECT_DOUBLE_EQ(ink->x, 2);
    EXPECT_DOUBLE_EQ(ink->width, 4);
    EXPECT_FALSE(remote.ink_bounds("missing"));
    EXPECT_TRUE(remote.content_bounds().has_value()) << remote.refusal().value_or("no refusal");

    // Scale 2 turns the square's 2..6 into 4..12, so pixel 6,6 is red and opaque, while 1,1 and
    // 13,13 stay clear.
    auto pixmap = remote.draw_node(20, 20, "hand", Transform::scale(2));
    ASSERT_TRUE(pixmap.has_value()) << pixmap.error();
    EXPECT_EQ(pixmap->width(), 20u);
    EXPECT_EQ(pixmap->pixel(6, 6)[0], 255); // inside the square, at twice the size
    EXPECT_EQ(pixmap->pixel(6, 6)[3], 255);
    EXPECT_EQ(pixmap->pixel(1, 1)[3], 0);
    EXPECT_EQ(pixmap->pixel(13, 13)[3], 0);

    auto whole = remote.draw(10, 10, Transform {});
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // plain's rect has no fill given, so it is drawn in the default opaque black.
    EXPECT_EQ(whole->pixel(0, 0)[3], 255); // the plain rect
    EXPECT_FALSE(remote.refusal());
}

TEST(ProcessRasteriser, PassesOnWhatTheSvgLayerSays)
{
    auto rasteriser = start();
    // A parse error comes back as a Failed answer: the process keeps running.
    auto broken = rasteriser->parse("<svg", {});
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("SVG does not parse"), std::string::npos) << broken.error();
    // The process goes on for the next document.
    auto drawing = rasteriser->parse(square_face, {});
    ASSERT_TRUE(drawing.has_value()) << drawing.error();
    auto missing = (*drawing)->draw_node(10, 10, "missing", Transform {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "SVG has no element with the id 'missing'");
    // 40000 pixels wide fails the size check in the server's make_shared_pixmap. That is an
    // ordinary Failed answer, so the drawing gets no refusal.
    auto too_large = (*drawing)->draw(40000, 10, Transform {});
    ASSERT_FALSE(too_large.has_value());
    EXPECT_NE(too_large.error().find("cannot be made"), std::string::npos) << too_large.error();
    EXPECT_FALSE((*drawing)->refusal());
}

TEST(ProcessRasteriser, ARasteriserThatEndsIsARefusalNamingTheElementAndANewOneTakesTheNextFace)
{
    auto rasteriser = start();
    auto drawing = rasteriser->parse(square_face, {});
    ASSERT_TRUE(drawing.has_value()) << drawing.error();
    ASSERT_TRUE(rasteriser->pid());
    ::kill(*rasteriser->pid(), SIGABRT);
    auto const expected =
        fmt::format("Element 'hand' could not be drawn: its rasteriser ended (signal {})", SIGABRT);
    auto pixmap = (*drawing)->draw_node(10, 10, "hand", Transform {});
    ASSERT_FALSE(pixmap.has_value());
    EXPECT_EQ(pixmap.error(), expected);
    EXPECT_EQ((*drawing)->refusal(), expected);
    // Answered from the stored refusal without a request.
    EXPECT_FALSE((*drawing)->ink_bounds("hand"));

    // The failed connection makes ensure_running start a new child.
    auto next = rasteriser->parse(square_face, {});
    ASSERT_TRUE(next.has_value()) << next.error();
    auto again = (*next)->draw_node(10, 10, "hand", Transform {});
    EXPECT_TRUE(again.has_value()) << again.error();
}

TEST(ProcessRasteriser, APreparationPastItsBudgetIsEndedAndNamesTheElement)
{
    // Octaves of noise without end: only the budget stops it.
    auto const face =
        face_with(R"x(<filter id="f"><feTurbulence baseFrequency="0.05" numOctaves="1000000"/></filter>
        <g id="beam"><rect width="100" height="100" filter="url(#f)"/></g>)x");
    // At 300 ms, fifteen 20 ms looks exhaust the budget, and seconds_text prints it as 0.3 s.
    auto rasteriser = start({ .budget = 300ms });
    auto drawing = rasteriser->parse(face, {});
    ASSERT_TRUE(drawing.has_value()) << drawing.error();
    auto const pid = rasteriser->pid();
    auto pixmap = (*drawing)->draw_node(100, 100, "beam", Transform {});
    ASSERT_FALSE(pixmap.has_value());
    EXPECT_EQ(pixmap.error(), "Element 'beam' took more than 0.3 s to draw");
    ASSERT_TRUE(pid);
    // kill with signal 0 fails once no process has that id.
    EXPECT_EQ(::kill(*pid, 0), -1); // ended and reaped
}

// The program stopped while it waits for its rasteriser (the rasteriser stopped with it, held
// until the stop is over: the gate), and continued a minute later by its clock, at each point of
// a request: the minute is not the face's, and the face is parsed. A rasteriser that never
// answers is still ended at its budget. The program's clock is the test's: 100 ms a reading.
TEST(ProcessRasteriser, AStopOfTheProgramIsNotChargedToTheFace)
{
    struct Case {
        std::string_view what;
        // The clock reading at which the stop ends: the clock jumps a minute and the rasteriser is
        // sent SIGCONT.
        std::optional<int> stop_ends_at; // the reading of the program's clock; none: never
    };
    // Reading 0 is the connection's start; 1 the budget's start, 2 the request's, and 3 on the
    // program's looks while it waits for the answer.
    Case const cases[] = {
        { "before the request", 2 },
        { "at the first look", 3 },
        { "at a later look", 5 },
        { "never", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        int readings = 0;
        bool continued = false;
        std::optional<int> pid;
        auto time = std::chrono::steady_clock::now();
        // Each reading advances the clock by 100 ms. With no stop, each look adds min(100 ms, 20
        // ms + 100 ms), so forty looks reach the 4 s budget. A stop ending at reading 2 falls in
        // the skipped stretch, and one at a look counts at most 120 ms.
        auto rasteriser = start({
            .budget = 4s,
            .now =
                [&] {
                    time += 100ms;
                    // pid is still unset at reading 0, but no case ends its stop there.
                    if (c.stop_ends_at && readings == *c.stop_ends_at) {
                        time += 1min;
                        ::kill(*pid, SIGCONT);
                        continued = true;
                    }
                    ++readings;
                    return time;
                },
        });
        pid = rasteriser->pid();
        ASSERT_TRUE(pid);
        ::kill(*pid, SIGSTOP);
        // The child must be stopped before the budget starts, so that every wait happens while it
        // cannot answer.
        ASSERT_TRUE(platform::testing::wait_until_stopped(*pid, generous));
        rasteriser->start_budget();
        auto drawing = rasteriser->parse(square_face, {});
        // Checks that the stop was ended exactly in the cases that name a reading.
        EXPECT_EQ(continued, c.stop_ends_at.has_value());
        if (c.stop_ends_at) {
            EXPECT_TRUE(drawing.has_value()) << drawing.error();
        } else {
            ASSERT_FALSE(drawing.has_value());
            EXPECT_EQ(drawing.error(), "The face took more than 4 s to draw");
        }
    }
}

TEST(ProcessRasteriser, AnImagePastItsLimitIsRefusedAtItsAnnouncementAndEndsTheRasteriser)
{
    std::array<std::uint8_t, 3> const red { 255, 0, 0 };
    // 20000 by 20000 pixels far exceeds the million-pixel limit given to the parse.
    auto const png =
        platform::testing::data_url("image/png", platform::testing::png_of_one_colour(20000, 20000, red));
    auto const face =
        face_with(fmt::format(R"(<g id="photo"><image width="100" height="100" href="{}"/></g>)", png));
    auto rasteriser = start();
    auto drawing = rasteriser->parse(
        face, { .image_limits = { .max_pixels = 1'000'000, .max_total_pixels = 4'000'000 } });
    // As the test expects, the parse still answers, and the refusal comes with the first bounds
    // request.
    ASSERT_TRUE(drawing.has_value()) << drawing.error();
    auto const ink = (*drawing)->ink_bounds("photo");
    EXPECT_FALSE(ink);
    auto const refusal = (*drawing)->refusal();
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("Element 'photo' holds an image of 20000×20000 pixels"), std::string::npos)
        << *refusal;
    auto pixmap = (*drawing)->draw(100, 100, Transform {});
    ASSERT_FALSE(pixmap.has_value());
    // The refusal is returned again without a request, because the rasteriser ended after sending
    // it.
    EXPECT_EQ(pixmap.error(), *refusal);
}

TEST(ProcessRasteriser, AProgramThatCannotStartIsAnError)
{
    // Fails in spawn, before any socket traffic.
    auto rasteriser = ProcessRasteriser::start({ .program = "/nonexistent/orvex-rasteriser" });
    ASSERT_FALSE(rasteriser.has_value());
    EXPECT_NE(rasteriser.error().find("its rasteriser could not be started"), std::string::npos)
        << rasteriser.error();
}

}
}

namespace platform::rasteriser {
namespace {

// The line of /proc/PID/status that starts with `field`, without it; empty when none does.
std::string status_field(int pid, std::string_view field)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field))
            return line.substr(line.find_first_not_of(" \t", field.size()));
    }
    return {};
}

TEST(ProcessRasteriser, DrawsInsideItsSandboxWithItsLimits)
{
    // 64 MiB. Outside sanitizer builds, the rasteriser also sets its address-space limit to this
    // plus 512 MiB of room.
    auto rasteriser = ProcessRasteriser::start({ .program = default_program(), .memory_bytes = 64u << 20 });
    ASSERT_TRUE(rasteriser.has_value()) << rasteriser.error();
    // Once it has answered, it has entered its sandbox: a system-call filter, for good.
    ASSERT_TRUE(
        (*rasteriser)->parse(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)", {}));
    auto const pid = (*rasteriser)->pid();
    ASSERT_TRUE(pid);
    // 2 is the kernel's filter mode for seccomp; NoNewPrivs 1 is required before an unprivileged
    // process can install a filter.
    EXPECT_EQ(status_field(*pid, "Seccomp:"), "2");
    EXPECT_EQ(status_field(*pid, "NoNewPrivs:"), "1");
    std::ifstream limits(fmt::format("/proc/{}/limits", *pid));
    std::string const text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Max core file size        0"), std::string::npos) << text;
    // 60 is the default cpu_seconds, passed as --cpu-seconds.
    EXPECT_NE(text.find("Max cpu time              60"), std::string::npos) << text;
}

}
}
