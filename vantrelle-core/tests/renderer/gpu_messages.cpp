// The GPU layer logs driver and validation messages as errors under its own target. This
// listener installs, before each test starts, a logger that turns them into failures of that
// test (a test may install a logger of its own).
#include "vantrelle-core/tests/renderer/gpu_messages.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string_view>

namespace vantrelle_core::renderer::test_support {

namespace {

constexpr std::string_view gpu_message_marker = " platform::gpu] ";
std::atomic<int> expected_scopes { 0 };

class GpuMessagesFailTests : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const&) override
    {
        auto installed = platform::log::install(
            { .filter = "platform::gpu=warn" }, platform::log::Capture { fail_on_gpu_message });
        if (!installed)
            ADD_FAILURE() << "Cannot install the test logger: " << installed.error();
    }
};

[[maybe_unused]] bool const registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new GpuMessagesFailTests);
    return true;
}();

}

ExpectedGpuMessages::ExpectedGpuMessages() { ++expected_scopes; }
ExpectedGpuMessages::~ExpectedGpuMessages() { --expected_scopes; }

void fail_on_gpu_message(std::string_view line)
{
    if (expected_scopes.load() == 0 && line.find(gpu_message_marker) != std::string_view::npos)
        ADD_FAILURE() << "GPU message: " << line;
}

}
