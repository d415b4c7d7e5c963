/*
 * Reads an encoded image's pixel size from its header bytes without decoding it. read_image_header
 * picks a reader from the formats table, first by a declared media type and then by a signature at
 * the start of the bytes, and puts the format's name before any failure text. Each reader reads
 * only through Bytes, where a read past the end gives none, and ends in sized, which turns a none
 * side or a zero side into a failure. No state outlives a call.
 */
#include "platform/svg/image_header.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

namespace platform::svg::image {

namespace {

// Byte order for Bytes::number: TIFF takes it from its first two bytes, and every other reader
// names its own.
enum class Endian { Little, Big };

// Bounded reads: a read past the end gives none instead of a byte.
class Bytes {
public:
    explicit Bytes(std::span<std::byte const> bytes)
        : m_bytes(bytes)
    {
    }

    std::size_t size() const { return m_bytes.size(); }
    // Checking offset <= size first lets count <= size - offset stand in for offset + count <=
    // size without overflow: size 10, offset 8, count 3 gives 3 > 2, so false.
    bool has(std::size_t offset, std::size_t count) const
    {
        return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
    }
    std::span<std::byte const> from(std::size_t offset) const
    {
        // An offset past the end gives an empty span, so a Bytes built over it answers every read
        // with none.
        return offset <= m_bytes.size() ? m_bytes.subspan(offset) : std::span<std::byte const> {};
    }
    std::optional<std::uint8_t> u8(std::size_t offset) const
    {
        if (!has(offset, 1))
            return std::nullopt;
        return std::to_integer<std::uint8_t>(m_bytes[offset]);
    }
    // An unsigned number of `count` bytes (at most 8).
    std::optional<std::uint64_t> number(std::size_t offset, std::size_t count, Endian endian) const
    {
        if (!has(offset, count))
            return std::nullopt;
        // Big endian puts the first byte highest: bytes 01 02 with count 2 give 0x0102 = 258, and
        // little endian gives 0x0201 = 513.
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            auto const byte = std::to_integer<std::uint64_t>(m_bytes[offset + i]);
            value |= endian == Endian::Big ? byte << (8 * (count - 1 - i)) : byte << (8 * i);
        }
        return value;
    }
    std::optional<std::uint32_t> le16(std::size_t offset) const
    {
        return narrow(number(offset, 2, Endian::Little));
    }
    std::optional<std::uint32_t> be16(std::size_t offset) const
    {
        return narrow(number(offset, 2, Endian::Big));
    }
    std::optional<std::uint32_t> le32(std::size_t offset) const
    {
        return narrow(number(offset, 4, Endian::Little));
    }
    std::optional<std::uint32_t> be32(std::size_t offset) const
    {
        return narrow(number(offset, 4, Endian::Big));
    }
    // The bytes at `offset` equal `pattern`, in which '?' stands for any byte.
    bool matches(std::size_t offset, std::string_view pattern) const
    {
        // A pattern that reaches past the end fails before any byte is compared.
        if (!has(offset, pattern.size()))
            return false;
        for (std::size_t i = 0; i < pattern.size(); ++i)
            if (pattern[i] != '?' && std::to_integer<char>(m_bytes[offset + i]) != pattern[i])
                return false;
        return true;
    }

private:
    // Keeps a none as none; the 2- and 4-byte reads that use it always fit in 32 bits.
    static std::optional<std::uint32_t> narrow(std::optional<std::uint64_t> value)
    {
        if (!value)
            return std::nullopt;
        return static_cast<std::uint32_t>(*value);
    }
    std::span<std::byte const> m_bytes;
};

using Read = std::expected<ImageHeader, std::string>;

constexpr std::string_view ends_early = "it ends inside its header";
constexpr std::string_view no_size = "its header gives no size of at least one pixel";

// A none side means the reader ran out of bytes, while a zero side is a value the header really
// holds, so each gets its own text. `pixels` can only raise the count: a 100 × 100 GIF with three
// 100 × 100 frames gives area 10,000 and pixels 30,000.
Read sized(ImageFormat format, std::optional<std::uint32_t> width, std::optional<std::uint32_t> height,
    std::uint64_t pixels = 0)
{
    if (!width || !height)
        return std::unexpected(std::string(ends_early));
    if (*width == 0 || *height == 0)
        return std::unexpected(std::string(no_size));
    std::uint64_t const area = std::uint64_t { *width } * *height;
    return ImageHeader {
        .format = format, .width = *width, .height = *height, .pixels = std::max(area, pixels)
    };
}

Read read_png(Bytes const& bytes)
{
    // The first chunk is IHDR: length, type, width, height.
    if (!bytes.has(8, 16))
        return std::unexpected(std::string(ends_early));
    if (!bytes.matches(12, "IHDR"))
        return std::unexpected(std::string("its first chunk is not IHDR"));
    // has(8, 16) above covers bytes 8 to 23, the chunk's length, type, width and height, so both
    // reads here are present when dereferenced.
    auto const width = bytes.be32(16), height = bytes.be32(20);
    // Sizes past 2^31 - 1 are no PNG.
    if (*width > INT32_MAX || *height > INT32_MAX)
        return std::unexpected(std::string("its header gives a size past what PNG allows"));
    return sized(ImageFormat::Png, width, height);
}

bool is_jpeg_frame_marker(std::uint8_t marker)
{
    // SOF0 to SOF15 without DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

Read read_jpeg(Bytes const& bytes)
{
    // Walks segments from byte 2 on. Markers the loop treats as carrying no length are passed
    // over, the first frame header gives the size, and an end or scan marker before one is a
    // failure.
    std::size_t at = 2;
    while (true) {
        auto const lead = bytes.u8(at);
        if (!lead)
            return std::unexpected(std::string(ends_early));
        if (*lead != 0xFF)
            return std::unexpected(std::string("a segment of it does not start with a marker"));
        // A run of 0xFF bytes is passed over before the marker byte; at the end of the bytes u8
        // gives none and the loop stops as well.
        while (bytes.u8(at) == 0xFF)
            ++at;
        auto const marker = bytes.u8(at);
        if (!marker)
            return std::unexpected(std::string(ends_early));
        ++at;
        if (*marker == 0xD8 || *marker == 0x01 || (*marker >= 0xD0 && *marker <= 0xD7))
            continue;
        if (*marker == 0xD9 || *marker == 0xDA)
            return std::unexpected(std::string("its image data comes before any frame header"));
        if (*marker == 0x00)
            return std::unexpected(std::string("a segment of it does not start with a marker"));
        // The length counts its own two bytes, so a value below 2 would not move past the field;
        // at += length then lands on the next segment's first byte.
        auto const length = bytes.be16(at);
        if (!length)
            return std::unexpected(std::string(ends_early));
        if (*length < 2)
            return std::unexpected(std::string("a segment of it is shorter than its own length field"));
        if (is_jpeg_frame_marker(*marker))
            return sized(ImageFormat::Jpeg, bytes.be16(at + 5), bytes.be16(at + 3));
        at += *length;
    }
}

// GIF data sub-blocks: a length byte and that many bytes, until a length of 0. None when the
// bytes end first.
std::optional<std::size_t> skip_sub_blocks(Bytes const& bytes, std::size_t at)
{
    // For bytes 03 a b c 00 starting at offset 10, `at` moves to 14 and then to 15, the offset
    // just past the terminating zero.
    while (true) {
        auto const length = bytes.u8(at);
        if (!length)
            return std::nullopt;
        at += 1 + *length;
        if (*length == 0)
            return at;
    }
}

// The logical screen and every frame: the size covers them all, and an animation's frames
// may each be decoded.
Read read_gif(Bytes const& bytes)
{
    auto width = bytes.le16(6), height = bytes.le16(8);
    auto const flags = bytes.u8(10);
    // has(0, 13) confirms the 13-byte screen descriptor, so the width and height read above are
    // present for later use.
    if (!flags || !bytes.has(0, 13))
        return std::unexpected(std::string(ends_early));
    std::size_t at = 13;
    // A colour table of 3 × 2^(n+1) bytes follows when the flags' top bit is set, n being the low
    // three bits: n = 7 skips 768 bytes.
    if (*flags & 0x80)
        at += std::size_t { 3 } << ((*flags & 7) + 1);
    std::uint64_t frame_pixels = 0;
    // A GIF cut short still shows the frames before the cut.
    while (auto const block = bytes.u8(at)) {
        if (*block == 0x3B)
            break;
        if (*block == 0x21) {
            // An extension is its introducer and one label byte, then sub-blocks from at + 2.
            auto const next = skip_sub_blocks(bytes, at + 2);
            if (!next)
                break;
            at = *next;
        } else if (*block == 0x2C) {
            auto const left = bytes.le16(at + 1), top = bytes.le16(at + 3);
            auto const frame_width = bytes.le16(at + 5), frame_height = bytes.le16(at + 7);
            auto const frame_flags = bytes.u8(at + 9);
            // frame_flags at at + 9 being present means every field before it is too, so the
            // dereferences below read real bytes.
            if (!frame_flags)
                break;
            // A frame's right and bottom edges grow the size: left 50 plus width 100 on a 120-wide
            // screen makes it 150.
            width = std::max(*width, *left + *frame_width);
            height = std::max(*height, *top + *frame_height);
            frame_pixels += std::uint64_t { *frame_width } * *frame_height;
            at += 10;
            if (*frame_flags & 0x80)
                at += std::size_t { 3 } << ((*frame_flags & 7) + 1);
            // One byte is skipped before the frame's data sub-blocks begin.
            auto const next = skip_sub_blocks(bytes, at + 1);
            if (!next)
                break;
            at = *next;
        } else {
            return std::unexpected(std::string("a block of it is neither a frame nor an extension"));
        }
    }
    return sized(ImageFormat::Gif, width, height, frame_pixels);
}

Read read_webp(Bytes const& bytes)
{
    // The chunk type at byte 12 picks one of three layouts.
    if (bytes.matches(12, "VP8 ")) {
        if (!bytes.has(20, 10))
            return std::unexpected(std::string(ends_early));
        if (!bytes.matches(23, "\x9d\x01\x2a"))
            return std::unexpected(std::string("its VP8 frame has no start code"));
        // The mask keeps 14 bits of each 16-bit field; the top two bits are not part of the size.
        return sized(ImageFormat::WebP, *bytes.le16(26) & 0x3FFF, *bytes.le16(28) & 0x3FFF);
    }
    if (bytes.matches(12, "VP8L")) {
        auto const bits = bytes.le32(21);
        if (!bits)
            return std::unexpected(std::string(ends_early));
        if (bytes.u8(20) != 0x2F)
            return std::unexpected(std::string("its lossless stream has no signature"));
        // Width and height are stored minus one in 14 bits each: bits = (49 << 14) | 99 gives 100
        // × 50.
        return sized(ImageFormat::WebP, (*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
    }
    if (bytes.matches(12, "VP8X")) {
        auto const width = bytes.number(24, 3, Endian::Little), height = bytes.number(27, 3, Endian::Little);
        if (!width || !height)
            return std::unexpected(std::string(ends_early));
        // 24-bit sides stored minus one, so a stored 0 means 1 pixel and the largest is 2^24.
        return sized(ImageFormat::WebP, static_cast<std::uint32_t>(*width + 1),
            static_cast<std::uint32_t>(*height + 1));
    }
    // Without a known chunk, a header too short to hold a chunk type is told apart from one
    // holding an unknown type.
    if (!bytes.has(12, 4))
        return std::unexpected(std::string(ends_early));
    return std::unexpected(std::string("its first chunk is none of VP8, VP8L and VP8X"));
}

// A device-independent bitmap's header, as BMP files and icons hold it; its height may be
// negative (rows top down).
Read read_dib(Bytes const& bytes, std::size_t at, ImageFormat format, std::uint32_t height_divisor = 1)
{
    auto const header_size = bytes.le32(at);
    if (!header_size)
        return std::unexpected(std::string(ends_early));
    // A 12-byte header holds 16-bit sides; every larger one read here holds 32-bit signed sides.
    if (*header_size == 12)
        return sized(format, bytes.le16(at + 4), bytes.le16(at + 6));
    if (*header_size < 16)
        return std::unexpected(std::string("its bitmap header has an unknown size"));
    auto const width = bytes.le32(at + 4), height = bytes.le32(at + 8);
    if (!width || !height)
        return std::unexpected(std::string(ends_early));
    auto const signed_width = static_cast<std::int32_t>(*width);
    auto const signed_height = static_cast<std::int32_t>(*height);
    // INT32_MIN is refused because negating it overflows.
    if (signed_width < 0 || signed_height == INT32_MIN)
        return std::unexpected(std::string("its bitmap header gives a negative width"));
    // A negative height only sets the row order, so its magnitude is the height; height_divisor
    // then halves an icon's colour-and-mask height.
    auto const rows = static_cast<std::uint32_t>(signed_height < 0 ? -signed_height : signed_height);
    return sized(format, static_cast<std::uint32_t>(signed_width), rows / height_divisor);
}

Read read_bmp(Bytes const& bytes) { return read_dib(bytes, 14, ImageFormat::Bmp); }

// An icon's directory: each entry's own size (0 for 256), and the size its image gives, a
// PNG or a bitmap of twice the height (colour and mask). The loader decodes one entry.
Read read_icon(Bytes const& bytes)
{
    auto const count = bytes.le16(4);
    if (!count)
        return std::unexpected(std::string(ends_early));
    if (*count == 0)
        return std::unexpected(std::string("its directory holds no image"));
    ImageHeader largest { .format = ImageFormat::Icon };
    // Keeps the entry of most pixels, so a directory of 16 × 16 and 48 × 48 entries gives 48 × 48.
    for (std::uint32_t i = 0; i < *count; ++i) {
        std::size_t const entry = 6 + std::size_t { i } * 16;
        auto const offset = bytes.le32(entry + 12);
        if (!offset)
            return std::unexpected(std::string(ends_early));
        std::uint32_t width = *bytes.u8(entry), height = *bytes.u8(entry + 1);
        // A side byte of 0 stands for 256.
        width = width == 0 ? 256 : width;
        height = height == 0 ? 256 : height;
        Bytes const image(bytes.from(*offset));
        auto const inner = image.matches(0, "\x89PNG\r\n\x1a\n")
            ? read_png(image)
            : read_dib(bytes, *offset, ImageFormat::Icon, 2);
        // An entry whose inner header cannot be read still counts at its directory size.
        if (inner) {
            width = std::max(width, inner->width);
            height = std::max(height, inner->height);
        }
        if (std::uint64_t { width } * height > largest.pixels)
            largest = { .format = ImageFormat::Icon,
                .width = width,
                .height = height,
                .pixels = std::uint64_t { width } * height };
    }
    return largest;
}

// The first directory's ImageWidth (256) and ImageLength (257), in classic TIFF (32-bit
// offsets, 12-byte entries) or BigTIFF (64-bit offsets, 20-byte entries).
Read read_tiff(Bytes const& bytes)
{
    // "II" selects little endian; anything else is read as big endian.
    Endian const endian = bytes.matches(0, "II") ? Endian::Little : Endian::Big;
    auto const version = bytes.number(2, 2, endian);
    if (!version)
        return std::unexpected(std::string(ends_early));
    // Version 43: the directory offset is 8 bytes at byte 8, the count 8 bytes and entries 20
    // bytes; otherwise a 4-byte offset at byte 4, a 2-byte count and 12-byte entries.
    bool const big = *version == 43;
    std::size_t const offset_size = big ? 8 : 4;
    std::size_t const count_size = big ? 8 : 2;
    std::size_t const entry_size = big ? 20 : 12;
    auto const directory = bytes.number(big ? 8 : 4, offset_size, endian);
    if (!directory || *directory > bytes.size())
        return std::unexpected(std::string(ends_early));
    auto const entries = bytes.number(*directory, count_size, endian);
    if (!entries)
        return std::unexpected(std::string(ends_early));
    std::optional<std::uint32_t> width, height;
    for (std::uint64_t i = 0; i < *entries; ++i) {
        std::size_t const entry = *directory + count_size + i * entry_size;
        auto const tag = bytes.number(entry, 2, endian);
        auto const type = bytes.number(entry + 2, 2, endian);
        if (!tag || !type)
            return std::unexpected(std::string(ends_early));
        // The value follows the tag (2 bytes), the type (2 bytes) and the value count (offset_size
        // bytes).
        std::size_t const value_at = entry + 4 + offset_size;
        // SHORT, LONG and LONG8 values sit in the entry itself.
        std::optional<std::uint64_t> value;
        if (*type == 3)
            value = bytes.number(value_at, 2, endian);
        else if (*type == 4)
            value = bytes.number(value_at, 4, endian);
        else if (*type == 16 && big)
            value = bytes.number(value_at, 8, endian);
        // Entries of any other type carry no size here and are skipped.
        if (!value)
            continue;
        // A LONG8 value above 32 bits is held at UINT32_MAX rather than cut.
        auto const side = static_cast<std::uint32_t>(std::min<std::uint64_t>(*value, UINT32_MAX));
        if (*tag == 256)
            width = side;
        else if (*tag == 257)
            height = side;
        // Returns as soon as both sides are known, so later entries are never read.
        if (width && height)
            return sized(ImageFormat::Tiff, width, height);
    }
    return std::unexpected(std::string("its first directory gives no width and height"));
}

// "P1" to "P6", then the width and height as decimal text, with white space and comments
// between.
Read read_pnm(Bytes const& bytes)
{
    // Starts after the two-byte signature; next_number advances the shared `at`.
    std::size_t at = 2;
    auto const next_number = [&]() -> std::optional<std::uint32_t> {
        while (auto const c = bytes.u8(at)) {
            // A comment runs to the end of its line; the line-end byte is then skipped as white
            // space.
            if (*c == '#') {
                while (bytes.u8(at) && bytes.u8(at) != '\n' && bytes.u8(at) != '\r')
                    ++at;
            } else if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\v' || *c == '\f') {
                ++at;
            } else {
                break;
            }
        }
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (auto c = bytes.u8(at); c && *c >= '0' && *c <= '9'; c = bytes.u8(++at)) {
            // Saturates rather than wraps: "99999999999" gives UINT32_MAX.
            value = std::min<std::uint64_t>(value * 10 + (*c - '0'), UINT32_MAX);
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        return static_cast<std::uint32_t>(value);
    };
    auto const width = next_number();
    // The height is read only after a width, since both reads move the same `at`.
    auto const height = width ? next_number() : std::nullopt;
    return sized(ImageFormat::Pnm, width, height);
}

Read read_tga(Bytes const& bytes)
{
    // The header is 18 bytes; the width sits at 12 and the height at 14, little endian.
    if (!bytes.has(0, 18))
        return std::unexpected(std::string(ends_early));
    return sized(ImageFormat::Tga, bytes.le16(12), bytes.le16(14));
}

// One row of the table: the reader and the ways its bytes are recognised; empty strings fill
// unused slots.
struct Format {
    ImageFormat format;
    std::string_view name;
    Read (*read)(Bytes const&);
    std::array<std::string_view, 6> signatures; // '?' stands for any byte
    std::array<std::string_view, 2> media_types; // for a format known by no signature
};

// Signatures are tried in this order and the first match wins; TGA has none and is reached only
// through its media type.
constexpr std::array formats {
    Format { ImageFormat::Png, "PNG", read_png, { "\x89PNG\r\n\x1a\n" } },
    Format { ImageFormat::Jpeg, "JPEG", read_jpeg, { "\xFF\xD8\xFF" } },
    Format { ImageFormat::Gif, "GIF", read_gif, { "GIF87a", "GIF89a" } },
    Format { ImageFormat::WebP, "WebP", read_webp, { "RIFF????WEBP" } },
    Format { ImageFormat::Bmp, "BMP", read_bmp, { "BM" } },
    Format { ImageFormat::Icon, "icon", read_icon,
        { std::string_view("\0\0\1\0", 4), std::string_view("\0\0\2\0", 4) } },
    Format { ImageFormat::Tiff, "TIFF", read_tiff,
        { std::string_view("II*\0", 4), std::string_view("MM\0*", 4), std::string_view("II+\0", 4),
            std::string_view("MM\0+", 4) } },
    Format { ImageFormat::Pnm, "PNM", read_pnm, { "P1", "P2", "P3", "P4", "P5", "P6" } },
    Format { ImageFormat::Tga, "TGA", read_tga, {}, { "image/x-tga", "image/tga" } },
};

}

std::expected<ImageHeader, std::string> read_image_header(
    std::span<std::byte const> bytes, std::string_view media_type)
{
    Bytes const reader(bytes);
    // A failure gains the format's name: "PNG: its first chunk is not IHDR".
    auto const read = [&](Format const& known) -> std::expected<ImageHeader, std::string> {
        auto header = known.read(reader);
        if (!header)
            return std::unexpected(fmt::format("{}: {}", known.name, header.error()));
        return header;
    };
    // The loader of a declared type decodes whatever the bytes are; a signature may then
    // look like another format's (a TGA's first bytes like an icon's).
    for (auto const& known : formats)
        if (std::ranges::any_of(known.media_types,
                [&](std::string_view type) { return !type.empty() && type == media_type; }))
            return read(known);
    // Only after no media type matched are the signatures compared at offset 0.
    for (auto const& known : formats)
        if (std::ranges::any_of(known.signatures, [&](std::string_view signature) {
                return !signature.empty() && reader.matches(0, signature);
            }))
            return read(known);
    return std::unexpected(std::string("it is in no image format whose size can be read"));
}

}
