// Keeps the software Vulkan driver loaded for the whole test process, from before the first
// instance. The loader unloads the driver when an instance goes; what the driver keeps for
// the process's life (per-thread caches, compiled code) would then be unreachable, and the
// leak checker report it with frames of no module. Loaded for good, that state stays
// reachable from the driver's own data and nothing is reported.
#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

class DriverPin : public ::testing::Environment {
public:
    void SetUp() override
    {
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        // The validation layer likewise, for the tests that switch it on.
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    }
};

auto const* const pin = ::testing::AddGlobalTestEnvironment(new DriverPin);

} // namespace
