// orvex-gpu-probe: the adapter the GPU layer finds, said in one line on standard output (see
// adapter_probe.hpp), so that the program that runs it loads no driver itself to learn it.
#include "platform/gpu/gpu.hpp"
#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/adapter_probe.hpp"

#include <cstdio>
#include <cstdlib>

int main()
{
    // The driver's messages go to standard error at the program's level; its log file, when
    // it has one, is the program's own, and is not opened here.
    char const* filter = std::getenv("SPDLOG_LEVEL");
    (void)platform::log::install(
        { .filter = filter != nullptr ? filter : "" }, platform::log::StandardError {});

    namespace gpu = vantrelle_core::renderer::gpu;
    auto const instance = platform::gpu::Instance::create({});
    auto const line = gpu::probe_line(gpu::probe_adapter(instance)) + "\n";
    bool const said =
        std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
    // The line is all the probe is for: it ends at once, the driver left loaded. Tearing it
    // down only takes time, and would leave the state it keeps for the process's life
    // unreachable, for a sanitised build's leak check to report.
    std::_Exit(said ? EXIT_SUCCESS : EXIT_FAILURE);
}
