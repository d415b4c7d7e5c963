// Where the CPU composites, the Vulkan driver (lavapipe, and the LLVM it brings) is never
// mapped in the program: the adapter is probed in a child. The GPU compositor maps it.
#include "vantrelle-core/src/renderer/frame/choice.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/tests/renderer/x11_window.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <string>

namespace vantrelle_core::renderer {
namespace {

constexpr std::array driver_libraries { "libvulkan_lvp", "libLLVM" };

// The driver libraries this process has mapped, one a line in the table's order.
std::string mapped_driver_libraries()
{
    std::ifstream file("/proc/self/maps");
    std::string const maps { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    std::string mapped;
    for (char const* library : driver_libraries)
        if (maps.find(library) != std::string::npos)
            mapped += std::string(library) + "\n";
    return mapped;
}

class Window final : public ClockWindow {
public:
    explicit Window(gpu::testing::X11Window const& window)
        : m_window { window.window() }
        , m_display { window.display(), window.screen() }
    {
    }
    RawWindowHandle raw_window_handle() const override { return m_window; }
    RawDisplayHandle raw_display_handle() const override { return m_display; }
    InnerSize inner_size() const override { return { 64, 48 }; }

private:
    XlibWindowHandle m_window;
    XlibDisplayHandle m_display;
};

TEST(DriverMapping, OnlyTheGpuCompositorMapsTheDriver)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (the test command runs under xvfb-run)";
    ::unsetenv(frame::compositor_variable);
    std::string why;
    auto x_window = gpu::testing::X11Window::open(64, 48, why);
    ASSERT_TRUE(x_window) << why;
    auto const window = std::make_shared<Window>(*x_window);
    ASSERT_EQ(mapped_driver_libraries(), "");

    auto cpu = frame::make_compositor(window);
    ASSERT_TRUE(cpu) << cpu.error().message;
    ASSERT_NE(dynamic_cast<frame::CpuCompositor*>(cpu->get()), nullptr) << "the probe found no CPU device";
    EXPECT_EQ(mapped_driver_libraries(), "");
    cpu->reset();

    auto gpu = frame::make_compositor(window, frame::CompositorKind::Gpu);
    ASSERT_TRUE(gpu) << gpu.error().message;
    EXPECT_EQ(mapped_driver_libraries(), "libvulkan_lvp\nlibLLVM\n");
    // Kept loaded when the device goes, so that what the driver keeps for the process's life
    // stays reachable for a sanitised build's leak check.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}
}
