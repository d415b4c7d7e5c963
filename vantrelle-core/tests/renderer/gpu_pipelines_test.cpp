// Draws with the engine's pipelines on the software Vulkan device and reads the pixels back.
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/tests/renderer/gpu_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace vantrelle_core::renderer::gpu {
namespace {

namespace pg = platform::gpu;
using testing::Image;
using testing::Offscreen;
using testing::Rgba;

// RenderResources is created for this format, and Offscreen::target makes Rgba8Unorm targets by
// default, so every pass draws into the format its pipelines expect.
constexpr auto TARGET_FORMAT = pg::TextureFormat::Rgba8Unorm;
// Tests expect this exact value where no texel lands over the default clear.
constexpr Rgba TRANSPARENT { 0, 0, 0, 0 };

// The transform the compositor writes for a turned layer: t = angle × -π/180, columns
// (cos t, -sin t) and (sin t, cos t), the last where the box's corner lands;
// a texture that covers the whole width × height window, turned about its centre.
Transform turn(float angle_degrees, float width, float height)
{
    // Because the sign is negated, a positive angle gives a negative t. For 90°, t = -π/2, so c ≈
    // 0 and s ≈ -1, and the columns become (0, 1) and (-1, 0).
    float const t = angle_degrees * -0.017453292f;
    float const c = std::cos(t);
    float const s = std::sin(t);
    // The box's corner (0, 0) turned about the centre lands at (x, y).
    float const dx = -width / 2, dy = -height / 2;
    // For 90° on 200 × 100: dx = -100 and dy = -50, so x = 0 + 50 + 100 = 150 and y = -100 + 0 +
    // 50 = -50. At angle 0, c = 1 and s = 0, so x = y = 0 and the transform is the identity.
    float const x = c * dx + s * dy + width / 2, y = -s * dx + c * dy + height / 2;
    // In the sixteen values, (x, y) sits at indices 12 and 13. `pivot` carries the centre followed
    // by the full size, while `box` and `face` both span the whole texture.
    return {
        .matrix = { c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, x, y, 0, 1 },
        .pivot = { width / 2, height / 2, width, height },
        .box = { 0, 0, width, height },
        .face = { 0, 0, width, height },
    };
}

PixmapView view_of(Image const& image)
{
    // The view borrows the image's bytes, so the image must outlive it.
    return { .width = image.width, .height = image.height, .data = image.bytes };
}

bool near(Rgba a, Rgba b, int tolerance)
{
    // Channels are widened to int, so the difference can go negative before std::abs is applied.
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > tolerance)
            return false;
    return true;
}

class Pipelines : public ::testing::Test {
protected:
    // Each test gets its own device and RenderResources; an ASSERT here stops the test before its
    // body runs.
    void SetUp() override
    {
        std::string why;
        gpu = Offscreen::open(&why);
        ASSERT_TRUE(gpu) << why;
        auto made = RenderResources::create(gpu->device, TARGET_FORMAT);
        ASSERT_TRUE(made) << made.error();
        resources = *made;
    }

    // The helpers that return values throw, because gtest's ASSERT macros work only in functions
    // returning void.
    GpuTexture upload(Image const& image, char const* label)
    {
        auto texture = upload_texture(gpu->device, gpu->queue, view_of(image), label);
        if (!texture)
            throw std::runtime_error(texture.error());
        return std::move(*texture);
    }

    // CopyDst is included alongside Uniform in the buffer's usage.
    pg::Buffer uniform(std::span<std::byte const> bytes, char const* label)
    {
        auto buffer = gpu->device.create_buffer_init({ .label = label,
            .contents = bytes,
            .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst });
        if (!buffer)
            throw std::runtime_error(buffer.error().text());
        return std::move(*buffer);
    }

    // One pass into `target`, cleared to `clear`, with the shared quad buffers bound.
    void pass(pg::CommandEncoder& encoder, pg::Texture const& target, pg::Color clear,
        std::function<void(pg::RenderPassEncoder&)> const& draw, pg::LoadOp load = pg::LoadOp::Clear)
    {
        auto view = target.create_view();
        ASSERT_TRUE(view) << view.error().text();
        // There is a single colour attachment. The load op defaults to Clear, and Load keeps what
        // earlier passes drew.
        auto render_pass = encoder.begin_render_pass({
            .label = "Test Pass",
            .color_attachments = { { .view = &*view,
                .load_op = load,
                .store_op = pg::StoreOp::Store,
                .clear_value = clear } },
        });
        // The shared quad is bound before `draw` runs, so a callback may rebind slot 0 with its
        // own vertices, as FadeShader does.
        render_pass.set_vertex_buffer(0, resources->vertex_buffer);
        render_pass.set_index_buffer(resources->index_buffer, pg::IndexFormat::Uint16);
        draw(render_pass);
        render_pass.end();
    }

    void submit(pg::CommandEncoder& encoder)
    {
        auto submitted = gpu->queue.submit(encoder.finish());
        ASSERT_TRUE(submitted) << submitted.error().text();
    }

    pg::CommandEncoder encoder()
    {
        auto made = gpu->device.create_command_encoder({ .label = "Test Encoder" });
        if (!made)
            throw std::runtime_error(made.error().text());
        return std::move(*made);
    }

    // A transform's uniform and the bind group the dynamic pipelines read it through.
    struct Placed {
        pg::Buffer buffer;
        pg::BindGroup bind_group;
    };

    Placed placed(Transform const& transform)
    {
        auto buffer = uniform(bytes_of(transform), "Layer Transform Buffer");
        auto bind_group = gpu->device.create_bind_group({
            .label = "Layer Transform Bind Group",
            .layout = &resources->transform_bind_group_layout,
            .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &buffer } } },
        });
        if (!bind_group)
            throw std::runtime_error(bind_group.error().text());
        return { std::move(buffer), std::move(*bind_group) };
    }

    // Records a layer as the compositor draws one: `texture` through `pipeline`, placed by
    // the transform in `placement`.
    static auto layer(pg::RenderPipeline const& pipeline, GpuTexture const& texture, Placed const& placement)
    {
        // The callback captures its arguments by reference; `pass` calls it at once, while they
        // are still alive.
        return [&](pg::RenderPassEncoder& p) {
            // A single dynamic offset of 0 means the transform is read from the start of its
            // buffer.
            uint32_t const offsets[] = { 0 };
            p.set_pipeline(pipeline);
            p.set_bind_group(0, texture.bind_group);
            p.set_bind_group(1, placement.bind_group, offsets);
            p.draw_indexed(QUAD_INDEX_COUNT);
        };
    }

    // Draws `texture` through `pipeline` with `transform` into a width × height target
    // cleared to `clear`.
    Image draw(GpuTexture const& texture, Transform const& transform, uint32_t width, uint32_t height,
        pg::Color clear = {}, pg::RenderPipeline const* pipeline = nullptr)
    {
        // The placement, target and encoder are made first, then one pass is recorded and
        // submitted, and `read` copies the target back.
        auto const placement = placed(transform);
        auto target = gpu->target(width, height);
        auto recording = encoder();
        pass(recording, target, clear,
            layer(pipeline != nullptr ? *pipeline : resources->dynamic_pipeline, texture, placement));
        submit(recording);
        return gpu->read(target);
    }

    // Draws `texture` turned by `angle` about the centre over the whole target.
    Image draw_turned(Image const& picture, float angle)
    {
        // The output target has the picture's own size, so a turn covers exactly the window it was
        // computed for.
        auto texture = upload(picture, "Hand Texture");
        return draw(
            texture, turn(angle, float(picture.width), float(picture.height)), picture.width, picture.height);
    }

    std::optional<Offscreen> gpu;
    std::shared_ptr<RenderResources const> resources;
};

// Opaque pixels that differ from each other in every channel.
Image pattern(uint32_t width, uint32_t height)
{
    // Pixel (1, 0) is (37, 128, 0, 255) and pixel (0, 1) is (11, 181, 0, 255); the & 0xff keeps
    // each channel in a byte.
    Image image(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.set(x, y,
                { uint8_t((x * 37 + y * 11) & 0xff), uint8_t((y * 53 + 0x80) & 0xff),
                    uint8_t((x * y * 7) & 0xff), 255 });
    return image;
}

// A still layer: the transform the compositor writes for a part that does not turn, over
// the whole width × height window.
Transform still(uint32_t width, uint32_t height) { return turn(0.0f, float(width), float(height)); }

// Both layer pipelines must reproduce every texel exactly with the still transform. Rows hold 0x10
// to 0x80 in red and columns 0 to 0xe0 in blue.
TEST_F(Pipelines, BothLayerPipelinesDrawAStillPixmapUprightWithItsValuesUnchanged)
{
    // Every row its own value; 0x80 must come out as 0x80.
    Image picture(8, 8);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            picture.set(x, y, { uint8_t(0x10 * (y + 1)), 0x80, uint8_t(x * 0x20), 0xff });
    auto texture = upload(picture, "Background");
    struct Case {
        char const* name;
        pg::RenderPipeline const& pipeline;
    };
    // The cases refer to the pipelines inside `resources`, which outlives the loop.
    Case const cases[] = { { "dynamic", resources->dynamic_pipeline },
        { "dynamic exact", resources->dynamic_exact_pipeline } };
    for (auto const& c : cases) {
        // The ASSERT inside the loops stops at the first wrong pixel, naming the pipeline.
        auto const drawn = draw(texture, still(8, 8), 8, 8, {}, &c.pipeline);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
                ASSERT_EQ(drawn.at(x, y), picture.at(x, y))
                    << c.name << " at " << x << "," << y << " " << testing::describe(drawn.at(x, y));
    }
}

// The pixmap is three pixels wide, which gives 12-byte rows, and its upload must keep each row in
// its place.
TEST_F(Pipelines, RasterisedPixmapIsUploadedRowByRow)
{
    auto pixmap = platform::svg::Pixmap::make(3, 2);
    ASSERT_TRUE(pixmap) << pixmap.error();
    auto bytes = pixmap->data();
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = i % 4 == 3 ? 0xff : uint8_t(i * 10);
    auto texture = upload_texture(gpu->device, gpu->queue, *pixmap, "Background");
    ASSERT_TRUE(texture) << texture.error();
    auto const drawn = draw(*texture, still(3, 2), 3, 2);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            auto const* p = pixmap->pixel(x, y);
            // The expected value is read through the pixmap's own `pixel`, not from an assumed
            // layout.
            EXPECT_EQ(drawn.at(x, y), (Rgba { p[0], p[1], p[2], p[3] })) << x << "," << y;
        }
}

TEST_F(Pipelines, DynamicPipelineBlendsPremultipliedPixelsOverTheClearColour)
{
    // Blending premultiplied pixels gives src + dst × (1 − src alpha). With red 0x40 at alpha 0x80
    // over opaque blue, blue becomes 255 × 127/255 = 0x7f and alpha 128 + 127 = 0xff.
    Image picture(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            picture.set(x, y, { 0x40, 0, 0, 0x80 }); // half-covering red, premultiplied
    auto texture = upload(picture, "Background");
    // Every pixel is the same, so (1, 2) stands for all of them.
    auto const pixel = draw(texture, still(4, 4), 4, 4, { 0, 0, 1, 1 }).at(1, 2);
    EXPECT_TRUE(near(pixel, { 0x40, 0, 0x7f, 0xff }, 1)) << testing::describe(pixel);
}

// At angle 0, turn gives c = 1, s = 0 and a translation of (0, 0), and every texel must come back
// unchanged.
TEST_F(Pipelines, DynamicShaderWithTheIdentityReturnsTheTextureExactly)
{
    auto const picture = pattern(16, 16);
    auto const drawn = draw_turned(picture, 0.0f);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ASSERT_EQ(drawn.at(x, y), picture.at(x, y)) << x << "," << y;
}

// One turn and the pixel where its mark must appear.
struct QuarterTurn {
    float angle;
    // The output pixel where the mark above the pivot lands.
    uint32_t x, y;
};

// The mark is centred 5 px above the pivot. A clockwise quarter turn (y pointing down) puts it 5
// px to the right, at pixels 12..13 × 7..8, and −90° puts it at 2..3 × 7..8.
TEST_F(Pipelines, QuarterTurnMovesAMarkAboveThePivotClockwise)
{
    Image picture(16, 16);
    constexpr Rgba MARK { 255, 0, 0, 255 };
    // Above the centre pivot (8, 8): texels (7..8, 2..3).
    for (uint32_t y = 2; y <= 3; ++y)
        for (uint32_t x = 7; x <= 8; ++x)
            picture.set(x, y, MARK);

    QuarterTurn const cases[] = {
        { 90.0f, 12, 7 }, // clockwise: to the right of the pivot
        { -90.0f, 3, 7 }, // counter-clockwise: to its left
    };
    for (auto const& c : cases) {
        auto const drawn = draw_turned(picture, c.angle);
        EXPECT_TRUE(near(drawn.at(c.x, c.y), MARK, 1))
            << c.angle << ": " << testing::describe(drawn.at(c.x, c.y));
        // Image starts with zero bytes, so the mark's old pixels must read transparent once the
        // mark has moved away.
        EXPECT_EQ(drawn.at(7, 2), TRANSPARENT) << c.angle;
        EXPECT_EQ(drawn.at(8, 3), TRANSPARENT) << c.angle;
    }
}

// A quarter turn about the centre of a 200 × 100 texture, in square pixel units: output
// pixel (X, Y) shows texel (Y + 50, 149 - X) clockwise and (149 - Y, X - 50) the other
// way; pixels whose source lies outside the texture are transparent.
TEST_F(Pipelines, QuarterTurnOfAWideTextureIsNotShearedAndBringsInNothingFromOutside)
{
    // At 90°, output column X = 0 asks for row 149, which lies outside the texture. Columns 0..49
    // and 150..199 must therefore be transparent, while X = 100, Y = 0 shows texel (50, 49).
    auto const picture = pattern(200, 100);
    struct Case {
        float angle;
        std::function<std::pair<int, int>(int, int)> source;
    };
    Case const cases[] = {
        { 90.0f,
            [](int x, int y) {
                return std::pair { y + 50, 149 - x };
            } },
        { -90.0f,
            [](int x, int y) {
                return std::pair { 149 - y, x - 50 };
            } },
    };
    for (auto const& c : cases) {
        auto const drawn = draw_turned(picture, c.angle);
        // Every mismatch is counted, but only the first five are reported.
        int wrong = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x) {
                auto [sx, sy] = c.source(x, y);
                bool const inside = sx >= 0 && sx < 200 && sy >= 0 && sy < 100;
                Rgba const expected = inside ? picture.at(sx, sy) : TRANSPARENT;
                Rgba const got = drawn.at(x, y);
                // Pixels with a source inside the texture may differ by 1; those outside must be
                // exactly transparent.
                bool const ok = inside ? near(got, expected, 1) : got == TRANSPARENT;
                if (!ok && wrong++ < 5)
                    ADD_FAILURE() << c.angle << " at " << x << "," << y << ": " << testing::describe(got)
                                  << " wanted " << testing::describe(expected);
            }
        EXPECT_EQ(wrong, 0) << c.angle;
    }
}

class Crossfade : public Pipelines {
protected:
    // Draws `fresh` into the target, `old` into the old frame and lays the old frame over
    // the target at `opacity`, all in one encoder.
    Image blend(Image const& old, Image const& fresh, float opacity)
    {
        // A new crossfade pipeline is made for each blend, for the same target format.
        auto made = CrossfadePipeline::create(gpu->device, TARGET_FORMAT);
        if (!made)
            throw std::runtime_error(made.error());
        auto old_texture = upload(old, "Old");
        auto new_texture = upload(fresh, "New");
        auto target = gpu->target(old.width, old.height);
        // The old frame is drawn like any layer and then sampled through old_view, which works
        // because the target has TextureBinding usage.
        auto old_frame = gpu->target(old.width, old.height);
        auto old_view = old_frame.create_view();
        // All four components carry the same opacity.
        Opacity const value { .opacity = { opacity, opacity, opacity, opacity } };
        auto buffer = uniform(bytes_of(value), "Crossfade Opacity");
        auto bind_group = gpu->device.create_bind_group({
            .label = "Crossfade Bind Group",
            .layout = &made->layout,
            .entries = {
                { .binding = 0, .resource = &*old_view },
                { .binding = 1, .resource = pg::BufferBinding { .buffer = &buffer, .offset = 0 } },
            },
        });
        if (!bind_group)
            throw std::runtime_error(bind_group.error().text());

        // Both layers are the same size, so one still placement serves both passes.
        auto const placement = placed(still(old.width, old.height));
        auto recording = encoder();
        pass(recording, target, { 0, 0, 0, 1 }, layer(resources->dynamic_pipeline, new_texture, placement));
        pass(
            recording, old_frame, { 0, 0, 0, 1 }, layer(resources->dynamic_pipeline, old_texture, placement));
        {
            // Load keeps the new frame drawn into `target`. The three vertices, drawn without a
            // vertex buffer, must cover every pixel, because opacity 1 is expected to show the old
            // frame everywhere.
            auto view = target.create_view();
            auto p = recording.begin_render_pass({
                .label = "Crossfade Render Pass",
                .color_attachments = { { .view = &*view,
                    .load_op = pg::LoadOp::Load,
                    .store_op = pg::StoreOp::Store } },
            });
            p.set_pipeline(made->pipeline);
            p.set_bind_group(0, *bind_group);
            p.draw(3);
            p.end();
        }
        submit(recording);
        return gpu->read(target);
    }
};

// Opacity 1 and 0 must match exactly. At (0, 0), old (0, 128, 0, 255) and fresh (255, 0, 128, 255)
// must give about (127, 64, 64, 255) at half.
TEST_F(Crossfade, OpacityOneShowsTheOldFrameZeroTheNewHalfTheirMean)
{
    auto const old = pattern(24, 16);
    Image fresh(24, 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x)
            fresh.set(x, y, { uint8_t(255 - x * 9), uint8_t(y * 13), 0x80, 255 });

    auto const at_one = blend(old, fresh, 1.0f);
    auto const at_zero = blend(old, fresh, 0.0f);
    auto const at_half = blend(old, fresh, 0.5f);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 24; ++x) {
            ASSERT_EQ(at_one.at(x, y), old.at(x, y)) << x << "," << y;
            ASSERT_EQ(at_zero.at(x, y), fresh.at(x, y)) << x << "," << y;
            Rgba mean {};
            for (int i = 0; i < 4; ++i)
                mean[i] = uint8_t((old.at(x, y)[i] + fresh.at(x, y)[i]) / 2);
            ASSERT_TRUE(near(at_half.at(x, y), mean, 1))
                << x << "," << y << ": " << testing::describe(at_half.at(x, y));
        }
}

class FadeShader : public Pipelines {
protected:
    // The rectangles are x, y, width, height, so FROM_RECT covers pixels 2..5 and TO_RECT covers
    // 8..11. BACKDROP is the clear colour as bytes.
    static constexpr uint32_t SIZE = 16;
    static constexpr Rgba BACKDROP { 10, 20, 30, 255 };
    static constexpr std::array<float, 4> FROM_RECT { 2, 2, 4, 4 };
    static constexpr std::array<float, 4> TO_RECT { 8, 8, 4, 4 };

    Image draw(Image const& from, Image const& to, float progress)
    {
        auto const& fade_pipeline = resources->fade_pipeline;
        auto from_texture = upload(from, "Glyph 0 Texture");
        auto to_texture = upload(to, "Glyph 1 Texture");
        // Group 0 holds both glyph views and the pipeline's sampler; group 1 holds the fade
        // uniform.
        auto digits = gpu->device.create_bind_group({
            .label = "Digit Fade 0 to 1",
            .layout = &fade_pipeline.digits_layout,
            .entries = {
                { .binding = 0, .resource = &from_texture.view },
                { .binding = 1, .resource = &to_texture.view },
                { .binding = 2, .resource = &fade_pipeline.sampler },
            },
        });
        if (!digits)
            throw std::runtime_error(digits.error().text());
        Fade const value { .from_rect = FROM_RECT, .to_rect = TO_RECT, .progress = progress };
        auto buffer = uniform(bytes_of(value), "Digit Fade Uniform");
        auto fade_group = gpu->device.create_bind_group({
            .label = "Digit Fade",
            .layout = &fade_pipeline.uniform_layout,
            .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &buffer } } },
        });
        if (!fade_group)
            throw std::runtime_error(fade_group.error().text());
        // The quad over both rectangles.
        auto const quad = pixel_quad(2, 2, 12, 12, SIZE, SIZE);
        auto vertices = gpu->device.create_buffer_init(
            { .label = "Digit Fade Vertices", .contents = bytes_of(quad), .usage = pg::BufferUsage::Vertex });
        if (!vertices)
            throw std::runtime_error(vertices.error().text());

        auto target = gpu->target(SIZE, SIZE);
        auto recording = encoder();
        // The clear colour is BACKDROP divided by 255, so untouched pixels read back as exactly
        // BACKDROP.
        pass(recording, target, { 10 / 255.0, 20 / 255.0, 30 / 255.0, 1 }, [&](pg::RenderPassEncoder& p) {
            uint32_t const offsets[] = { 0 };
            p.set_pipeline(fade_pipeline.pipeline);
            // Rebinding slot 0 replaces the shared quad that `pass` bound with this quad over both
            // rectangles.
            p.set_vertex_buffer(0, *vertices);
            p.set_bind_group(0, *digits);
            p.set_bind_group(1, *fade_group, offsets);
            p.draw_indexed(QUAD_INDEX_COUNT);
        });
        submit(recording);
        return gpu->read(target);
    }

    static bool inside(std::array<float, 4> const& rect, uint32_t x, uint32_t y)
    {
        // The ranges are half-open, so x from 2 to 5 lies inside FROM_RECT and 6 does not.
        return x >= rect[0] && x < rect[0] + rect[2] && y >= rect[1] && y < rect[1] + rect[3];
    }
};

// At progress 0 only FROM_RECT shows the from glyph, and at progress 1 only TO_RECT shows the to
// glyph. Every other pixel must be exactly BACKDROP.
TEST_F(FadeShader, ProgressZeroShowsOnlyTheFromGlyphAndOneOnlyTheToGlyph)
{
    auto const from = pattern(4, 4);
    Image to(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            to.set(x, y, { 0, uint8_t(x * 60), uint8_t(200 + y * 10), 255 });

    struct Case {
        float progress;
        Image const& shown;
        std::array<float, 4> rect;
    };
    Case const cases[] = { { 0.0f, from, FROM_RECT }, { 1.0f, to, TO_RECT } };
    for (auto const& c : cases) {
        auto const drawn = draw(from, to, c.progress);
        for (uint32_t y = 0; y < SIZE; ++y)
            for (uint32_t x = 0; x < SIZE; ++x) {
                // The rectangle's origin is subtracted, so pixel (3, 3) at progress 0 expects
                // from.at(1, 1).
                Rgba const expected = inside(c.rect, x, y)
                    ? c.shown.at(x - uint32_t(c.rect[0]), y - uint32_t(c.rect[1]))
                    : BACKDROP;
                ASSERT_EQ(drawn.at(x, y), expected) << "progress " << c.progress << " at " << x << "," << y
                                                    << ": " << testing::describe(drawn.at(x, y));
            }
    }
}

// Halfway, each rectangle shows half its glyph plus half the backdrop. Red 200 gives 100 + 5 = 105
// with green 10 and blue 15. Blue 100 gives 50 + 15 = 65 with red 5 and green 10.
TEST_F(FadeShader, HalfwayShowsEachGlyphAtHalfStrength)
{
    Image from(4, 4), to(4, 4);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            from.set(x, y, { 200, 0, 0, 255 });
            to.set(x, y, { 0, 0, 100, 255 });
        }
    auto const drawn = draw(from, to, 0.5f);
    // Each glyph at half strength over the backdrop, inside its own rectangle only.
    auto const in_from = drawn.at(3, 3);
    EXPECT_TRUE(near(in_from, { uint8_t(100 + 5), 10, 15, 255 }, 1)) << testing::describe(in_from);
    auto const in_to = drawn.at(9, 9);
    EXPECT_TRUE(near(in_to, { 5, 10, uint8_t(50 + 15), 255 }, 1)) << testing::describe(in_to);
}

TEST(UploadTexture, RefusesBytesThatDoNotMatchTheSize)
{
    std::string why;
    auto gpu = Offscreen::open(&why);
    ASSERT_TRUE(gpu) << why;
    // A 2 × 2 image needs 16 bytes and gets 15, which must be refused with the label in the error.
    std::vector<std::byte> bytes(15);
    auto texture =
        upload_texture(gpu->device, gpu->queue, { .width = 2, .height = 2, .data = bytes }, "Badge Texture");
    ASSERT_FALSE(texture);
    EXPECT_NE(texture.error().find("Badge Texture"), std::string::npos) << texture.error();
}

TEST(UploadTexture, RefusesAnEmptyPixmapWithItsLabel)
{
    std::string why;
    auto gpu = Offscreen::open(&why);
    ASSERT_TRUE(gpu) << why;
    // Even with matching empty data, a 0 × 0 pixmap is refused, and the error names its label.
    auto texture =
        upload_texture(gpu->device, gpu->queue, { .width = 0, .height = 0, .data = {} }, "Glyph 7 Texture");
    ASSERT_FALSE(texture);
    EXPECT_NE(texture.error().find("Glyph 7 Texture"), std::string::npos) << texture.error();
}

}
}
