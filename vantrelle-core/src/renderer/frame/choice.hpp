#pragma once
// Which compositor draws the clock in a window. Where the adapter the probe finds is a CPU
// device, frames are composited on the CPU, and no Vulkan device is made nor any pipeline
// compiled; otherwise on the GPU. ORVEX_COMPOSITOR=gpu or cpu forces either. Where no adapter
// is found at all, the message screen shows instead.
#include "platform/gpu/types.hpp"
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

namespace vantrelle_core::renderer::frame {

enum class CompositorKind { Gpu, Cpu };

// The variable that forces a compositor, and what it may say.
inline constexpr char const* compositor_variable = "ORVEX_COMPOSITOR";

// The compositor for an adapter of that type: `forced` ("gpu" or "cpu") when it names one,
// else the CPU one for a CPU device. A name that is neither is logged and ignored.
CompositorKind choose_compositor(platform::gpu::DeviceType adapter, std::optional<std::string_view> forced);

// The compositor for the window: `kind` when given, else chosen as above with the variable as
// the process has it. No adapter, or a window that cannot be drawn on, is RendererError::NoGpu;
// anything else that fails, RendererError::Other.
std::expected<std::unique_ptr<Compositor>, RendererError> make_compositor(
    std::shared_ptr<ClockWindow const> window, std::optional<CompositorKind> kind = {});

}
