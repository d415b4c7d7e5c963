/*
 * Chooses between the GPU and the CPU compositor and builds it. An explicit kind comes first, then
 * the environment variable naming "gpu" or "cpu", then a separate probe program run as a child
 * process, whose answer gives the adapter's device type. A probe that cannot be found, started,
 * finished in time or understood falls back to the CPU with a warning, while a probe that reports
 * no adapter fails the choice. The CPU compositor draws only into Xlib windows; the GPU one is
 * built on a GPU context made from the shared window.
 */
#include "vantrelle-core/src/renderer/frame/choice.hpp"

#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/adapter_probe.hpp"
#include "vantrelle-core/src/renderer/gpu/context.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>

namespace vantrelle_core::renderer::frame {

namespace {

namespace pg = platform::gpu;

constexpr std::string_view log_target = "vantrelle_core::renderer::frame";

struct CompositorName {
    std::string_view name;
    CompositorKind kind;
};
// Names are matched exactly, so "GPU" in capitals is not recognised and is warned of.
constexpr std::array compositor_names {
    CompositorName { "gpu", CompositorKind::Gpu },
    CompositorName { "cpu", CompositorKind::Cpu },
};

constexpr std::string_view probe_name = "orvex-gpu-probe";
// Where the build made the probe program, for programs that do not run beside it.
constexpr std::string_view built_probe = ORVEX_GPU_PROBE_BUILT;

std::optional<std::string_view> forced_compositor()
{
    char const* forced = std::getenv(compositor_variable);
    // An unset variable and an empty one both leave the choice to the device.
    if (forced == nullptr || *forced == '\0')
        return std::nullopt;
    return std::string_view(forced);
}

// The compositor that `forced` names; a name that is neither is logged.
std::optional<CompositorKind> compositor_named(std::optional<std::string_view> forced)
{
    if (!forced)
        return std::nullopt;
    auto named = std::ranges::find(compositor_names, *forced, &CompositorName::name);
    if (named != compositor_names.end())
        return named->kind;
    platform::log::warn(log_target, "{}={} names no compositor (gpu, cpu); chosen by the device",
        compositor_variable, *forced);
    return std::nullopt;
}

CompositorKind compositor_for(pg::DeviceType adapter)
{
    // Every device type but Cpu takes the GPU compositor.
    return adapter == pg::DeviceType::Cpu ? CompositorKind::Cpu : CompositorKind::Gpu;
}

std::string seconds_text(std::chrono::milliseconds limit)
{
    // A limit of 2500 ms shows as "2.5 s" and 3000 ms as "3 s", since {:g} drops trailing zeros.
    return fmt::format("{:g} s", limit.count() / 1000.0);
}

// The probe's answer, or why there is none.
std::expected<gpu::ProbeAnswer, std::string> run_probe(
    ProbeProgram const& program, std::chrono::milliseconds limit)
{
    namespace pp = platform::process;
    auto child =
        pp::Child::spawn({ .program = program.path, .arguments = program.arguments, .capture_output = true });
    if (!child)
        return std::unexpected(fmt::format("the GPU probe did not start: {}", child.error()));
    // Counted as the probe's time: a stop of the program, which may have stopped the probe too,
    // is not the probe's.
    auto const ended = child->wait_for(limit);
    if (!ended) {
        // A probe past its limit is killed, and nothing it printed is read.
        child->kill();
        return std::unexpected(
            fmt::format("the GPU probe {} gave no answer within its time limit of {}, and was stopped",
                program.path, seconds_text(limit)));
    }
    // An unsuccessful end is refused before any output is parsed, even if the probe printed an
    // answer.
    if (!ended->succeeded())
        return std::unexpected(fmt::format("the GPU probe {} ended with {}", program.path, ended->text()));
    auto answer = gpu::parse_probe_line(child->output());
    if (!answer)
        return std::unexpected(
            fmt::format("the GPU probe {} said nothing usable: {}", program.path, answer.error()));
    return answer;
}

// `kind`, else the compositor the variable forces, else the one the probe chooses.
std::expected<CompositorKind, RendererError> chosen_compositor(std::optional<CompositorKind> kind)
{
    // An explicit kind skips both the variable and the probe.
    if (kind)
        return *kind;
    auto const forced = forced_compositor();
    if (auto named = compositor_named(forced)) {
        platform::log::info(log_target, "Compositing on the {}: {}={} forces it",
            *named == CompositorKind::Cpu ? "CPU" : "GPU", compositor_variable, *forced);
        return *named;
    }
    // Without a probe program the GPU is never tried.
    auto program = probe_program();
    if (!program) {
        platform::log::warn(log_target, "Compositing on the CPU: {}", program.error());
        return CompositorKind::Cpu;
    }
    return probed_compositor(*program, probe_time_limit);
}

std::expected<std::unique_ptr<Compositor>, RendererError> make_cpu_compositor(ClockWindow const& window)
{
    auto const window_handle = window.raw_window_handle();
    auto const* handle = std::get_if<XlibWindowHandle>(&window_handle);
    auto const display_handle = window.raw_display_handle();
    auto const* display = std::get_if<XlibDisplayHandle>(&display_handle);
    // Wayland windows have no CPU path, and this is reported as no_gpu, the same error as a
    // missing adapter.
    if (handle == nullptr || display == nullptr)
        return std::unexpected(
            RendererError::no_gpu("Failed to create surface: only Xlib windows are drawn on the CPU"));
    auto image = platform::x11::WindowImage::create(display->display, handle->window);
    if (!image)
        return std::unexpected(
            RendererError::no_gpu(fmt::format("Failed to create surface: {}", image.error())));
    auto const size = window.inner_size();
    // A zero width or height is raised to 1, so a 0 by 600 area becomes 1 by 600.
    auto compositor =
        CpuCompositor::create(std::move(*image), std::max(size.width, 1u), std::max(size.height, 1u));
    if (!compositor)
        return std::unexpected(
            RendererError::other(fmt::format("Failed to make the window image: {}", compositor.error())));
    return std::unique_ptr<Compositor>(std::move(*compositor));
}

}

CompositorKind choose_compositor(pg::DeviceType adapter, std::optional<std::string_view> forced)
{
    // A forced name that matches wins over the adapter; one that does not is logged and ignored.
    if (auto named = compositor_named(forced))
        return *named;
    return compositor_for(adapter);
}

std::expected<ProbeProgram, std::string> probe_program()
{
    // The copy beside the running program is tried first, and the path the build recorded second.
    auto beside = platform::process::program_beside_self(probe_name);
    std::error_code error;
    // Errors from exists land in error and count as absence instead of throwing.
    if (beside && std::filesystem::exists(*beside, error))
        return ProbeProgram { .path = std::move(*beside) };
    if (std::filesystem::exists(built_probe, error))
        return ProbeProgram { .path = std::string(built_probe) };
    // When neither place has the probe, the message names both, with the path beside the program
    // only when one could be worked out.
    return std::unexpected(fmt::format("there is no GPU probe {} beside the program{}, nor at {}", probe_name,
        beside ? fmt::format(" ({})", *beside) : std::string(), built_probe));
}

std::expected<CompositorKind, RendererError> probed_compositor(
    ProbeProgram const& program, std::chrono::milliseconds limit)
{
    auto answer = run_probe(program, limit);
    if (!answer) {
        platform::log::warn(log_target, "Compositing on the CPU: {}", answer.error());
        return CompositorKind::Cpu;
    }
    // Unlike a probe that fails, which falls back to the CPU, a probe that ran and found no
    // adapter fails the choice.
    if (auto const* none = std::get_if<gpu::NoAdapter>(&*answer))
        return std::unexpected(RendererError::no_gpu(none->message));
    auto const& adapter = std::get<gpu::ProbedAdapter>(*answer);
    auto const kind = compositor_for(adapter.device_type);
    // Only the CPU choice is logged here; a GPU choice passes silently.
    if (kind == CompositorKind::Cpu)
        platform::log::info(log_target, "Compositing on the CPU: the adapter is {} ({})", adapter.name,
            pg::to_string(adapter.device_type));
    return kind;
}

std::expected<std::unique_ptr<Compositor>, RendererError> make_compositor(
    std::shared_ptr<ClockWindow const> window, std::optional<CompositorKind> kind)
{
    auto const chosen = chosen_compositor(kind);
    if (!chosen)
        return std::unexpected(chosen.error());
    // The CPU compositor uses the window only during this call, while the GPU context is handed
    // the shared pointer.
    if (*chosen == CompositorKind::Cpu)
        return make_cpu_compositor(*window);
    auto context = gpu::GpuContext::create(std::move(window));
    // Context errors pass through as they are, while compositor errors are wrapped as other.
    if (!context)
        return std::unexpected(std::move(context.error()));
    auto compositor = GpuCompositor::create(std::move(*context));
    if (!compositor)
        return std::unexpected(RendererError::other(std::move(compositor.error())));
    return std::unique_ptr<Compositor>(std::move(*compositor));
}

}
