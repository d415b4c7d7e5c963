// The program's command line, modes, logging and exit codes, run as a user runs it: the
// built program in a virtual X server of each test's own, with input sent through XTest.
#include "platform/testing/stopped.hpp"
#include "vantrelle-core/tests/svg/hostile_faces.hpp"
#include "vantrelle-windows/tests/entry/process.hpp"
#include "vantrelle-windows/tests/entry/x_session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace vantrelle_windows::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned screen_width = 1280;
constexpr unsigned screen_height = 1024;
// Generous: the GPU is Mesa's software device, and the sanitizer build is slow.
constexpr auto start_timeout = 90s;
constexpr auto exit_timeout = 30s;
// A run that a signal ends is over within a second; this bound is only a failure's.
constexpr auto signalled_exit_timeout = 10s;

std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    std::istringstream in { std::string(text) };
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A home of the test's own (so the stored settings are the test's), and a display.
class Entry : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "orvex-entry-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        fs::create_directories(m_home / "config");
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    XSession& session()
    {
        if (!m_session) {
            std::string why;
            m_session = XSession::start(screen_width, screen_height, why);
            if (!m_session)
                ADD_FAILURE() << why;
        }
        return *m_session;
    }

    std::map<std::string, std::string> environment(std::optional<std::string> filter = "info")
    {
        return program_environment(m_home, session().display_name(), filter);
    }

    std::unique_ptr<Process> start(
        std::vector<std::string> const& arguments, std::map<std::string, std::string> const& env)
    {
        return std::make_unique<Process>(ORVEX_PROGRAM, arguments, env);
    }

    // The program's viewable window of that title, under `parent` (root when 0).
    std::optional<WindowId> wait_for_window(
        Process& process, WindowId parent = 0, std::string_view title = "Vantrelle")
    {
        auto const deadline = std::chrono::steady_clock::now() + start_timeout;
        while (std::chrono::steady_clock::now() < deadline && process.running()) {
            for (auto const window : session().find_windows(title, parent))
                if (auto const geometry = session().geometry(window); geometry && geometry->viewable)
                    return window;
            process.wait_for_output("\x01", 100ms);
        }
        return std::nullopt;
    }

    // Closes the program's message of that title, as its close button does, once it is shown.
    void dismiss_message(Process& process, std::string_view title)
    {
        auto const message = wait_for_window(process, 0, title);
        ASSERT_TRUE(message) << process.output();
        session().request_close(*message);
    }

    // A key pressed over the window, once the pointer there has given it the keyboard.
    void press_over(Geometry const& at, XSession::Key key)
    {
        session().move_pointer(at.x + 10, at.y + 10);
        std::this_thread::sleep_for(300ms);
        session().press_key(key);
    }

    // Every kind of input a user gives, over the window.
    void touch_everything(Geometry const& at)
    {
        int const x = at.x + static_cast<int>(at.width / 2);
        int const y = at.y + static_cast<int>(at.height / 2);
        session().move_pointer(x, y);
        std::this_thread::sleep_for(100ms);
        session().move_pointer(x + 40, y + 30);
        session().click();
        session().scroll();
        session().press_key();
    }

    fs::path m_home;
    std::unique_ptr<XSession> m_session;
};

// A line as the log writes it: "[2025-01-31T12:34:56.789Z ERROR target] message".
std::regex const log_line(
    R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARN |INFO |DEBUG|TRACE) [a-z_:]+\] .*)");

TEST_F(Entry, PreviewWithoutHandleEndsAtOnce)
{
    auto process = start({ "/p:1234" }, environment(std::nullopt));
    EXPECT_EQ(process->wait_for_exit(exit_timeout), 1);
    auto const lines = lines_of(process->output());
    ASSERT_EQ(lines.size(), 1u) << process->output();
    EXPECT_TRUE(std::regex_match(lines[0], log_line)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" ERROR vantrelle_windows] Preview mode requires window handle"))
        << lines[0];
}

TEST_F(Entry, LogFile)
{
    auto env = environment(std::nullopt);
    env["VANTRELLE_LOG_FILE"] = "";
    auto empty = start({ "/p" }, env);
    EXPECT_EQ(empty->wait_for_exit(exit_timeout), 1);
    auto const lines = lines_of(empty->output());
    ASSERT_EQ(lines.size(), 2u) << empty->output();
    EXPECT_EQ(lines[0], "Cannot open log file : No such file or directory");
    EXPECT_TRUE(lines[1].ends_with(" ERROR vantrelle_windows] Preview mode requires window handle"))
        << lines[1];

    auto const file = m_home / "orvex.log";
    std::ofstream(file) << "old contents\n";
    env["VANTRELLE_LOG_FILE"] = file.string();
    auto to_file = start({ "-P" }, env);
    EXPECT_EQ(to_file->wait_for_exit(exit_timeout), 1);
    EXPECT_EQ(to_file->output(), "");
    auto const written = lines_of(read_text(file));
    ASSERT_EQ(written.size(), 1u) << read_text(file);
    EXPECT_TRUE(written[0].ends_with(" ERROR vantrelle_windows] Preview mode requires window handle"))
        << written[0];
}

TEST_F(Entry, DirectoryAsFaceIsRefused)
{
    auto process = start({ "." }, environment(std::nullopt));
    EXPECT_EQ(process->wait_for_exit(exit_timeout), 1);
    EXPECT_EQ(process->output(), "Error: Unsupported file format: .. Supported: .svg, .swf, .json\n");
}

TEST_F(Entry, MissingFaceFileEndsTheRunQuietly)
{
    // Without a filter only errors are written.
    auto quiet = start({ "missing.svg" }, environment(std::nullopt));
    EXPECT_EQ(quiet->wait_for_exit(start_timeout), 0) << quiet->output();
    auto const lines = lines_of(quiet->output());
    ASSERT_FALSE(lines.empty());
    for (auto const& line : lines) {
        EXPECT_TRUE(std::regex_match(line, log_line)) << line;
        EXPECT_NE(line.find(" ERROR "), std::string::npos) << line;
    }
    EXPECT_NE(quiet->output().find("] Renderer creation failed: Failed to load SVG: "), std::string::npos)
        << quiet->output();

    auto verbose = start({ "missing.svg" }, environment("info"));
    EXPECT_EQ(verbose->wait_for_exit(start_timeout), 0) << verbose->output();
    EXPECT_NE(verbose->output().find(" INFO  vantrelle_core::"), std::string::npos) << verbose->output();
    EXPECT_NE(verbose->output().find("] Renderer creation failed: Failed to load SVG: "), std::string::npos);
}

TEST_F(Entry, ScreensaverRunsFullScreenUntilInput)
{
    std::vector<std::vector<std::string>> const command_lines {
        {},
        { "/S" },
        { "-s" },
        { "/s:0" },
        { "clock.SVG" },
        { "--size", "60" },
        { "/x" },
    };
    for (auto const& arguments : command_lines) {
        SCOPED_TRACE(arguments.empty() ? std::string("(none)") : arguments[0]);
        auto process = start(arguments, environment());
        auto const window = wait_for_window(*process);
        ASSERT_TRUE(window) << process->output();
        auto const geometry = session().geometry(*window);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(geometry->width, screen_width);
        EXPECT_EQ(geometry->height, screen_height);
        touch_everything(*geometry);
        EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
        EXPECT_NE(process->output().find("] Exiting: "), std::string::npos) << process->output();
    }
}

struct HandleCase {
    std::string text; // {} stands for the parent's id
    bool usable;
};

TEST_F(Entry, PreviewHandles)
{
    auto const parent = session().create_window(320, 240);
    auto const id = std::to_string(parent);
    std::vector<HandleCase> const cases {
        { id, true },
        { " " + id + " ", true },
        { "+" + id, true },
        { "0", false },
        { "-" + id, false },
        { fmt::format("0x{:x}", parent), false },
        { id.substr(0, 1) + " " + id.substr(1), false },
        { "18446744073709551616", false },
        // Past the 32 bits of an X11 window id, though the low 32 bits name the parent.
        { std::to_string((std::uint64_t { 1 } << 32) + parent), false },
    };
    for (auto const& [text, usable] : cases) {
        SCOPED_TRACE("\"" + text + "\"");
        auto process = start({ "/p", text }, environment());
        auto const window = wait_for_window(*process, usable ? parent : 0);
        ASSERT_TRUE(window) << process->output();
        auto const geometry = session().geometry(*window);
        ASSERT_TRUE(geometry);
        if (usable) {
            EXPECT_EQ(geometry->width, 320u);
            EXPECT_EQ(geometry->height, 240u);
        } else {
            EXPECT_EQ(geometry->width, 800u);
            EXPECT_EQ(geometry->height, 600u);
        }
        touch_everything(*geometry);
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(process->running()) << "input does not end a preview\n" << process->output();
        session().request_close(*window);
        EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
        auto const refusal =
            fmt::format(" ERROR vantrelle_windows] Invalid preview window handle: {}\n", text);
        EXPECT_EQ(process->output().find(refusal) != std::string::npos, !usable) << process->output();
        EXPECT_EQ(process->output().find("] Exiting: "), std::string::npos) << process->output();
    }
}

// A parent the preview cannot be made in: the reason is logged, and the run fails.
TEST_F(Entry, PreviewThatCannotBeMadeFails)
{
    auto const parent = session().create_input_only_window(320, 240);
    auto process = start({ "/p", std::to_string(parent) }, environment(std::nullopt));
    EXPECT_EQ(process->wait_for_exit(start_timeout), 1) << process->output();
    auto const failure = fmt::format(
        " ERROR vantrelle_core::app] Window creation failed: Window {} cannot be a parent: BadMatch", parent);
    EXPECT_NE(process->output().find(failure), std::string::npos) << process->output();
    EXPECT_EQ(process->output().find("Error: "), std::string::npos) << "logged once\n" << process->output();
}

// The settings window that holds a preview goes away while frames are drawn: destroyed by
// its program, or with the program's connection. Any X error after that is the preview's
// to ignore, so each run ends well.
TEST_F(Entry, PreviewEndsWellWhenItsParentGoesAway)
{
    constexpr int runs = 6;
    for (int run = 0; run < runs; ++run) {
        bool const by_closing_the_client = run % 2 == 1;
        SCOPED_TRACE(
            fmt::format("run {}, {}", run, by_closing_the_client ? "client closed" : "parent destroyed"));
        std::string why;
        auto client = XSession::connect(session().display_name(), why);
        ASSERT_TRUE(client) << why;
        auto const parent = client->create_window(320, 240);
        auto process = start({ "/p", std::to_string(parent) }, environment());
        ASSERT_TRUE(wait_for_window(*process, parent)) << process->output();
        ASSERT_TRUE(process->wait_for_output("] First frame rendered ", start_timeout)) << process->output();
        // Frames keep coming: the parent goes in the middle of them, not before the first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + 150 * run));
        if (by_closing_the_client)
            client.reset();
        else
            client->destroy_window(parent);
        EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
        EXPECT_NE(process->output().find("] Window closed\n"), std::string::npos) << process->output();
        EXPECT_EQ(process->output().find("X Error of failed request"), std::string::npos)
            << process->output();
    }
}

// A termination signal ends the run with exit code 0 in each state it can come in: before the
// loop runs, while the first resume makes the window and the face, while the clock shows, and
// with a display that stopped answering (the loop's thread then waits on it, and only the
// signal's deadline ends the run). Each state is reached before the signal is sent.
TEST_F(Entry, TerminationSignalsEndTheRunInEveryState)
{
    auto const face = fs::current_path() / "resources" / "builtin_face.svg";
    ASSERT_TRUE(fs::is_regular_file(face)) << face;
    struct Case {
        std::string_view state;
        std::string_view reached; // the log's words once the state is there
        int signal;
        std::string_view name;
        bool server_paused;
    };
    Case const cases[] = {
        { "before the loop runs", "] Detected format: ", SIGTERM, "SIGTERM", false },
        { "first resume", "] Loading SVG file: ", SIGTERM, "SIGTERM", false },
        { "showing the clock", "] First frame rendered ", SIGTERM, "SIGTERM", false },
        { "interrupted while showing the clock", "] First frame rendered ", SIGINT, "SIGINT", false },
        { "display not answering", "] First frame rendered ", SIGTERM, "SIGTERM", true },
    };
    for (auto const& [state, reached, signal, name, server_paused] : cases) {
        SCOPED_TRACE(state);
        auto process = start({ face.string() }, environment());
        ASSERT_TRUE(process->wait_for_output(reached, start_timeout)) << process->output();
        if (server_paused)
            session().set_server_paused(true);
        process->send_signal(signal);
        auto const exit_code = process->wait_for_exit(signalled_exit_timeout);
        session().set_server_paused(false);
        EXPECT_EQ(exit_code, 0) << process->output();
        EXPECT_NE(process->output().find(fmt::format(" INFO  platform::window] Ending on {}\n", name)),
            std::string::npos)
            << process->output();
    }
}

// The program stopped in each state of its start, alone or with the children it started (its
// rasterisers and GPU probe), for longer than a rasteriser's time budget, then continued: the
// stop is nobody's fault, so the clock's first frame and its full-size background come and
// nothing is refused; a termination signal then still ends the run with exit code 0. Each state
// is reached, and the stop has taken hold, before the time of the stop starts.
TEST_F(Entry, AStoppedAndContinuedRunShowsTheClockInEveryState)
{
    auto const face = fs::current_path() / "resources" / "builtin_face.svg";
    ASSERT_TRUE(fs::is_regular_file(face)) << face;
    // Past the rasteriser's budget of 5 s, measured on a clock that runs on while it is stopped.
    constexpr auto stop_length = 6s;
    struct Case {
        std::string_view state;
        std::string_view reached; // the log's words once the state is there
    };
    Case const cases[] = {
        { "before the window", "] Detected format: " },
        { "preparing the face", "] Rendering preview background..." },
        { "showing the loading indicator", "] Loading indicator frame presented" },
        { "showing the clock", "] First frame rendered " },
    };
    for (bool const with_children : { false, true }) {
        for (auto const& [state, reached] : cases) {
            SCOPED_TRACE(fmt::format("{}, {}", state, with_children ? "with its children" : "alone"));
            auto process = start({ face.string() }, environment("debug"));
            ASSERT_TRUE(process->wait_for_output(reached, start_timeout)) << process->output();
            auto const signal = [&](int number) {
                if (with_children)
                    process->send_signal_to_group(number);
                else
                    process->send_signal(number);
            };
            signal(SIGSTOP);
            ASSERT_TRUE(platform::testing::wait_until_stopped(process->pid(), start_timeout));
            // The stop itself, not a wait for the program: it does nothing meanwhile.
            std::this_thread::sleep_for(stop_length);
            signal(SIGCONT);
            EXPECT_TRUE(process->wait_for_output("] First frame rendered ", start_timeout))
                << process->output();
            EXPECT_TRUE(process->wait_for_output("] Full size background ready ", start_timeout))
                << process->output();
            process->send_signal(SIGTERM);
            EXPECT_EQ(process->wait_for_exit(signalled_exit_timeout), 0) << process->output();
            EXPECT_NE(
                process->output().find(" INFO  platform::window] Ending on SIGTERM\n"), std::string::npos)
                << process->output();
            for (std::string_view const refusal : { " took more than ", " within its time limit " })
                EXPECT_EQ(process->output().find(refusal), std::string::npos) << process->output();
        }
    }
}

}
}

namespace vantrelle_windows::testing {
namespace {

// The settings dialog shows what is stored, not the command line; Enter keeps it, Esc not.
TEST_F(Entry, SettingsDialogShowsTheStoredValues)
{
    auto const file = m_home / "config" / "Vantrelle" / "Orvex.reg";
    fs::create_directories(file.parent_path());
    std::string const stored = "Windows Registry Editor Version 5.00\n\n"
                               "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n"
                               "\"size\"=dword:00000046\n\n";
    struct Case {
        std::vector<std::string> arguments;
        XSession::Key key;
        std::string_view size_after;
    };
    for (auto const& [arguments, key, size_after] :
        { Case { { "/c", "--size", "60" }, XSession::Key::Return, "\"size\"=dword:00000046\n" },
            Case { { "/C:1234" }, XSession::Key::Escape, "" } }) {
        SCOPED_TRACE(arguments[0]);
        std::ofstream(file, std::ios::trunc) << stored;
        auto process = start(arguments, environment());
        auto const window = wait_for_window(*process, 0, "Orvex Settings");
        ASSERT_TRUE(window) << process->output();
        auto const top_level = session().children(session().root());
        EXPECT_NE(std::ranges::find(top_level, *window), top_level.end()) << "a top-level window";
        auto const geometry = session().geometry(*window);
        ASSERT_TRUE(geometry);
        press_over(*geometry, key);
        EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
        auto const after = read_text(file);
        if (size_after.empty()) {
            EXPECT_EQ(after, stored) << "Esc stores nothing";
        } else {
            EXPECT_NE(after.find(size_after), std::string::npos) << after;
            EXPECT_NE(after.find("\"seconds\"=dword:00000001\n"), std::string::npos) << after;
            EXPECT_EQ(after.find("\"color\""), std::string::npos) << "a colour at its default is not stored\n"
                                                                  << after;
        }
    }
}

}
}

namespace vantrelle_windows::testing {
namespace {

// The width of the drawn face along the screen's middle row: from the first to the last
// pixel that is not near black.
unsigned face_width(Screenshot const& shot)
{
    unsigned const y = shot.height / 2;
    auto const lit = [&](unsigned x) {
        auto const pixel = shot.at(x, y);
        return ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff) > 60;
    };
    unsigned left = 0;
    while (left < shot.width && !lit(left))
        ++left;
    unsigned right = shot.width;
    while (right > left && !lit(right - 1))
        --right;
    return right - left;
}

// A store that cannot be written: the dialog's OK is logged as not saved and told in a
// message over the dialog, which stays open; Esc then ends the run well.
TEST_F(Entry, SettingsThatCannotBeSaved)
{
    auto const blocked = m_home / "config" / "Vantrelle";
    std::ofstream(blocked) << "a file where the settings folder belongs\n";
    auto process = start({ "/c" }, environment(std::nullopt));
    auto const window = wait_for_window(*process, 0, "Orvex Settings");
    ASSERT_TRUE(window) << process->output();
    auto const geometry = session().geometry(*window);
    ASSERT_TRUE(geometry);
    press_over(*geometry, XSession::Key::Return);
    auto const expected =
        fmt::format(" ERROR vantrelle_windows] Cannot save settings: Cannot create {}: Not a directory\n",
            blocked.string());
    ASSERT_TRUE(process->wait_for_output(expected, start_timeout)) << process->output();
    dismiss_message(*process, "Cannot save settings");
    press_over(*geometry, XSession::Key::Escape);
    EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
}

// A FIFO as the settings file: every mode goes on at once with the defaults, and says why
// the settings were not read; the settings dialog also in a message as it opens.
TEST_F(Entry, SettingsFileThatIsAFifo)
{
    auto const file = m_home / "config" / "Vantrelle" / "Orvex.reg";
    fs::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    auto const expected = fmt::format(
        " ERROR vantrelle_windows] Cannot load settings: Cannot read {}: it is a FIFO, not a regular file\n",
        file.string());

    auto clock = start({ "/s" }, environment(std::nullopt));
    auto const full_screen = wait_for_window(*clock);
    ASSERT_TRUE(full_screen) << clock->output();
    auto const geometry = session().geometry(*full_screen);
    ASSERT_TRUE(geometry);
    touch_everything(*geometry);
    EXPECT_EQ(clock->wait_for_exit(exit_timeout), 0) << clock->output();
    EXPECT_NE(clock->output().find(expected), std::string::npos) << clock->output();

    auto dialog = start({ "/c" }, environment(std::nullopt));
    dismiss_message(*dialog, "Cannot load settings");
    auto const window = wait_for_window(*dialog, 0, "Orvex Settings");
    ASSERT_TRUE(window) << dialog->output();
    auto const at = session().geometry(*window);
    ASSERT_TRUE(at);
    press_over(*at, XSession::Key::Escape);
    EXPECT_EQ(dialog->wait_for_exit(exit_timeout), 0) << dialog->output();
    EXPECT_NE(dialog->output().find(expected), std::string::npos) << dialog->output();
    EXPECT_EQ(fs::status(file).type(), fs::file_type::fifo) << "the FIFO is left as it is";
}

// The size setting reaches the face: stored, and from the command line over what is stored.
TEST_F(Entry, SizeFromStoreAndCommandLine)
{
    auto const file = m_home / "config" / "Vantrelle" / "Orvex.reg";
    auto const run = [&](std::vector<std::string> const& arguments) -> unsigned {
        auto process = start(arguments, environment());
        if (!process->wait_for_output("] First frame rendered ", start_timeout)
            || !process->wait_for_output("] Full size background ready ", start_timeout)) {
            ADD_FAILURE() << process->output();
            return 0;
        }
        // The face shows within a few frames of its full-size background; a slow build draws
        // those slowly, so the width is read once two grabs a moment apart agree.
        unsigned width = 0;
        auto const deadline = std::chrono::steady_clock::now() + start_timeout;
        for (unsigned last = 0; std::chrono::steady_clock::now() < deadline; last = width) {
            std::this_thread::sleep_for(250ms);
            width = face_width(session().grab());
            if (width > 0 && width == last)
                break;
        }
        session().request_close(session().find_windows("Vantrelle").at(0));
        EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
        return width;
    };
    auto const default_width = run({});
    ASSERT_GT(default_width, screen_height / 2) << "the default size 90 fills most of the screen's height";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[HKEY_CURRENT_USER\\Software\\Vantrelle\\Orvex]\n\"size\"=dword:00000046\n";
    auto const stored_width = run({});
    auto const override_width = run({ "--size", "60" });
    EXPECT_NEAR(double(stored_width) / default_width, 70.0 / 90.0, 0.03)
        << stored_width << " / " << default_width;
    EXPECT_NEAR(double(override_width) / default_width, 60.0 / 90.0, 0.03)
        << override_width << " / " << default_width;
}

}
}

namespace vantrelle_windows::testing {
namespace {

namespace hostile = vantrelle_core::hostile;

// Faces of a few megabytes whose one image decodes to gigabytes, made here: refused with the
// image's size before it is decoded, in a moving part and in a still one, and the run ends
// well. A photograph's size of background still draws.
TEST_F(Entry, FacesWhoseImagesDecodePastTheCapAreRefusedAndAPhotographDraws)
{
    auto const file = m_home / "face.svg";
    struct Case {
        hostile::ImagePart part;
        std::string_view holder;
    };
    for (auto const& [part, holder] : { Case { hostile::ImagePart::Hand, "Element 'hand'" },
             Case { hostile::ImagePart::Still, "The face" } }) {
        SCOPED_TRACE(holder);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << hostile::large_image_face(part);
        auto process = start({ file.string() }, environment(std::nullopt));
        EXPECT_EQ(process->wait_for_exit(start_timeout), 0) << process->output();
        auto const refusal =
            fmt::format(" ERROR vantrelle_core::view] Renderer preparation failed: {} holds an "
                        "image of 20000×20000 pixels, past what a face may decode\n",
                holder);
        EXPECT_NE(process->output().find(refusal), std::string::npos) << process->output();
    }

    std::ofstream(file, std::ios::binary | std::ios::trunc) << hostile::photograph_face();
    auto process = start({ file.string() }, environment());
    ASSERT_TRUE(process->wait_for_output("] First frame rendered ", start_timeout)) << process->output();
    auto const windows = session().find_windows("Vantrelle");
    ASSERT_FALSE(windows.empty()) << process->output();
    session().request_close(windows.front());
    EXPECT_EQ(process->wait_for_exit(exit_timeout), 0) << process->output();
    EXPECT_EQ(process->output().find(" ERROR "), std::string::npos) << process->output();
}

}
}
