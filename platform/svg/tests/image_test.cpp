/*
 * Checks the raster helpers on their own, plus one document measure. Test PNGs are drawn with
 * cairo, encoded into memory, and decoded by image::decode_png into premultiplied RGBA pixmaps.
 * Bytes that are not a PNG are refused with a message giving their length and the reason.
 * image::draw_scaled composites one pixmap over another at an offset with a separate scale for
 * each axis, and refuses zero, negative or non-finite placements. Results are read back pixel by
 * pixel through rgba, so each expectation compares a whole pixel as one array.
 */
#include "platform/svg/image.hpp"
#include "platform/svg/svg.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace {

using namespace platform::svg;

// Copies one pixel's four channel bytes in the pixmap's own order, so EXPECT_EQ can compare a
// pixel against an array literal and print it on failure.
std::array<int, 4> rgba(Pixmap const& pixmap, std::uint32_t x, std::uint32_t y)
{
    auto const* p = pixmap.pixel(x, y);
    return { p[0], p[1], p[2], p[3] };
}

// A PNG made with cairo: the left half opaque orange, the right half blue at half alpha.
std::vector<std::uint8_t> two_colour_png(int width, int height)
{
    // ARGB32 surfaces hold premultiplied pixels, and cairo writes PNGs with straight alpha, so the
    // file carries blue at full value with half alpha.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 0.5, 0, 1);
    // The split falls at width / 2.0: for a width of 8, columns 0 to 3 are orange and columns 4 to
    // 7 are blue.
    cairo_rectangle(cr, 0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
    cairo_rectangle(cr, width / 2.0, 0, width / 2.0, height);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> bytes;
    // The lambda captures nothing, so it converts to cairo's write-function pointer. The vector
    // travels as the closure and each chunk is appended to it. Returning success lets cairo keep
    // writing.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, unsigned char const* data, unsigned int length) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
            out->insert(out->end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    // Destroying the surface only after the stream write is safe for the result, because the
    // encoded bytes were already copied into the vector.
    cairo_surface_destroy(surface);
    return bytes;
}

TEST(SvgImage, DecodesPngIntoPremultipliedRgba)
{
    auto const bytes = two_colour_png(8, 4);
    auto decoded = image::decode_png(std::as_bytes(std::span(bytes)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width(), 8u);
    EXPECT_EQ(decoded->height(), 4u);
    // Pixel (0,0) is orange at full alpha, where premultiplied and straight values agree; cairo's
    // 0.5 green is expected to arrive as 128.
    EXPECT_EQ(rgba(*decoded, 0, 0), (std::array<int, 4> { 255, 128, 0, 255 }));
    // Pixel (7,3) is the last column and row, inside the blue half. Both blue and alpha should be
    // about 128 once premultiplied, and the tolerance of 1 allows rounding through cairo's
    // unpremultiply and the decoder's premultiply.
    auto const blue = rgba(*decoded, 7, 3);
    EXPECT_EQ(blue[0], 0);
    EXPECT_EQ(blue[1], 0);
    EXPECT_NEAR(blue[2], 128, 1);
    EXPECT_NEAR(blue[3], 128, 1);
}

TEST(SvgImage, BytesThatAreNoPngAreRefused)
{
    auto const good = two_colour_png(8, 4);
    // Three inputs: no bytes at all, text without the PNG signature, and the first half of a valid
    // PNG cut off mid-stream. The cast to long keeps the iterator arithmetic signed.
    std::vector<std::vector<std::uint8_t>> const cases {
        {},
        { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g' },
        std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
    };
    for (auto const& bytes : cases) {
        auto decoded = image::decode_png(std::as_bytes(std::span(bytes)));
        ASSERT_FALSE(decoded) << bytes.size();
        // Only the shared phrase is checked here; the exact wording for each input is pinned in
        // the next test.
        EXPECT_NE(decoded.error().find("does not decode"), std::string::npos) << decoded.error();
    }
}

TEST(SvgImage, TheRefusalSaysWhatIsWrongWithTheBytes)
{
    auto const good = two_colour_png(8, 4);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string_view reason;
    };
    std::vector<Case> const cases {
        { {}, "PNG image of 0 bytes does not decode: it does not start with the PNG signature" },
        { { 'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g' },
            "PNG image of 9 bytes does not decode: it does not start with the PNG signature" },
        { std::vector<std::uint8_t>(good.begin(), good.begin() + 20),
            "PNG image of 20 bytes does not decode: it ends early, in the middle of its data" },
    };
    for (auto const& [bytes, reason] : cases) {
        auto decoded = image::decode_png(std::as_bytes(std::span(bytes)));
        ASSERT_FALSE(decoded) << bytes.size();
        EXPECT_EQ(decoded.error(), reason);
    }
}

TEST(SvgImage, DrawScaledCoversItsBoxOverWhatIsThere)
{
    auto source = Pixmap::make(4, 4);
    ASSERT_TRUE(source);
    // Fills all 16 pixels of the 4 by 4 source with opaque 200,10,20, stepping four bytes a pixel.
    for (std::uint32_t i = 0; i < 16; ++i) {
        auto* p = source->data().data() + i * 4;
        p[0] = 200, p[1] = 10, p[2] = 20, p[3] = 255;
    }
    auto target = Pixmap::make(16, 16);
    ASSERT_TRUE(target);
    // Only every fourth byte, the alpha, is set, which turns the zeroed target into opaque
    // premultiplied black.
    for (std::size_t i = 3; i < target->data().size(); i += 4)
        target->data()[i] = 255; // opaque black
    // At offset (4,2) and scale 2, the 4 by 4 source covers the 8 by 8 block of columns 4 to 11
    // and rows 2 to 9. The checks that follow probe the block's first and last pixels, then the
    // pixels just left of it, just right of it and just below it.
    ASSERT_TRUE(image::draw_scaled(*target, *source, { .x = 4, .y = 2, .scale_x = 2, .scale_y = 2 }));

    EXPECT_EQ(rgba(*target, 4, 2), (std::array<int, 4> { 200, 10, 20, 255 }));
    EXPECT_EQ(rgba(*target, 11, 9), (std::array<int, 4> { 200, 10, 20, 255 }));
    EXPECT_EQ(rgba(*target, 3, 2), (std::array<int, 4> { 0, 0, 0, 255 }));
    EXPECT_EQ(rgba(*target, 12, 9), (std::array<int, 4> { 0, 0, 0, 255 }));
    EXPECT_EQ(rgba(*target, 4, 10), (std::array<int, 4> { 0, 0, 0, 255 }));

    // Each placement has a zero or negative scale on some axis, a NaN offset, or an infinite
    // scale.
    image::Placement const refused[] = {
        { .scale_x = 0, .scale_y = 0 },
        { .scale_x = 1, .scale_y = 0 },
        { .scale_x = -1, .scale_y = 1 },
        { .x = std::nan("") },
        { .scale_y = std::numeric_limits<double>::infinity() },
    };
    for (auto const& placement : refused)
        EXPECT_FALSE(image::draw_scaled(*target, *source, placement))
            << placement.x << " " << placement.scale_x << " x " << placement.scale_y;
}

TEST(SvgImage, ScaledDrawingKeepsColoursAndCoversOnlyTheScaledSize)
{
    // Far enough from the edges that the filter sees only the one colour.
    auto source = Pixmap::make(40, 20);
    ASSERT_TRUE(source);
    for (std::uint32_t x = 0; x < 40; ++x)
        for (std::uint32_t y = 0; y < 20; ++y) {
            // Rows are addressed through stride() rather than width times four, so any padding at
            // the end of a row is skipped.
            auto* p = source->data().data() + y * source->stride() + x * 4;
            p[0] = 200, p[1] = 40, p[2] = 10, p[3] = 255;
        }
    auto target = Pixmap::make(100, 60);
    ASSERT_TRUE(target);
    // At half scale, the 40 by 20 source covers columns 0 to 19 and rows 0 to 9. Pixel (30,5) lies
    // past the right edge, (5,30) lies below the bottom, and (10,5) sits well inside.
    ASSERT_TRUE(image::draw_scaled(*target, *source, { .scale_x = 0.5, .scale_y = 0.5 }));
    EXPECT_EQ(target->pixel(30, 5)[3], 0) << "beyond the scaled image";
    EXPECT_EQ(target->pixel(5, 30)[3], 0) << "beyond the scaled image";
    EXPECT_EQ(rgba(*target, 10, 5), (std::array<int, 4> { 200, 40, 10, 255 }));
}

TEST(SvgImage, ScalesEachAxisByItsOwnFactor)
{
    auto source = Pixmap::make(10, 10);
    ASSERT_TRUE(source);
    for (std::size_t i = 0; i < source->data().size(); i += 4) {
        auto* p = source->data().data() + i;
        p[0] = 10, p[1] = 200, p[2] = 30, p[3] = 255;
    }
    auto target = Pixmap::make(40, 40);
    ASSERT_TRUE(target);
    // Three times 10 is 30 columns and half of 10 is 5 rows, so (29,4) is the last covered pixel,
    // while (30,2) and (2,5) are each one past an edge.
    ASSERT_TRUE(image::draw_scaled(*target, *source, { .scale_x = 3, .scale_y = 0.5 }));
    EXPECT_EQ(rgba(*target, 29, 4), (std::array<int, 4> { 10, 200, 30, 255 }));
    EXPECT_EQ(target->pixel(30, 2)[3], 0) << "beyond three times the width";
    EXPECT_EQ(target->pixel(2, 5)[3], 0) << "beyond half the height";
}

TEST(SvgDocument, ContentBoundsSpanEveryDrawnElement)
{
    // The rects span x from 10 to 80 and y from 20 to 70, so their union is at (10,20) with width
    // 70 and height 50.
    auto const text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"80\">"
                      "<rect x=\"10\" y=\"20\" width=\"5\" height=\"5\"/><rect x=\"60\" y=\"30\" "
                      "width=\"20\" height=\"40\"/></svg>";
    auto document = Document::parse(text);
    ASSERT_TRUE(document) << document.error();
    auto const bounds = document->content_bounds();
    ASSERT_TRUE(bounds);
    EXPECT_DOUBLE_EQ(bounds->x, 10);
    EXPECT_DOUBLE_EQ(bounds->y, 20);
    EXPECT_DOUBLE_EQ(bounds->width, 70);
    EXPECT_DOUBLE_EQ(bounds->height, 50);

    // A face with nothing drawn yields no bounds at all rather than an empty rectangle.
    auto empty = Document::parse("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(empty->content_bounds());
}

}
