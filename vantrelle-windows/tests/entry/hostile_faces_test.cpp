// Faces made to hurt the program, each shown by the built program at a full-HD screen as a
// user shows it: whatever a face does to its rasterisers, the program draws it or refuses it
// with a text naming what failed, never hangs, never ends by a signal, and it and its
// children stay within a bound of memory.
#include "vantrelle-core/tests/svg/hostile_faces.hpp"
#include "vantrelle-windows/tests/entry/process.hpp"
#include "vantrelle-windows/tests/entry/x_session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>

namespace vantrelle_windows::testing {
namespace {

namespace fs = std::filesystem;
namespace hostile = vantrelle_core::hostile;
using namespace std::chrono_literals;

constexpr unsigned screen_width = 1920;
constexpr unsigned screen_height = 1080;
// Failure bounds only, generous for the sanitizer build on a loaded machine: a face is drawn
// or refused well within them, or the program hangs.
constexpr auto outcome_timeout = 90s;
constexpr auto exit_timeout = 30s;
// How long a drawn face keeps drawing, its hands moving, before the row closes it.
constexpr auto drawing_time = 1500ms;
constexpr std::uint64_t resident_bound = std::uint64_t { 512 } << 20;
// Under the address sanitizer its shadow memory and quarantine are resident too, past what
// the program holds itself: the bound is held in the other builds, the peak reported in all.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_bound_holds = false;
#else
constexpr bool resident_bound_holds = true;
#endif

constexpr std::string_view refusal_marker = "] Renderer preparation failed: ";
constexpr std::string_view first_frame_marker = "] First frame rendered ";
constexpr std::string_view full_size_ready_marker = "] Full size background ready ";
constexpr std::string_view full_size_failed_marker = "] Full size background failed: ";

// Faces: a blue dial under the parts, each part turning as a second hand does.

std::string face_of(std::string_view defs, std::string_view parts, std::span<std::string const> moving)
{
    std::string svg = hostile::hostile_svg_start + "<defs>" + std::string(defs) + "</defs>"
        + R"(<circle cx="50" cy="50" r="45" fill="#3060d0"/>)" + std::string(parts) + "<metadata><vantrelle>";
    for (auto const& id : moving)
        svg += fmt::format(R"(<rotate id="{}" value="$second * 6" center-x="50" center-y="50"/>)", id);
    return svg + "</vantrelle></metadata></svg>";
}

// One moving part, the hand, holding `hand`.
std::string hand_face(std::string_view defs, std::string_view hand)
{
    static std::string const moving[] = { "hand" };
    return face_of(defs, "<g id=\"hand\">" + std::string(hand) + "</g>", moving);
}

constexpr std::string_view hand_bar = R"(<rect x="48" y="5" width="4" height="45" fill="#ffffff")";

std::string convolution_of_order_21()
{
    std::string kernel;
    for (int i = 0; i < 21 * 21; ++i)
        kernel += i == 0 ? "1" : " 1";
    return hand_face(
        fmt::format(R"(<filter id="f"><feConvolveMatrix order="21" kernelMatrix="{}"/></filter>)", kernel),
        std::string(hand_bar) + R"x( filter="url(#f)"/>)x");
}

std::string text_of_size_1e10()
{
    return hand_face("", R"(<text x="50" y="50" font-size="1e10" fill="#ffffff">12</text>)");
}

std::string turbulence_of_a_million_octaves()
{
    return hand_face(R"(<filter id="f"><feTurbulence baseFrequency="0.05" numOctaves="1000000"/></filter>)",
        std::string(hand_bar) + R"x( filter="url(#f)"/>)x");
}

// Each pattern's tile holds two halves filled with the next pattern: 2^30 tiles drawn unless
// something stops it.
std::string thirty_nested_patterns()
{
    constexpr int depth = 30;
    std::string defs;
    for (int i = 0; i < depth; ++i)
        defs += fmt::format(R"x(<pattern id="p{0}" width="10" height="10" patternUnits="userSpaceOnUse">)x"
                            R"x(<rect width="5" height="10" fill="url(#p{1})"/>)x"
                            R"x(<rect x="5" width="5" height="10" fill="url(#p{1})"/></pattern>)x",
            i, i + 1);
    defs += fmt::format(
        R"(<pattern id="p{}" width="10" height="10" patternUnits="userSpaceOnUse"><rect width="3" height="3" fill="#ffffff"/></pattern>)",
        depth);
    return hand_face(defs, R"x(<rect x="40" y="5" width="20" height="45" fill="url(#p0)"/>)x");
}

std::string letter_with_100000_combining_marks()
{
    std::string text = "a";
    for (int i = 0; i < 100000; ++i)
        text += "\xcc\x81"; // U+0301, the combining acute accent
    return hand_face("", R"(<text x="48" y="30" font-size="8" fill="#ffffff">)" + text + "</text>");
}

// One part through a list of a thousand blurs, each on the last one's result (groups nested
// as deep would stop at the XML parser's depth limit instead).
std::string thousand_chained_blurs()
{
    std::string filters;
    for (int i = 0; i < 1000; ++i)
        filters += i == 0 ? "url(#b)" : " url(#b)";
    return hand_face(R"(<filter id="b"><feGaussianBlur stdDeviation="0.3"/></filter>)",
        fmt::format(R"x({} filter="{}"/>)x", hand_bar, filters));
}

std::string blur_on_2000_elements()
{
    std::string hand;
    for (int i = 0; i < 2000; ++i)
        hand += fmt::format(R"x(<rect x="{}" y="{}" width="1" height="1" fill="#ffffff" filter="url(#b)"/>)x",
            48 + i % 4, 5 + i / 50);
    return hand_face(R"(<filter id="b"><feGaussianBlur stdDeviation="0.5"/></filter>)", hand);
}

// Nine levels of ten uses each: 10^9 rectangles from a few hundred bytes.
std::string use_fan_out_of_a_billion()
{
    std::string defs = R"(<rect id="u0" width="1" height="1" fill="#ffffff"/>)";
    for (int level = 1; level <= 9; ++level) {
        defs += fmt::format(R"(<g id="u{}">)", level);
        for (int i = 0; i < 10; ++i)
            defs += fmt::format(R"(<use href="#u{}"/>)", level - 1);
        defs += "</g>";
    }
    return hand_face(defs, R"(<use href="#u9" x="48" y="5"/>)");
}

std::string large_image_in_a_hand() { return hostile::large_image_face(hostile::ImagePart::Hand); }

std::string filter_chain_of_200_primitives()
{
    std::string filter = R"(<filter id="f">)";
    for (int i = 0; i < 200; ++i)
        filter += i % 2 == 0 ? R"(<feGaussianBlur stdDeviation="0.2"/>)" : R"(<feOffset dx="0.01"/>)";
    filter += "</filter>";
    return hand_face(filter, std::string(hand_bar) + R"x( filter="url(#f)"/>)x");
}

// Each mask's content is masked by the next.
std::string hundred_and_twenty_nested_masks()
{
    constexpr int depth = 120;
    std::string defs;
    for (int i = 0; i < depth; ++i)
        defs += fmt::format(
            R"x(<mask id="m{}"><rect width="100" height="100" fill="#ffffff" mask="url(#m{})"/></mask>)x", i,
            i + 1);
    defs += fmt::format(R"(<mask id="m{}"><rect width="100" height="100" fill="#ffffff"/></mask>)", depth);
    return hand_face(defs, std::string(hand_bar) + R"x( mask="url(#m0)"/>)x");
}

// Sixty moving parts, each as large as the face.
std::string sixty_face_sized_hands()
{
    std::vector<std::string> moving;
    std::string parts;
    for (int i = 0; i < 60; ++i) {
        moving.push_back(fmt::format("hand{}", i));
        parts +=
            fmt::format(R"(<g id="hand{}"><circle cx="50" cy="50" r="45" fill="#ffffff" opacity="0.02"/>)"
                        R"(<rect x="49.5" y="5" width="1" height="45" fill="#ffffff"/></g>)",
                i);
    }
    return face_of("", parts, moving);
}

std::string small_png_face()
{
    constexpr std::array<std::uint8_t, 3> green { 0x20, 0xa0, 0x40 };
    auto const png =
        platform::testing::data_url("image/png", platform::testing::png_of_one_colour(64, 64, green));
    static std::string const moving[] = { "hand" };
    return face_of("",
        fmt::format(R"(<image x="20" y="20" width="60" height="60" href="{}"/>)", png) + "<g id=\"hand\">"
            + std::string(hand_bar) + "/></g>",
        moving);
}

// A photograph's size of picture, 6,000 × 4,000 pixels, in the moving part.
std::string photograph_in_a_hand()
{
    constexpr std::array<std::uint8_t, 3> sky { 0x30, 0x60, 0xd0 };
    auto const png =
        platform::testing::data_url("image/png", platform::testing::png_of_one_colour(6000, 4000, sky));
    return hand_face("", fmt::format(R"(<image x="35" y="5" width="30" height="45" href="{}"/>)", png));
}

enum class Expect {
    Draws, // the first frame, no refusal, and the full-size background
    Refused, // a refusal holding the row's text
    DrawsOrRefused, // either; a refusal names the element or the face
};

struct Row {
    std::string_view name;
    std::string (*face)(); // none: the built-in face, no face argument
    Expect expect;
    std::string_view refusal = {};
};

std::string_view expect_text(Expect expect)
{
    switch (expect) {
    case Expect::Draws:
        return "draws";
    case Expect::Refused:
        return "refused";
    case Expect::DrawsOrRefused:
        return "draws or refused";
    }
    return "";
}

// What a row saw.
struct Observed {
    bool drew = false;
    std::optional<std::string> refusal; // the text after the marker
    std::optional<std::string> full_size; // "ready", or the failure's text
    bool still_drawing = false; // when the row ended it
    std::optional<int> exit_code; // none: it overstayed and was killed
    std::optional<int> signal;
    std::uint64_t peak = 0;
    std::chrono::duration<double> wall {};
};

std::optional<std::string> line_after(std::string const& output, std::string_view marker)
{
    auto const at = output.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    auto const start = at + marker.size();
    return output.substr(start, output.find('\n', start) - start);
}

// Reads the program's output until one of the texts is in it, it ends, or the time is up.
void wait_for_any(
    Process& process, std::initializer_list<std::string_view> texts, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    auto const seen = [&] {
        return std::ranges::any_of(
            texts, [&](auto text) { return process.output().find(text) != std::string::npos; });
    };
    while (!seen() && process.running() && std::chrono::steady_clock::now() < deadline)
        process.wait_for_output("\x01", 100ms);
}

class HostileFaces : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-hostile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        fs::create_directories(m_home / "config");
        std::string why;
        m_session = XSession::start(screen_width, screen_height, why);
        ASSERT_TRUE(m_session) << why;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    Observed show(Row const& row)
    {
        std::vector<std::string> arguments;
        if (row.face) {
            auto const file = m_home / "face.svg";
            std::ofstream(file, std::ios::binary) << row.face();
            arguments.push_back(file.string());
        }
        Observed seen;
        auto const started = std::chrono::steady_clock::now();
        Process process(
            ORVEX_PROGRAM, arguments, program_environment(m_home, m_session->display_name(), "info"));
        {
            ResidentPeak peak(process.pid());
            wait_for_any(process, { refusal_marker, first_frame_marker }, outcome_timeout);
            seen.refusal = line_after(process.output(), refusal_marker);
            seen.drew = process.output().find(first_frame_marker) != std::string::npos;
            if (seen.drew && !seen.refusal) {
                wait_for_any(process, { full_size_ready_marker, full_size_failed_marker }, outcome_timeout);
                process.wait_for_output("\x01", drawing_time);
                if (process.output().find(full_size_ready_marker) != std::string::npos)
                    seen.full_size = "ready";
                else
                    seen.full_size = line_after(process.output(), full_size_failed_marker);
                seen.still_drawing = process.running();
                for (auto const window : m_session->find_windows("Vantrelle"))
                    m_session->request_close(window);
            }
            seen.exit_code = process.wait_for_exit(exit_timeout);
            seen.peak = peak.peak();
        }
        seen.wall = std::chrono::steady_clock::now() - started;
        seen.signal = process.signal();
        m_output = process.output();
        return seen;
    }

    fs::path m_home;
    std::unique_ptr<XSession> m_session;
    std::string m_output;
};

std::string describe(Observed const& seen)
{
    std::string what = seen.refusal ? "refused: " + *seen.refusal
        : seen.drew                 ? "drawn, full-size background " + seen.full_size.value_or("not done")
                                    : "neither drawn nor refused";
    return fmt::format("{}; peak resident {:.0f} MiB; {:.1f} s; {}", what, double(seen.peak) / (1 << 20),
        seen.wall.count(),
        seen.signal          ? fmt::format("ended by signal {}", *seen.signal)
            : seen.exit_code ? fmt::format("exit {}", *seen.exit_code)
                             : "killed at the deadline");
}

TEST_P(HostileFaces, DrawnOrRefusedWithinBoundsAndNeverASignal)
{
    auto const& row = GetParam();
    SCOPED_TRACE(fmt::format("row '{}' ({})", row.name, expect_text(row.expect)));
    auto const seen = show(row);
    auto const said = describe(seen);
    std::printf("[   ROW    ] %s: %s\n", std::string(row.name).c_str(), said.c_str());
    auto const context = fmt::format("row '{}': {}\n{}", row.name, said, m_output);

    EXPECT_FALSE(seen.signal) << context;
    ASSERT_TRUE(seen.exit_code) << "the program did not end within the deadline\n" << context;
    EXPECT_EQ(*seen.exit_code, 0) << context;
    EXPECT_EQ(m_output.find("Rust panics"), std::string::npos) << context;
    if (resident_bound_holds) {
        EXPECT_LE(seen.peak, resident_bound) << context;
    }
    EXPECT_TRUE(seen.drew || seen.refusal) << "neither drawn nor refused\n" << context;

    switch (row.expect) {
    case Expect::Draws:
        EXPECT_FALSE(seen.refusal) << context;
        EXPECT_TRUE(seen.drew) << context;
        EXPECT_EQ(seen.full_size, "ready") << context;
        EXPECT_TRUE(seen.still_drawing) << context;
        break;
    case Expect::Refused:
        ASSERT_TRUE(seen.refusal) << context;
        EXPECT_NE(seen.refusal->find(row.refusal), std::string::npos)
            << "the refusal does not hold \"" << row.refusal << "\"\n"
            << context;
        break;
    case Expect::DrawsOrRefused:
        if (seen.refusal)
            EXPECT_TRUE(seen.refusal->starts_with("Element '") || seen.refusal->starts_with("The face "))
                << "the refusal names no element\n"
                << context;
        else
            EXPECT_TRUE(seen.still_drawing) << context;
        break;
    }
}

std::string name_of(::testing::TestParamInfo<Row> const& info) { return std::string(info.param.name); }

// Faces a rasteriser cannot survive or finish: refused, the part named.
Row const refused_rows[] = {
    // The kernel panics as the document is read, before any part is drawn: the face is named.
    { "ConvolveMatrixOfOrder21", convolution_of_order_21, Expect::Refused,
        "The face could not be drawn: its rasteriser ended (signal 6)" },
    { "TextOfSize1e10", text_of_size_1e10, Expect::Refused,
        "Element 'hand' could not be drawn: its rasteriser ended (signal 6)" },
    { "TurbulenceOfAMillionOctaves", turbulence_of_a_million_octaves, Expect::Refused,
        "Element 'hand' took more than 5 s to draw" },
    { "ImageOf20000Squared", large_image_in_a_hand, Expect::Refused,
        "Element 'hand' holds an image of 20000×20000 pixels, past what a face may decode" },
};

// Faces whose cost grows past their size: drawn or refused, never a hang.
Row const costly_rows[] = {
    { "ThirtyNestedPatterns", thirty_nested_patterns, Expect::DrawsOrRefused },
    { "LetterWith100000CombiningMarks", letter_with_100000_combining_marks, Expect::DrawsOrRefused },
    { "ThousandChainedBlurs", thousand_chained_blurs, Expect::DrawsOrRefused },
    { "BlurOn2000Elements", blur_on_2000_elements, Expect::DrawsOrRefused },
    { "UseFanOutOfABillion", use_fan_out_of_a_billion, Expect::DrawsOrRefused },
    { "FilterChainOf200Primitives", filter_chain_of_200_primitives, Expect::DrawsOrRefused },
    { "HundredAndTwentyNestedMasks", hundred_and_twenty_nested_masks, Expect::DrawsOrRefused },
    { "SixtyFaceSizedHands", sixty_face_sized_hands, Expect::DrawsOrRefused },
};

// Faces that must draw.
Row const control_rows[] = {
    { "SmallPng", small_png_face, Expect::Draws },
    { "PhotographInAHand", photograph_in_a_hand, Expect::Draws },
    { "BuiltInFace", nullptr, Expect::Draws },
};

INSTANTIATE_TEST_SUITE_P(Refused, HostileFaces, ::testing::ValuesIn(refused_rows), name_of);
INSTANTIATE_TEST_SUITE_P(Costly, HostileFaces, ::testing::ValuesIn(costly_rows), name_of);
INSTANTIATE_TEST_SUITE_P(Controls, HostileFaces, ::testing::ValuesIn(control_rows), name_of);

}
}
