#include "vantrelle-core/src/renderer/frame/choice.hpp"

#include "platform/gpu/gpu.hpp"
#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/context.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>

namespace vantrelle_core::renderer::frame {

namespace {

namespace pg = platform::gpu;

constexpr std::string_view log_target = "vantrelle_core::renderer::frame";

struct CompositorName {
    std::string_view name;
    CompositorKind kind;
};
constexpr std::array compositor_names {
    CompositorName { "gpu", CompositorKind::Gpu },
    CompositorName { "cpu", CompositorKind::Cpu },
};

std::optional<std::string_view> forced_compositor()
{
    char const* forced = std::getenv(compositor_variable);
    if (forced == nullptr || *forced == '\0')
        return std::nullopt;
    return std::string_view(forced);
}

std::expected<std::unique_ptr<Compositor>, RendererError> make_cpu_compositor(ClockWindow const& window)
{
    auto const window_handle = window.raw_window_handle();
    auto const* handle = std::get_if<XlibWindowHandle>(&window_handle);
    auto const display_handle = window.raw_display_handle();
    auto const* display = std::get_if<XlibDisplayHandle>(&display_handle);
    if (handle == nullptr || display == nullptr)
        return std::unexpected(
            RendererError::no_gpu("Failed to create surface: only Xlib windows are drawn on the CPU"));
    auto image = platform::x11::WindowImage::create(display->display, handle->window);
    if (!image)
        return std::unexpected(
            RendererError::no_gpu(fmt::format("Failed to create surface: {}", image.error())));
    auto const size = window.inner_size();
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
    if (forced) {
        auto named = std::ranges::find(compositor_names, *forced, &CompositorName::name);
        if (named != compositor_names.end())
            return named->kind;
        platform::log::warn(log_target, "{}={} names no compositor (gpu, cpu); chosen by the device",
            compositor_variable, *forced);
    }
    return adapter == pg::DeviceType::Cpu ? CompositorKind::Cpu : CompositorKind::Gpu;
}

std::expected<std::unique_ptr<Compositor>, RendererError> make_compositor(
    std::shared_ptr<ClockWindow const> window, std::optional<CompositorKind> kind)
{
    pg::DeviceType adapter = pg::DeviceType::Other;
    {
        auto const instance = pg::Instance::create({});
        auto probed = gpu::probe_adapter(instance);
        if (!probed)
            return std::unexpected(RendererError::no_gpu(std::move(probed.error())));
        adapter = probed->device_type;
        if (kind.value_or(choose_compositor(adapter, forced_compositor())) == CompositorKind::Cpu) {
            platform::log::info(log_target, "Compositing on the CPU: the adapter is {} ({})", probed->name,
                pg::to_string(probed->device_type));
            return make_cpu_compositor(*window);
        }
    }
    auto context = gpu::GpuContext::create(std::move(window));
    if (!context)
        return std::unexpected(std::move(context.error()));
    auto compositor = GpuCompositor::create(std::move(*context));
    if (!compositor)
        return std::unexpected(RendererError::other(std::move(compositor.error())));
    return std::unique_ptr<Compositor>(std::move(*compositor));
}

}
