#pragma once
// Every message of the Vulkan driver or of the validation layer fails the test that caused it
// (see gpu_messages.cpp). A test that provokes the loader on purpose, such as one that hides
// the driver, holds an ExpectedGpuMessages while it does.
namespace vantrelle_core::renderer::test_support {

class ExpectedGpuMessages {
public:
    ExpectedGpuMessages();
    ~ExpectedGpuMessages();
    ExpectedGpuMessages(ExpectedGpuMessages const&) = delete;
    ExpectedGpuMessages& operator=(ExpectedGpuMessages const&) = delete;
};

}
