// Surfaces on an X11 window (the test command runs under Xvfb).
#include "platform/gpu/tests/gpu_test_support.hpp"
#include "platform/x11/tests/failing_steps.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace platform::gpu::testing {
namespace {

// Owns one X connection and one mapped window on its default screen. If no connection opens,
// display_ stays null, operator bool is false and the destructor does nothing. The other members
// assume a connection, so callers check it first.
class XWindow {
public:
    XWindow(unsigned width, unsigned height)
    {
        // The X server resets when its last client leaves, and refuses connections while it
        // does; retry briefly.
        for (int attempt = 0; attempt < 50 && !display_; ++attempt) {
            // Up to 50 attempts 20 ms apart, about one second in all.
            display_ = XOpenDisplay(nullptr);
            if (!display_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!display_)
            return;
        int screen = DefaultScreen(display_);
        // Placed at the root's origin with a border width of zero, and both border and background
        // are black.
        window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
            BlackPixel(display_, screen), BlackPixel(display_, screen));
        XMapWindow(display_, window_);
        // XSync waits until the server has handled the create and map, so the window exists there
        // before a surface is made on it.
        XSync(display_, False);
    }
    ~XWindow()
    {
        if (!display_)
            return;
        // The window goes first, because destroying it needs the connection that XCloseDisplay
        // ends.
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    XWindow(XWindow const&) = delete;
    XWindow& operator=(XWindow const&) = delete;

    void resize(unsigned width, unsigned height)
    {
        XResizeWindow(display_, window_, width, height);
        // The server has the new size before the caller reconfigures the surface to match it.
        XSync(display_, False);
    }
    // Keeps the window's contents in a pixmap of its own, so that the windows of tests
    // running beside this one cannot cover what is read back.
    void keep_contents() const
    {
        // Manual redirection also keeps the window from being drawn to the screen. XGetImage in
        // pixels then reads this pixmap.
        XCompositeRedirectWindow(display_, window_, CompositeRedirectManual);
        XSync(display_, False);
    }
    // The window's pixels as 0x00RRGGBB, rows top to bottom.
    std::vector<uint32_t> pixels(unsigned width, unsigned height) const
    {
        // Fetches the whole rectangle in one request. On failure the vector returned is empty,
        // which the callers' size checks catch.
        XImage* image = XGetImage(display_, window_, 0, 0, width, height, AllPlanes, ZPixmap);
        std::vector<uint32_t> out;
        if (!image)
            return out;
        for (unsigned y = 0; y < height; ++y)
            for (unsigned x = 0; x < width; ++x)
                out.push_back(
                    static_cast<uint32_t>(XGetPixel(image, static_cast<int>(x), static_cast<int>(y)))
                    & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }
    explicit operator bool() const { return display_ != nullptr; }
    // image_options pass through to the surface. The shared-memory fault test uses them to inject
    // failures.
    XlibWindow target(platform::x11::WindowImageOptions image_options = {}) const
    {
        return XlibWindow {
            .display = display_, .window = window_, .image_options = std::move(image_options)
        };
    }

private:
    Display* display_ = nullptr;
    ::Window window_ = 0;
};

// Names the environment variable that selects the presentation path. SetUp sets it from the test
// parameter and TearDown unsets it.
constexpr char const* presentation_variable = "ORVEX_PRESENTATION";

// Each surface test runs with frames through the swapchain and through shared memory.
class SurfaceTest : public ::testing::TestWithParam<char const*> {
protected:
    // Creates in order: the window, then the instance, a surface on the window, an adapter able to
    // present to that surface, and a device. Validation runs only when the layer is present and
    // ORVEX_GPU_VALIDATION is set. Any message the instance reports is kept and turned into a
    // failure in TearDown.
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "DISPLAY is not set";
        // Set before the window, instance and surface exist, so every object of the test is made
        // with the chosen path in place.
        setenv(presentation_variable, GetParam(), 1);
        window_.emplace(64, 48);
        ASSERT_TRUE(*window_) << "cannot open the X display";
        instance_.emplace(Instance::create(InstanceDescriptor {
            .validation = Instance::validation_available() && std::getenv("ORVEX_GPU_VALIDATION") != nullptr,
            .on_message = [this](std::string_view m) { messages_.emplace_back(m); },
        }));
        auto surface = instance_->create_surface(window_->target());
        ASSERT_TRUE(surface.has_value()) << surface.error().text();
        surface_.emplace(std::move(*surface));
        auto adapter = instance_->request_adapter({ .compatible_surface = &*surface_ });
        ASSERT_TRUE(adapter.has_value()) << adapter.error().text();
        adapter_.emplace(std::move(*adapter));
        auto device = adapter_->request_device();
        ASSERT_TRUE(device.has_value()) << device.error().text();
        device_.emplace(std::move(*device));
    }

    // poll(true) lets outstanding work finish before anything is destroyed. The surface is reset
    // before the device it was configured on, and the instance goes last. Messages are reported
    // only after all of it, so ones raised during teardown fail the test too.
    void TearDown() override
    {
        if (device_)
            device_->poll(true);
        surface_.reset();
        device_.reset();
        adapter_.reset();
        instance_.reset();
        unsetenv(presentation_variable);
        for (auto const& m : messages_)
            ADD_FAILURE() << "Vulkan message: " << m;
    }

    // Prefers the first non-sRGB format and falls back to the first one offered. It also takes the
    // first present mode and alpha mode, so the configuration is always one the surface lists.
    SurfaceConfiguration plain_configuration(uint32_t width, uint32_t height)
    {
        SurfaceCapabilities caps = surface_->get_capabilities(*adapter_);
        auto format = std::ranges::find_if(caps.formats, [](TextureFormat f) { return !is_srgb(f); });
        return SurfaceConfiguration {
            .usage = TextureUsage::RenderAttachment,
            .format = format != caps.formats.end() ? *format : caps.formats.front(),
            .width = width,
            .height = height,
            .present_mode = caps.present_modes.front(),
            .desired_maximum_frame_latency = 2,
            .alpha_mode = caps.alpha_modes.front(),
        };
    }

    // The first pass object is a temporary that ends with its statement, so it only clears. The
    // scoped second pass loads that clear and draws nothing, which checks that two passes on one
    // frame keep the first one's result.
    void draw_frame(Color const& color)
    {
        auto frame = surface_->get_current_texture();
        ASSERT_TRUE(frame.has_value()) << frame.error().text();
        auto view = frame->texture().create_view();
        auto encoder = device_->create_command_encoder({ .label = "Frame Encoder" });
        encoder->begin_render_pass(
            { .label = "Frame Pass", .color_attachments = { { .view = &*view, .clear_value = color } } });
        {
            auto second = encoder->begin_render_pass({ .label = "Kept Pass",
                .color_attachments = { { .view = &*view, .load_op = LoadOp::Load } } });
        }
        ASSERT_TRUE(device_->queue().submit(encoder->finish()).has_value());
        frame->present();
    }

    std::optional<XWindow> window_;
    std::optional<Instance> instance_;
    std::optional<Surface> surface_;
    std::optional<Adapter> adapter_;
    std::optional<Device> device_;
    std::vector<std::string> messages_;
};

TEST_P(SurfaceTest, CapabilitiesAreNamedInWebGpuTerms)
{
    SurfaceCapabilities caps = surface_->get_capabilities(*adapter_);
    ASSERT_FALSE(caps.formats.empty());
    ASSERT_FALSE(caps.present_modes.empty());
    ASSERT_FALSE(caps.alpha_modes.empty());
    EXPECT_TRUE(has(caps.usages, TextureUsage::RenderAttachment));
    // Either BGRA variant satisfies the check. FIFO must be listed because Vulkan requires every
    // surface to support it.
    bool const bgra = std::ranges::find(caps.formats, TextureFormat::Bgra8Unorm) != caps.formats.end();
    bool const bgra_srgb =
        std::ranges::find(caps.formats, TextureFormat::Bgra8UnormSrgb) != caps.formats.end();
    EXPECT_TRUE(bgra || bgra_srgb);
    EXPECT_TRUE(std::ranges::find(caps.present_modes, PresentMode::Fifo) != caps.present_modes.end());
}

TEST_P(SurfaceTest, FramesAreAcquiredDrawnAndPresented)
{
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    for (int i = 0; i < 5; ++i)
        draw_frame({ 0.1 * i, 0.2, 0.3, 1.0 });
}

TEST_P(SurfaceTest, AFrameWithoutDrawingStillPresents)
{
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    for (int i = 0; i < 3; ++i) {
        auto frame = surface_->get_current_texture();
        ASSERT_TRUE(frame.has_value()) << frame.error().text();
        EXPECT_EQ(frame->texture().width(), 64u);
        EXPECT_EQ(frame->texture().height(), 48u);
        frame->present();
    }
    draw_frame({ 1, 1, 1, 1 });
}

// The frame is dropped unpresented. The next acquisition in draw_frame must still succeed.
TEST_P(SurfaceTest, AnUnpresentedFrameIsGivenAgain)
{
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    {
        auto frame = surface_->get_current_texture();
        ASSERT_TRUE(frame.has_value());
    }
    draw_frame({ 0, 0, 0, 1 });
}

TEST_P(SurfaceTest, ReconfiguringAfterAResizeKeepsDrawing)
{
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    draw_frame({ 1, 0, 0, 1 });
    window_->resize(80, 40);
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(80, 40)).has_value());
    auto frame = surface_->get_current_texture();
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(frame->texture().width(), 80u);
    EXPECT_EQ(frame->texture().height(), 40u);
    frame->present();
    draw_frame({ 0, 1, 0, 1 });
}

// The view outlives its frame's present. Submitting work on it afterwards must fail with an error
// containing "presented already", and the surface must keep drawing after that.
TEST_P(SurfaceTest, StaleFramesAreRefusedNotDrawn)
{
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    auto frame = surface_->get_current_texture();
    ASSERT_TRUE(frame.has_value());
    auto view = frame->texture().create_view();
    frame->present();
    auto encoder = device_->create_command_encoder({ .label = "Late Encoder" });
    encoder->begin_render_pass({ .label = "Late Pass", .color_attachments = { { .view = &*view } } });
    auto submitted = device_->queue().submit(encoder->finish());
    ASSERT_FALSE(submitted.has_value());
    EXPECT_NE(submitted.error().message.find("presented already"), std::string::npos)
        << submitted.error().message;
    draw_frame({ 0, 0, 1, 1 });
}

// Where the frame's texture keeps the last frame, a frame may show only the rectangles that
// changed; the rest of the window keeps what the last one showed.
TEST_P(SurfaceTest, OnlyTheChangedRectanglesAreShownWhereTheTextureKeepsTheLastFrame)
{
    // Only the shared-memory path keeps the last frame. For the swapchain, keeps_contents is
    // expected to be false.
    bool const kept = std::string_view { GetParam() } == "shared-memory";
    window_->keep_contents();
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    // keeps_contents is read before present, and the lambda returns it so each call can check it.
    auto present_colour = [&](Color const& color, std::optional<std::vector<PixelRect>> changed) {
        auto frame = surface_->get_current_texture();
        EXPECT_TRUE(frame.has_value());
        if (!frame)
            return false;
        bool const keeps = frame->keeps_contents();
        auto view = frame->texture().create_view();
        auto encoder = device_->create_command_encoder({ .label = "Frame Encoder" });
        encoder->begin_render_pass(
            { .label = "Frame Pass", .color_attachments = { { .view = &*view, .clear_value = color } } });
        EXPECT_TRUE(device_->queue().submit(encoder->finish()).has_value());
        if (changed)
            frame->present(*changed);
        else
            frame->present();
        return keeps;
    };
    // The first frame of a configuration has nothing to keep.
    EXPECT_FALSE(present_colour({ 1, 0, 0, 1 }, std::nullopt)) << "nothing was shown before";
    // Rectangles are x, y, width, height. {8, 4, 16, 12} covers x 8–23 and y 4–15. {60, 40, 10,
    // 10} runs past the 64×48 window and is clipped to x 60–63 and y 40–47, which is what inside
    // tests.
    EXPECT_EQ(present_colour({ 0, 0, 1, 1 }, std::vector<PixelRect> { { 8, 4, 16, 12 }, { 60, 40, 10, 10 } }),
        kept);
    if (!kept)
        return; // the swapchain shows whole frames, and shows them later
    auto shown = window_->pixels(64, 48);
    ASSERT_EQ(shown.size(), 64u * 48u);
    auto const inside = [](unsigned x, unsigned y) {
        return (x >= 8 && x < 24 && y >= 4 && y < 16) || (x >= 60 && y >= 40);
    };
    for (unsigned y = 0; y < 48; ++y)
        for (unsigned x = 0; x < 64; ++x)
            ASSERT_EQ(shown[y * 64 + x], inside(x, y) ? 0x0000FFu : 0xFF0000u) << x << ", " << y;
    // No rectangle: nothing reaches the window.
    EXPECT_TRUE(present_colour({ 0, 1, 0, 1 }, std::vector<PixelRect> {}));
    // Empty list: the window must not change, even though the frame was cleared to green.
    EXPECT_EQ(window_->pixels(64, 48), shown);
    // A new configuration keeps nothing: its first frame is shown whole.
    ASSERT_TRUE(surface_->configure(*device_, plain_configuration(64, 48)).has_value());
    // After reconfiguring, keeps_contents is false and the one-pixel rectangle is ignored, so the
    // whole window turns green.
    EXPECT_FALSE(present_colour({ 0, 1, 0, 1 }, std::vector<PixelRect> { { 0, 0, 1, 1 } }));
    for (auto pixel : window_->pixels(64, 48))
        ASSERT_EQ(pixel, 0x00FF00u);
}

TEST_P(SurfaceTest, BadConfigurationsAreRefused)
{
    struct Case {
        char const* name;
        SurfaceConfiguration config;
    };
    // Each variant breaks one rule: a zero width, usage without RenderAttachment, and Rgba16Float
    // as the format. Each must fail with ErrorKind::Validation.
    SurfaceConfiguration base = plain_configuration(64, 48);
    SurfaceConfiguration zero = base;
    zero.width = 0;
    SurfaceConfiguration no_attachment = base;
    no_attachment.usage = TextureUsage::CopySrc;
    SurfaceConfiguration wide = base;
    wide.format = TextureFormat::Rgba16Float;
    for (auto const& c : std::vector<Case> {
             { "zero width", zero }, { "no attachment", no_attachment }, { "odd format", wide } }) {
        auto configured = surface_->configure(*device_, c.config);
        ASSERT_FALSE(configured.has_value()) << c.name;
        EXPECT_EQ(configured.error().kind, ErrorKind::Validation) << c.name;
    }
    // None of the attempts took, so the surface is still unconfigured and acquiring a frame is a
    // validation error.
    auto unconfigured = surface_->get_current_texture();
    ASSERT_FALSE(unconfigured.has_value());
    EXPECT_EQ(unconfigured.error().kind, ErrorKind::Validation);
}

// The name generator turns each parameter into a suffix valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Presentations, SurfaceTest, ::testing::Values("swapchain", "shared-memory"), [](auto const& info) {
        return std::string { info.param } == "swapchain" ? "Swapchain" : "SharedMemory";
    });

// A gradient over the whole frame, so that a row or a channel out of place shows.
char const* gradient_vertex = R"(#version 450
void main() { gl_Position = vec4(vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0), 0.0, 1.0); })";
// Red is x/64 and green is y/48. Blue is 0.25, which at 8 bits is 63.75 and rounds to 0x40.
char const* gradient_fragment = R"(#version 450
layout(location = 0) out vec4 color;
void main() { color = vec4(gl_FragCoord.x / 64.0, gl_FragCoord.y / 48.0, 0.25, 1.0); })";

// What reaches the window through one presentation, drawn on a fresh surface.
std::vector<uint32_t> shown_through(char const* presentation, std::vector<std::string>& messages)
{
    // Uses an instance without validation, so only messages the driver itself sends reach
    // messages.
    setenv(presentation_variable, presentation, 1);
    XWindow window(64, 48);
    EXPECT_TRUE(window);
    window.keep_contents();
    Instance instance =
        Instance::create({ .on_message = [&](std::string_view m) { messages.emplace_back(m); } });
    auto surface = instance.create_surface(window.target());
    EXPECT_TRUE(surface.has_value());
    auto adapter = instance.request_adapter({ .compatible_surface = &*surface });
    auto device = adapter->request_device();
    SurfaceCapabilities caps = surface->get_capabilities(*adapter);
    auto configured = surface->configure(*device,
        { .format = TextureFormat::Bgra8Unorm,
            .width = 64,
            .height = 48,
            .present_mode = caps.present_modes.front(),
            .alpha_mode = caps.alpha_modes.front() });
    EXPECT_TRUE(configured.has_value()) << configured.error().text();
    auto module =
        device->create_shader_module_spirv(glsl_module("Gradient", gradient_vertex, gradient_fragment));
    auto layout = device->create_pipeline_layout({ .label = "Gradient Layout" });
    auto pipeline = device->create_render_pipeline({
        .label = "Gradient",
        .layout = &*layout,
        .vertex = { .module = &*module },
        .fragment =
            FragmentState { .module = &*module, .targets = { { .format = TextureFormat::Bgra8Unorm } } },
    });
    EXPECT_TRUE(pipeline.has_value()) << pipeline.error().text();
    // Captured before drawing so the polling below can tell when the gradient has arrived.
    std::vector<uint32_t> initial = window.pixels(64, 48);
    // Two frames: the first through a swapchain may still be on its way when read.
    for (int frame_number = 0; frame_number < 2; ++frame_number) {
        auto frame = surface->get_current_texture();
        auto view = frame->texture().create_view();
        auto encoder = device->create_command_encoder();
        {
            auto pass = encoder->begin_render_pass({ .color_attachments = { { .view = &*view } } });
            pass.set_pipeline(*pipeline);
            pass.draw(3);
        }
        EXPECT_TRUE(device->queue().submit(encoder->finish()).has_value());
        frame->present();
    }
    device->poll(true);
    std::vector<uint32_t> shown = window.pixels(64, 48);
    // Polls up to 100 times, 10 ms apart, about one second, until the window differs from its
    // initial pixels. If it never changes, the unchanged pixels are returned and the comparisons
    // fail.
    for (int attempt = 0; attempt < 100 && shown == initial; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        shown = window.pixels(64, 48);
    }
    unsetenv(presentation_variable);
    return shown;
}

TEST(SurfacePresentations, ShowTheSamePixels)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set";
    std::vector<std::string> messages;
    // Both runs append to one message list, which is checked once at the end.
    auto swapchain = shown_through("swapchain", messages);
    auto shared = shown_through("shared-memory", messages);
    ASSERT_EQ(swapchain.size(), 64u * 48u);
    ASSERT_EQ(shared.size(), swapchain.size());
    // The gradient reached the window: red grows to the right, green downwards.
    EXPECT_LT(swapchain[0] >> 16, swapchain[63] >> 16);
    EXPECT_LT((swapchain[0] >> 8) & 0xFF, (swapchain[47 * 64] >> 8) & 0xFF);
    EXPECT_EQ(swapchain[0] & 0xFF, 0x40u);
    for (std::size_t i = 0; i < swapchain.size(); ++i)
        ASSERT_EQ(shared[i], swapchain[i]) << "pixel " << i % 64 << ", " << i / 64;
    for (auto const& m : messages)
        ADD_FAILURE() << "Vulkan message: " << m;
}

// Clears a frame of the surface to the colour and presents it.
void present_cleared(Surface const& surface, Device const& device, Color const& color)
{
    auto frame = surface.get_current_texture();
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    auto view = frame->texture().create_view();
    auto encoder = device.create_command_encoder();
    encoder->begin_render_pass({ .color_attachments = { { .view = &*view, .clear_value = color } } });
    ASSERT_TRUE(device.queue().submit(encoder->finish()).has_value());
    frame->present();
}

TEST(SurfaceSharedMemory, ComesBackAfterALocalFailureButNotAfterARefusalByTheServer)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "DISPLAY is not set";
    using platform::x11::ImageStep;
    // Each case fails one step of setting up shared images, with an errno or an X error code.
    // after is the path expected once the failure is switched off.
    struct Case {
        char const* name;
        ImageStep step;
        int error;
        FramePath after; // at the next configuration, with nothing failing
    };
    Case const cases[] = {
        { "no segment", ImageStep::SharedSegment, ENOMEM, FramePath::SharedMemory },
        { "no mapping", ImageStep::SharedMapping, ENOMEM, FramePath::SharedMemory },
        { "the server short of memory", ImageStep::ServerAttach, BadAlloc, FramePath::SharedMemory },
        { "refused by the server", ImageStep::ServerAttach, BadAccess, FramePath::Socket },
    };
    // Set once for every case and unset after the loop.
    setenv(presentation_variable, "shared-memory", 1);
    for (auto const& c : cases) {
        XWindow window(64, 48);
        ASSERT_TRUE(window) << "cannot open the X display";
        window.keep_contents();
        platform::x11::test::FailingSteps faults { .steps = { { c.step, c.error } } };
        std::vector<std::string> messages;
        Instance instance =
            Instance::create({ .on_message = [&](std::string_view m) { messages.emplace_back(m); } });
        auto surface = instance.create_surface(window.target(faults.options()));
        ASSERT_TRUE(surface.has_value()) << surface.error().text();
        auto adapter = instance.request_adapter({ .compatible_surface = &*surface });
        ASSERT_TRUE(adapter.has_value()) << adapter.error().text();
        auto device = adapter->request_device();
        ASSERT_TRUE(device.has_value()) << device.error().text();
        SurfaceConfiguration config { .format = TextureFormat::Bgra8Unorm,
            .width = 64,
            .height = 48,
            .present_mode = PresentMode::Immediate };
        // Before any configuration there is no frame path.
        EXPECT_EQ(surface->frame_path(), FramePath::None) << c.name;

        ASSERT_TRUE(surface->configure(*device, config).has_value()) << c.name;
        // With the step failing, configure still succeeds, but it falls back to sending frames
        // over the socket, and a red frame reaches pixel (0, 0).
        EXPECT_EQ(surface->frame_path(), FramePath::Socket) << c.name;
        present_cleared(*surface, *device, { 1, 0, 0, 1 });
        EXPECT_EQ(window.pixels(64, 48)[0], 0xFF0000u) << c.name;

        // Switches the faults off. The width change to 32 makes this a new configuration, in which
        // shared memory is tried again. Pixel (0, 0) stays inside the narrower frame.
        faults.failing = false;
        config.width = 32;
        ASSERT_TRUE(surface->configure(*device, config).has_value()) << c.name;
        // Local failures and the server's BadAlloc allow shared memory again. After BadAccess the
        // surface stays on the socket.
        EXPECT_EQ(surface->frame_path(), c.after) << c.name;
        present_cleared(*surface, *device, { 0, 0, 1, 1 });
        EXPECT_EQ(window.pixels(64, 48)[0], 0x0000FFu) << c.name;
        device->poll(true);
        for (auto const& m : messages)
            ADD_FAILURE() << c.name << ": Vulkan message: " << m;
    }
    unsetenv(presentation_variable);
}

TEST(SurfaceTargets, Win32WindowsAreDeclaredButUnsupported)
{
    // Win32 targets can be named, but creating a surface on one fails with ErrorKind::Unsupported.
    Instance instance = Instance::create();
    auto surface = instance.create_surface(Win32Window {});
    ASSERT_FALSE(surface.has_value());
    EXPECT_EQ(surface.error().kind, ErrorKind::Unsupported);
}

} // namespace
} // namespace platform::gpu::testing
