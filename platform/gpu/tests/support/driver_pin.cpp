// Keeps the software Vulkan driver loaded for the whole test process. The loader unloads the
// driver when an instance goes; the driver's own one-time allocations then show up in the
// leak report with unknown frames that no suppression can name. Loaded for good, they are
// attributed to the driver's library and its suppression applies.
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
