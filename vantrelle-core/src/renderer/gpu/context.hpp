#pragma once
// The GPU context of a window: device, queue, presentable surface and its configuration.
#include "platform/gpu/gpu.hpp"
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::gpu {

inline constexpr std::string_view LOG_TARGET = "vantrelle_core::renderer::gpu";

struct GpuContext {
    // Set-up in ten steps. No adapter or no surface is a RendererError::NoGpu (the message
    // screen takes the clock's place); a device that cannot be made is RendererError::Other.
    // Runs to completion on the calling thread.
    static std::expected<GpuContext, RendererError> create(std::shared_ptr<ClockWindow const> window);

    // Kept so that the window outlives the surface made on it.
    std::shared_ptr<ClockWindow const> window;
    platform::gpu::Device device;
    platform::gpu::Queue queue;
    platform::gpu::Surface surface;
    // Changed only by a resize; re-applied unchanged when acquiring a frame fails.
    platform::gpu::SurfaceConfiguration config;
};

// What step 8 picks from the surface's capabilities: the first format that is not sRGB
// (the first when all are), the first present mode, the first alpha mode.
struct SurfaceChoice {
    platform::gpu::TextureFormat format = platform::gpu::TextureFormat::Undefined;
    platform::gpu::PresentMode present_mode = platform::gpu::PresentMode::Fifo;
    platform::gpu::CompositeAlphaMode alpha_mode = platform::gpu::CompositeAlphaMode::Auto;
};

// Fails with a text when a list is empty (an adapter that cannot show on the surface).
std::expected<SurfaceChoice, std::string> choose_surface_settings(
    platform::gpu::SurfaceCapabilities const& capabilities);

// The configuration of step 9: render attachment only, frame latency 2, no view formats.
platform::gpu::SurfaceConfiguration surface_configuration(SurfaceChoice const& choice, InnerSize size);

// The window's native handles as the GPU layer takes them.
std::expected<platform::gpu::SurfaceTarget, std::string> surface_target(ClockWindow const& window);

}
