#include "vantrelle-core/src/renderer/gpu/context.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/frame/compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/adapter_probe.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vantrelle_core::renderer::gpu {

namespace pg = platform::gpu;

std::expected<SurfaceChoice, std::string> choose_surface_settings(pg::SurfaceCapabilities const& capabilities)
{
    if (capabilities.formats.empty())
        return std::unexpected(std::string("the surface offers no texture format"));
    if (capabilities.present_modes.empty())
        return std::unexpected(std::string("the surface offers no present mode"));
    if (capabilities.alpha_modes.empty())
        return std::unexpected(std::string("the surface offers no alpha mode"));

    // A plain format passes the pixmaps' values to the screen unchanged.
    auto const& formats = capabilities.formats;
    auto plain = std::ranges::find_if(formats, [](pg::TextureFormat format) { return !pg::is_srgb(format); });
    return SurfaceChoice {
        .format = plain != formats.end() ? *plain : formats.front(),
        .present_mode = capabilities.present_modes.front(),
        .alpha_mode = capabilities.alpha_modes.front(),
    };
}

pg::SurfaceConfiguration surface_configuration(SurfaceChoice const& choice, InnerSize size)
{
    return {
        .usage = pg::TextureUsage::RenderAttachment,
        .format = choice.format,
        .width = size.width,
        .height = size.height,
        .present_mode = choice.present_mode,
        .desired_maximum_frame_latency = 2,
        .alpha_mode = choice.alpha_mode,
        .view_formats = {},
    };
}

namespace {

struct TargetFromHandles {
    RawDisplayHandle const& display;

    std::expected<pg::SurfaceTarget, std::string> operator()(XlibWindowHandle const& window) const
    {
        auto const* xlib = std::get_if<XlibDisplayHandle>(&display);
        if (!xlib)
            return std::unexpected(std::string("an Xlib window needs an Xlib display"));
        return pg::XlibWindow { .display = xlib->display, .window = window.window };
    }

    std::expected<pg::SurfaceTarget, std::string> operator()(WaylandWindowHandle const&) const
    {
        return std::unexpected(std::string("Wayland windows are not supported"));
    }
};

}

std::expected<pg::SurfaceTarget, std::string> surface_target(ClockWindow const& window)
{
    auto const display = window.raw_display_handle();
    return std::visit(TargetFromHandles { display }, window.raw_window_handle());
}

std::expected<GpuContext, RendererError> GpuContext::create(std::shared_ptr<ClockWindow const> window)
{
    if (!window)
        return std::unexpected(RendererError::other("Failed to create surface: no window"));

    // 1. Every back end the layer offers, default options, no validation layers.
    auto instance = pg::Instance::create({ .validation = false });

    // 2. Some adapter must exist (probe_adapter) before a surface is made on the window.
    if (auto probed = probe_adapter(instance); !probed)
        return std::unexpected(RendererError::no_gpu(std::move(probed.error())));

    // 3. The window's surface.
    auto target = surface_target(*window);
    if (!target)
        return std::unexpected(
            RendererError::no_gpu(fmt::format("Failed to create surface: {}", target.error())));
    auto surface = instance.create_surface(*target);
    if (!surface)
        return std::unexpected(
            RendererError::no_gpu(fmt::format("Failed to create surface: {}", surface.error().message)));

    // 4. An adapter that can show on it.
    auto adapter = instance.request_adapter({
        .power_preference = pg::PowerPreference::None,
        .force_fallback_adapter = false,
        .compatible_surface = &*surface,
    });
    if (!adapter)
        return std::unexpected(
            RendererError::no_gpu(fmt::format("Failed to find adapter: {}", adapter.error().message)));

    // 5.
    auto const info = adapter->info();
    platform::log::info(LOG_TARGET, "GPU adapter: {} ({}, {})", info.name, pg::to_string(info.backend),
        pg::to_string(info.device_type));

    // 6. No label, no optional features, the default limits.
    auto device = adapter->request_device({ .label = "", .required_limits = pg::Limits {} });
    if (!device)
        return std::unexpected(
            RendererError::other(fmt::format("Failed to create device: {}", device.error().message)));

    // 7. A window that reports no area yet (a minimised parent) gets a surface of one
    // pixel, which the first resize replaces; a surface of zero pixels cannot be made.
    // A window past the device's largest texture is drawn at the part of it that fits.
    uint32_t const side = device->limits().max_texture_dimension_2d;
    auto const window_size = window->inner_size();
    auto const fitted = frame::fit_window({ .max_side = side, .max_pixels = uint64_t { side } * side },
        window_size.width, window_size.height, "GPU");
    InnerSize const size { fitted.width, fitted.height };

    // 8. An adapter compatible with the surface lists at least one of each; one that does
    // not cannot show on this window.
    auto choice = choose_surface_settings(surface->get_capabilities(*adapter));
    if (!choice)
        return std::unexpected(
            RendererError::no_gpu(fmt::format("Failed to create surface: {}", choice.error())));

    // 9.
    auto config = surface_configuration(*choice, size);
    if (auto configured = surface->configure(*device, config); !configured)
        return std::unexpected(
            RendererError::other(fmt::format("Failed to configure surface: {}", configured.error().message)));

    // 10. The adapter and the instance go here; the surface and device keep what they need.
    auto queue = device->queue();
    return GpuContext {
        .window = std::move(window),
        .device = std::move(*device),
        .queue = std::move(queue),
        .surface = std::move(*surface),
        .config = std::move(config),
    };
}

}
