// The two compositors through their interface, on frames made by hand: each case drawn on
// the CPU (read from the window image) and on the GPU (read back from the software device),
// compared with each other within a few 255ths and with the pixels expected where they are
// exact, so that the two cannot be wrong together. Then a put that fails, which must leave
// the next frame to be drawn whole.
#include "platform/x11/window_image.hpp"
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/tests/renderer/frame_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace vantrelle_core::renderer::frame {
namespace {

namespace pg = platform::gpu;
using svg::testing::engine_log;
using svg::testing::Image;
using svg::testing::LogCapture;
using svg::testing::OffscreenFrames;
using svg::testing::Rgba;
using svg::testing::TestClockWindow;

// X's code for a window that is not there, as the server answers a put into one.
constexpr int bad_drawable = 9;

constexpr uint32_t window_width = 48;
constexpr uint32_t window_height = 32;

constexpr Rgba black { 0, 0, 0, 255 };
constexpr Rgba white { 255, 255, 255, 255 };
constexpr Rgba red { 255, 0, 0, 255 };
constexpr Rgba blue { 0, 0, 255, 255 };
constexpr Rgba green { 0, 255, 0, 255 };

// An RGBA pixmap, premultiplied: `left` in its left half, `right` in the other.
struct Pixmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<std::byte> rgba;
};

Pixmap halves(uint32_t width, uint32_t height, Rgba left, Rgba right)
{
    Pixmap pixmap { width, height, std::vector<std::byte>(std::size_t { width } * height * 4) };
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (std::size_t c = 0; c < 4; ++c)
                pixmap.rgba[(std::size_t { y } * width + x) * 4 + c] =
                    std::byte { (x < width / 2 ? left : right)[c] };
    return pixmap;
}

// The images every case may draw, by their place here.
enum Picture { White8, Halves8, Green8, White16, SeeThrough8 };
Pixmap const pictures[] = {
    halves(8, 8, white, white),
    halves(8, 8, red, blue),
    halves(8, 8, green, green),
    halves(16, 16, white, white),
    halves(8, 8, { 128, 0, 0, 128 }, { 0, 40, 60, 100 }),
};

// A layer as a case gives it: the images by their place.
struct LayerCase {
    Picture image = White8;
    std::array<float, 4> box {};
    Turn turn {};
    std::array<float, 2> pivot {};
    // Left, top, right, bottom; none: the whole layout.
    std::optional<std::array<float, 4>> clip;
    bool exact = false;
    std::optional<Picture> next;
    std::array<float, 4> next_box {};
    float progress = 0;
};

// A turn by so many degrees clockwise, worked out in float as a part does.
Turn degrees(float angle)
{
    float const t = angle * std::numbers::pi_v<float> / 180.0f;
    return { .a = std::cos(t), .b = -std::sin(t), .c = std::sin(t), .d = std::cos(t) };
}
constexpr Turn quarter { .a = 0, .b = -1, .c = 1, .d = 0 };

struct Expected {
    uint32_t x = 0;
    uint32_t y = 0;
    Rgba pixel {};
};

struct Case {
    char const* what;
    std::vector<LayerCase> layers;
    // Pixels both must show, within a 255th.
    std::vector<Expected> expected;
    uint32_t layout_width = window_width;
    uint32_t layout_height = window_height;
    // Every pixel the backdrop's: nothing of the layers drawn.
    bool nothing_drawn = false;
    // Pixels whose centres lie on an edge of the image: the GPU's float arithmetic may take
    // them to either side, so only the CPU's fixed point is held to them.
    std::vector<pg::PixelRect> on_edge = {};
};

bool within(std::vector<pg::PixelRect> const& rects, uint32_t x, uint32_t y)
{
    return std::ranges::any_of(rects, [&](pg::PixelRect const& r) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}

// A row of pixels of one colour from (x, y), `count` long.
std::vector<Expected> row(uint32_t x, uint32_t y, uint32_t count, Rgba pixel)
{
    std::vector<Expected> pixels;
    for (uint32_t i = 0; i < count; ++i)
        pixels.push_back({ x + i, y, pixel });
    return pixels;
}

std::vector<Expected> joined(std::initializer_list<std::vector<Expected>> parts)
{
    std::vector<Expected> all;
    for (auto const& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The corners of a square of pixels from (left, top) to (right, bottom) in `inside`, and the
// pixels just outside its four sides black.
std::vector<Expected> square(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, Rgba inside)
{
    return {
        { left, top, inside },
        { right, top, inside },
        { left, bottom, inside },
        { right, bottom, inside },
        { left - 1, top, black },
        { right + 1, top, black },
        { left, top - 1, black },
        { left, bottom + 1, black },
        { right + 1, bottom, black },
        { right, bottom + 1, black },
    };
}

// The pixels of each primitive. Boxes on whole pixels read texels at their centres, so even
// the filtered path gives the texels exactly there.
std::vector<Case> const cases = {
    { "the clip's edges, filtered",
        { { .box = { 4, 4, 8, 8 }, .clip = std::array { 6.0f, 5.0f, 10.0f, 11.0f } } },
        square(6, 5, 9, 10, white) },
    { "the clip's edges, texel for texel",
        { { .box = { 4, 4, 8, 8 }, .clip = std::array { 6.0f, 5.0f, 10.0f, 11.0f }, .exact = true } },
        square(6, 5, 9, 10, white) },
    { "the clip's edges between pixels",
        { { .box = { 4, 4, 8, 8 }, .clip = std::array { 6.4f, 5.5f, 10.6f, 10.5f } } },
        square(6, 5, 10, 9, white) },
    { "exact placement, texel for texel", { { .image = Halves8, .box = { 10, 6, 8, 8 }, .exact = true } },
        joined({ row(10, 6, 4, red), row(14, 6, 4, blue), row(10, 13, 4, red), row(14, 13, 4, blue),
            { { 9, 6, black }, { 18, 6, black }, { 10, 5, black }, { 10, 14, black },
                { 17, 14, black } } }) },
    { "exact placement, filtered", { { .image = Halves8, .box = { 10, 6, 8, 8 } } },
        joined({ row(10, 6, 4, red), row(14, 6, 4, blue), row(10, 13, 4, red), row(14, 13, 4, blue),
            { { 9, 6, black }, { 18, 6, black }, { 10, 5, black }, { 10, 14, black } } }) },
    // Turned onto itself about its centre, the box's edges fall on pixel centres: both
    // edges of the image hold them, left and right, top and bottom.
    { "a quarter turn, the edges on pixel centres",
        { { .box = { 20.5f, 4.5f, 8, 8 }, .turn = quarter, .pivot = { 24.5f, 8.5f } } },
        joined({ square(20, 4, 28, 12, white), row(20, 8, 9, white) }), window_width, window_height, false,
        { { 20, 4, 9, 1 }, { 20, 12, 9, 1 }, { 20, 4, 1, 9 }, { 28, 4, 1, 9 } } },
    { "a quarter turn of two colours",
        { { .image = Halves8, .box = { 20, 4, 8, 8 }, .turn = quarter, .pivot = { 24, 8 } } },
        // The left half turned clockwise is the top half.
        joined({ row(20, 4, 8, red), row(20, 7, 8, red), row(20, 8, 8, blue), row(20, 11, 8, blue),
            { { 24, 3, black }, { 24, 12, black }, { 19, 8, black }, { 28, 8, black } } }) },
    { "a whole turn about a far pivot",
        { { .box = { 8, 8, 8, 8 }, .turn = degrees(360), .pivot = { 1e7f, -1e7f } } }, {} },
    { "a whole turn about a farther pivot",
        { { .box = { 8, 8, 8, 8 }, .turn = degrees(360), .pivot = { 3e7f, -3e7f } } }, {} },
    { "no turn about a far pivot", { { .box = { 8, 8, 8, 8 }, .pivot = { 3e8f, -3e8f } } },
        square(8, 8, 15, 15, white) },
    { "the window's edge, texel for texel", { { .box = { 44, 28, 8, 8 }, .exact = true } },
        { { 44, 28, white }, { 47, 31, white }, { 43, 28, black }, { 44, 27, black } } },
    { "the window's edge, filtered", { { .box = { 44, 28, 8, 8 } } },
        { { 44, 28, white }, { 47, 31, white }, { 43, 28, black }, { 44, 27, black } } },
    { "past the window's top left", { { .box = { -4, -4, 8, 8 } } },
        { { 0, 0, white }, { 3, 3, white }, { 4, 0, black }, { 0, 4, black } } },
    // The layout twice the window's size: a part past the window's size in the layout's
    // pixels is in the window.
    { "a stretched layout", { { .image = White16, .box = { 64, 32, 16, 16 }, .exact = true } },
        square(32, 16, 39, 23, white), 96, 64 },
    { "a stretched layout, turned",
        { { .image = White16, .box = { 16, 16, 16, 16 }, .turn = quarter, .pivot = { 24, 24 } } },
        square(8, 8, 15, 15, white), 96, 64 },
    { "a stretched layout, across only", { { .image = White16, .box = { 32, 8, 16, 8 } } },
        square(16, 8, 23, 15, white), 96, 32 },
    { "a fade halfway",
        { { .box = { 8, 8, 8, 8 }, .next = Green8, .next_box = { 12, 8, 8, 8 }, .progress = 0.5f } },
        { { 9, 9, { 128, 128, 128, 255 } }, { 13, 9, { 128, 255, 128, 255 } }, { 18, 9, { 0, 128, 0, 255 } },
            { 21, 9, black }, { 7, 9, black }, { 9, 16, black } } },
    { "a fade halfway in a stretched layout",
        { { .image = White16,
            .box = { 16, 16, 16, 16 },
            .next = White16,
            .next_box = { 24, 16, 16, 16 },
            .progress = 0.5f } },
        { { 9, 9, { 128, 128, 128, 255 } }, { 13, 9, white }, { 17, 9, { 128, 128, 128, 255 } },
            { 21, 9, black }, { 7, 9, black }, { 9, 16, black } },
        96, 64 },
    { "empty and inverted boxes",
        { { .box = { 4, 4, 0, 8 } }, { .box = { 4, 4, 8, 0 } }, { .box = { 20, 4, -8, 8 } },
            { .box = { 4, 20, 8, -8 } }, { .box = { 30, 4, 0, 8 }, .exact = true },
            { .box = { 30, 20, -8, -8 }, .turn = quarter, .pivot = { 30, 20 } } },
        {}, window_width, window_height, true },
};

// The pixels of a case's frame, or what failed.
using Drawn = std::expected<Image, std::string>;

// One compositor of the pair, its images made from the pictures.
struct Side {
    std::unique_ptr<Compositor> compositor;
    std::vector<SharedImage> images;
    SharedImage backdrop;
    std::function<Drawn()> read;

    // The case's frame as this side's images give it.
    Frame frame_of(Case const& c) const
    {
        Frame frame {
            .look = { .backdrop = { .image = backdrop.get(),
                          .face = { 0, 0, float(window_width), float(window_height) },
                          .exact = true } },
            .layout_width = c.layout_width,
            .layout_height = c.layout_height,
        };
        for (auto const& layer : c.layers)
            frame.look.layers.push_back({
                .image = images[layer.image].get(),
                .box = layer.box,
                .turn = layer.turn,
                .pivot = layer.pivot,
                .clip = layer.clip.value_or(
                    std::array { 0.0f, 0.0f, float(c.layout_width), float(c.layout_height) }),
                .exact = layer.exact,
                .next = layer.next ? images[*layer.next].get() : nullptr,
                .next_box = layer.next_box,
                .progress = layer.progress,
            });
        return frame;
    }

    // Draws the case whole and reads it back.
    Drawn draw(Case const& c)
    {
        auto begun = compositor->begin_frame();
        if (!begun)
            return std::unexpected(begun.error());
        pg::PixelRect const whole { 0, 0, compositor->width(), compositor->height() };
        if (!compositor->end_frame(frame_of(c), std::span { &whole, 1 }, true))
            return std::unexpected(std::string("the frame was not drawn"));
        return read();
    }
};

// The window image's words as RGBA pixels.
Image cpu_pixels(CpuCompositor& cpu)
{
    Image image(cpu.width(), cpu.height());
    auto const words = cpu.pixels();
    for (uint32_t y = 0; y < cpu.height(); ++y)
        for (uint32_t x = 0; x < cpu.width(); ++x) {
            uint32_t const word = words[std::size_t { y } * cpu.row_words() + x];
            image.set(x, y, { uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), 255 });
        }
    return image;
}

// The texture's bytes as RGBA pixels.
Image rgba_of(Image image, pg::TextureFormat format)
{
    if (format == pg::TextureFormat::Bgra8Unorm || format == pg::TextureFormat::Bgra8UnormSrgb)
        for (uint32_t y = 0; y < image.height; ++y)
            for (uint32_t x = 0; x < image.width; ++x) {
                auto const p = image.at(x, y);
                image.set(x, y, { p[2], p[1], p[0], p[3] });
            }
    return image;
}

std::string pixel_text(Rgba p) { return fmt::format("({}, {}, {}, {})", p[0], p[1], p[2], p[3]); }

int difference(Rgba a, Rgba b)
{
    int worst = 0;
    for (std::size_t c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(a[c]) - int(b[c])));
    return worst;
}

class Compositors : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        m_cpu_window = TestClockWindow::open(window_width, window_height, why);
        m_gpu_window = TestClockWindow::open(window_width, window_height, why);
        if (!m_cpu_window || !m_gpu_window)
            GTEST_SKIP() << why;
    }

    // The CPU compositor on its window, its puts failing while `m_fail_puts`.
    void make_cpu()
    {
        auto const display = std::get<XlibDisplayHandle>(m_cpu_window->raw_display_handle());
        auto const window = std::get<XlibWindowHandle>(m_cpu_window->raw_window_handle());
        platform::x11::WindowImageOptions options { .fail_step = [fail = m_fail_puts](
                                                                     platform::x11::ImageStep step) {
            return step == platform::x11::ImageStep::RectPut && fail->load() ? bad_drawable : 0;
        } };
        auto image = platform::x11::WindowImage::create(display.display, window.window, options);
        ASSERT_TRUE(image) << image.error();
        auto cpu = CpuCompositor::create(std::move(*image), window_width, window_height);
        ASSERT_TRUE(cpu) << cpu.error();
        auto* raw = cpu->get();
        m_cpu.compositor = std::move(*cpu);
        m_cpu.read = [raw] { return Drawn(cpu_pixels(*raw)); };
        make_images(m_cpu);
    }

    void make_gpu()
    {
        auto context = gpu::GpuContext::create(m_gpu_window);
        ASSERT_TRUE(context) << context.error().message;
        auto const format = context->config.format;
        m_frames.attach(context->device, context->queue, format, { window_width, window_height });
        auto gpu = GpuCompositor::create(std::move(*context), m_frames.acquire());
        ASSERT_TRUE(gpu) << gpu.error();
        m_gpu.compositor = std::move(*gpu);
        m_gpu.read = [this, format]() -> Drawn {
            auto image = m_frames.last_presented();
            if (!image)
                return std::unexpected(std::string("no frame was presented"));
            return rgba_of(std::move(*image), format);
        };
        make_images(m_gpu);
    }

    static void make_images(Side& side)
    {
        auto const& images = *side.compositor->images();
        for (auto const& picture : pictures) {
            auto made = images.make({ picture.width, picture.height, picture.rgba }, "Picture");
            ASSERT_TRUE(made) << made.error();
            side.images.push_back(std::move(*made));
        }
        auto const backdrop = halves(window_width, window_height, black, black);
        auto made = images.make({ backdrop.width, backdrop.height, backdrop.rgba }, "Backdrop");
        ASSERT_TRUE(made) << made.error();
        side.backdrop = std::move(*made);
    }

    std::shared_ptr<TestClockWindow> m_cpu_window;
    std::shared_ptr<TestClockWindow> m_gpu_window;
    std::shared_ptr<std::atomic<bool>> m_fail_puts = std::make_shared<std::atomic<bool>>(false);
    OffscreenFrames m_frames;
    Side m_cpu;
    Side m_gpu;
};

TEST_F(Compositors, EachPrimitiveDrawsTheSamePixelsOnTheCpuAndTheGpu)
{
    LogCapture log(engine_log);
    make_cpu();
    make_gpu();
    ASSERT_TRUE(m_cpu.compositor && m_gpu.compositor);
    for (auto const& c : cases) {
        auto const cpu = m_cpu.draw(c);
        auto const gpu = m_gpu.draw(c);
        ASSERT_TRUE(cpu) << c.what << ": " << cpu.error();
        ASSERT_TRUE(gpu) << c.what << ": " << gpu.error();
        int failures = 0;
        for (uint32_t y = 0; y < window_height && failures < 3; ++y)
            for (uint32_t x = 0; x < window_width && failures < 3; ++x) {
                auto const on_cpu = cpu->at(x, y);
                auto const on_gpu = gpu->at(x, y);
                if (difference(on_cpu, on_gpu) > 3 && !within(c.on_edge, x, y)) {
                    ++failures;
                    ADD_FAILURE() << c.what << ": at (" << x << ", " << y << ") the CPU draws "
                                  << pixel_text(on_cpu) << ", the GPU " << pixel_text(on_gpu);
                }
                if (c.nothing_drawn && (on_cpu != black || on_gpu != black)) {
                    ++failures;
                    ADD_FAILURE() << c.what << ": at (" << x << ", " << y << ") the CPU draws "
                                  << pixel_text(on_cpu) << ", the GPU " << pixel_text(on_gpu)
                                  << " where nothing is drawn";
                }
            }
        for (auto const& e : c.expected)
            for (auto const& [side, image] : { std::pair { "CPU", &*cpu }, std::pair { "GPU", &*gpu } }) {
                if (image != &*cpu && within(c.on_edge, e.x, e.y))
                    continue;
                EXPECT_LE(difference(image->at(e.x, e.y), e.pixel), 1)
                    << c.what << ": the " << side << " draws " << pixel_text(image->at(e.x, e.y)) << " at ("
                    << e.x << ", " << e.y << ") where " << pixel_text(e.pixel) << " is expected";
            }
    }
}

// A put the server refuses leaves the window showing what it did: the next frame, which
// only draws what changed where the image held the last frame, must be drawn whole.
TEST_F(Compositors, AFailedPutHasTheNextFrameDrawnWhole)
{
    make_cpu();
    ASSERT_TRUE(m_cpu.compositor);
    auto& cpu = *m_cpu.compositor;
    Case const one_square { "a square", { { .box = { 4, 4, 8, 8 } } }, {} };
    pg::PixelRect const whole { 0, 0, window_width, window_height };
    pg::PixelRect const part { 0, 0, 16, 16 };
    struct Step {
        char const* what;
        bool fail;
        bool whole;
        bool holds_before; // what begin_frame says
        bool drawn;
    };
    Step const steps[] = {
        { "the first frame", false, true, false, true },
        { "a frame in part", false, false, true, true },
        { "a frame in part whose put fails", true, false, true, false },
        { "the frame after it", false, false, false, true },
        { "a whole frame whose put fails", true, true, true, false },
        { "a whole frame", false, true, false, true },
        { "a frame in part again", false, false, true, true },
    };
    for (auto const& step : steps) {
        auto begun = cpu.begin_frame();
        ASSERT_TRUE(begun) << step.what << ": " << begun.error();
        EXPECT_EQ(*begun, step.holds_before) << step.what;
        m_fail_puts->store(step.fail);
        // A frame begun without the last one held is drawn whole, as the clock draws it.
        bool const whole_frame = step.whole || !*begun;
        auto const rect = whole_frame ? whole : part;
        EXPECT_EQ(cpu.end_frame(m_cpu.frame_of(one_square), std::span { &rect, 1 }, whole_frame), step.drawn)
            << step.what;
    }
}

// The window image's words, row after row, without what lies past the width.
std::vector<uint32_t> cpu_words(CpuCompositor& cpu)
{
    std::vector<uint32_t> words;
    auto const pixels = cpu.pixels();
    for (uint32_t y = 0; y < cpu.height(); ++y)
        for (uint32_t x = 0; x < cpu.width(); ++x)
            words.push_back(pixels[std::size_t { y } * cpu.row_words() + x]);
    return words;
}

// Tiles of `width` by `height` from the window's top left, `step` apart: they overlap where
// the step is less than their sides, and cover the window.
std::vector<pg::PixelRect> tiles(uint32_t width, uint32_t height, uint32_t step_x, uint32_t step_y)
{
    std::vector<pg::PixelRect> rects;
    for (uint32_t y = 0; y < window_height; y += step_y)
        for (uint32_t x = 0; x < window_width; x += step_x)
            rects.push_back({ x, y, std::min(width, window_width - x), std::min(height, window_height - y) });
    return rects;
}

// A frame drawn in many rectangles, disjoint or overlapping, and in bands on the compositor's
// threads, holds the bytes of the frame drawn whole in one pass: layer after layer over the
// rectangles, each pixel drawn once. Over what another frame left, every case of the table and
// some of see-through layers, which show a pixel drawn twice, each also cross-fading from the
// next case's look.
TEST_F(Compositors, TheCpuDrawsAFrameInPiecesAndInBandsAsItDrawsItWhole)
{
    make_cpu();
    ASSERT_TRUE(m_cpu.compositor);
    auto const display = std::get<XlibDisplayHandle>(m_cpu_window->raw_display_handle());
    auto const window = std::get<XlibWindowHandle>(m_cpu_window->raw_window_handle());
    auto const compositor = [&](Banding banding) -> std::unique_ptr<CpuCompositor> {
        auto image = platform::x11::WindowImage::create(display.display, window.window);
        if (!image)
            return nullptr;
        auto cpu = CpuCompositor::create(std::move(*image), window_width, window_height, banding);
        return cpu ? std::move(*cpu) : nullptr;
    };
    struct Way {
        char const* what;
        Banding banding;
        std::vector<pg::PixelRect> rects;
    };
    pg::PixelRect const whole { 0, 0, window_width, window_height };
    // Bands of a few rows of this small window.
    Banding const one_thread { .helpers = 0, .band_pixels = 100 };
    Banding const bands { .helpers = 2, .from_pixels = 1, .band_pixels = 100 };
    Way const ways[] = {
        { "in disjoint rectangles", one_thread, tiles(5, 3, 5, 3) },
        { "in overlapping rectangles", one_thread, tiles(9, 7, 6, 4) },
        { "whole, in bands", one_thread, { whole } },
        { "whole, in bands on threads", bands, { whole } },
        { "in disjoint rectangles and bands on threads", bands, tiles(7, 5, 7, 5) },
        { "in overlapping rectangles and bands on threads", bands, tiles(11, 6, 7, 5) },
    };
    auto const reference = compositor({ .helpers = 0, .band_pixels = window_width * window_height });
    ASSERT_TRUE(reference);
    std::vector<std::unique_ptr<CpuCompositor>> drawn;
    for (auto const& way : ways) {
        drawn.push_back(compositor(way.banding));
        ASSERT_TRUE(drawn.back()) << way.what;
    }

    std::vector<Case> all = cases;
    all.push_back({ "see-through layers",
        { { .image = SeeThrough8, .box = { 3, 2, 30, 20 } },
            { .image = SeeThrough8, .box = { 10, 6, 8, 8 }, .exact = true },
            { .image = SeeThrough8, .box = { 14, 4, 24, 24 }, .turn = degrees(30), .pivot = { 26, 16 } },
            { .image = Halves8,
                .box = { 20, 10, 8, 8 },
                .next = SeeThrough8,
                .next_box = { 24, 12, 8, 8 },
                .progress = 0.3f } },
        {} });
    all.push_back({ "see-through layers in a stretched layout",
        { { .image = SeeThrough8, .box = { 10, 10, 60, 40 }, .turn = degrees(-50), .pivot = { 40, 30 } },
            { .image = SeeThrough8, .box = { 30, 20, 16, 16 }, .exact = true } },
        {}, 96, 64 });
    for (std::size_t i = 0; i < all.size(); ++i)
        for (bool const fading : { false, true }) {
            auto frame_of = [&](Case const& c) {
                auto frame = m_cpu.frame_of(c);
                if (fading) {
                    frame.old_look = m_cpu.frame_of(all[(i + 1) % all.size()]).look;
                    frame.old_opacity = 0.4f;
                }
                return frame;
            };
            auto const frame = frame_of(all[i]);
            auto const before = frame_of(all[(i + 2) % all.size()]);
            ASSERT_TRUE(reference->begin_frame());
            ASSERT_TRUE(reference->end_frame(frame, std::span { &whole, 1 }, true));
            auto const expected = cpu_words(*reference);
            for (std::size_t w = 0; w < std::size(ways); ++w) {
                auto& cpu = *drawn[w];
                std::string const what = fmt::format("{}{}, {}", all[i].what, fading ? ", cross-fading" : "",
                    ways[w].what);
                ASSERT_TRUE(cpu.begin_frame()) << what;
                ASSERT_TRUE(cpu.end_frame(before, std::span { &whole, 1 }, true)) << what;
                ASSERT_TRUE(cpu.begin_frame()) << what;
                ASSERT_TRUE(cpu.end_frame(frame, ways[w].rects, false)) << what;
                auto const words = cpu_words(cpu);
                for (std::size_t p = 0; p < words.size(); ++p)
                    if (words[p] != expected[p]) {
                        ADD_FAILURE() << what << ": at (" << p % window_width << ", " << p / window_width
                                      << ") the pixel is " << fmt::format("{:08x}", words[p]) << " where drawn whole it is "
                                      << fmt::format("{:08x}", expected[p]);
                        break;
                    }
            }
        }
}

TEST(FittedSize, AWindowPastTheCapacityIsCutToTheLargestSideThenScaledToThePixels)
{
    struct Case {
        char const* what;
        Capacity capacity;
        uint32_t width, height;
        FrameSize expected;
    };
    Case const cases[] = {
        { "a window that fits", { 8192, 8192u * 8192u }, 300, 200, { 300, 200 } },
        { "a side past the largest", { 8192, 8192u * 8192u }, 9000, 16, { 8192, 16 } },
        { "both sides past it", { 8192, 8192u * 8192u }, 9000, 9000, { 8192, 8192 } },
        { "past the pixels in all", { 100, 2500 }, 100, 100, { 50, 50 } },
        { "a long side and the pixels", { 100, 2500 }, 400, 25, { 100, 25 } },
        { "no side at all", { 100, 2500 }, 0, 0, { 1, 1 } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(fitted_size(c.capacity, c.width, c.height), c.expected) << c.what;
}

// Each compositor holds what it can: a window past the GPU's largest texture is drawn at
// the size that fits, with one warning, and every frame after it draws; the CPU's window
// image is not held to the GPU's limit.
TEST_F(Compositors, AWindowPastWhatACompositorHoldsIsDrawnAtTheSizeThatFits)
{
    LogCapture log(engine_log);
    auto context = gpu::GpuContext::create(m_gpu_window);
    ASSERT_TRUE(context) << context.error().message;
    uint32_t const side = context->device.limits().max_texture_dimension_2d;
    auto gpu = GpuCompositor::create(std::move(*context));
    ASSERT_TRUE(gpu) << gpu.error();
    make_cpu();
    ASSERT_TRUE(m_cpu.compositor);
    m_gpu.compositor = std::move(*gpu);
    make_images(m_gpu);

    struct Step {
        char const* what;
        Side* side;
        char const* who;
        uint32_t width, height;
        FrameSize drawn;
    };
    uint32_t const cpu_side = platform::x11::WindowImage::max_side;
    Step const steps[] = {
        { "the GPU past its side", &m_gpu, "GPU", side + 808, 16, { side, 16 } },
        { "the CPU at the GPU's size", &m_cpu, "CPU", side + 808, 16, { side + 808, 16 } },
        { "the CPU past its side", &m_cpu, "CPU", cpu_side + 100, 8, { cpu_side, 8 } },
    };
    Case const one_square { "a square", { { .box = { 4, 4, 8, 8 } } }, {} };
    for (auto const& step : steps) {
        auto& compositor = *step.side->compositor;
        compositor.resize(step.width, step.height);
        EXPECT_EQ((FrameSize { compositor.width(), compositor.height() }), step.drawn) << step.what;
        for (int frame = 0; frame < 3; ++frame) {
            auto begun = compositor.begin_frame();
            ASSERT_TRUE(begun) << step.what << ", frame " << frame << ": " << begun.error();
            pg::PixelRect const whole { 0, 0, compositor.width(), compositor.height() };
            EXPECT_TRUE(compositor.end_frame(step.side->frame_of(one_square), std::span { &whole, 1 }, true))
                << step.what << ", frame " << frame;
        }
        auto const warning = fmt::format(
            "The window of {}x{} pixels is larger than the {} compositor", step.width, step.height, step.who);
        auto const messages = log.messages();
        bool const cut = step.drawn.width < step.width || step.drawn.height < step.height;
        EXPECT_EQ(
            std::ranges::count_if(messages, [&](std::string const& m) { return m.starts_with(warning); }),
            cut ? 1 : 0)
            << step.what;
    }
    EXPECT_FALSE(log.contains_prefix("Failed to configure the surface"));
}

}
}
