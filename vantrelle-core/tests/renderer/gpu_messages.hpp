#pragma once
// Every message of the Vulkan driver or of the validation layer fails the test that caused it
// (see gpu_messages.cpp). A test that provokes the loader on purpose, such as one that hides
// the driver, holds an ExpectedGpuMessages while it does.
#include <string_view>

namespace vantrelle_core::renderer::test_support {

class ExpectedGpuMessages {
public:
    ExpectedGpuMessages();
    ~ExpectedGpuMessages();
    ExpectedGpuMessages(ExpectedGpuMessages const&) = delete;
    ExpectedGpuMessages& operator=(ExpectedGpuMessages const&) = delete;
};

// Fails the running test when the log line is a GPU message that no ExpectedGpuMessages
// allows; a test that captures the log itself watches its lines with it.
void fail_on_gpu_message(std::string_view line);

}
