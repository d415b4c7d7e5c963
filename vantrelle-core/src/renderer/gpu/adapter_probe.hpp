#pragma once
// Which adapter the GPU layer finds: asked in this process, or by the probe program
// (orvex-gpu-probe) that says it in one line, so that a program that asks need not load the
// driver itself. The line is "adapter <type> <name>", the type as platform::gpu::to_string
// names it, or "none <message>" where no adapter is found.
#include "platform/gpu/gpu.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace vantrelle_core::renderer::gpu {

// Proves that some adapter exists before a surface is made, and says what it is. The adapter
// found is released at once. Fails with "Failed to find adapter: {}".
std::expected<platform::gpu::AdapterInfo, std::string> probe_adapter(platform::gpu::Instance const& instance);

struct ProbedAdapter {
    platform::gpu::DeviceType device_type = platform::gpu::DeviceType::Other;
    std::string name;
};
struct NoAdapter {
    std::string message;
};
using ProbeAnswer = std::variant<ProbedAdapter, NoAdapter>;

// The probe program's line for what probe_adapter found, without its line end; line breaks
// in the name or the message become spaces.
std::string probe_line(std::expected<platform::gpu::AdapterInfo, std::string> const& probed);

// The answer in the first line of the probe program's output; what is wrong with it when
// that holds none.
std::expected<ProbeAnswer, std::string> parse_probe_line(std::string_view output);

}
