// Set-up of the GPU context: the surface choices, a real surface on the X server the test
// command starts, and a machine without any adapter.
#include "vantrelle-core/src/renderer/frame/choice.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/adapter_probe.hpp"
#include "vantrelle-core/src/renderer/gpu/context.hpp"
#include "vantrelle-core/tests/renderer/gpu_messages.hpp"
#include "vantrelle-core/tests/renderer/x11_window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

namespace vantrelle_core::renderer::gpu {
namespace {

namespace pg = platform::gpu;
using F = pg::TextureFormat;

// The first non-sRGB format is expected in every case, and the first format when all of them are
// sRGB. In the last case Rgba16Float wins because it comes first, although a Bgra8Unorm follows
// it. Mailbox is listed before Fifo and PostMultiplied before Opaque, so the expected modes show
// that the first entry of each list is taken.
TEST(SurfaceChoice, FirstPlainFormatFirstPresentModeFirstAlphaMode)
{
    // The formats a surface offers, paired with the one the choice must pick from them.
    struct Case {
        std::vector<F> formats;
        F expected;
    };
    Case const cases[] = {
        { { F::Bgra8UnormSrgb, F::Bgra8Unorm }, F::Bgra8Unorm },
        { { F::Rgba8UnormSrgb, F::Rgba8Unorm, F::Bgra8Unorm }, F::Rgba8Unorm },
        { { F::Bgra8UnormSrgb }, F::Bgra8UnormSrgb },
        { { F::Rgba8UnormSrgb, F::Bgra8UnormSrgb }, F::Rgba8UnormSrgb },
        { { F::Rgba16Float, F::Bgra8Unorm }, F::Rgba16Float },
    };
    for (auto const& c : cases) {
        // The same present and alpha lists serve every case, so only the format varies between
        // cases.
        auto choice = choose_surface_settings({
            .formats = c.formats,
            .present_modes = { pg::PresentMode::Mailbox, pg::PresentMode::Fifo },
            .alpha_modes = { pg::CompositeAlphaMode::PostMultiplied, pg::CompositeAlphaMode::Opaque },
        });
        // ASSERT ends the test at the first refused case, because the dereferences below need a
        // value.
        ASSERT_TRUE(choice) << choice.error();
        // The case's first format is printed so that a failure shows which case it was.
        EXPECT_EQ(choice->format, c.expected) << pg::to_string(c.formats.front());
        EXPECT_EQ(choice->present_mode, pg::PresentMode::Mailbox);
        EXPECT_EQ(choice->alpha_mode, pg::CompositeAlphaMode::PostMultiplied);
    }
}

// Each copy differs from `full` in one emptied list. The copies must be refused and `full` must
// pass, so each refusal is tied to its one empty list.
TEST(SurfaceChoice, AnEmptyListIsRefusedInsteadOfReadPastItsEnd)
{
    pg::SurfaceCapabilities const full {
        .formats = { F::Bgra8Unorm },
        .present_modes = { pg::PresentMode::Fifo },
        .alpha_modes = { pg::CompositeAlphaMode::Opaque },
    };
    auto no_formats = full;
    no_formats.formats.clear();
    auto no_present = full;
    no_present.present_modes.clear();
    auto no_alpha = full;
    no_alpha.alpha_modes.clear();
    // The braces make an initializer list of three copies, so the originals stay untouched.
    for (auto const& capabilities : { no_formats, no_present, no_alpha })
        EXPECT_FALSE(choose_surface_settings(capabilities));
    EXPECT_TRUE(choose_surface_settings(full));
}

// The size comes from InnerSize and the modes from the choice, while usage, frame latency and view
// formats are fixed by surface_configuration.
TEST(SurfaceChoice, ConfigurationUsesTheWindowSizeAndRenderAttachmentOnly)
{
    auto const config = surface_configuration({ .format = F::Bgra8Unorm,
                                                  .present_mode = pg::PresentMode::Immediate,
                                                  .alpha_mode = pg::CompositeAlphaMode::Opaque },
        { .width = 1920, .height = 1080 });
    EXPECT_EQ(config.usage, pg::TextureUsage::RenderAttachment);
    EXPECT_EQ(config.format, F::Bgra8Unorm);
    EXPECT_EQ(config.width, 1920u);
    EXPECT_EQ(config.height, 1080u);
    EXPECT_EQ(config.present_mode, pg::PresentMode::Immediate);
    // Latency 2 is expected here with Immediate, so it does not come from the present mode.
    EXPECT_EQ(config.desired_maximum_frame_latency, 2u);
    EXPECT_EQ(config.alpha_mode, pg::CompositeAlphaMode::Opaque);
    EXPECT_TRUE(config.view_formats.empty());
}

// A window whose handles are given, and which counts how often the set-up asked for them.
class TestWindow : public ClockWindow {
public:
    // The handles are stored as given and never checked, so tests can pass dummy or mismatched
    // pairs.
    TestWindow(RawWindowHandle window, RawDisplayHandle display, InnerSize size)
        : m_window(window)
        , m_display(display)
        , m_size(size)
    {
    }

    RawWindowHandle raw_window_handle() const override
    {
        // Both handle getters bump the counter, and inner_size does not; it is mutable because the
        // getters are const.
        ++handle_requests;
        return m_window;
    }
    RawDisplayHandle raw_display_handle() const override
    {
        ++handle_requests;
        return m_display;
    }
    InnerSize inner_size() const override { return m_size; }

    // Tests read the counter directly; zero after set-up means no handle was asked for.
    mutable std::atomic<int> handle_requests { 0 };

private:
    RawWindowHandle m_window;
    RawDisplayHandle m_display;
    InnerSize m_size;
};

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv, because setenv may overwrite the
    // storage that getenv returned.
    ScopedEnvironment(char const* name, char const* value)
        : m_name(name)
    {
        if (char const* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value, 1);
    }
    // A variable that existed, even with an empty value, is set back to that value. A variable
    // that did not exist is removed, so the environment is left as it was found.
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Only the caller's pointer is kept, so the name string must outlive this object.
    char const* m_name;
    std::optional<std::string> m_old;
};

// The probe must fail before the window is touched: the handles are never requested, and the error
// kind and prefix match those of a direct probe_adapter call.
TEST(GpuContext, WithoutAnyAdapterStopsAtTheProbeBeforeAnySurfaceIsMade)
{
    // VK_ICD_FILENAMES tells the Vulkan loader which driver manifests to load; a path to no file
    // leaves it with no driver.
    ScopedEnvironment no_driver("VK_ICD_FILENAMES", "/nonexistent/no_icd.json");
    // Held to the end of the test, so the loader's complaints about the missing driver do not fail
    // it.
    test_support::ExpectedGpuMessages loader_finds_no_driver;
    // The window id 1 and the empty display are never read, because the probe fails first.
    auto window =
        std::make_shared<TestWindow>(XlibWindowHandle { 1 }, XlibDisplayHandle {}, InnerSize { 64, 48 });
    auto context = GpuContext::create(window);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, RendererError::NoGpu);
    EXPECT_TRUE(context.error().message.starts_with("Failed to find adapter: ")) << context.error().message;
    // Zero shows that GpuContext::create probes the adapter before asking the window for its
    // handles.
    EXPECT_EQ(window->handle_requests, 0);

    // A default instance probed directly reports the same "Failed to find adapter: " prefix that
    // GpuContext passes on.
    auto probed = probe_adapter(pg::Instance::create({}));
    ASSERT_FALSE(probed);
    EXPECT_TRUE(probed.error().starts_with("Failed to find adapter: ")) << probed.error();
}

// With the loader's normal drivers, the adapter found must have the CPU device type. The name is
// printed when it does not.
TEST(GpuContext, ProbeFindsTheSoftwareAdapter)
{
    auto probed = probe_adapter(pg::Instance::create({}));
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_EQ(probed->device_type, pg::DeviceType::Cpu) << probed->name;
}

// Without a forced value, only a CPU adapter gets the CPU compositor. "gpu" and "cpu" override the
// device, while "vulkan" and an upper-case "CPU" are ignored, so the match is exact and
// case-sensitive.
TEST(CompositorChoice, TheCpuDrawsWhereTheOnlyDeviceIsACpuUnlessForced)
{
    using frame::CompositorKind;
    using T = pg::DeviceType;
    struct Case {
        T adapter;
        std::optional<std::string_view> forced;
        CompositorKind expected;
    };
    Case const cases[] = {
        { T::Cpu, std::nullopt, CompositorKind::Cpu },
        { T::DiscreteGpu, std::nullopt, CompositorKind::Gpu },
        { T::IntegratedGpu, std::nullopt, CompositorKind::Gpu },
        { T::VirtualGpu, std::nullopt, CompositorKind::Gpu },
        { T::Other, std::nullopt, CompositorKind::Gpu },
        { T::Cpu, "gpu", CompositorKind::Gpu },
        { T::DiscreteGpu, "cpu", CompositorKind::Cpu },
        // A name that is neither is logged and the device chooses.
        { T::Cpu, "vulkan", CompositorKind::Cpu },
        { T::DiscreteGpu, "CPU", CompositorKind::Gpu },
    };
    // On failure the adapter type is printed with the forced name, or "(none)".
    for (auto const& c : cases)
        EXPECT_EQ(frame::choose_compositor(c.adapter, c.forced), c.expected)
            << pg::to_string(c.adapter) << " " << c.forced.value_or("(none)");
}

// On a machine whose only device is the software one, the window is drawn by the CPU and no
// device is made; the variable forces the GPU, and without any adapter there is no compositor.
// The CPU compositor, when asked for, needs no probe.
TEST(CompositorChoice, TheWindowsCompositorFollowsTheAdapterAndTheVariable)
{
    // Without an X server the test is skipped rather than failed.
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (the test command runs under xvfb-run)";
    std::string why;
    // On failure, open fills `why` with the reason, which the ASSERT prints.
    auto x_window = testing::X11Window::open(64, 48, why);
    ASSERT_TRUE(x_window) << why;
    // These are the real X window and display, so a surface can actually be made on them.
    auto window = std::make_shared<TestWindow>(XlibWindowHandle { x_window->window() },
        XlibDisplayHandle { x_window->display(), x_window->screen() }, InnerSize { 64, 48 });
    {
        // The variable is set to an empty string, not removed, and must then behave as unset. The
        // software adapter then leads to a CpuCompositor that holds no device memory.
        ScopedEnvironment unset(frame::compositor_variable, "");
        auto compositor = frame::make_compositor(window);
        ASSERT_TRUE(compositor) << compositor.error().message;
        EXPECT_NE(dynamic_cast<frame::CpuCompositor*>(compositor->get()), nullptr);
        // The compositor's width is the 64 from the window's InnerSize.
        EXPECT_EQ((*compositor)->width(), 64u);
        EXPECT_FALSE((*compositor)->device_memory());
    }
    {
        // "gpu" must give a GpuCompositor even on the software adapter.
        ScopedEnvironment forced(frame::compositor_variable, "gpu");
        auto compositor = frame::make_compositor(window);
        ASSERT_TRUE(compositor) << compositor.error().message;
        EXPECT_NE(dynamic_cast<frame::GpuCompositor*>(compositor->get()), nullptr);
    }
    {
        // The probe, in a child, finds no adapter (given all the time a loaded machine needs);
        // the CPU compositor asked for needs none.
        ScopedEnvironment no_driver("VK_ICD_FILENAMES", "/nonexistent/no_icd.json");
        // probe_program yields the program that probed_compositor runs as a child; a failure here
        // is reported with its message.
        auto const program = frame::probe_program();
        ASSERT_TRUE(program) << program.error();
        // With the driver hidden, the child's result comes back as NoGpu with the adapter prefix,
        // within the one-minute limit.
        auto const probed = frame::probed_compositor(*program, std::chrono::minutes(1));
        ASSERT_FALSE(probed);
        EXPECT_EQ(probed.error().kind, RendererError::NoGpu);
        EXPECT_TRUE(probed.error().message.starts_with("Failed to find adapter: ")) << probed.error().message;
        // Forcing "cpu" must give a CpuCompositor without any adapter, whether make_compositor
        // gets no kind or an explicit Cpu.
        ScopedEnvironment forced(frame::compositor_variable, "cpu");
        for (auto const kind :
            { std::optional<frame::CompositorKind>(), std::optional(frame::CompositorKind::Cpu) }) {
            auto compositor = frame::make_compositor(window, kind);
            ASSERT_TRUE(compositor) << compositor.error().message;
            EXPECT_NE(dynamic_cast<frame::CpuCompositor*>(compositor->get()), nullptr);
        }
    }
    // A window id that names no window is an error, not an exit.
    auto const nowhere = std::make_shared<TestWindow>(XlibWindowHandle { 0x7ffffff },
        XlibDisplayHandle { x_window->display(), x_window->screen() }, InnerSize { 64, 48 });
    // The error kind is NoGpu even though the CPU compositor was asked for.
    auto refused = frame::make_compositor(nowhere, frame::CompositorKind::Cpu);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RendererError::NoGpu);
}

// Empty Wayland handles get past the probe but fail at surface creation. The "Failed to create
// surface: " prefix tells this apart from a missing adapter.
TEST(GpuContext, AWindowSystemWithoutSurfacesIsNoGpu)
{
    auto window =
        std::make_shared<TestWindow>(WaylandWindowHandle {}, WaylandDisplayHandle {}, InnerSize { 64, 48 });
    auto context = GpuContext::create(window);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, RendererError::NoGpu);
    EXPECT_TRUE(context.error().message.starts_with("Failed to create surface: ")) << context.error().message;
}

// An Xlib window paired with a Wayland display is also refused at surface creation, with the same
// kind and prefix.
TEST(GpuContext, AnXlibWindowWithoutItsDisplayIsNoGpu)
{
    auto window =
        std::make_shared<TestWindow>(XlibWindowHandle { 1 }, WaylandDisplayHandle {}, InnerSize { 64, 48 });
    auto context = GpuContext::create(window);
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().kind, RendererError::NoGpu);
    EXPECT_TRUE(context.error().message.starts_with("Failed to create surface: ")) << context.error().message;
}

// A real 96 × 64 window must get a configuration of its own size, with a non-sRGB format and only
// RenderAttachment usage.
TEST(GpuContext, RealSurfaceIsConfiguredWithThePlainFormat)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (the test command runs under xvfb-run)";
    std::string why;
    auto x_window = testing::X11Window::open(96, 64, why);
    ASSERT_TRUE(x_window) << why;

    {
        auto window = std::make_shared<TestWindow>(XlibWindowHandle { x_window->window() },
            XlibDisplayHandle { x_window->display(), x_window->screen() }, InnerSize { 96, 64 });
        auto context = GpuContext::create(window);
        ASSERT_TRUE(context) << context.error().message;
        EXPECT_EQ(context->config.width, 96u);
        EXPECT_EQ(context->config.height, 64u);
        EXPECT_FALSE(pg::is_srgb(context->config.format)) << pg::to_string(context->config.format);
        EXPECT_EQ(context->config.usage, pg::TextureUsage::RenderAttachment);

        // What the surface offers, asked the same way: the choice is its first plain format.
        auto instance = pg::Instance::create({});
        auto target = surface_target(*window);
        ASSERT_TRUE(target);
        auto surface = instance.create_surface(*target);
        ASSERT_TRUE(surface) << surface.error().text();
        // The adapter is requested as compatible with this surface, so its capabilities describe
        // the same pairing.
        auto adapter = instance.request_adapter({ .compatible_surface = &*surface });
        ASSERT_TRUE(adapter) << adapter.error().text();
        auto const capabilities = surface->get_capabilities(*adapter);
        ASSERT_FALSE(capabilities.formats.empty());
        // This is the first non-sRGB format in the offered order, which the context's format must
        // equal.
        auto const plain = std::ranges::find_if(capabilities.formats, [](F f) { return !pg::is_srgb(f); });
        ASSERT_NE(plain, capabilities.formats.end());
        EXPECT_EQ(context->config.format, *plain);
        // Present and alpha modes are compared with the first entry of each offered list.
        EXPECT_EQ(context->config.present_mode, capabilities.present_modes.front());
        EXPECT_EQ(context->config.alpha_mode, capabilities.alpha_modes.front());
        // The case that matters: the X surface lists its sRGB format first.
        EXPECT_TRUE(pg::is_srgb(capabilities.formats.front())) << pg::to_string(capabilities.formats.front());

        // A frame can be had and shown.
        auto frame = context->surface.get_current_texture();
        // The frame is only acquired and presented, with nothing drawn; failing to get it ends the
        // test with the error text.
        ASSERT_TRUE(frame) << frame.error().text();
        frame->present();
    }
}

// A 0 × 0 InnerSize must still give a configuration of 1 × 1, so a window without area gets a
// surface.
TEST(GpuContext, AWindowWithoutAreaGetsASurfaceOfOnePixel)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X server (the test command runs under xvfb-run)";
    std::string why;
    auto x_window = testing::X11Window::open(32, 32, why);
    ASSERT_TRUE(x_window) << why;
    auto window = std::make_shared<TestWindow>(XlibWindowHandle { x_window->window() },
        XlibDisplayHandle { x_window->display(), x_window->screen() }, InnerSize { 0, 0 });
    auto context = GpuContext::create(window);
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->config.width, 1u);
    EXPECT_EQ(context->config.height, 1u);
}

}
}
