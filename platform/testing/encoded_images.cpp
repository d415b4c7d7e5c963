/*
 * Builds PNG files in which every row holds one pixel value repeated, and base64 data: URLs around
 * any bytes. png_of_one_colour lays out one row, deflates a block of whole rows once, and appends
 * copies of that compressed block until the height is covered, so the work follows the block size
 * rather than the picture size. The zlib trailer's Adler-32 is built from one row's checksum by
 * combining powers of two. The result goes into IDAT between IHDR and IEND, each chunk closed by a
 * CRC.
 */
#include "platform/testing/encoded_images.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace platform::testing {

namespace {

void append(std::vector<std::byte>& out, std::span<std::byte const> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_be32(std::vector<std::byte>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::byte((value >> shift) & 0xFF));
}

// A chunk is length, type, data, then CRC. The CRC covers the type and data but not the length,
// which is why start is taken after the length is written. An IEND with no data comes to 12 bytes.
void append_chunk(std::vector<std::byte>& out, std::string_view type, std::span<std::byte const> data)
{
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    std::size_t const start = out.size();
    for (char c : type)
        out.push_back(std::byte(c));
    append(out, data);
    auto const* typed = reinterpret_cast<Bytef const*>(out.data() + start);
    append_be32(out, static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(out.size() - start))));
}

// Raw deflate of the bytes, ended by a full flush: byte-aligned, and needing nothing before
// it, so copies of it follow each other in one stream.
std::vector<std::byte> deflate_block(std::span<std::byte const> raw, int flush)
{
    z_stream stream {};
    // Window bits of -15 select raw deflate with no zlib header or trailer, so png_of_one_colour
    // writes its own header and Adler-32 around the blocks.
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The buffer holds deflateBound plus a margin, so a single deflate call writes everything; the
    // unused tail is then cut off.
    std::vector<std::byte> out(deflateBound(&stream, static_cast<uLong>(raw.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(raw.data()));
    stream.avail_in = static_cast<uInt>(raw.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

}

std::vector<std::byte> png_of_one_colour(
    std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> pixel)
{
    // Every PNG row begins with a filter-type byte, and 0 keeps the channel bytes as they are. A
    // row is 1 + width × channels bytes: 1000 RGBA pixels give 4001.
    std::vector<std::byte> row { std::byte(0) }; // filter: none
    row.reserve(1 + std::size_t { width } * pixel.size());
    for (std::uint32_t x = 0; x < width; ++x)
        for (auto const channel : pixel)
            row.push_back(std::byte(channel));
    // About 4 MiB of raw rows go in each block, and at least one row when a row is larger. With
    // 4001-byte rows: 4194304 / 4001 = 1048 rows.
    std::uint32_t const rows_per_block =
        std::max<std::uint32_t>(1, (4u << 20) / static_cast<std::uint32_t>(row.size()));
    auto const block_of = [&](std::uint32_t rows) {
        std::vector<std::byte> raw;
        raw.reserve(row.size() * rows);
        for (std::uint32_t i = 0; i < rows; ++i)
            append(raw, row);
        return deflate_block(raw, Z_FULL_FLUSH);
    };

    // These two bytes are the zlib stream header, and 0x7801 is a multiple of 31 as the header's
    // check bits require.
    std::vector<std::byte> stream { std::byte(0x78), std::byte(0x01) };
    // With 1048 rows per block and a height of 5000, the full block is copied 4 times (4192 rows),
    // and a separate block of the other 808 rows follows.
    auto const full = block_of(std::min(rows_per_block, height));
    for (std::uint32_t i = 0; i < height / rows_per_block; ++i)
        append(stream, full);
    if (auto const rest = height % rows_per_block)
        append(stream, block_of(rest));
    // An empty Z_FINISH block supplies the final-block marker that ends the deflate stream.
    append(stream, deflate_block({}, Z_FINISH));
    // The checksum of all rows, put together from that of one row by doubling.
    auto const row_adler = adler32(
        adler32(0, nullptr, 0), reinterpret_cast<Bytef const*>(row.data()), static_cast<uInt>(row.size()));
    // Works like binary exponentiation: power holds the checksum of 2^k rows, and it is folded in
    // for each set bit of the height. For height 5 (binary 101), 1 row and then 4 rows are
    // combined. Because every row is the same, the order does not matter, and the loop takes
    // log2(height) steps.
    uLong adler = adler32(0, nullptr, 0);
    uLong power = row_adler; // of 2^k rows
    z_off_t power_length = static_cast<z_off_t>(row.size());
    for (std::uint32_t rest = height; rest != 0; rest >>= 1) {
        if (rest & 1)
            adler = adler32_combine(adler, power, power_length);
        power = adler32_combine(power, power, power_length);
        power_length *= 2;
    }
    // The zlib trailer is the Adler-32 of the uncompressed rows, big-endian.
    append_be32(stream, static_cast<std::uint32_t>(adler));

    constexpr std::array<std::uint8_t, 8> signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    std::vector<std::byte> png;
    for (auto const b : signature)
        png.push_back(std::byte(b));
    std::vector<std::byte> header;
    append_be32(header, width);
    append_be32(header, height);
    // Colour type 6 is RGBA and 2 is RGB; any pixel size other than 4 is labelled RGB.
    std::uint8_t const colour_type = pixel.size() == 4 ? 6 : 2;
    // Bit depth 8, then compression, filter and interlace methods, all 0.
    for (std::uint8_t const b :
        { std::uint8_t(8), colour_type, std::uint8_t(0), std::uint8_t(0), std::uint8_t(0) })
        header.push_back(std::byte(b));
    append_chunk(png, "IHDR", header);
    append_chunk(png, "IDAT", stream);
    append_chunk(png, "IEND", {});
    return png;
}

std::string base64(std::span<std::byte const> bytes)
{
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // The exact output length: 4 characters for each 3 bytes, rounded up.
    text.reserve((bytes.size() + 2) / 3 * 4);
    // Each group of 3 bytes becomes 4 six-bit indices, and a byte missing at the end turns its
    // character into '='. The bytes 'M', 'a' give "TWE=".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= std::to_integer<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= std::to_integer<std::uint32_t>(bytes[i + 2]);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[group & 63] : '=';
    }
    return text;
}

std::string data_url(std::string_view media_type, std::span<std::byte const> bytes)
{
    return "data:" + std::string(media_type) + ";base64," + base64(bytes);
}

}
