// The raster images a document decodes, held to its limits where the loaders decode them:
// however a face spells, hides or nests an image, one past the limits is refused with its
// size before its pixels are made, and the faces that fit still draw.
#include "platform/svg/svg.hpp"
#include "platform/testing/encoded_images.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace platform::svg;
using platform::testing::base64;
using platform::testing::data_url;

using Bytes = std::vector<std::byte>;

// Bytes from numbers, little-endian fields of a given size, and texts.
class ByteWriter {
public:
    ByteWriter& text(std::string_view text)
    {
        for (char c : text)
            m_bytes.push_back(std::byte(c));
        return *this;
    }
    ByteWriter& le(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            m_bytes.push_back(std::byte((value >> (8 * i)) & 0xFF));
        return *this;
    }
    ByteWriter& raw(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            m_bytes.push_back(std::byte(b));
        return *this;
    }
    ByteWriter& zeros(std::size_t count)
    {
        m_bytes.insert(m_bytes.end(), count, std::byte(0));
        return *this;
    }
    Bytes bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

Bytes text_bytes(std::string_view text) { return ByteWriter().text(text).bytes(); }

Bytes png(std::uint32_t width, std::uint32_t height)
{
    constexpr std::array<std::uint8_t, 4> clear { 0, 0, 0, 0 };
    return platform::testing::png_of_one_colour(width, height, clear);
}

// An uncompressed true-colour TGA header and a little of its pixels.
Bytes tga(std::uint32_t width, std::uint32_t height)
{
    return ByteWriter()
        .raw({ 0, 0, 2 })
        .zeros(5)
        .le(0, 2)
        .le(0, 2)
        .le(width, 2)
        .le(height, 2)
        .raw({ 32, 8 })
        .zeros(4000)
        .bytes();
}

// A little-endian TIFF of one strip with its width and height in the first directory.
Bytes tiff(std::uint32_t width, std::uint32_t height)
{
    ByteWriter tiff;
    tiff.text("II").le(42, 2).le(8, 4);
    tiff.le(5, 2);
    tiff.le(256, 2).le(4, 2).le(1, 4).le(width, 4); // ImageWidth
    tiff.le(257, 2).le(4, 2).le(1, 4).le(height, 4); // ImageLength
    tiff.le(258, 2).le(3, 2).le(1, 4).le(8, 4); // BitsPerSample
    tiff.le(262, 2).le(3, 2).le(1, 4).le(1, 4); // PhotometricInterpretation
    tiff.le(273, 2).le(4, 2).le(1, 4).le(100, 4); // StripOffsets
    tiff.le(0, 4);
    return tiff.zeros(200).bytes();
}

// An animation of `frames` frames on a screen of width × height, each frame one pixel.
Bytes gif_animation(std::uint32_t width, std::uint32_t height, int frames)
{
    ByteWriter gif;
    gif.text("GIF89a").le(width, 2).le(height, 2).raw({ 0x80, 0, 0 }).raw({ 255, 0, 0, 0, 0, 255 });
    gif.raw({ 0x21, 0xFF, 11 }).text("NETSCAPE2.0").raw({ 3, 1, 0, 0, 0 });
    for (int frame = 0; frame < frames; ++frame) {
        gif.raw({ 0x21, 0xF9, 4, 0, 10, 0, 0, 0 });
        // One pixel: codes clear, 0, end of 2-bit LZW.
        gif.raw({ 0x2C }).le(frame % width, 2).le(0, 2).le(1, 2).le(1, 2).raw({ 0, 2, 2, 0x44, 0x01, 0 });
    }
    return gif.raw({ 0x3B }).bytes();
}

constexpr std::string_view svg_start =
    R"(<svg xmlns="http://www.w3.org/2000/svg" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">)";

std::string face(std::string_view body) { return std::string(svg_start) + std::string(body) + "</svg>"; }

std::string nested_svg(std::string_view body, std::string_view size = R"(width="10" height="10")")
{
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" {}>{}</svg>)", size, body);
}

std::string svg_url(std::string_view document) { return data_url("image/svg+xml", text_bytes(document)); }

// A document with a pattern "p" that paints the image, for references into it.
std::string pattern_document(std::string_view image_url)
{
    return nested_svg(fmt::format(R"(<pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse">)"
                                  R"(<image width="10" height="10" href="{}"/></pattern>)",
        image_url));
}

std::string too_large(std::string_view holder, std::uint32_t width, std::uint32_t height)
{
    return fmt::format(
        "{} holds an image of {}×{} pixels, past what a face may decode", holder, width, height);
}

// The document drawn whole, and the group "g" alone; each fails or draws.
struct Drawn {
    std::expected<void, std::string> whole;
    std::expected<void, std::string> group;
    std::uint64_t decoded = 0;
};

// Limits of a few megapixels, so that what passes decodes fast; the loaders announce a size
// the same way whatever it is.
constexpr ImageLimits small_limits { .max_pixels = 1'000'000, .max_total_pixels = 4'000'000 };

Drawn draw(std::string const& text, ImageLimits const& limits = small_limits)
{
    Drawn drawn;
    auto document = Document::parse(text, {}, {}, limits);
    if (!document) {
        drawn.whole = drawn.group = std::unexpected(document.error());
        return drawn;
    }
    auto pixmap = Pixmap::make(100, 100);
    EXPECT_TRUE(pixmap);
    drawn.group = document->node_kind("g") ? document->render_node(*pixmap, "g", {})
                                           : std::expected<void, std::string>(std::unexpected("no group"));
    // A second document, so that the whole drawing meets its images first.
    auto whole = Document::parse(text, {}, {}, limits);
    EXPECT_TRUE(whole);
    drawn.whole = whole->render(*pixmap, {});
    drawn.decoded = whole->decoded_image_pixels();
    return drawn;
}

TEST(ImageCap, ImagesPastTheLimitsAreRefusedWhereTheyDecodeHoweverTheFaceSpellsThem)
{
    auto const big = data_url("image/png", png(1200, 1200));
    auto const big_base64 = base64(png(1200, 1200));
    auto const stylesheet = data_url(
        "text/css", text_bytes(fmt::format("rect {{ fill: url({}#p) }}", svg_url(pattern_document(big)))));
    auto const escaped_url = svg_url(pattern_document(big)).replace(1, 1, "\\61");
    struct Case {
        std::string name;
        std::string text;
        std::uint32_t width = 1200, height = 1200;
    };
    Case const cases[] = {
        { "a plain image",
            face(fmt::format(R"(<g id="g"><image width="10" height="10" href="{}"/></g>)", big)) },
        { "a line feed inside the scheme",
            face(fmt::format(
                R"(<g id="g"><image width="10" height="10" href="d&#10;{}"/></g>)", big.substr(1))) },
        { "a tab inside the scheme",
            face(fmt::format(
                R"(<g id="g"><image width="10" height="10" href="da&#9;{}"/></g>)", big.substr(2))) },
        { "a line feed inside base64",
            face(fmt::format(
                R"(<g id="g"><image width="10" height="10" href="data:image/png;base&#10;64,{}"/></g>)",
                big_base64)) },
        { "a CSS escape in a style attribute",
            face(fmt::format(
                R"x(<g id="g"><rect width="10" height="10" style="fill:url({}#p)"/></g>)x", escaped_url)) },
        { "a CSS escape in a style element",
            face(fmt::format(
                R"(<style>rect {{ fill: url({}#p) }}</style><g id="g"><rect width="10" height="10"/></g>)",
                escaped_url)) },
        { "a style sheet named by a processing instruction",
            fmt::format(R"(<?xml-stylesheet type="text/css" href="{}"?>)", stylesheet)
                + face(R"(<g id="g"><rect width="10" height="10"/></g>)") },
        { "an element in no namespace",
            face(fmt::format(R"(<g id="g"><g xmlns=""><image width="10" height="10" href="{}"/></g></g>)",
                data_url("image/png", png(2000, 2000)))),
            2000, 2000 },
        { "an SVG picture drawn larger than its viewBox",
            face(fmt::format(R"(<g id="g"><image href="{}"/></g>)",
                svg_url(nested_svg("<rect width=\"1\" height=\"1\"/>",
                    R"(width="20000" height="20000" viewBox="0 0 1 1")")))),
            20000, 20000 },
        { "an image inside an SVG picture",
            face(fmt::format(R"(<g id="g"><image width="10" height="10" href="{}"/></g>)",
                svg_url(nested_svg(fmt::format(R"(<image width="10" height="10" href="{}"/>)", big))))) },
        { "an image in a document an XInclude brings in",
            face(fmt::format(
                R"(<g id="g" xmlns:xi="http://www.w3.org/2001/XInclude"><xi:include parse="xml" href="{}"/></g>)",
                data_url("text/xml",
                    text_bytes(
                        nested_svg(fmt::format(R"(<image width="10" height="10" href="{}"/>)", big)))))) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const drawn = draw(c.text);
        ASSERT_FALSE(drawn.whole);
        EXPECT_EQ(drawn.whole.error(), too_large("The face", c.width, c.height));
        ASSERT_FALSE(drawn.group);
        EXPECT_EQ(drawn.group.error(), too_large("Element 'g'", c.width, c.height));
        // What was decoded is what fits: the SVG picture that holds the image, say.
        EXPECT_LT(drawn.decoded, small_limits.max_pixels);
    }
}

// The limits a face gets unless its caller asks for less: one image past 32 megapixels, and
// 48 megapixels in all.
TEST(ImageCap, TheDefaultLimitsAreThirtyTwoMegapixelsAnImageAndFortyEightInAll)
{
    auto const one = [](std::uint32_t width, std::uint32_t height) {
        return fmt::format(
            R"(<image width="10" height="10" href="{}"/>)", data_url("image/png", png(width, height)));
    };
    auto const past_one = draw(face(R"(<g id="g">)" + one(8001, 4000) + "</g>"), {});
    ASSERT_FALSE(past_one.whole);
    EXPECT_EQ(past_one.whole.error(), too_large("The face", 8001, 4000));
    auto const past_all =
        draw(face(R"(<g id="g">)" + one(6000, 4000) + one(6000, 3998) + one(100, 200) + "</g>"), {});
    ASSERT_FALSE(past_all.whole);
    EXPECT_EQ(past_all.whole.error(), too_large("The face", 100, 200));
}

// The SVG loader announces a picture's size twice, the second time once its surface exists:
// each picture counts once, as a PNG of its size does.
TEST(ImageCap, AnSvgPictureCountsOnceLikeAPngOfItsSize)
{
    ImageLimits const limits { .max_pixels = 1'000'000, .max_total_pixels = 2'500'000 };
    auto const picture = [](std::uint32_t height) {
        return fmt::format(R"(<image width="10" height="10" href="{}"/>)",
            svg_url(nested_svg(R"(<rect width="1000" height="1000" fill="red"/>)",
                fmt::format(R"(width="1000" height="{}")", height))));
    };
    auto const drawn =
        draw(face(R"(<g id="g">)" + picture(800) + picture(801) + picture(802) + "</g>"), limits);
    EXPECT_TRUE(drawn.whole) << drawn.whole.error();
    EXPECT_EQ(drawn.decoded, 1000u * (800 + 801 + 802));
}

// Images that each fit but together pass the total; the refusal stays for every later drawing.
TEST(ImageCap, ImagesTogetherPastTheTotalAreRefusedAndTheRefusalStays)
{
    std::string body = R"(<g id="g">)";
    for (std::uint32_t i = 0; i < 5; ++i)
        body += fmt::format(R"(<image y="{}" width="10" height="10" href="{}"/>)", i * 10,
            data_url("image/png", png(1000, 950 + i)));
    auto document = Document::parse(face(body + "</g>"), {}, {}, small_limits);
    ASSERT_TRUE(document) << document.error();
    auto pixmap = Pixmap::make(100, 100);
    ASSERT_TRUE(pixmap);
    auto const drawn = document->render_node(*pixmap, "g", {});
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(), too_large("Element 'g'", 1000, 954));
    EXPECT_EQ(document->decoded_image_pixels(), 1000u * (950 + 951 + 952 + 953));
    ASSERT_TRUE(document->image_refusal());
    EXPECT_EQ(*document->image_refusal(), drawn.error());
    auto const again = document->render(*pixmap, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), drawn.error());

    // A caller with less memory lowers the total; it is never raised.
    auto limited =
        Document::parse(face(fmt::format(R"(<g id="g"><image width="10" height="10" href="{}"/></g>)",
            data_url("image/png", png(3000, 2000)))));
    ASSERT_TRUE(limited);
    limited->limit_image_pixels(5'999'999);
    limited->limit_image_pixels(1'000'000'000);
    auto const refused = limited->render(*pixmap, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), too_large("The face", 3000, 2000));
}

// The loaders of formats a face has no use for are off: such an image decodes to nothing,
// however it is declared or sniffed, and the face draws without it.
TEST(ImageCap, FormatsFacesHaveNoUseForAreNotDecoded)
{
    struct Case {
        std::string name;
        std::string url;
    };
    Case const cases[] = {
        { "a TGA found by sniffing", "data:;base64," + base64(tga(30000, 30000)) },
        { "a TGA by its type", data_url("image/x-tga", tga(30000, 30000)) },
        { "a QuickTime image by its type", data_url("image/x-quicktime", tga(30000, 30000)) },
        { "a TIFF", data_url("image/tiff", tiff(30000, 30000)) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const drawn =
            draw(face(fmt::format(R"(<g id="g"><image width="10" height="10" href="{}"/></g>)", c.url)));
        EXPECT_TRUE(drawn.whole) << drawn.whole.error();
        EXPECT_EQ(drawn.decoded, 0u);
    }
}

TEST(ImageCap, FacesWhoseImagesFitDraw)
{
    // A small picture draws as it says.
    constexpr std::array<std::uint8_t, 3> blue { 0, 0, 255 };
    auto document = Document::parse(face(fmt::format(R"(<image width="100" height="100" href="{}"/>)",
        data_url("image/png", platform::testing::png_of_one_colour(4, 4, blue)))));
    ASSERT_TRUE(document) << document.error();
    auto pixmap = Pixmap::make(100, 100);
    ASSERT_TRUE(pixmap);
    ASSERT_TRUE(document->render(*pixmap, {}));
    EXPECT_EQ(pixmap->pixel(50, 50)[2], 255);
    EXPECT_EQ(pixmap->pixel(50, 50)[3], 255);
    EXPECT_EQ(document->decoded_image_pixels(), 16u);
    EXPECT_FALSE(document->image_refusal());

    // A photograph's size, 6,000 × 4,000.
    constexpr std::array<std::uint8_t, 3> sky { 0x30, 0x60, 0xd0 };
    auto photograph =
        Document::parse(face(fmt::format(R"(<g id="g"><image width="100" height="100" href="{}"/></g>)",
            data_url("image/png", platform::testing::png_of_one_colour(6000, 4000, sky)))));
    ASSERT_TRUE(photograph) << photograph.error();
    auto drawn = photograph->render_node(*pixmap, "g", {});
    ASSERT_TRUE(drawn) << drawn.error();
    EXPECT_EQ(pixmap->pixel(50, 50)[0], 0x30);
    EXPECT_EQ(photograph->decoded_image_pixels(), 6000u * 4000);

    // An animation is decoded a frame at a time: 200 frames of 1000×1000 take one frame's pixels.
    auto animation = Document::parse(face(fmt::format(R"(<image width="100" height="100" href="{}"/>)",
        data_url("image/gif", gif_animation(1000, 1000, 200)))));
    ASSERT_TRUE(animation) << animation.error();
    ASSERT_TRUE(animation->render(*pixmap, {}));
    EXPECT_EQ(animation->decoded_image_pixels(), 1000u * 1000);
}

}
