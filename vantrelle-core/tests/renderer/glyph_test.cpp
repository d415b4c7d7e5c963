// Glyph renderers prepared from fixture faces and drawn offscreen on the software Vulkan
// device; fades are timed with a clock the tests set.
#include "vantrelle-core/src/renderer/svg/glyph.hpp"

#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/tests/metadata/face_support.hpp"
#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"
#include "vantrelle-core/tests/renderer/gpu_harness.hpp"
#include "vantrelle-core/tests/svg/fixture_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

namespace vantrelle_core::renderer::svg {
namespace {

namespace pg = platform::gpu;
using gpu::testing::Image;
using gpu::testing::Offscreen;
using gpu::testing::Rgba;
using metadata::ElementTransform;
using namespace std::chrono_literals;

// SetUp builds the painter for this format, and every image that draw reads back is compared as
// four 8-bit channels.
constexpr auto TARGET_FORMAT = pg::TextureFormat::Rgba8Unorm;
// A pixel that no glyph covers reads back as this, because draw composites the layers over
// transparency. The three colours below are the colours the tests expect the fixture glyphs to
// come out in.
constexpr Rgba TRANSPARENT { 0, 0, 0, 0 };
constexpr Rgba RED { 255, 0, 0, 255 };
constexpr Rgba GREEN { 0, 255, 0, 255 };
constexpr Rgba BLUE { 0, 0, 255, 255 };

// Finds fixtures in the fixtures directory beside this source file, using the path that __FILE__
// gives.
std::string read_fixture(char const* name)
{
    return metadata::testing::read_text_file(
        (std::filesystem::path(__FILE__).parent_path() / "fixtures" / name).string());
}

// The premultiplied mix the fade shader gives at `progress`.
Rgba mixed(Rgba from, Rgba to, float progress)
{
    // Each of the four channels, alpha included, is interpolated linearly and rounded half away
    // from zero. For example, RED to BLUE at progress 1/3 gives 255·2/3 = 170 red, 0 green, 255/3
    // = 85 blue and 255 alpha.
    Rgba result {};
    for (int i = 0; i < 4; ++i)
        result[i] = uint8_t(std::lround(float(from[i]) * (1 - progress) + float(to[i]) * progress));
    return result;
}

::testing::AssertionResult near(Rgba actual, Rgba expected, int tolerance = 2)
{
    // Fails on the first channel that is more than `tolerance` from the expected value. The
    // default of 2 allows for rounding differences between the shader and `mixed`. Tests pass 0
    // where a colour must come out exact.
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(actual[i]) - int(expected[i])) > tolerance)
            return ::testing::AssertionFailure()
                << gpu::testing::describe(actual) << " instead of " << gpu::testing::describe(expected);
    return ::testing::AssertionSuccess();
}

// The tests choose glyphs through these fields. In the digits face, the tens follow the minute:
// at(4, 0) shows red, at(5, 0) blue and at(3, 0) green. The other faces' elements follow the
// second.
ClockTime at(uint32_t minute, uint32_t second)
{
    return { .hour = 0, .minute = minute, .second = second, .millisecond = 0 };
}

// A fixture face read with its metadata and its render tree.
struct Face {
    // Parses the same text twice: once for the element metadata and once for the render tree.
    // Failures are recorded with EXPECT, so the test keeps running. If the metadata does not
    // parse, the face has no elements and any later element() lookup throws.
    static Face open(std::string svg)
    {
        auto parsed = metadata::testing::parse_face(svg);
        EXPECT_TRUE(parsed.result.has_value()) << (parsed.result ? "" : parsed.result.error());
        auto tree = vantrelle_core::svg::parse_svg_tree(svg);
        EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error());
        return Face { std::move(svg),
            parsed.result ? std::move(parsed.result->elements) : std::vector<ElementDescription> {},
            std::move(*tree) };
    }

    // Linear search that returns the first element with a matching id. The exception escapes into
    // gtest, which reports it as a failure of the running test.
    ElementDescription const& element(std::string_view id) const
    {
        for (auto const& element : elements)
            if (element.id == id)
                return element;
        throw std::runtime_error("no element " + std::string(id));
    }

    // The text is kept so that the context can hand it to preparation, and so that tests can build
    // altered faces by replacing parts of it.
    std::string svg;
    std::vector<ElementDescription> elements;
    platform::svg::Document tree;
};

// Every test gets a fresh offscreen device, a painter and an image maker on that device's queue.
// There is also one manual clock, which `renderer` hands to every renderer it makes. Fades
// therefore advance only when a test moves the clock.
class GlyphRendering : public ::testing::Test {
protected:
    // The device must be open before the painter and image maker are built, because both take its
    // device and queue. A fatal ASSERT here ends SetUp, and gtest then skips the test body.
    void SetUp() override
    {
        std::string why;
        gpu = Offscreen::open(&why);
        ASSERT_TRUE(gpu) << why;
        auto made = frame::GpuPainter::create(gpu->device, gpu->queue, TARGET_FORMAT);
        ASSERT_TRUE(made) << made.error();
        painter.emplace(std::move(*made));
        // The image maker uses the fixture's device, so the textures it makes appear in
        // gpu->device.stats(). The sharing tests rely on this when they count textures.
        images = std::make_shared<frame::GpuImageMaker const>(gpu->device, gpu->queue);
    }

    // One preparation of a window of width by height at size factor 1.
    PrepareContext context(Face const& face, GlyphSetCache& cache, uint32_t width, uint32_t height) const
    {
        // With a 300 by 200 window and a square face, the face fits as 200 by 200, as the centring
        // test below works out. The canvas equals the window, which makes the size factor 1.
        auto const fitted =
            vantrelle_core::svg::fitted_size(vantrelle_core::svg::tree_size(face.tree), width, height);
        // Renderers prepared from one context get the same cache. That is how the tens and ones
        // come to share a single set.
        return PrepareContext {
            .images = images,
            .svg_text = face.svg,
            .tree = face.tree,
            .glyph_sets = cache,
            .window_width = width,
            .window_height = height,
            .canvas_width = width,
            .canvas_height = height,
            .face_width = fitted.width,
            .face_height = fitted.height,
        };
    }

    // Passes the fixture's clock, so later clock->advance calls time this renderer's fades. On
    // failure it records the error and returns null, which callers check with ASSERT_TRUE.
    std::unique_ptr<GlyphRenderer> renderer(Face const& face, std::string_view id)
    {
        auto made = GlyphRenderer::create(face.element(id), clock);
        EXPECT_TRUE(made.has_value()) << (made ? "" : made.error());
        return made ? std::move(*made) : nullptr;
    }

    // The tens and ones of the digits face: two elements of one prefix.
    struct Digits {
        Face face;
        std::unique_ptr<GlyphRenderer> tens;
        std::unique_ptr<GlyphRenderer> ones;
    };
    // Both renderers are made from the face before the face is moved into the result.
    Digits digits()
    {
        auto face = Face::open(read_fixture("glyph_digits.svg"));
        auto tens = renderer(face, "tens");
        auto ones = renderer(face, "ones");
        return { std::move(face), std::move(tens), std::move(ones) };
    }

    // Prepared alone with a cache of its own, as a resize does.
    void prepare(GlyphRenderer& renderer, Face const& face, uint32_t width, uint32_t height)
    {
        // A cache of its own means a set prepared earlier is never reused. The resize test depends
        // on this when it expects a different set pointer. An ASSERT failure here returns only
        // from this helper, not from the calling test.
        GlyphSetCache cache;
        auto prepared = renderer.prepare(context(face, cache, width, height));
        ASSERT_TRUE(prepared.has_value()) << prepared.error();
    }

    // One frame of the renderers' layers as the GPU compositor draws them, over transparency.
    Image draw(
        std::initializer_list<GlyphRenderer*> renderers, uint32_t width, uint32_t height, ClockTime = {})
    {
        // Each renderer appends its layers to the frame's look in list order. The painter then
        // encodes the whole target.
        frame::Frame frame { .layout_width = width, .layout_height = height };
        for (auto* renderer : renderers)
            renderer->draw(frame.look.layers);
        auto target = gpu->target(width, height);
        auto view = target.create_view();
        EXPECT_TRUE(view) << view.error().text();
        auto encoder = gpu->device.create_command_encoder({ .label = "Test Encoder" });
        EXPECT_TRUE(encoder) << encoder.error().text();
        EXPECT_TRUE(painter->write_uniforms(frame, width, height));
        // The single rectangle covering every pixel makes the painter encode the full target, not
        // just a changed area.
        pg::PixelRect const whole { 0, 0, width, height };
        painter->encode_look(
            *encoder, *view, width, height, frame, frame.look, std::span { &whole, 1 }, pg::Color {});
        // The read that follows sees this submitted work, and its result is what the probes
        // sample.
        auto submitted = gpu->queue.submit(encoder->finish());
        EXPECT_TRUE(submitted) << submitted.error().text();
        return gpu->read(target);
    }

    // These are optional because opening the device or creating the painter can fail. They are
    // only filled in when SetUp gets that far.
    std::optional<Offscreen> gpu;
    std::optional<frame::GpuPainter> painter;
    std::shared_ptr<frame::ImageMaker const> images;
    // One clock is shared by the fixture and every renderer it makes.
    std::shared_ptr<timing::ManualClock> clock = std::make_shared<timing::ManualClock>();
};

// Creation succeeds only for a Sprite transform that has glyphs and a resolved marker. Each other
// case fails with the exact message shown.
TEST(GlyphRendererCreate, RefusesWhatItCannotPlace)
{
    // The expression's content does not matter to these cases. Creating it is assumed to succeed,
    // since the result is dereferenced straight away.
    auto const value = *metadata::ValueExpression::create("1", {});
    struct Case {
        char const* name;
        ElementTransform transform;
        char const* error;
    };
    Case const cases[] = {
        { "a turning group",
            { ElementTransform::Rotate {
                .angle_expr = value, .center = std::nullopt, .pivot = std::nullopt } },
            R"(GlyphRenderer requires Sprite transform with glyphs, got Rotate { angle_expr: ValueExpression("1"), center: None, pivot: None })" },
        { "a text", { ElementTransform::Text { .value_expr = value } },
            R"(GlyphRenderer requires Sprite transform with glyphs, got Text { value_expr: ValueExpression("1") })" },
        { "a sprite of frames", { ElementTransform::Sprite { .value_expr = value, .glyphs = std::nullopt } },
            R"(GlyphRenderer requires Sprite transform with glyphs, got Sprite { value_expr: ValueExpression("1"), glyphs: None })" },
        { "an unresolved marker",
            { ElementTransform::Sprite { .value_expr = value,
                .glyphs = GlyphPlacement { .prefix = "font",
                    .marker = "slot",
                    .position = std::nullopt,
                    .fade = std::nullopt } } },
            "Marker 'slot' of element 'digit' was not resolved" },
    };
    for (auto const& c : cases) {
        // The id "digit" is what the unresolved-marker message quotes.
        auto made = GlyphRenderer::create(ElementDescription { .id = "digit", .transform = c.transform });
        ASSERT_FALSE(made.has_value()) << c.name;
        EXPECT_EQ(made.error(), c.error) << c.name;
    }
}

// The two digits share the prefix "font", so both look up one cache entry. Only the first
// preparation rasterises the six glyphs, one texture each.
TEST_F(GlyphRendering, ElementsOfOnePrefixShareOneRasterisedSet)
{
    auto [face, tens, ones] = digits();
    ASSERT_TRUE(tens && ones);
    GlyphSetCache cache;
    // Counting from here leaves out textures that SetUp or the painter made.
    auto const textures_before = gpu->device.stats().textures;
    auto const preparation = context(face, cache, 200, 200);
    ASSERT_TRUE(tens->prepare(preparation).has_value());
    ASSERT_TRUE(ones->prepare(preparation).has_value());

    // Six glyphs, rasterised once for both.
    EXPECT_EQ(gpu->device.stats().textures - textures_before, 6u);
    ASSERT_NE(tens->glyph_set(), nullptr);
    EXPECT_EQ(tens->glyph_set(), ones->glyph_set());
    EXPECT_EQ(cache.sets.size(), 1u);
    EXPECT_EQ(tens->glyph_set()->glyphs.size(), 6u);

    // Each at its own marker: left centred on (25, 30), right on (65, 30), two pixels a unit.
    tens->update(at(4, 5));
    // At two pixels a unit, the tens' marker (25, 30) becomes pixel (50, 60) and the ones' marker
    // (65, 30) becomes (130, 60). Each glyph is 20 by 40 pixels. The tens therefore cover x 40 to
    // 59 and y 40 to 79. The probes one pixel past each edge must be transparent.
    ones->update(at(4, 5));
    auto const frame = draw({ tens.get(), ones.get() }, 200, 200);
    struct Probe {
        uint32_t x, y;
        Rgba colour;
    };
    Probe const probes[] = {
        { 40, 40, RED },
        { 59, 79, RED },
        { 39, 60, TRANSPARENT },
        { 60, 60, TRANSPARENT },
        { 50, 39, TRANSPARENT },
        { 50, 80, TRANSPARENT },
        { 120, 40, BLUE },
        { 139, 79, BLUE },
        { 119, 60, TRANSPARENT },
        { 140, 60, TRANSPARENT },
    };
    // Tolerance 0, because the interior of a fully shown glyph must keep its exact colour.
    for (auto const& probe : probes)
        EXPECT_TRUE(near(frame.at(probe.x, probe.y), probe.colour, 0)) << probe.x << "," << probe.y;
}

// Two preparations race on one cache, yet they must still give a single set and six textures, with
// no rasterising twice.
TEST_F(GlyphRendering, RenderersPreparedOnTwoThreadsStillShareOneSet)
{
    auto [face, tens, ones] = digits();
    ASSERT_TRUE(tens && ones);
    GlyphSetCache cache;
    auto const textures_before = gpu->device.stats().textures;
    auto const preparation = context(face, cache, 200, 200);
    std::expected<void, std::string> prepared_tens, prepared_ones;
    {
        // The jthreads join as the block closes, so both results are written before they are
        // checked.
        std::jthread first([&] { prepared_tens = tens->prepare(preparation); });
        std::jthread second([&] { prepared_ones = ones->prepare(preparation); });
    }
    ASSERT_TRUE(prepared_tens.has_value()) << prepared_tens.error();
    ASSERT_TRUE(prepared_ones.has_value()) << prepared_ones.error();
    EXPECT_EQ(tens->glyph_set(), ones->glyph_set());
    EXPECT_EQ(cache.sets.size(), 1u);
    EXPECT_EQ(gpu->device.stats().textures - textures_before, 6u);
}

// After the attribute is renamed, the prefix "nothing" names no elements, so its first glyph id
// "nothing_0" is not found. The error must be the rasteriser's own message for that id at two
// pixels a unit. No set may be cached, and the renderer must have no set.
TEST_F(GlyphRendering, SetWithoutItsFirstGlyphFailsWithTheRasterisingError)
{
    auto const face = Face::open(vantrelle_core::svg::test::replaced(
        read_fixture("glyph_shapes.svg"), R"(glyphs="shape")", R"(glyphs="nothing")"));
    auto glyph = renderer(face, "glyph");
    ASSERT_TRUE(glyph);
    GlyphSetCache cache;
    auto prepared = glyph->prepare(context(face, cache, 200, 200));
    ASSERT_FALSE(prepared.has_value());
    auto const rasterised = vantrelle_core::svg::rasterize_element_cropped(face.tree, "nothing_0", 2.0f);
    ASSERT_FALSE(rasterised.has_value());
    EXPECT_EQ(prepared.error(), rasterised.error());
    EXPECT_EQ(prepared.error(), "Element 'nothing_0' not found in SVG");
    EXPECT_TRUE(cache.sets.empty());
    EXPECT_EQ(glyph->glyph_set(), nullptr);
}

// A failed preparation must leave the previous set and rectangles in place, so the old glyph still
// draws at its old place.
TEST_F(GlyphRendering, FailedPreparationKeepsWhatTheRendererHad)
{
    auto const face = Face::open(read_fixture("glyph_shapes.svg"));
    auto glyph = renderer(face, "glyph");
    ASSERT_TRUE(glyph);
    prepare(*glyph, face, 200, 200);
    glyph->update(at(0, 0));
    auto const set = glyph->glyph_set();
    // Copied because glyph_rects is read again after the failed preparation, and the comparison
    // needs the values from before it.
    auto const rects = std::vector<GlyphRect>(glyph->glyph_rects().begin(), glyph->glyph_rects().end());

    // A resize to a face whose first glyph has gone.
    auto const unusable =
        Face::open(vantrelle_core::svg::test::replaced(face.svg, R"(id="shape_0")", R"(id="shape_zero")"));
    GlyphSetCache cache;
    auto prepared = glyph->prepare(context(unusable, cache, 400, 400));
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error(), "Element 'shape_0' not found in SVG");
    EXPECT_EQ(glyph->glyph_set(), set);
    EXPECT_TRUE(std::ranges::equal(glyph->glyph_rects(), rects));
    auto const frame = draw({ glyph.get() }, 200, 200);
    EXPECT_TRUE(near(frame.at(100, 100), RED, 0));
}

// Glyphs and marker drawn with PNG images: each glyph, cropped, is librsvg's drawing of it
// alone, moved so its middle sits on the marker's centre (50, 20). At two pixels a unit the
// glyph n's visible middle (4.5 + 6 n, 43.5) moves by (91 - 12 n, -47) pixels.
TEST_F(GlyphRendering, GlyphsOfImagesAreTheirImagesAtAnImageMarker)
{
    auto const face = Face::open(read_fixture("image_glyphs.svg"));
    auto glyph = renderer(face, "ones");
    ASSERT_TRUE(glyph);
    prepare(*glyph, face, 200, 200);
    ASSERT_EQ(glyph->glyph_set()->glyphs.size(), 10u);
    // The marker plus all ten glyphs. `alone` is given all of them and keeps one.
    std::vector<std::string> ids { "slot" };
    for (int i = 0; i < 10; ++i)
        ids.push_back(fmt::format("font_{}", i));
    // The pointers refer to strings in `ids`, so `ids` must not change size after this loop.
    std::vector<char const*> parts;
    for (auto const& id : ids)
        parts.push_back(id.c_str());
    for (uint32_t n = 0; n < 10; ++n) {
        glyph->update(at(0, n));
        auto const frame = draw({ glyph.get() }, 200, 200);
        auto const alone = vantrelle_core::svg::rasterize_svg(
            vantrelle_core::svg::test::alone(face.svg, parts, ids[n + 1]), 200, 200);
        ASSERT_TRUE(alone) << alone.error();
        // Worked for n = 0: the glyph middle (4.5, 43.5) is pixel (9, 87), and the marker centre
        // (50, 20) is pixel (100, 40), a shift of (91, -47). For n = 1 the glyph middle (10.5,
        // 43.5) gives (79, -47).
        EXPECT_EQ(testing::differing(frame, *alone, 91 - 12 * int(n), -47), 0) << "glyph " << n;
        // Requiring coverage stops a blank frame from passing by matching a blank reference.
        EXPECT_GT(testing::covered(frame, 0, 0, 200, 200), 40) << "glyph " << n;
    }
}

TEST_F(GlyphRendering, GlyphsAreCentredOnTheMarkerAndKeepTheirPlaceInTheBand)
{
    // 300 by 200: the face is 200 by 200, 50 pixels in from the left, two pixels a unit. The
    // marker's centre (50, 50) is window pixel (150, 100); the band (y 10 to 30) is centred on it.
    auto const face = Face::open(read_fixture("glyph_shapes.svg"));
    auto glyph = renderer(face, "glyph");
    ASSERT_TRUE(glyph);
    prepare(*glyph, face, 300, 200);
    ASSERT_EQ(glyph->glyph_set()->glyphs.size(), 3u);
    // The band runs from 10 to 30, so its middle is 20. Every glyph is placed by this middle, not
    // by its own.
    EXPECT_FLOAT_EQ(glyph->glyph_set()->center_y, 20.0f);

    struct Probe {
        uint32_t x, y;
        bool inside;
    };
    struct Case {
        char const* name;
        uint32_t value;
        Rgba colour;
        GlyphRect rect;
        std::vector<Probe> probes;
    };
    // Narrow: 4 by 20 units become 8 by 40 pixels centred on x 150, covering 146 to 153. Short: 6
    // units tall, with its foot at band bottom 30. That gives 100 + (30 − 20)·2 = 120, so it
    // covers 108 to 119.
    Case const cases[] = {
        { "narrow", 0, RED, { 146, 80, 8, 40 },
            { { 146, 80, true }, { 153, 119, true }, { 145, 100, false }, { 154, 100, false },
                { 150, 79, false }, { 150, 120, false } } },
        { "wide", 1, GREEN, { 120, 80, 60, 40 },
            { { 120, 80, true }, { 179, 119, true }, { 119, 100, false }, { 180, 100, false } } },
        // Not centred alone (it would cover 94 to 106): it stays at the foot of the band.
        { "short", 2, BLUE, { 140, 108, 20, 12 },
            { { 140, 108, true }, { 159, 119, true }, { 150, 100, false }, { 150, 107, false },
                { 150, 120, false } } },
        { "beyond the last glyph", 7, BLUE, { 140, 108, 20, 12 },
            { { 150, 110, true }, { 150, 100, false } } },
    };
    for (auto const& c : cases) {
        glyph->update(at(0, c.value));
        // There are only three rectangles, one per glyph. The value 7 is expected to show the last
        // glyph, index 2.
        EXPECT_EQ(glyph->glyph_rects()[std::min<uint32_t>(c.value, 2)], c.rect) << c.name;
        auto const frame = draw({ glyph.get() }, 300, 200);
        for (auto const& probe : c.probes)
            EXPECT_TRUE(near(frame.at(probe.x, probe.y), probe.inside ? c.colour : TRANSPARENT, 0))
                << c.name << " at " << probe.x << "," << probe.y;
    }
}

// Pure arithmetic on a hand-built set, so no fixture and no drawing are needed.
TEST_F(GlyphRendering, PixelPositionsRoundHalfAwayFromZeroAndSaturate)
{
    // One glyph whose visible part is a unit square at the origin: x = P.x - 0.5, y = P.y.
    auto pixmap = platform::svg::Pixmap::make(1, 1);
    ASSERT_TRUE(pixmap) << pixmap.error();
    // The texture's pixels are never looked at. It only gives the glyph an image.
    auto texture = images->make(pixels_of(*pixmap), "Glyph test 0 Texture");
    ASSERT_TRUE(texture) << texture.error();
    GlyphSet set;
    set.glyphs.push_back({ .visible = { 0, 0, 1, 1 },
        .origin = { 0, 0 },
        .width = 3,
        .height = 4,
        .image = std::move(*texture) });
    // At scale 1, a unit is one pixel, so positions map straight to pixels.
    set.scale = 1;

    float const nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto most = std::numeric_limits<int32_t>::max();
    constexpr auto least = std::numeric_limits<int32_t>::min();
    struct Case {
        CanvasPosition position;
        int32_t x, y;
    };
    // (3, 1.5) gives x 2.5 → 3 and y 1.5 → 2. (-2, -1.5) gives -2.5 → -3 and -1.5 → -2. Huge
    // values clamp to the int32 limits, NaN gives 0, and the size is always the glyph's 3 by 4.
    Case const cases[] = {
        { { 3.0f, 1.5f }, 3, 2 },
        { { -2.0f, -1.5f }, -3, -2 },
        { { 2.9f, 0.4f }, 2, 0 },
        { { 1e10f, -1e10f }, most, least },
        { { nan, nan }, 0, 0 },
    };
    for (auto const& c : cases) {
        auto const rects = glyph_pixel_positions(set, c.position);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0], (GlyphRect { c.x, c.y, 3, 4 })) << c.position.x << "," << c.position.y;
    }
}

// The digits face with the tens' fade replaced; tens are centred on (25, 30), drawn on 200 by 200.
class GlyphFade : public GlyphRendering {
protected:
    // The fixture must contain the replaced attribute text exactly. The face is kept in the member
    // so that it outlives the renderer and can be prepared again at a new size.
    std::unique_ptr<GlyphRenderer> tens_with(std::string_view fade)
    {
        face = Face::open(vantrelle_core::svg::test::replaced(
            read_fixture("glyph_digits.svg"), R"(glyphs="font" at="left" fade="300")", fade));
        auto made = renderer(*face, "tens");
        if (made)
            prepare(*made, *face, 200, 200);
        return made;
    }

    // A tens digit that showed 4 and has just been told 5.
    std::unique_ptr<GlyphRenderer> changed_to_5(std::string_view fade)
    {
        // The first update shows 4 with no fade. The second starts a fade from 4 to 5 at the
        // clock's current time.
        auto tens = tens_with(fade);
        if (tens) {
            tens->update(at(4, 0));
            tens->update(at(5, 0));
        }
        return tens;
    }

    // The clock moves on by `elapsed` and the digit is told the time again.
    void later(GlyphRenderer& tens, std::chrono::milliseconds elapsed, ClockTime const& time)
    {
        // The clock must move before the update, because progress is taken when the renderer is
        // told the time. Drawing alone does not change what shows.
        clock->advance(elapsed);
        tens.update(time);
    }

    // (50, 60) is the centre of the tens glyph.
    Rgba shown(GlyphRenderer& tens) { return draw({ &tens }, 200, 200).at(50, 60); }

    std::optional<Face> face;
};

// With a 300 ms fade and steps of 100 ms, progress goes 1/3, then 2/3, then 1, where the fade
// ends. At 1/3 the expected colour is (170, 0, 85, 255).
TEST_F(GlyphFade, ChangeFadesForItsDurationWithRisingProgress)
{
    auto tens = tens_with(R"(glyphs="font" at="left" fade="300")");
    ASSERT_TRUE(tens);
    tens->update(at(4, 0));
    EXPECT_FALSE(tens->is_animating()) << "the first value fades from nothing";
    EXPECT_TRUE(near(shown(*tens), RED, 0));

    tens->update(at(5, 0));
    EXPECT_TRUE(tens->is_animating());
    auto const frame = draw({ tens.get() }, 200, 200);
    EXPECT_TRUE(near(frame.at(50, 60), RED));
    EXPECT_TRUE(near(frame.at(30, 60), TRANSPARENT, 0)) << "nothing outside both glyphs";

    for (float progress : { 1.0f / 3, 2.0f / 3 }) {
        later(*tens, 100ms, at(5, 0));
        EXPECT_TRUE(tens->is_animating()) << progress;
        EXPECT_TRUE(near(shown(*tens), mixed(RED, BLUE, progress))) << progress;
    }
    later(*tens, 100ms, at(5, 0));
    EXPECT_FALSE(tens->is_animating());
    EXPECT_TRUE(near(shown(*tens), BLUE, 0));
}

// At 150 ms the fade from 4 to 5 is half done. A new value restarts the fade from 5, the glyph
// that was fading in, so the 4 is dropped. It then takes a full 300 ms to reach green.
TEST_F(GlyphFade, SecondChangeRestartsFromTheGlyphFadingIn)
{
    auto tens = changed_to_5(R"(glyphs="font" at="left" fade="300")");
    ASSERT_TRUE(tens);
    later(*tens, 150ms, at(5, 0));
    EXPECT_TRUE(near(shown(*tens), mixed(RED, BLUE, 0.5f)));

    tens->update(at(3, 0));
    ASSERT_TRUE(tens->digit_fade().has_value());
    EXPECT_EQ(tens->digit_fade()->from, 5u);
    EXPECT_TRUE(near(shown(*tens), BLUE));
    later(*tens, 150ms, at(3, 0));
    EXPECT_TRUE(near(shown(*tens), mixed(BLUE, GREEN, 0.5f)));
    later(*tens, 150ms, at(3, 0));
    EXPECT_FALSE(tens->is_animating());
    EXPECT_TRUE(near(shown(*tens), GREEN, 0));
}

// A zero-length fade still counts as animating for one frame, drawn at full progress. The next
// update ends it.
TEST_F(GlyphFade, ZeroFadeDrawsOneFrameAtFullProgress)
{
    auto tens = changed_to_5(R"(glyphs="font" at="left" fade="0")");
    ASSERT_TRUE(tens);
    EXPECT_TRUE(tens->is_animating());
    EXPECT_TRUE(near(shown(*tens), BLUE, 0));
    tens->update(at(5, 0));
    EXPECT_FALSE(tens->is_animating());
    EXPECT_TRUE(near(shown(*tens), BLUE, 0));
}

// Without a fade attribute, a change switches glyphs at once and starts no animation.
TEST_F(GlyphFade, WithoutFadeTheNewGlyphShowsAtOnce)
{
    auto tens = tens_with(R"(glyphs="font" at="left")");
    ASSERT_TRUE(tens);
    tens->update(at(4, 0));
    EXPECT_TRUE(near(shown(*tens), RED, 0));
    tens->update(at(5, 0));
    EXPECT_FALSE(tens->is_animating());
    EXPECT_TRUE(near(shown(*tens), BLUE, 0));
}

// A fresh cache gives a new set at four pixels a unit. The 10 by 20 unit glyph becomes 40 by 80
// pixels. The fade is dropped, but glyph 5 stays current.
TEST_F(GlyphFade, ResizeDropsTheFadeAndKeepsTheGlyphShown)
{
    auto tens = changed_to_5(R"(glyphs="font" at="left" fade="300")");
    ASSERT_TRUE(tens);
    ASSERT_TRUE(tens->is_animating());
    auto const before = tens->glyph_set();

    // 400 by 400: four pixels a unit, the tens at 80 to 120 by 80 to 160.
    prepare(*tens, *face, 400, 400);
    EXPECT_FALSE(tens->is_animating());
    EXPECT_NE(tens->glyph_set(), before);
    EXPECT_EQ(tens->glyph_set()->glyphs[5].width, 40u);
    EXPECT_EQ(tens->current_glyph(), 5u);
    auto const frame = draw({ tens.get() }, 400, 400);
    EXPECT_TRUE(near(frame.at(100, 120), BLUE, 0));
    EXPECT_TRUE(near(frame.at(79, 120), TRANSPARENT, 0));

    // A value other than the one shown fades as usual.
    tens->update(at(3, 0));
    // Drawn at progress 0, the colour is still blue. After the full 300 ms it is exactly green.
    EXPECT_TRUE(tens->is_animating());
    EXPECT_TRUE(near(draw({ tens.get() }, 400, 400).at(100, 120), BLUE));
    later(*tens, 300ms, at(3, 0));
    EXPECT_TRUE(near(draw({ tens.get() }, 400, 400).at(100, 120), GREEN, 0));
}

// Without a prepared set, update leaves glyph 0 current and draw adds nothing visible.
TEST_F(GlyphRendering, UnpreparedRendererDrawsNothing)
{
    auto const face = Face::open(read_fixture("glyph_digits.svg"));
    auto tens = renderer(face, "tens");
    ASSERT_TRUE(tens);
    tens->update(at(4, 0));
    EXPECT_EQ(tens->current_glyph(), 0u);
    auto const frame = draw({ tens.get() }, 200, 200);
    EXPECT_TRUE(near(frame.at(50, 60), TRANSPARENT, 0));
}

}
}
