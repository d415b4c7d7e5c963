// bench_app: the built-in face full screen at 1920×1080 for 20 s on an X server of its own
// (Xvfb), where the only device is the software Vulkan one: composited on the CPU (the
// program's choice there), and on the GPU with frames through X shared memory and through
// the Vulkan swapchain, each run in a process and on a server of its own. Prints the time from start to the
// first loading frame and to the first clock frame, CPU seconds per second of wall time and per frame (this
// process, and the X server apart), frames per second, the share of the window drawn per frame, how frames
// are paced, the peak resident set and where the memory is at the end; then the runs side by side.
//   bench_app [seconds] [--once-a-second] [--screen WIDTHxHEIGHT] [--cpu-only]
// With --once-a-second the beam turns with the seconds rather than the milliseconds, so
// nothing on the face moves between clock ticks (hands at 1 Hz). --screen sets the X server's
// screen, which the window fills (1920x1080 by default); --cpu-only runs the CPU compositor alone.
// Answers --benchmark_list_tests with its one case and passes over other --benchmark_ options,
// so the benchmark runner treats it like the Google Benchmark programs.
#include "platform/log/log.hpp"
#include "platform/window/event_loop.hpp"
#include "platform/x11/window_image.hpp"
#include "vantrelle-core/src/app.hpp"
#include "vantrelle-core/src/renderer/svg/clock_renderer.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <fmt/format.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace vantrelle_core;

// From when the X server is up: starting the benchmark's own server is not the program's start.
Clock::time_point started = Clock::now();

double own_cpu_seconds();

struct Figures {
    std::optional<Clock::time_point> loading_frame;
    std::optional<Clock::time_point> first_frame;
    uint64_t frames = 0;
    Clock::duration rendering {};
    // CPU seconds of this process and of the X server at the first clock frame.
    double cpu_at_first_frame = 0;
    double server_cpu_at_first_frame = 0;
    double peak_mib_at_first_frame = 0;
    std::function<double()> server_cpu;
    // What the frames drew again, in pixels, against the window's pixels of the same frames.
    uint64_t damaged_pixels = 0;
    uint64_t window_pixels = 0;
    uint64_t whole_frames = 0;
};
Figures figures;

// Counts the frames of the clock's renderer.
class CountingRenderer final : public renderer::Renderer {
public:
    explicit CountingRenderer(std::unique_ptr<renderer::Renderer> inner)
        : m_inner(std::move(inner))
    {
    }
    void render(renderer::ClockTime const& time) override
    {
        auto const before = Clock::now();
        m_inner->render(time);
        figures.rendering += Clock::now() - before;
        if (!figures.first_frame) {
            figures.first_frame = Clock::now();
            figures.cpu_at_first_frame = own_cpu_seconds();
            figures.server_cpu_at_first_frame = figures.server_cpu ? figures.server_cpu() : 0;
            rusage usage {};
            getrusage(RUSAGE_SELF, &usage);
            figures.peak_mib_at_first_frame = double(usage.ru_maxrss) / 1024.0;
        }
        ++figures.frames;
        if (auto const* clock = dynamic_cast<renderer::svg::SvgClockRenderer const*>(m_inner.get())) {
            auto const& damage = clock->last_damage();
            figures.damaged_pixels += damage.pixels;
            figures.window_pixels += damage.window_pixels;
            figures.whole_frames += damage.whole ? 1 : 0;
        }
    }
    void resize(uint32_t width, uint32_t height) override { m_inner->resize(width, height); }
    std::optional<Instant> next_frame_time() const override { return m_inner->next_frame_time(); }
    void content_lost() override { m_inner->content_lost(); }

private:
    std::unique_ptr<renderer::Renderer> m_inner;
};

class CountingPreparation final : public view::PreparingRenderer {
public:
    explicit CountingPreparation(std::unique_ptr<view::PreparingRenderer> inner)
        : m_inner(std::move(inner))
    {
    }
    Poll poll() override
    {
        auto result = m_inner->poll();
        if (auto* ready = std::get_if<Ready>(&result))
            ready->renderer = std::make_unique<CountingRenderer>(std::move(ready->renderer));
        return result;
    }
    view::Instant next_loading_frame() const override { return m_inner->next_loading_frame(); }

private:
    std::unique_ptr<view::PreparingRenderer> m_inner;
};

view::Backends counting_backends()
{
    auto backends = view::Backends::standard();
    backends.prepare_svg =
        [standard = backends.prepare_svg](std::string svg, settings::SettingsMap const& settings,
            std::shared_ptr<renderer::ClockWindow const> window, std::shared_ptr<timing::Clock const> clock)
        -> std::expected<std::unique_ptr<view::PreparingRenderer>, renderer::RendererError> {
        auto pending = standard(std::move(svg), settings, std::move(window), std::move(clock));
        if (!pending)
            return pending;
        // The loading indicator draws its first frame as the preparation starts.
        figures.loading_frame = Clock::now();
        return std::make_unique<CountingPreparation>(std::move(*pending));
    };
    return backends;
}

// Ends the run after the given time.
class TimedRun final : public platform::window::ApplicationHandler {
public:
    TimedRun(app::App& app, Clock::duration length)
        : m_app(app)
        , m_length(length)
    {
    }
    void resumed(platform::window::ActiveEventLoop& loop) override { m_app.resumed(loop); }
    void window_event(platform::window::ActiveEventLoop& loop, platform::window::WindowId id,
        platform::window::WindowEvent const& event) override
    {
        m_app.window_event(loop, id, event);
    }
    void about_to_wait(platform::window::ActiveEventLoop& loop) override
    {
        m_app.about_to_wait(loop);
        if (Clock::now() - started >= m_length)
            loop.exit();
    }

private:
    app::App& m_app;
    Clock::duration m_length;
};

// An X server of our own at the size the figures are taken at; its display number comes
// back through a pipe.
struct XServer {
    pid_t pid = -1;
    std::string display;

    static std::optional<XServer> start(std::string const& screen)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return std::nullopt;
        pid_t const pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int const null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            auto const fd = std::to_string(fds[1]);
            auto const depth = screen + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", depth.c_str(), "-nolisten",
                "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (pid < 0 || number.empty())
            return std::nullopt;
        return XServer { pid, ":" + number };
    }

    double cpu_seconds() const
    {
        std::ifstream stat(fmt::format("/proc/{}/stat", pid));
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto const close = content.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(content.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoul(field);
            if (i == 15)
                stime = std::stoul(field);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

    void stop() const
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

double own_cpu_seconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Where the resident memory is, from /proc/self/smaps. The software device's allocations
// are the driver's own anonymous memory, so they count as heap.
struct MemoryUse {
    double heap = 0; // [heap] and anonymous mappings
    double libraries = 0; // mapped files: libraries, fonts, locale data
    double shared = 0; // shared-memory segments (frames for the X server)
    double stacks = 0;
};

MemoryUse memory_use()
{
    MemoryUse use;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    double* current = nullptr;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            std::string perms, offset, device, inode, path;
            fields >> perms >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            if (path.starts_with("[stack"))
                current = &use.stacks;
            else if (path.starts_with("/SYSV") || path.starts_with("/memfd:") || path.starts_with("/dev/shm"))
                current = &use.shared;
            else if (path.empty() || path.starts_with("["))
                current = &use.heap;
            else
                current = &use.libraries;
        } else if (first == "Rss:" && current) {
            double kib = 0;
            fields >> kib;
            *current += kib / 1024.0;
        }
    }
    return use;
}

// One run's figures, sent from the run's process to the one that compares them.
struct RunFigures {
    double loading_ms = -1;
    double clock_ms = -1;
    double fps = 0;
    double cpu_per_frame_ms = 0;
    double server_cpu_per_frame_ms = 0;
    double cpu_per_second = 0;
    double server_cpu_per_second = 0;
    double drawing_cpu_per_second = 0; // after the first frame: start-up apart
    double peak_rss_mib = 0;
    uint64_t frames = 0;
    double damaged_share = 0; // of the window, per frame
    bool ran = false;
};

struct Presentation {
    char const* compositor; // as ORVEX_COMPOSITOR takes it
    char const* name; // as the GPU layer's variable takes it
    char const* title;
};
constexpr std::array presentations { Presentation { "cpu", "shared-memory", "CPU compositor" },
    Presentation { "gpu", "shared-memory", "GPU, shared memory" },
    Presentation { "gpu", "swapchain", "GPU, swapchain" } };

int run_once(double seconds, Presentation const& presentation, int figures_fd);

// The built-in face; once a second, with a beam that moves only when the second does.
std::string face_text(bool once_a_second)
{
    std::string face { vantrelle_windows::EMBEDDED_FACE_SVG };
    std::string const beam = R"(value="($second % 4 * 1000 + $millisecond) * 0.09")";
    if (auto const at = face.find(beam); once_a_second && at != std::string::npos)
        face.replace(at, beam.size(), R"(value="$second * 6")");
    return face;
}
bool once_a_second = false;
std::string screen = "1920x1080";

}

int main(int argc, char** argv)
{
    double seconds = 20.0;
    std::size_t runs_wanted = presentations.size();
    for (int i = 1; i < argc; ++i) {
        std::string_view const argument = argv[i];
        if (argument == "--benchmark_list_tests") {
            fmt::print("app/builtin_face_full_screen_1920x1080\n");
            return 0;
        }
        if (argument == "--once-a-second")
            once_a_second = true;
        if (argument == "--screen") {
            unsigned width = 0, height = 0;
            char end = 0;
            if (i + 1 >= argc || std::sscanf(argv[i + 1], "%ux%u%c", &width, &height, &end) != 2 || width == 0
                || height == 0) {
                std::fprintf(stderr, "bench_app: --screen takes WIDTHxHEIGHT, such as 3840x2160\n");
                return 2;
            }
            screen = argv[++i];
        }
        if (argument == "--cpu-only")
            runs_wanted = 1;
        if (!argument.starts_with("--") && std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
    }
    std::array<RunFigures, presentations.size()> runs {};
    int status = 0;
    for (std::size_t i = 0; i < runs_wanted; ++i) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        std::fflush(stdout);
        pid_t const child = fork();
        if (child == 0) {
            close(fds[0]);
            _exit(run_once(seconds, presentations[i], fds[1]));
        }
        close(fds[1]);
        if (child < 0)
            return 1;
        RunFigures got;
        if (read(fds[0], &got, sizeof got) == static_cast<ssize_t>(sizeof got))
            runs[i] = got;
        close(fds[0]);
        int child_status = 0;
        waitpid(child, &child_status, 0);
        if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0)
            status = 1;
    }
    fmt::print("bench_app: side by side       {:>18} {:>18} {:>18}\n", presentations[0].title,
        presentations[1].title, presentations[2].title);
    auto const row = [&](char const* name, auto value, char const* format) {
        fmt::print("  {:<26} {:>18} {:>18} {:>18}\n", name, fmt::format(fmt::runtime(format), value(runs[0])),
            fmt::format(fmt::runtime(format), value(runs[1])),
            fmt::format(fmt::runtime(format), value(runs[2])));
    };
    row(
        "X server CPU per frame", [](RunFigures const& r) { return r.server_cpu_per_frame_ms; }, "{:.2f} ms");
    row(
        "program CPU per frame", [](RunFigures const& r) { return r.cpu_per_frame_ms; }, "{:.2f} ms");
    row(
        "X server CPU per second", [](RunFigures const& r) { return r.server_cpu_per_second; }, "{:.2f}");
    row(
        "program CPU per second", [](RunFigures const& r) { return r.cpu_per_second; }, "{:.2f}");
    row(
        "  after the first frame", [](RunFigures const& r) { return r.drawing_cpu_per_second; }, "{:.3f}");
    row(
        "frames per second", [](RunFigures const& r) { return r.fps; }, "{:.1f}");
    row(
        "damaged area per frame", [](RunFigures const& r) { return r.damaged_share * 100.0; }, "{:.1f} %");
    row(
        "peak resident set", [](RunFigures const& r) { return r.peak_rss_mib; }, "{:.1f} MiB");
    row(
        "first loading frame", [](RunFigures const& r) { return r.loading_ms; }, "{:.1f} ms");
    row(
        "first clock frame", [](RunFigures const& r) { return r.clock_ms; }, "{:.1f} ms");
    return status;
}

namespace {

int run_once(double seconds, Presentation const& presentation, int figures_fd)
{
    setenv("ORVEX_COMPOSITOR", presentation.compositor, 1);
    setenv("ORVEX_PRESENTATION", presentation.name, 1);
    auto server = XServer::start(screen);
    if (!server) {
        std::fprintf(stderr, "bench_app: cannot start Xvfb\n");
        return 1;
    }
    setenv("DISPLAY", server->display.c_str(), 1);
    figures.server_cpu = [&server] { return server->cpu_seconds(); };
    started = Clock::now();
    if (!std::getenv("VK_ICD_FILENAMES"))
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    // The log's own variable may ask for more; by default only errors, which the figures need.
    if (std::getenv("SPDLOG_LEVEL"))
        (void)platform::log::install_from_environment();
    else
        (void)platform::log::install({ .filter = "error" }, platform::log::StandardError {});

    int status = 0;
    {
        auto loop = platform::window::EventLoop::create();
        if (!loop) {
            std::fprintf(stderr, "bench_app: %s\n", loop.error().c_str());
            server->stop();
            return 1;
        }
        auto app = app::App::from_svg(face_text(once_a_second), 1000,
            { .backends = counting_backends(), .clock = timing::system_clock() });
        app.set_fullscreen(true);
        TimedRun run(
            app, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
        double const server_cpu_before = server->cpu_seconds();
        auto const ran = loop->run(run);
        auto const ended = Clock::now();
        auto const wall = ended - started;
        double const cpu = own_cpu_seconds();
        double const server_cpu = server->cpu_seconds() - server_cpu_before;
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        if (!ran) {
            std::fprintf(stderr, "bench_app: %s\n", ran.error().c_str());
            status = 1;
        }
        double const wall_seconds = std::chrono::duration<double>(wall).count();
        std::string const size = app.window()
            ? fmt::format("{}x{}", app.window()->inner_size().width, app.window()->inner_size().height)
            : "no window";
        double const drawing_seconds =
            figures.first_frame ? std::chrono::duration<double>(ended - *figures.first_frame).count() : 0;
        // Frames after the first, against the CPU spent after it: start-up apart.
        double const later_frames = figures.frames > 1 ? double(figures.frames - 1) : 0.0;
        RunFigures result {
            .loading_ms = figures.loading_frame ? milliseconds(*figures.loading_frame - started) : -1.0,
            .clock_ms = figures.first_frame ? milliseconds(*figures.first_frame - started) : -1.0,
            .fps = drawing_seconds > 0 ? double(figures.frames) / drawing_seconds : 0.0,
            .cpu_per_frame_ms =
                later_frames > 0 ? (cpu - figures.cpu_at_first_frame) * 1000.0 / later_frames : 0.0,
            .server_cpu_per_frame_ms = later_frames > 0
                ? (server_cpu + server_cpu_before - figures.server_cpu_at_first_frame) * 1000.0 / later_frames
                : 0.0,
            .cpu_per_second = cpu / wall_seconds,
            .server_cpu_per_second = server_cpu / wall_seconds,
            .drawing_cpu_per_second = drawing_seconds > 0 ? (cpu - figures.cpu_at_first_frame) / drawing_seconds : 0.0,
            .peak_rss_mib = double(usage.ru_maxrss) / 1024.0,
            .frames = figures.frames,
            .damaged_share =
                figures.window_pixels ? double(figures.damaged_pixels) / double(figures.window_pixels) : 0.0,
            .ran = bool(ran),
        };
        fmt::print("bench_app: built-in face{}, full screen {}, {:.1f} s, frames through the {}\n",
            once_a_second ? " once a second" : "", size, wall_seconds, presentation.title);
        fmt::print("  first loading frame       {:9.1f} ms after start (target <= 150 ms)\n",
            figures.loading_frame ? milliseconds(*figures.loading_frame - started) : -1.0);
        fmt::print("  first clock frame         {:9.1f} ms after start (target <= 400 ms)\n",
            figures.first_frame ? milliseconds(*figures.first_frame - started) : -1.0);
        fmt::print("  CPU per wall second       {:9.2f} (this process; the X server apart: {:.2f})\n",
            result.cpu_per_second, result.server_cpu_per_second);
        fmt::print("  CPU per frame             {:9.2f} ms (this process; the X server apart: {:.2f} ms; "
                   "after the first frame)\n",
            result.cpu_per_frame_ms, result.server_cpu_per_frame_ms);
        fmt::print("  frames per second         {:9.1f} ({} frames)\n", result.fps, figures.frames);
        auto const rate = platform::x11::refresh_rate(app.window() ? app.window()->x11_display() : nullptr);
        fmt::print(
            "  pacing                    at most one frame per display refresh: {:.0f} per second ({})\n",
            rate.value_or(60.0), rate ? "the display's rate" : "the display reports none");
        fmt::print("  damaged area per frame    {:9.1f} % of the window ({} of the frames drawn whole)\n",
            result.damaged_share * 100.0, figures.whole_frames);
        fmt::print("  time in render per frame  {:9.1f} ms\n",
            figures.frames ? milliseconds(figures.rendering) / double(figures.frames) : 0.0);
        fmt::print("  peak resident set         {:9.1f} MiB (target <= 130 MiB; {:.1f} MiB by the first "
                   "clock frame)\n",
            result.peak_rss_mib, figures.peak_mib_at_first_frame);
        auto const memory = memory_use();
        fmt::print(
            "  resident at the end       heap and anonymous {:.1f} MiB (the software GPU's allocations among "
            "them), "
            "mapped files and libraries {:.1f} MiB, shared-memory frames {:.1f} MiB, stacks {:.1f} MiB\n",
            memory.heap, memory.libraries, memory.shared, memory.stacks);
        std::fflush(stdout);
        (void)!write(figures_fd, &result, sizeof result);
    }
    server->stop();
    return status;
}

}
