// bench_app: the built-in face full screen at 1920×1080 for 20 s on an X server of its own
// (Xvfb), drawing on the software Vulkan device. Prints the time from start to the first
// loading frame and to the first clock frame, CPU seconds per second of wall time (this
// process, and the X server apart), frames per second and the peak resident set.
//   bench_app [seconds]
#include "platform/log/log.hpp"
#include "platform/window/event_loop.hpp"
#include "vantrelle-core/src/app.hpp"
#include "vantrelle-windows/src/builtin_face.hpp"

#include <fmt/format.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace vantrelle_core;

Clock::time_point const started = Clock::now();

struct Figures {
    std::optional<Clock::time_point> loading_frame;
    std::optional<Clock::time_point> first_frame;
    uint64_t frames = 0;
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
        m_inner->render(time);
        if (!figures.first_frame)
            figures.first_frame = Clock::now();
        ++figures.frames;
    }
    void resize(uint32_t width, uint32_t height) override { m_inner->resize(width, height); }
    std::optional<Instant> next_frame_time() const override { return m_inner->next_frame_time(); }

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
    backends.prepare_svg = [standard = backends.prepare_svg](std::string svg, settings::SettingsMap const& settings,
                               std::shared_ptr<renderer::ClockWindow const> window,
                               std::shared_ptr<timing::Clock const> clock)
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

    static std::optional<XServer> start()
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
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                "-noreset", static_cast<char*>(nullptr));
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

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

}

int main(int argc, char** argv)
{
    double const seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    auto server = XServer::start();
    if (!server) {
        std::fprintf(stderr, "bench_app: cannot start Xvfb\n");
        return 1;
    }
    setenv("DISPLAY", server->display.c_str(), 1);
    if (!std::getenv("VK_ICD_FILENAMES"))
        setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    (void)platform::log::install({ .filter = "error" }, platform::log::StandardError {});

    int status = 0;
    {
        auto loop = platform::window::EventLoop::create();
        if (!loop) {
            std::fprintf(stderr, "bench_app: %s\n", loop.error().c_str());
            server->stop();
            return 1;
        }
        auto app = app::App::from_svg(std::string { vantrelle_windows::EMBEDDED_FACE_SVG }, 1000,
            { .backends = counting_backends(), .clock = timing::system_clock() });
        app.set_fullscreen(true);
        TimedRun run(app, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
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
        fmt::print("bench_app: built-in face, full screen {}, {:.1f} s\n", size, wall_seconds);
        fmt::print("  first loading frame       {:9.1f} ms after start (target <= 150 ms)\n",
            figures.loading_frame ? milliseconds(*figures.loading_frame - started) : -1.0);
        fmt::print("  first clock frame         {:9.1f} ms after start (target <= 250 ms)\n",
            figures.first_frame ? milliseconds(*figures.first_frame - started) : -1.0);
        fmt::print("  CPU per wall second       {:9.2f} (this process; the X server apart: {:.2f})\n",
            cpu / wall_seconds, server_cpu / wall_seconds);
        double const drawing_seconds = figures.first_frame ? std::chrono::duration<double>(ended - *figures.first_frame).count() : 0;
        fmt::print("  frames per second         {:9.1f} ({} frames)\n",
            drawing_seconds > 0 ? double(figures.frames) / drawing_seconds : 0.0, figures.frames);
        fmt::print("  peak resident set         {:9.1f} MiB (target <= 130 MiB)\n", double(usage.ru_maxrss) / 1024.0);
    }
    server->stop();
    return status;
}
