#pragma once
// Which compositor draws the clock in a window. Where the adapter the probe finds is a CPU
// device, frames are composited on the CPU, and no Vulkan device is made nor any pipeline
// compiled; otherwise on the GPU. ORVEX_COMPOSITOR=gpu or cpu forces either. Where no adapter
// is found at all, the message screen shows instead.
//
// The probe runs as a child (orvex-gpu-probe), so that the driver it loads (for a CPU device,
// lavapipe and LLVM) is never mapped in this process unless the GPU compositor draws; a probe
// that takes longer than its time limit is stopped, and the CPU composites.
#include "platform/gpu/types.hpp"
#include "vantrelle-core/src/renderer/clock_window.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/renderer.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer::frame {

enum class CompositorKind { Gpu, Cpu };

// The variable that forces a compositor, and what it may say.
inline constexpr char const* compositor_variable = "ORVEX_COMPOSITOR";

// The compositor for an adapter of that type: `forced` ("gpu" or "cpu") when it names one,
// else the CPU one for a CPU device. A name that is neither is logged and ignored.
CompositorKind choose_compositor(platform::gpu::DeviceType adapter, std::optional<std::string_view> forced);

// The compositor for the window: `kind` when given, else the one the variable as the process
// has it forces, else the one the probe chooses (below). No adapter, or a window that cannot
// be drawn on, is RendererError::NoGpu; anything else that fails, RendererError::Other.
std::expected<std::unique_ptr<Compositor>, RendererError> make_compositor(
    std::shared_ptr<ClockWindow const> window, std::optional<CompositorKind> kind = {});

// The probe program and what it is given.
struct ProbeProgram {
    std::string path;
    std::vector<std::string> arguments;
};

inline constexpr std::chrono::milliseconds probe_time_limit { 1000 };

// orvex-gpu-probe beside the running program, else where the build made it (for the tests
// elsewhere in the build tree); an error when neither is there.
std::expected<ProbeProgram, std::string> probe_program();

// The compositor the probe's answer within the limit chooses, as choose_compositor does for
// its adapter. A probe still running at the limit (stopped then), one that cannot start, ends
// badly or says nothing usable gives the CPU compositor, logged with why; one that finds no
// adapter at all, RendererError::NoGpu with its message.
std::expected<CompositorKind, RendererError> probed_compositor(
    ProbeProgram const& program, std::chrono::milliseconds limit);

}
