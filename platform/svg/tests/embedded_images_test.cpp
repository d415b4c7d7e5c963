// Image sizes read from headers, data: URLs, and the images a document would decode, refused
// before the renderer decodes any.
#include "platform/svg/data_url.hpp"
#include "platform/svg/embedded_images.hpp"
#include "platform/svg/image_header.hpp"
#include "platform/svg/svg.hpp"
#include "platform/testing/encoded_images.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <initializer_list>
#include <random>

namespace {

using namespace platform::svg;
using image::ImageFormat;
using image::read_image_header;
using platform::testing::base64;
using platform::testing::data_url;

using Bytes = std::vector<std::byte>;

// Bytes from a list of numbers and texts, numbers as little- or big-endian fields.
class ByteWriter {
public:
    // Appends each char's value as one byte, so only the low eight bits of each character reach
    // the output.
    ByteWriter& text(std::string_view text)
    {
        for (char c : text)
            m_bytes.push_back(std::byte(c));
        return *this;
    }
    // Writes the low `size` bytes of `value`, least significant first; for example le(0x0102, 2)
    // appends 0x02 then 0x01, and any higher bytes of `value` are dropped.
    ByteWriter& le(std::uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            m_bytes.push_back(std::byte((value >> (8 * i)) & 0xFF));
        return *this;
    }
    // Writes the same low `size` bytes as le, most significant first; be(13, 4) appends 0, 0, 0,
    // 13.
    ByteWriter& be(std::uint64_t value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            m_bytes.push_back(std::byte((value >> (8 * i)) & 0xFF));
        return *this;
    }
    // Each int becomes one byte, so the list may mix numbers and character literals such as 'P'.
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
    // Returns a copy, so the writer can still be extended and read again.
    Bytes bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

Bytes png_header(std::uint32_t width, std::uint32_t height)
{
    // The PNG signature, an IHDR chunk of 13 bytes (width, height, bit depth 8, colour type 6 and
    // three zero method bytes) and a zero CRC; the readable cases expect the size to be read
    // despite that CRC.
    return ByteWriter()
        .raw({ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' })
        .be(13, 4)
        .text("IHDR")
        .be(width, 4)
        .be(height, 4)
        .raw({ 8, 6, 0, 0, 0 })
        .be(0, 4)
        .bytes();
}

// A JPEG with an APP0 segment before its baseline frame header.
Bytes jpeg_header(std::uint32_t width, std::uint32_t height, int frame_marker = 0xC0)
{
    // After APP0 (its length 16 counts the length field, "JFIF" and ten zero bytes) comes an extra
    // 0xFF fill byte before the frame marker; the frame segment's 11 bytes hold precision, height,
    // width and one component, and the scan marker ends the header.
    return ByteWriter()
        .raw({ 0xFF, 0xD8, 0xFF, 0xE0 })
        .be(16, 2)
        .text("JFIF")
        .zeros(10)
        .raw({ 0xFF, 0xFF, frame_marker })
        .be(11, 2)
        .raw({ 8 })
        .be(height, 2)
        .be(width, 2)
        .raw({ 1, 1, 0x11, 0 })
        .raw({ 0xFF, 0xDA })
        .bytes();
}

// A GIF with a global colour table, a graphic control extension and two frames, the second
// reaching past the logical screen.
Bytes gif_image()
{
    ByteWriter gif;
    // A logical screen of 40 by 30 whose packed byte announces a global colour table, filled by
    // the six zero bytes that follow.
    gif.text("GIF89a").le(40, 2).le(30, 2).raw({ 0x80, 0, 0 }).zeros(6);
    gif.raw({ 0x21, 0xF9, 4, 0, 0, 0, 0, 0 });
    // First frame at the origin covering the whole 40 by 30 screen.
    gif.raw({ 0x2C }).le(0, 2).le(0, 2).le(40, 2).le(30, 2).raw({ 0 }).raw({ 2, 2, 0x4C, 0x01, 0 });
    // Second frame at (30, 20) of 20 by 20, so it reaches x 50 and y 40; the readable case
    // therefore expects the size 50 by 40, wider than the screen.
    gif.raw({ 0x2C }).le(30, 2).le(20, 2).le(20, 2).le(20, 2).raw({ 0 }).raw({ 2, 1, 0x44, 0 });
    gif.raw({ 0x3B });
    return gif.bytes();
}

// A WebP file of one chunk.
Bytes webp(std::string_view chunk, Bytes const& payload)
{
    // The RIFF size counts everything after its own field: "WEBP", the chunk tag, the chunk length
    // and the payload, hence 12 plus the payload.
    auto bytes = ByteWriter()
                     .text("RIFF")
                     .le(12 + payload.size(), 4)
                     .text("WEBP")
                     .text(chunk)
                     .le(payload.size(), 4)
                     .bytes();
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes webp_lossy(std::uint32_t width, std::uint32_t height)
{
    return webp(
        "VP8 ", ByteWriter().raw({ 0x30, 0x01, 0x00, 0x9d, 0x01, 0x2a }).le(width, 2).le(height, 2).bytes());
}

Bytes webp_lossless(std::uint32_t width, std::uint32_t height)
{
    // Width and height are stored less one, in 14 bits each; for 16383 by 2 the field is 16382 |
    // (1 << 14), the widest width that fits.
    return webp("VP8L", ByteWriter().raw({ 0x2F }).le((width - 1) | ((height - 1) << 14), 4).bytes());
}

Bytes webp_extended(std::uint32_t width, std::uint32_t height)
{
    // After four bytes of flags come width and height less one in 24 bits; a width of 16777216 is
    // stored as 0xFFFFFF, the largest the field holds.
    return webp("VP8X", ByteWriter().le(0, 4).le(width - 1, 3).le(height - 1, 3).bytes());
}

Bytes bmp_header(std::int32_t width, std::int32_t height)
{
    // A 14-byte file header (file size and reserved left zero, pixel data at offset 54) and a
    // 40-byte info header; the height is written as its two's complement, so a negative height
    // reaches the reader as a top-down bitmap.
    return ByteWriter()
        .text("BM")
        .le(0, 4)
        .le(0, 4)
        .le(54, 4)
        .le(40, 4)
        .le(std::uint32_t(width), 4)
        .le(std::uint32_t(height), 4)
        .le(1, 2)
        .le(32, 2)
        .zeros(24)
        .bytes();
}

Bytes core_bmp_header(std::uint32_t width, std::uint32_t height)
{
    // The 12-byte core header, whose width and height are 16-bit fields rather than the 32-bit
    // ones of bmp_header.
    return ByteWriter().text("BM").zeros(12).le(12, 4).le(width, 2).le(height, 2).le(1, 2).le(24, 2).bytes();
}

// An icon of two entries: a 16-pixel bitmap and a PNG whose own header is larger than its
// directory entry says.
Bytes icon_image()
{
    ByteWriter icon;
    // Directory header: reserved 0, type 1, two entries.
    icon.le(0, 2).le(1, 2).le(2, 2);
    // The 16 by 16 entry: 40 bytes at offset 38, just past the 6-byte header and two 16-byte
    // entries.
    icon.raw({ 16, 16, 0, 0 }).le(1, 2).le(32, 2).le(40, 4).le(38, 4);
    // The second entry's width and height bytes are 0, and its 33 bytes at offset 78 (38 + 40) are
    // exactly the PNG header png_header writes: 8 + 4 + 4 + 13 + 4.
    icon.raw({ 0, 0, 0, 0 }).le(1, 2).le(32, 2).le(33, 4).le(78, 4);
    // The bitmap's own header, whose height of 32 is twice the entry's 16.
    icon.le(40, 4).le(16, 4).le(32, 4).le(1, 2).le(32, 2).zeros(24);
    auto bytes = icon.bytes();
    // The readable case expects 300 by 280, so the size comes from this header rather than from
    // the entry.
    auto const png = png_header(300, 280);
    bytes.insert(bytes.end(), png.begin(), png.end());
    return bytes;
}

Bytes tiff_image(bool big_endian)
{
    ByteWriter tiff;
    // Writes every field in the byte order the header announces, so the same directory serves both
    // cases.
    auto const number = [&](std::uint64_t value, int size) -> ByteWriter& {
        return big_endian ? tiff.be(value, size) : tiff.le(value, size);
    };
    tiff.text(big_endian ? "MM" : "II");
    number(42, 2);
    // The first directory starts right after the 8-byte header; it holds three entries.
    number(8, 4);
    number(3, 2);
    // BitsPerSample (ignored), ImageWidth as SHORT, ImageLength as LONG.
    number(258, 2), number(3, 2), number(1, 4), number(8, 2), number(0, 2);
    number(256, 2), number(3, 2), number(1, 4), number(640, 2), number(0, 2);
    number(257, 2), number(4, 2), number(1, 4), number(480, 4);
    // A zero offset to the next directory ends the chain.
    number(0, 4);
    return tiff.bytes();
}

Bytes big_tiff_image()
{
    ByteWriter tiff;
    // BigTIFF header: version 43, offsets of 8 bytes, a reserved zero and the first directory at
    // offset 16.
    tiff.text("II").le(43, 2).le(8, 2).le(0, 2).le(16, 8);
    tiff.le(2, 8);
    // Entries here take 20 bytes: tag, type 16 and an 8-byte count and value, which lets the width
    // exceed 65535.
    tiff.le(256, 2).le(16, 2).le(1, 8).le(70000, 8);
    tiff.le(257, 2).le(4, 2).le(1, 8).le(50, 8);
    tiff.le(0, 8);
    return tiff.bytes();
}

Bytes first_bytes(Bytes const& bytes, std::size_t count)
{
    // `count` must not exceed bytes.size(); the copy holds the first `count` bytes.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

Bytes text_bytes(std::string_view text) { return ByteWriter().text(text).bytes(); }

Bytes tga_header(std::uint32_t width, std::uint32_t height)
{
    // Image type 2 with the nine bytes of colour map and origin fields left zero, then width,
    // height, 32 bits per pixel and 8 alpha bits.
    return ByteWriter().raw({ 0, 0, 2 }).zeros(9).le(width, 2).le(height, 2).raw({ 32, 8 }).bytes();
}

struct HeaderCase {
    std::string name;
    Bytes bytes;
    ImageFormat format;
    std::uint32_t width;
    std::uint32_t height;
    // Set only where the expected count is not width × height, as for the GIF.
    std::uint64_t pixels = 0; // 0: width × height
    std::string media_type = {};
};

std::vector<HeaderCase> readable_headers()
{
    // Only the TGA case passes a media type; the corrupt cases show that TGA bytes read without it
    // are in no readable format.
    return {
        { "PNG", png_header(20000, 20000), ImageFormat::Png, 20000, 20000 },
        { "JPEG", jpeg_header(12000, 8000), ImageFormat::Jpeg, 12000, 8000 },
        { "progressive JPEG", jpeg_header(640, 480, 0xC2), ImageFormat::Jpeg, 640, 480 },
        { "GIF", gif_image(), ImageFormat::Gif, 50, 40, 50 * 40 },
        { "lossy WebP", webp_lossy(1024, 768), ImageFormat::WebP, 1024, 768 },
        { "lossless WebP", webp_lossless(16383, 2), ImageFormat::WebP, 16383, 2 },
        { "extended WebP", webp_extended(16777216, 3), ImageFormat::WebP, 16777216, 3 },
        { "BMP", bmp_header(300, 200), ImageFormat::Bmp, 300, 200 },
        { "top-down BMP", bmp_header(300, -200), ImageFormat::Bmp, 300, 200 },
        { "OS/2 BMP", core_bmp_header(64, 32), ImageFormat::Bmp, 64, 32 },
        { "icon", icon_image(), ImageFormat::Icon, 300, 280 },
        { "little-endian TIFF", tiff_image(false), ImageFormat::Tiff, 640, 480 },
        { "big-endian TIFF", tiff_image(true), ImageFormat::Tiff, 640, 480 },
        { "BigTIFF", big_tiff_image(), ImageFormat::Tiff, 70000, 50 },
        { "PNM", text_bytes("P6\n# made by hand\n 7000\t5000\n255\n"), ImageFormat::Pnm, 7000, 5000 },
        { "TGA", tga_header(800, 600), ImageFormat::Tga, 800, 600, 0, "image/x-tga" },
    };
}

TEST(ImageHeader, SizesFromEveryFormatTheLoaderDecodes)
{
    for (auto const& c : readable_headers()) {
        auto const header = read_image_header(c.bytes, c.media_type);
        ASSERT_TRUE(header) << c.name << ": " << header.error();
        EXPECT_EQ(header->format, c.format) << c.name;
        EXPECT_EQ(header->width, c.width) << c.name;
        EXPECT_EQ(header->height, c.height) << c.name;
        // With pixels left 0 the expectation is width × height in 64 bits, so 20000 × 20000 does
        // not overflow 32 bits.
        EXPECT_EQ(header->pixels, c.pixels ? c.pixels : std::uint64_t { c.width } * c.height) << c.name;
    }
}

// An animation's frames are each decoded: a hundred frames count a hundred times.
TEST(ImageHeader, AnimationCountsEveryFrame)
{
    ByteWriter gif;
    // A 1000 by 1000 screen with no global colour table, so frames follow straight away.
    gif.text("GIF89a").le(1000, 2).le(1000, 2).raw({ 0, 0, 0 });
    for (int i = 0; i < 100; ++i)
        gif.raw({ 0x2C }).le(0, 2).le(0, 2).le(1000, 2).le(1000, 2).raw({ 0 }).raw({ 2, 1, 0, 0 });
    gif.raw({ 0x3B });
    auto const header = read_image_header(gif.bytes());
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 1000u);
    // 100 frames of 1000 × 1000 pixels give 100'000'000, a hundred times the screen.
    EXPECT_EQ(header->pixels, 100'000'000u);
}

TEST(ImageHeader, CorruptHeadersNameTheFault)
{
    // Takes the bytes by value and overwrites one; `at` throws if `at` lies past the end.
    auto with_byte = [](Bytes bytes, std::size_t at, int value) {
        bytes.at(at) = std::byte(value);
        return bytes;
    };
    struct Case {
        std::string name;
        Bytes bytes;
        std::string_view expected;
    };
    Case const cases[] = {
        { "empty", {}, "it is in no image format whose size can be read" },
        { "text", text_bytes("hello, world"), "it is in no image format whose size can be read" },
        { "TGA without its media type", with_byte(tga_header(8, 8), 2, 10),
            "it is in no image format whose size can be read" },
        { "PNG signature alone", first_bytes(png_header(1, 1), 8), "PNG: it ends inside its header" },
        { "PNG without IHDR first", with_byte(png_header(1, 1), 12, 'X'),
            "PNG: its first chunk is not IHDR" },
        { "PNG of no width", png_header(0, 5), "PNG: its header gives no size of at least one pixel" },
        { "PNG past 2^31", png_header(0x80000000u, 5), "PNG: its header gives a size past what PNG allows" },
        { "JPEG of scan before frame", ByteWriter().raw({ 0xFF, 0xD8, 0xFF, 0xDA }).be(2, 2).bytes(),
            "JPEG: its image data comes before any frame header" },
        { "JPEG with a short segment", ByteWriter().raw({ 0xFF, 0xD8, 0xFF, 0xE1 }).be(1, 2).bytes(),
            "JPEG: a segment of it is shorter than its own length field" },
        { "JPEG off its markers",
            ByteWriter().raw({ 0xFF, 0xD8, 0xFF, 0xE1 }).be(4, 2).raw({ 0, 0, 7 }).bytes(),
            "JPEG: a segment of it does not start with a marker" },
        { "JPEG of zero height", jpeg_header(100, 0),
            "JPEG: its header gives no size of at least one pixel" },
        { "GIF of a strange block",
            ByteWriter().text("GIF87a").le(1, 2).le(1, 2).raw({ 0, 0, 0, 0x99 }).bytes(),
            "GIF: a block of it is neither a frame nor an extension" },
        { "WebP of an unknown chunk", ByteWriter().text("RIFF").le(4, 4).text("WEBPABCD").zeros(10).bytes(),
            "WebP: its first chunk is none of VP8, VP8L and VP8X" },
        { "WebP without start code", with_byte(webp_lossy(5, 5), 24, 0),
            "WebP: its VP8 frame has no start code" },
        { "BMP of negative width", bmp_header(-4, 4), "BMP: its bitmap header gives a negative width" },
        { "BMP of an odd header", with_byte(bmp_header(4, 4), 14, 13),
            "BMP: its bitmap header has an unknown size" },
        { "icon of no entries", ByteWriter().le(0, 2).le(1, 2).le(0, 2).bytes(),
            "icon: its directory holds no image" },
        { "TIFF without a size", ByteWriter().text("II").le(42, 2).le(8, 4).le(0, 2).bytes(),
            "TIFF: its first directory gives no width and height" },
        { "PNM without a height", text_bytes("P5 12 "), "PNM: it ends inside its header" },
    };
    for (auto const& c : cases) {
        auto const header = read_image_header(c.bytes);
        // The message reads the size only when the assertion fails, that is when a header was
        // read.
        ASSERT_FALSE(header) << c.name << " read as " << header->width << "x" << header->height;
        EXPECT_EQ(header.error(), c.expected) << c.name;
    }
}

// Every prefix of every readable header, and each with bytes changed at random: a size or a
// reason, never a read outside the bytes (the sanitizer build checks that).
TEST(ImageHeader, TruncatedAndDamagedBytesNeverCrash)
{
    // A fixed seed makes every run damage the same bytes.
    std::mt19937 random(20261216);
    for (auto const& c : readable_headers()) {
        // Prefixes stop one short of the full length; a prefix that still reads must give a size
        // of at least one pixel.
        for (std::size_t length = 0; length < c.bytes.size(); ++length) {
            auto const header = read_image_header(first_bytes(c.bytes, length), c.media_type);
            if (header) {
                EXPECT_GT(header->width, 0u) << c.name << " cut at " << length;
                EXPECT_GT(header->height, 0u) << c.name << " cut at " << length;
            }
        }
        for (int round = 0; round < 500; ++round) {
            auto damaged = c.bytes;
            // Three random bytes changed per round; every readable header is non-empty, so the
            // modulo never divides by zero.
            for (int i = 0; i < 3; ++i)
                damaged[random() % damaged.size()] = std::byte(random() & 0xFF);
            (void)read_image_header(damaged, c.media_type);
        }
    }
    for (int round = 0; round < 2000; ++round) {
        // Noise of 0 to 63 bytes, without a media type.
        Bytes noise(random() % 64);
        for (auto& b : noise)
            b = std::byte(random() & 0xFF);
        (void)read_image_header(noise);
    }
}

TEST(DataUrl, DecodesAsTheRendererDoes)
{
    struct Case {
        std::string url;
        std::string media_type;
        std::string bytes;
    };
    // The cases show a scheme and parameters read in any case with surrounding whitespace, a
    // lower-cased media type, base64 without padding or with whitespace inside, percent escapes
    // decoded before base64, a bad escape such as %zz kept as written, and the fragment dropped.
    Case const cases[] = {
        { "data:image/png;base64,aGVsbG8=", "image/png", "hello" },
        { "  DATA:Image/PNG;Base64,aGVs\n bG8  ", "image/png", "hello" },
        { "data:;base64,aGVsbG8", "", "hello" },
        { "data:image/svg+xml;charset=utf-8,%3Csvg%2F%3E", "image/svg+xml", "<svg/>" },
        { "data:,100%25 and %zz", "", "100% and %zz" },
        { "data:text/plain;base64,aGV%73bG8=", "text/plain", "hello" },
        { "data:image/svg+xml;base64,aGVsbG8=#hand", "image/svg+xml", "hello" },
    };
    for (auto const& c : cases) {
        auto const decoded = decode_data_url(c.url);
        ASSERT_TRUE(decoded) << c.url << ": " << decoded.error();
        EXPECT_EQ(decoded->media_type, c.media_type) << c.url;
        std::string const bytes(reinterpret_cast<char const*>(decoded->bytes.data()), decoded->bytes.size());
        EXPECT_EQ(bytes, c.bytes) << c.url;
    }
    EXPECT_EQ(decode_data_url("data:image/png;base64").error(), "its data: URL has no comma before its data");
    // One base64 character alone cannot make a byte, so it is refused though its alphabet is
    // valid.
    EXPECT_EQ(decode_data_url("data:;base64,a").error(), "its data: URL is not valid base64");
    EXPECT_EQ(decode_data_url("data:;base64,ab*d").error(), "its data: URL is not valid base64");
    EXPECT_FALSE(is_data_url("#picture"));
    // A URL counts as a data: URL only by its own scheme, not by the text after it.
    EXPECT_FALSE(is_data_url("file:///tmp/data:x"));

    // Any text gives bytes or a reason.
    std::mt19937 random(1216);
    constexpr std::string_view pieces[] = { "data:", ";base64", ",", "%", "%4", "=", "#", " ", "a", "Zz",
        "\xff" };
    for (int round = 0; round < 2000; ++round) {
        std::string url;
        // One to eight pieces per URL, since `i` counts down from random() % 8 to 0.
        for (int i = random() % 8; i >= 0; --i)
            url += pieces[random() % std::size(pieces)];
        (void)decode_data_url(url);
    }
}

// The xlink namespace is declared here so bodies may use xlink:href.
constexpr std::string_view svg_start =
    R"(<svg xmlns="http://www.w3.org/2000/svg" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink" width="100" height="100">)";

// Wraps a body in a 100 by 100 SVG root.
std::string face(std::string_view body) { return std::string(svg_start) + std::string(body) + "</svg>"; }

std::string png_url(std::uint32_t width, std::uint32_t height)
{
    return data_url("image/png", png_header(width, height));
}

std::string svg_url(std::string_view document) { return data_url("image/svg+xml", text_bytes(document)); }

std::string nested_svg(std::string_view body, std::string_view size = R"(width="10" height="10")")
{
    return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" {}>{}</svg>)", size, body);
}

// The refusal text both embedded_images and Document::parse give for an image past the limits.
std::string too_large(std::string_view element, std::uint32_t width, std::uint32_t height)
{
    return fmt::format(
        "Element '{}' holds an image of {}×{} pixels, past what a face may decode", element, width, height);
}

TEST(EmbeddedImages, ImagesPastTheLimitsAreRefusedBeforeTheyDecode)
{
    std::string const big_png = png_url(20000, 20000);
    // A 10 by 10 SVG holding the 20000 by 20000 PNG, used by the cases that reach an image through
    // another document.
    std::string const big_inside =
        nested_svg(fmt::format(R"(<image width="1" height="1" href="{}"/>)", big_png));
    struct Case {
        std::string name;
        std::string body;
        std::string expected;
    };
    // Each refusal names the nearest element with an id around the image, itself included; with no
    // id it names the element's local name, as "image" and "style" show.
    Case const cases[] = {
        { "an image in a hand",
            fmt::format(R"(<g id="hand"><image width="20" height="90" href="{}"/></g>)", big_png),
            too_large("hand", 20000, 20000) },
        { "by xlink:href, named by its own id",
            fmt::format(R"(<g id="dial"><image id="photo" xlink:href="{}"/></g>)", png_url(10001, 10000)),
            too_large("photo", 10001, 10000) },
        { "with no id around it", fmt::format(R"(<image href="{}"/>)", big_png),
            too_large("image", 20000, 20000) },
        { "in a filter", fmt::format(R"(<filter id="f"><feImage href="{}"/></filter>)", big_png),
            too_large("f", 20000, 20000) },
        { "an SVG picture drawn at its own size",
            fmt::format(R"(<g id="g"><image href="{}"/></g>)",
                svg_url(nested_svg("", R"(width="20000" height="20000")"))),
            too_large("g", 20000, 20000) },
        { "an SVG picture sized by its viewBox",
            fmt::format(R"(<g id="g"><image href="{}"/></g>)",
                svg_url(nested_svg("", R"(viewBox="0 0 15000 9000")"))),
            too_large("g", 15000, 9000) },
        { "an image inside an SVG picture",
            fmt::format(R"(<g id="outer"><g id="inner"><image href="{}"/></g></g>)", svg_url(big_inside)),
            too_large("inner", 20000, 20000) },
        { "an image in a document a <use> refers to",
            fmt::format(R"(<g id="hand"><use href="{}#x"/></g>)", svg_url(big_inside)),
            too_large("hand", 20000, 20000) },
        { "an image in a document a fill refers to",
            fmt::format(R"x(<rect id="r" fill="url('{}#p')"/>)x", svg_url(big_inside)),
            too_large("r", 20000, 20000) },
        { "an image in a document a style sheet refers to",
            fmt::format(R"(<style>rect {{ fill: url({}#p) }}</style>)", svg_url(big_inside)),
            too_large("style", 20000, 20000) },
        { "an image in a document an XInclude brings in",
            fmt::format(
                R"(<g id="g" xmlns:xi="http://www.w3.org/2001/XInclude"><xi:include parse="xml" href="{}"/></g>)",
                data_url("text/xml", text_bytes(big_inside))),
            too_large("g", 20000, 20000) },
        { "percent-encoded",
            fmt::format(R"(<g id="g"><image href="data:image/png,{}"/></g>)",
                [] {
                    // Percent-encodes every byte of the header as two hex digits, so no base64 is
                    // involved.
                    std::string text;
                    for (auto const b : png_header(30000, 5000))
                        text += fmt::format("%{:02x}", std::to_integer<int>(b));
                    return text;
                }()),
            too_large("g", 30000, 5000) },
        { "together past the total",
            fmt::format(
                R"(<g id="a"><image href="{}"/><image href="{}"/></g><g id="b"><image href="{}"/><image href="{}"/><image href="{}"/></g>)",
                png_url(9000, 9000), png_url(9000, 9001), png_url(9000, 9002), png_url(9000, 9003),
                png_url(9000, 9004)),
            too_large("b", 9000, 9004) },
        { "a picture whose size cannot be read",
            fmt::format(
                R"(<g id="g"><image href="{}"/></g>)", data_url("image/png", text_bytes("not a png"))),
            "Element 'g' holds an image whose size cannot be read: it is in no image format whose size can "
            "be read" },
        { "a cut PNG",
            fmt::format(R"(<g id="g"><image href="{}"/></g>)",
                data_url("image/png", first_bytes(png_header(5, 5), 12))),
            "Element 'g' holds an image whose size cannot be read: PNG: it ends inside its header" },
        { "a picture whose URL does not decode", R"(<g id="g"><image href="data:image/png;base64,a"/></g>)",
            "Element 'g' holds an image whose size cannot be read: its data: URL is not valid base64" },
        { "a compressed SVG picture",
            fmt::format(R"(<g id="g"><image href="{}"/></g>)",
                data_url("image/svg+xml", ByteWriter().raw({ 0x1F, 0x8B, 8, 0 }).bytes())),
            "Element 'g' holds an image whose size cannot be read: it is compressed" },
        { "a document in a URL that does not parse",
            fmt::format(R"(<g id="g"><use href="{}#x"/></g>)",
                svg_url(R"(<svg xmlns="http://www.w3.org/2000/svg"><g></svg>)")),
            "Element 'g' holds an image whose size cannot be read: its document does not parse: mismatched "
            "tag at line 1, column 46" },
        { "an SVG picture without a size",
            fmt::format(R"(<g id="g"><image href="{}"/></g>)", svg_url(nested_svg("", ""))),
            "Element 'g' holds an image whose size cannot be read: its SVG gives neither a size in absolute "
            "units nor a viewBox" },
    };
    // Each case must be refused by embedded_images and by Document::parse with the same words, so
    // parsing meets images before anything decodes them.
    for (auto const& c : cases) {
        auto const text = face(c.body);
        auto const images = embedded_images(text);
        ASSERT_FALSE(images) << c.name;
        EXPECT_EQ(images.error(), c.expected) << c.name;
        auto const document = Document::parse(text);
        ASSERT_FALSE(document) << c.name;
        EXPECT_EQ(document.error(), c.expected) << c.name;
    }
}

// A URL spelled with character references is what the renderer reads, and counts the same.
TEST(EmbeddedImages, UrlsSpelledWithReferencesCount)
{
    auto const url = png_url(20000, 20000);
    // &#x64; is the XML reference for 'd' and substr(4) drops "data", so the attribute only
    // becomes a data: URL once the XML layer resolves it.
    auto const images =
        embedded_images(face(fmt::format(R"(<g id="g"><image href="&#x64;ata{}"/></g>)", url.substr(4))));
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), too_large("g", 20000, 20000));
}

TEST(EmbeddedImages, DocumentsInDocumentsStopAtTheDepthLimit)
{
    auto document = nested_svg("<rect width=\"1\" height=\"1\"/>");
    // Four wrappings of the rect document, each holding an image of the one before.
    for (int level = 0; level < 4; ++level)
        document = nested_svg(fmt::format(R"(<image width="1" height="1" href="{}"/>)", svg_url(document)));
    // With the face's own image, five documents lie below the face: one past the default depth of
    // 4, and exactly what max_depth 5 allows, which finds one image per document, five in all.
    auto const text = face(fmt::format(R"(<g id="deep"><image href="{}"/></g>)", svg_url(document)));
    auto const images = embedded_images(text);
    ASSERT_FALSE(images);
    EXPECT_EQ(images.error(), "Element 'deep' holds documents in documents more than 4 deep");
    auto const shallower = embedded_images(text, { .max_depth = 5 });
    ASSERT_TRUE(shallower) << shallower.error();
    EXPECT_EQ(shallower->size(), 5u);
}

TEST(EmbeddedImages, WhatTheRendererDoesNotDecodeAsAPictureIsNotCounted)
{
    std::string const big_png = png_url(20000, 20000);
    // The big PNG appears only where it is not decoded as a picture: a fill, a link and metadata;
    // a fragment and a relative file name are not counted either, so any of them being counted
    // would refuse the document.
    auto const text = face(fmt::format(R"(<g id="photo"><image href="{0}"/><image xlink:href="{0}"/></g>)"
                                       R"(<image href="{1}"/><image href="#photo"/><image href="photo.png"/>)"
                                       R"x(<rect fill="url({2})"/><a href="{2}"><rect/></a>)x"
                                       R"(<metadata><picture href="{2}"/></metadata>)",
        png_url(12000, 8000), svg_url(nested_svg("", R"(width="8000" height="6000")")), big_png));
    // The metadata is left out of the drawing by its private element.
    auto const document = Document::parse(text, {}, "metadata");
    ASSERT_TRUE(document) << document.error();
    auto const images = document->images();
    // Two entries: the group, whose two images share one URL, and the unnamed image holding the
    // 8000 by 6000 SVG.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].element, "photo");
    EXPECT_EQ(images[0].width, 12000u);
    EXPECT_EQ(images[0].height, 8000u);
    EXPECT_EQ(images[1].element, "image");
    EXPECT_EQ(images[1].pixels, 8000u * 6000u);
}

// Made as the hostile face makes it: a PNG of 20,000 by 20,000 pixels in 1.5 MB.
TEST(EmbeddedImages, AGeneratedPngIsReadFromItsHeader)
{
    std::uint8_t const clear[] = { 0, 0, 0, 0 };
    auto const png = platform::testing::png_of_one_colour(20000, 20000, clear);
    // A single colour compresses so far that the 20000 by 20000 PNG stays under 2 MB, yet its
    // header alone names 400 million pixels.
    EXPECT_LT(png.size(), 2'000'000u);
    auto const header = read_image_header(png);
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 20000u);
    EXPECT_EQ(header->height, 20000u);
    // A small one decodes as it says.
    std::uint8_t const blue[] = { 0, 0, 255 };
    // A 4 by 4 PNG stretched over the 100 by 100 canvas.
    auto document = Document::parse(face(fmt::format(R"(<image width="100" height="100" href="{}"/>)",
        data_url("image/png", platform::testing::png_of_one_colour(4, 4, blue)))));
    ASSERT_TRUE(document) << document.error();
    auto pixmap = Pixmap::make(100, 100);
    ASSERT_TRUE(pixmap);
    // An empty Transform is the identity, so canvas units equal pixels here.
    ASSERT_TRUE(document->render(*pixmap, {}));
    // The middle pixel lies inside the stretched image, so its checked bytes come from the decoded
    // PNG.
    auto const* pixel = pixmap->pixel(50, 50);
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[3], 255);
}

}
