/*
 * Checks the SVG rasterizer from end to end: saturating_u32, fitting a drawing into a requested
 * size, drawing one group in place, inside its own pixel box or cropped at a scale, and the errors
 * for missing, empty, oversized or malformed input. Most tests parse a face once with
 * parse_svg_tree and pass the tree to the element functions, while rasterize_svg takes the text
 * itself. The pixel checks compare an element render with a render of the whole drawing made from
 * matching text. Some compare byte for byte and some allow one step per channel. Font loading is
 * seen through captured debug log lines.
 */
#include "vantrelle-core/src/svg/raster.hpp"

#include "platform/log/log.hpp"
#include "platform/testing/log_capture.hpp"
#include "vantrelle-core/tests/svg/fixture_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using namespace vantrelle_core::svg;

// The conversion truncates toward zero, so 12.9 gives 12 and 0.99 gives 0. NaN, negatives and
// negative infinity all give zero. At or above 2^32, and at infinity, the result clamps to
// 4294967295, while the last float below 2^32 still converts exactly.
TEST(SaturatingU32, NotANumberAndNegativesGiveZeroAndLargeValuesTheLargest)
{
    struct Case {
        float value;
        std::uint32_t expected;
    };
    Case const cases[] = {
        { -3.7f, 0 },
        { -0.0f, 0 },
        { 0.0f, 0 },
        { 0.99f, 0 },
        { 12.9f, 12 },
        { NAN, 0 },
        { -INFINITY, 0 },
        { 4294967040.0f, 4294967040u }, // the largest float below 2^32
        { 4294967296.0f, 4294967295u },
        { 5e9f, 4294967295u },
        { INFINITY, 4294967295u },
    };
    for (auto const& c : cases)
        EXPECT_EQ(saturating_u32(c.value), c.expected) << c.value;
}

// Wraps a body in an SVG root. By default the viewBox is a 374-unit square centred on the origin,
// so drawing coordinate -187 lands on pixel column and row zero. Passing `size` replaces that
// viewBox with a width and height or another viewBox.
std::string face(std::string const& body, std::string const& size = "viewBox=\"-187 -187 374 374\"")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + ">" + body + "</svg>";
}

// Parses text into a tree for the element functions. A parse failure is reported as a test failure
// that carries the parser's message.
platform::svg::Document parse(std::string const& text)
{
    auto tree = parse_svg_tree(text);
    EXPECT_TRUE(tree) << tree.error();
    return std::move(*tree);
}

// Equal only when both sizes match and every byte of pixel data matches. The byte count comes from
// `a`, which equals that of `b` once the sizes agree.
bool same_pixels(Pixmap const& a, Pixmap const& b)
{
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.data().data(), b.data().data(), a.data().size()) == 0;
}

// Counts the pixels whose fourth byte is non-zero, stepping four bytes at a time from offset 3.
// That byte is the alpha that the other tests read at index 3.
std::size_t covered_pixels(Pixmap const& pixmap)
{
    std::size_t count = 0;
    for (std::size_t i = 3; i < pixmap.data().size(); i += 4)
        count += pixmap.data()[i] != 0;
    return count;
}

// A hand with a gradient and a stroke inside a parent that is turned and moved.
std::string const hand_group =
    "<defs><linearGradient id=\"shade\" x1=\"0\" x2=\"1\">"
    "<stop offset=\"0\" stop-color=\"#204080\"/><stop offset=\"1\" stop-color=\"#e0c040\" "
    "stop-opacity=\"0.6\"/>"
    "</linearGradient></defs>"
    "<g transform=\"translate(23.5 -11) rotate(33)\">"
    "<g id=\"hand\" transform=\"scale(1.5) translate(-4 0)\">"
    "<path d=\"M-6 10 L0 -120 L6 10 Z\" fill=\"url(#shade)\" stroke=\"#ffffff\" stroke-width=\"2\"/>"
    "<circle r=\"9\" fill=\"#c03030\" opacity=\"0.7\"/></g></g>";

// The drawing is scaled uniformly to the largest size that fits inside the request. The 374 square
// fitted to 1000 by 500 is limited by the height and comes out 500 by 500. A 1000 by 1 drawing
// fitted to 100 by 100 has a scale of 0.1 and becomes 100 by 1, and a 1 by 1000 viewBox becomes 1
// by 100.
TEST(Raster, FittedSizeKeepsTheAspect)
{
    struct Case {
        char const* size;
        std::uint32_t width, height;
        std::uint32_t expected_width, expected_height;
    };
    Case const cases[] = {
        { "width=\"374\" height=\"374\"", 1000, 500, 500, 500 },
        { "width=\"1000\" height=\"1\"", 100, 100, 100, 1 },
        { "viewBox=\"0 0 1 1000\"", 100, 100, 1, 100 },
        { "viewBox=\"-187 -187 374 374\"", 1920, 1080, 1080, 1080 },
    };
    for (auto const& c : cases) {
        // The rectangle only gives the drawing something to paint; only the pixmap size is
        // checked.
        auto pixmap = rasterize_svg(face("<rect width=\"1\" height=\"1\"/>", c.size), c.width, c.height);
        ASSERT_TRUE(pixmap) << pixmap.error();
        EXPECT_EQ(pixmap->width(), c.expected_width) << c.size;
        EXPECT_EQ(pixmap->height(), c.expected_height) << c.size;
    }
}

TEST(Raster, WholeDrawingSitsAtTheTopLeftAtTheFittedScale)
{
    // A 374-unit square into 1000 by 500: scale 500/374, the square fills the pixmap.
    auto pixmap = rasterize_svg(
        face("<rect x=\"-187\" y=\"-187\" width=\"187\" height=\"374\" fill=\"#00ff00\"/>"), 1000, 500);
    ASSERT_TRUE(pixmap) << pixmap.error();
    // The width equals the height of 500, because the square is limited by the shorter side.
    ASSERT_EQ(pixmap->width(), 500u);
    // The rect covers the left half of the viewBox, 187 units, which at 500/374 is 250 pixels.
    // Column 0 is green, column 248 is inside and opaque, and column 251 is past it. Columns 249
    // and 250 are not checked because the edge may be only partly covered.
    EXPECT_EQ(pixmap->pixel(0, 0)[1], 255);
    EXPECT_EQ(pixmap->pixel(248, 499)[3], 255);
    EXPECT_EQ(pixmap->pixel(251, 0)[3], 0);
}

TEST(Raster, ElementLinesUpWithTheWholeDrawing)
{
    // The same text with another part beside the hand, so the element render must leave it out.
    auto const with_other = face(
        hand_group + "<rect id=\"other\" x=\"120\" y=\"120\" width=\"40\" height=\"40\" fill=\"#ff00ff\"/>");
    auto const hand_only = face(hand_group);
    // One wide size and one tall size, so that both horizontal and vertical fitting are exercised.
    for (auto [width, height] : { std::pair { 1920u, 1080u }, std::pair { 333u, 777u } }) {
        auto const tree = parse(with_other);
        // The element is drawn at its place in the whole drawing, with its parents' transforms
        // applied, on a canvas of the fitted size.
        auto element = rasterize_element(tree, "hand", width, height);
        ASSERT_TRUE(element) << element.error();
        auto whole = rasterize_svg(hand_only, width, height);
        ASSERT_TRUE(whole) << whole.error();
        // Rules out both renders being blank, which would let the equality below pass on empty
        // pixmaps.
        EXPECT_GT(covered_pixels(*element), 1000u);
        EXPECT_TRUE(same_pixels(*element, *whole)) << width << "x" << height;
    }
}

// Gradients may come out one step apart when the drawing is shifted by whole pixels.
bool within_one(uint8_t const* a, uint8_t const* b)
{
    // Each of the four channels may differ by at most one.
    for (int i = 0; i < 4; ++i)
        if (std::abs(int(a[i]) - int(b[i])) > 1)
            return false;
    return true;
}

// rasterize_element_boxed returns a pixmap that covers only a box of the canvas, together with
// that box's place and size in canvas pixels.
TEST(Raster, BoxedElementIsTheWholeCanvasElementOverItsOwnBox)
{
    auto const tree = parse(face(hand_group));
    for (auto [width, height] : { std::pair { 1920u, 1080u }, std::pair { 333u, 777u } }) {
        auto whole = rasterize_element(tree, "hand", width, height);
        ASSERT_TRUE(whole) << whole.error();
        auto boxed = rasterize_element_boxed(tree, "hand", width, height);
        ASSERT_TRUE(boxed) << boxed.error();
        auto const box = boxed->box;
        ASSERT_EQ(boxed->pixmap.width(), box.width);
        ASSERT_EQ(boxed->pixmap.height(), box.height);
        // The hand's box must cover less than half of the canvas area. The 64-bit products keep a
        // size such as 1920 by 1080 clear of overflow.
        EXPECT_LT(uint64_t { box.width } * box.height * 2, uint64_t { whole->width() } * whole->height())
            << "less than half the canvas";
        int wrong = 0;
        for (uint32_t y = 0; y < whole->height(); ++y)
            for (uint32_t x = 0; x < whole->width(); ++x) {
                // Every canvas pixel is sorted into one of three places: inside the box, on the
                // box's one-pixel border, or outside it.
                bool const inside =
                    x >= box.left && x < box.left + box.width && y >= box.top && y < box.top + box.height;
                bool const edge = inside
                    && (x == box.left || y == box.top || x + 1 == box.left + box.width
                        || y + 1 == box.top + box.height);
                uint8_t const clear[4] = {};
                // Pixels inside the box must match the whole render within one step, and pixels on
                // the box's border must be clear.
                auto const* expected = inside && !edge ? whole->pixel(x, y) : clear;
                if (inside)
                    wrong += !within_one(boxed->pixmap.pixel(x - box.left, y - box.top), expected);
                else
                    wrong += std::memcmp(whole->pixel(x, y), clear, 4) != 0;
                // The whole render must also be clear on the border and outside the box. So the
                // box leaves a transparent one-pixel margin around everything painted, and nothing
                // painted falls outside it.
                wrong += edge && std::memcmp(whole->pixel(x, y), clear, 4) != 0;
            }
        EXPECT_EQ(wrong, 0) << width << "x" << height;

        // With PartBox::Face the box is the whole canvas and the pixmap equals the plain element
        // render.
        auto face_box = rasterize_element_boxed(tree, "hand", width, height, PartBox::Face);
        ASSERT_TRUE(face_box) << face_box.error();
        EXPECT_EQ(face_box->box, (PixelBox { 0, 0, whole->width(), whole->height() }));
        EXPECT_TRUE(same_pixels(face_box->pixmap, *whole));
    }
}

TEST(Raster, CroppedElementKeepsItsPlaceAndVisibleArea)
{
    // An opaque 40 by 20 rectangle at canvas (87, 107), under a transformed parent, inside a
    // group whose box is enlarged by a faint rectangle that does not count as visible.
    auto const tree = parse(
        face("<g transform=\"translate(-50 -30)\"><g id=\"glyph\">"
             "<rect x=\"-50\" y=\"-50\" width=\"40\" height=\"20\" fill=\"#0000ff\"/>"
             "<rect x=\"-60\" y=\"-60\" width=\"70\" height=\"50\" fill=\"#000000\" fill-opacity=\"0.02\"/>"
             "</g></g>"));
    float const scale = 2.0f;
    // The faint rectangle sets the crop. Its corner at drawing (-110, -90) becomes canvas (77, 97)
    // once 187 is added, and its 70 by 50 size doubles to 140 by 100 pixels. The opaque rectangle
    // alone sets the visible area, from (87, 107) to (127, 127) in canvas units, not pixels.
    auto cropped = rasterize_element_cropped(tree, "glyph", scale);
    ASSERT_TRUE(cropped) << cropped.error();
    EXPECT_FLOAT_EQ(cropped->origin.x, 77);
    EXPECT_FLOAT_EQ(cropped->origin.y, 97);
    EXPECT_EQ(cropped->pixmap.width(), 140u);
    EXPECT_EQ(cropped->pixmap.height(), 100u);
    EXPECT_FLOAT_EQ(cropped->visible.left, 87);
    EXPECT_FLOAT_EQ(cropped->visible.top, 107);
    EXPECT_FLOAT_EQ(cropped->visible.right, 127);
    EXPECT_FLOAT_EQ(cropped->visible.bottom, 127);
    // Pixels match the group on the whole canvas at the same scale, shifted by the origin.
    auto whole = rasterize_element(tree, "glyph", 748, 748);
    ASSERT_TRUE(whole) << whole.error();
    // The sampled points include both corners of the crop.
    for (auto [x, y] :
        { std::pair { 30u, 30u }, std::pair { 0u, 0u }, std::pair { 139u, 99u }, std::pair { 100u, 60u } })
        EXPECT_EQ(std::memcmp(cropped->pixmap.pixel(x, y), whole->pixel(x + 154, y + 194), 4), 0)
            << x << "," << y;
}

// A missing id, an element that is not a group, and a group that paints nothing fail every
// function with the same message. Groups that paint only at low opacity or with zero fill opacity
// still render whole or boxed. The cropped form refuses them as having no visible area.
TEST(Raster, ElementErrorsNameTheElement)
{
    auto const tree = parse(
        face("<path id=\"needle\" d=\"M0 0H10V10Z\"/><g id=\"empty\"/>"
             "<g id=\"faint\"><rect width=\"50\" height=\"50\" fill=\"#ffffff\" opacity=\"0.05\"/></g>"
             "<g id=\"clear\"><rect width=\"50\" height=\"50\" fill=\"#ffffff\" fill-opacity=\"0\"/></g>"
             "<defs><g id=\"template\"><rect width=\"5\" height=\"5\"/></g></defs>"));
    struct Case {
        char const* id;
        char const* element_error; // null: rasterize_element succeeds
        char const* cropped_error;
    };
    Case const cases[] = {
        { "missing", "Element 'missing' not found in SVG", "Element 'missing' not found in SVG" },
        { "needle", "Element 'needle' must be a group <g>", "Element 'needle' must be a group <g>" },
        { "empty", "Element 'empty' has no visible area", "Element 'empty' has no visible area" },
        { "faint", nullptr, "Element 'faint' has no visible area" },
        { "clear", nullptr, "Element 'clear' has no visible area" },
    };
    for (auto const& c : cases) {
        auto element = rasterize_element(tree, c.id, 374, 374);
        if (c.element_error) {
            ASSERT_FALSE(element) << c.id;
            EXPECT_EQ(element.error(), c.element_error);
        } else {
            EXPECT_TRUE(element) << c.id << ": " << element.error();
        }
        auto boxed = rasterize_element_boxed(tree, c.id, 374, 374);
        // The boxed render succeeds exactly when the plain element render does. Its message is
        // compared only when an error is expected.
        EXPECT_EQ(boxed.has_value(), element.has_value()) << c.id;
        if (c.element_error && !boxed) {
            EXPECT_EQ(boxed.error(), c.element_error);
        }
        // Every case fails when cropped, with either the shared error or the visible-area one.
        auto cropped = rasterize_element_cropped(tree, c.id, 1.0f);
        ASSERT_FALSE(cropped) << c.id;
        EXPECT_EQ(cropped.error(), c.cropped_error);
    }
}

// The parts of the image fixture that draw, each drawn with PNG images: one image under a
// turned parent, an image and a path, an image reached through <use>, a pattern of images.
constexpr char const* image_parts[] = { "hour", "minute", "screw", "ring" };
// The parts expected to paint in the fixture, including the dial, which is not among the image
// parts tested.
constexpr char const* drawn_parts[] = { "dial", "hour", "minute", "screw", "ring" };

// The box of the pixels with alpha of at least `alpha`, in pixels, as [left, right) x [top, bottom).
CanvasRect painted_box(Pixmap const& pixmap, std::uint8_t alpha = 1)
{
    // The box starts inverted and infinite, so a pixmap with no pixel at the threshold returns
    // left and top of infinity and right and bottom of minus infinity. Right and bottom are one
    // past the last counted pixel.
    CanvasRect box { INFINITY, INFINITY, -INFINITY, -INFINITY };
    for (std::uint32_t y = 0; y < pixmap.height(); ++y)
        for (std::uint32_t x = 0; x < pixmap.width(); ++x)
            if (pixmap.pixel(x, y)[3] >= alpha)
                box = { std::min(box.left, float(x)), std::min(box.top, float(y)),
                    std::max(box.right, x + 1.0f), std::max(box.bottom, y + 1.0f) };
    return box;
}

TEST(Raster, ImagePartsLineUpWithTheWholeDrawing)
{
    auto const text = test::read_fixture("image_parts.svg");
    auto const tree = parse(text);
    for (auto const* id : image_parts) {
        for (auto [width, height] : { std::pair { 64u, 64u }, std::pair { 333u, 200u } }) {
            auto element = rasterize_element(tree, id, width, height);
            ASSERT_TRUE(element) << id << ": " << element.error();
            // The whole drawing is rendered from the text that test::alone returns for this id
            // among drawn_parts. It must equal the element render byte for byte.
            auto whole = rasterize_svg(test::alone(text, drawn_parts, id), width, height);
            ASSERT_TRUE(whole) << whole.error();
            // More than ten covered pixels rules out both renders being empty.
            EXPECT_GT(covered_pixels(*element), 10u) << id;
            EXPECT_TRUE(same_pixels(*element, *whole)) << id << " at " << width << "x" << height;
        }
    }
}

// Cropped at a scale, every pixel the part paints in the whole drawing at that scale lies
// in the crop, and the visible area is the one painted there.
TEST(Raster, CroppedImagePartsHoldEveryPaintedPixel)
{
    auto const text = test::read_fixture("image_parts.svg");
    auto const tree = parse(text);
    for (float const scale : { 1.0f, 3.0f, 5.5f }) {
        // The canvas side grows with the scale: 64, 192 and 352 pixels for scales 1, 3 and 5.5.
        auto const side = static_cast<std::uint32_t>(64 * scale);
        for (auto const* id : image_parts) {
            auto cropped = rasterize_element_cropped(tree, id, scale);
            ASSERT_TRUE(cropped) << id << ": " << cropped.error();
            auto whole = rasterize_svg(test::alone(text, drawn_parts, id), side, side);
            ASSERT_TRUE(whole) << whole.error();
            auto const paint = painted_box(*whole);
            // The crop origin is in drawing units, so it is multiplied by the scale to reach
            // pixels. The crop's edges are widened to whole pixels with floor and ceil before the
            // painted box is checked against them.
            float const left = cropped->origin.x * scale, top = cropped->origin.y * scale;
            EXPECT_GE(paint.left, std::floor(left)) << id << " at " << scale;
            EXPECT_GE(paint.top, std::floor(top)) << id << " at " << scale;
            EXPECT_LE(paint.right, std::ceil(left + float(cropped->pixmap.width()))) << id << " at " << scale;
            EXPECT_LE(paint.bottom, std::ceil(top + float(cropped->pixmap.height())))
                << id << " at " << scale;
            // Pixels with an alpha of 16 or more mark the visible area. That area is converted
            // back to drawing units and may be off by one pixel, which is 1/scale units, about
            // 0.18 at scale 5.5.
            auto const visible = painted_box(*whole, 16);
            float const pixel = 1.0f / scale;
            EXPECT_NEAR(cropped->visible.left, visible.left / scale, pixel) << id << " at " << scale;
            EXPECT_NEAR(cropped->visible.top, visible.top / scale, pixel) << id << " at " << scale;
            EXPECT_NEAR(cropped->visible.right, visible.right / scale, pixel) << id << " at " << scale;
            EXPECT_NEAR(cropped->visible.bottom, visible.bottom / scale, pixel) << id << " at " << scale;
        }
    }
}

// What really draws nothing is still refused: an empty group and one not displayed.
TEST(Raster, ImagePartsThatDrawNothingAreRefused)
{
    auto const tree = parse(test::read_fixture("image_parts.svg"));
    // The fixture's 'empty' and 'gone' parts fail both the whole-canvas render and the cropped
    // render with the visible-area message.
    for (auto const* id : { "empty", "gone" }) {
        auto const message = fmt::format("Element '{}' has no visible area", id);
        auto element = rasterize_element(tree, id, 64, 64);
        ASSERT_FALSE(element) << id;
        EXPECT_EQ(element.error(), message);
        auto cropped = rasterize_element_cropped(tree, id, 2.0f);
        ASSERT_FALSE(cropped) << id;
        EXPECT_EQ(cropped.error(), message);
    }
}

TEST(Raster, HostileSizesGiveErrors)
{
    auto const huge = face("<g id=\"all\"><rect width=\"100000\" height=\"100000\" fill=\"#ff0000\"/></g>",
        "width=\"100000\" height=\"100000\"");
    // The default limit is a texture of 8192 pixels on a side. The message names the requested
    // size of 100000 by 100000.
    auto whole = rasterize_svg(huge, 100000, 100000);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error(),
        "The drawing needs a pixmap of 100000x100000 pixels, more than the largest texture of 8192 on a "
        "side");
    auto const tree = parse(huge);
    auto element = rasterize_element(tree, "all", 100000, 100000);
    ASSERT_FALSE(element);
    EXPECT_EQ(element.error(),
        "Element 'all' needs a pixmap of 100000x100000 pixels, more than the largest texture of 8192 on a "
        "side");
    struct Case {
        float scale;
        char const* error;
    };
    // At scales of 1e30 and infinity each side saturates to 4294967295, as saturating_u32 does, so
    // the size check fails. NaN, negative and zero scales leave nothing visible.
    Case const cases[] = {
        { 1.0f,
            "Element 'all' needs a pixmap of 100000x100000 pixels, more than the largest texture of 8192 on "
            "a side" },
        { 1e30f,
            "Element 'all' needs a pixmap of 4294967295x4294967295 pixels, more than the largest texture of "
            "8192 on a side" },
        { INFINITY,
            "Element 'all' needs a pixmap of 4294967295x4294967295 pixels, more than the largest texture of "
            "8192 on a side" },
        { NAN, "Element 'all' has no visible area" },
        { -1.0f, "Element 'all' has no visible area" },
        { 0.0f, "Element 'all' has no visible area" },
    };
    for (auto const& c : cases) {
        auto cropped = rasterize_element_cropped(tree, "all", c.scale);
        ASSERT_FALSE(cropped) << c.scale;
        EXPECT_EQ(cropped.error(), c.error) << c.scale;
    }
    // Beyond the texture limit the raster library's own limit still holds.
    auto unlimited = rasterize_svg(huge, 100000, 100000, UINT32_MAX);
    ASSERT_FALSE(unlimited);
    EXPECT_EQ(unlimited.error(),
        "A pixmap of 100000x100000 pixels cannot be made (at most 32767 on a side and 268435456 pixels)");
    // Within the limits the same face draws fine.
    auto small = rasterize_svg(huge, 64, 64);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->pixel(63, 63)[0], 255);
}

// A side of the largest texture is drawn; one pixel more is refused, whole, as one element or
// cropped, naming what was asked for and its size.
TEST(Raster, PixmapsPastTheLargestTextureAreRefused)
{
    // A 64 by 16 drawing checked against a limit of 64 per side. Fitted to 64 by 64 it becomes 64
    // by 16, which fits; fitted to 65 by 65 it becomes 65 by 16, which is past the limit on width
    // alone.
    auto const text = face("<g id=\"wide\"><rect width=\"64\" height=\"16\" fill=\"#ff0000\"/></g>",
        "width=\"64\" height=\"16\"");
    auto const tree = parse(text);
    constexpr std::uint32_t side = 64;

    auto fits = rasterize_svg(text, 64, 64, side);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->width(), 64u);
    auto refused = rasterize_svg(text, 65, 65, side);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
        "The drawing needs a pixmap of 65x16 pixels, more than the largest texture of 64 on a side");

    EXPECT_TRUE(rasterize_element(tree, "wide", 64, 64, side));
    auto element = rasterize_element(tree, "wide", 65, 65, side);
    ASSERT_FALSE(element);
    EXPECT_EQ(element.error(),
        "Element 'wide' needs a pixmap of 65x16 pixels, more than the largest texture of 64 on a side");

    // Cropped at scale 1 the pixmap is 64 wide and fits. At scale 1.5 it is 96 by 24 and is
    // refused.
    auto cropped_fits = rasterize_element_cropped(tree, "wide", 1.0f, side);
    ASSERT_TRUE(cropped_fits) << cropped_fits.error();
    EXPECT_EQ(cropped_fits->pixmap.width(), 64u);
    auto cropped = rasterize_element_cropped(tree, "wide", 1.5f, side);
    ASSERT_FALSE(cropped);
    EXPECT_EQ(cropped.error(),
        "Element 'wide' needs a pixmap of 96x24 pixels, more than the largest texture of 64 on a side");
    // The element's own faults come first.
    EXPECT_EQ(rasterize_element(tree, "gone", 65, 65, side).error(), "Element 'gone' not found in SVG");
}

// The metadata may stand before the drawing; its children carry the ids of the groups they
// name, and none of them is a drawn element.
TEST(Raster, MetadataIdsNameNoElement)
{
    // The metadata element 'rotate' has the same id 'hand' as the drawn group. Putting the
    // metadata before or after the drawing must not change which element is found.
    std::string const metadata = "<metadata><vantrelle id=\"meta\"><rotate id=\"hand\" value=\"0\"/>"
                                 "<sprite id=\"only\" value=\"1\"/></vantrelle></metadata>";
    std::string const drawing =
        "<g id=\"hand\"><rect x=\"-10\" y=\"-100\" width=\"20\" height=\"100\" fill=\"#00cc00\"/></g>";
    auto const before = parse(face(metadata + drawing));
    auto const after = parse(face(drawing + metadata));
    auto first = rasterize_element(before, "hand", 374, 374);
    auto last = rasterize_element(after, "hand", 374, 374);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(last) << last.error();
    EXPECT_TRUE(same_pixels(*first, *last));
    EXPECT_GT(covered_pixels(*first), 0u);
    auto cropped_first = rasterize_element_cropped(before, "hand", 2.0f);
    auto cropped_last = rasterize_element_cropped(after, "hand", 2.0f);
    ASSERT_TRUE(cropped_first) << cropped_first.error();
    ASSERT_TRUE(cropped_last) << cropped_last.error();
    // Both orders must give identical pixels, whether drawn on the whole canvas or cropped, and
    // the same crop origin and visible area.
    EXPECT_TRUE(same_pixels(cropped_first->pixmap, cropped_last->pixmap));
    EXPECT_FLOAT_EQ(cropped_first->origin.x, cropped_last->origin.x);
    EXPECT_FLOAT_EQ(cropped_first->visible.bottom, cropped_last->visible.bottom);
    // Ids that exist only inside the metadata are reported as not found.
    for (auto const* id : { "only", "meta" }) {
        EXPECT_EQ(rasterize_element(before, id, 374, 374).error(),
            fmt::format("Element '{}' not found in SVG", id));
        EXPECT_EQ(rasterize_element_cropped(before, id, 1.0f).error(),
            fmt::format("Element '{}' not found in SVG", id));
    }
}

TEST(Raster, MalformedSvgSaysWhatFailed)
{
    // An unclosed group, an unclosed element, and empty text.
    std::string const texts[] = {
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><g></svg>",
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"1\" "
        "height=\"1\">",
        "",
    };
    for (auto const& text : texts) {
        auto tree = parse_svg_tree(text);
        ASSERT_FALSE(tree) << text;
        // The message is a fixed prefix followed by the parser's own detail, which must not be
        // empty. rasterize_svg passes the same message through.
        EXPECT_TRUE(tree.error().starts_with("SVG does not parse: ")) << tree.error();
        EXPECT_GT(tree.error().size(), std::string_view("SVG does not parse: ").size());
        auto pixmap = rasterize_svg(text, 10, 10);
        ASSERT_FALSE(pixmap);
        EXPECT_EQ(pixmap.error(), tree.error());
    }
}

TEST(Raster, FontsLoadOnceOnlyForTextElements)
{
    // Captures debug lines from the raster target, so each load of the system fonts shows up as
    // one line.
    platform::testing::LogCapture const log("vantrelle_core::svg::raster=debug");
    auto const loaded = [&] {
        std::size_t count = 0;
        for (auto const& line : log.lines())
            count += line.text.find("Loaded system fonts: ") != std::string::npos;
        return count;
    };
    // A prefixed text element does not ask for fonts; "<text" anywhere, even in a comment, does.
    parse(face("<svg:text xmlns:svg=\"http://www.w3.org/2000/svg\">1</svg:text>"));
    EXPECT_EQ(loaded(), 0u);
    parse(face("<!-- <text> --><rect width=\"1\" height=\"1\"/>"));
    EXPECT_EQ(loaded(), 1u);
    auto const text = face(
        "<text x=\"-150\" y=\"0\" font-family=\"sans-serif\" font-size=\"80\" fill=\"#000\">12:34</text>");
    // Rendering real text after the fonts have loaded once leaves the count at one, so the fonts
    // are not loaded again. More than 500 covered pixels shows that the glyphs were drawn.
    auto pixmap = rasterize_svg(text, 374, 374);
    ASSERT_TRUE(pixmap) << pixmap.error();
    EXPECT_GT(covered_pixels(*pixmap), 500u);
    EXPECT_EQ(loaded(), 1u);
}

}
