/*
 * Decodes PNG bytes into a Pixmap and draws one pixmap scaled over another, both through cairo
 * image surfaces. Pixmaps keep R, G, B, A bytes, so every cairo step works on a CairoCopy: the
 * pixmap's bytes copied and red-blue swapped into cairo's order. cairo draws into that copy, and
 * copy_back then flushes it, copies it over the pixmap and swaps the bytes back. The cairo context
 * must be destroyed before copy_back, which is why each context lives in its own block.
 */
#include "platform/svg/png.hpp"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

namespace platform::svg {

namespace {

static_assert(std::endian::native == std::endian::little, "cairo's ARGB32 is read as B, G, R, A bytes");

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct Reader {
    std::span<std::byte const> bytes;
    std::size_t at = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length)
{
    auto& reader = *static_cast<Reader*>(closure);
    // Fails rather than returning a short read, so a truncated PNG ends decoding. At never passes
    // the size, because it only grows after this check, so the subtraction cannot wrap: with 10
    // bytes, at 8 and length 4, 2 < 4 gives READ_ERROR.
    if (reader.bytes.size() - reader.at < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, reader.bytes.data() + reader.at, length);
    reader.at += length;
    return CAIRO_STATUS_SUCCESS;
}

// cairo's B, G, R, A bytes to R, G, B, A and back: the first and third byte swap places.
void swap_red_blue(std::uint8_t* row, std::size_t pixels)
{
    // Pixels is the row's width, so any padding up to the stride is left untouched.
    for (std::size_t i = 0; i < pixels; ++i)
        std::swap(row[i * 4], row[i * 4 + 2]);
}

// A cairo surface over a copy of the pixmap in cairo's byte order.
struct CairoCopy {
    // The surface only borrows this buffer. Members are destroyed in reverse order, so the surface
    // goes before the buffer it points into.
    std::unique_ptr<std::uint8_t[]> data;
    Surface surface;
};

std::expected<CairoCopy, std::string> cairo_copy(Pixmap const& pixmap)
{
    auto const bytes = pixmap.data();
    // Copies the whole buffer, row padding included, so the stride stays valid for cairo.
    CairoCopy copy { std::make_unique<std::uint8_t[]>(bytes.size()), nullptr };
    std::memcpy(copy.data.get(), bytes.data(), bytes.size());
    for (std::uint32_t y = 0; y < pixmap.height(); ++y)
        swap_red_blue(copy.data.get() + y * pixmap.stride(), pixmap.width());
    copy.surface.reset(cairo_image_surface_create_for_data(copy.data.get(), CAIRO_FORMAT_ARGB32,
        static_cast<int>(pixmap.width()), static_cast<int>(pixmap.height()), static_cast<int>(pixmap.stride())));
    // A failed create still returns an error surface, which the Surface pointer destroys.
    if (auto const status = cairo_surface_status(copy.surface.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(fmt::format("Cannot use a {}x{} pixmap: {}", pixmap.width(), pixmap.height(), cairo_status_to_string(status)));
    return copy;
}

void copy_back(CairoCopy const& copy, Pixmap& pixmap)
{
    // Pending cairo drawing must reach the buffer before it is read.
    cairo_surface_flush(copy.surface.get());
    auto bytes = pixmap.data();
    std::memcpy(bytes.data(), copy.data.get(), bytes.size());
    for (std::uint32_t y = 0; y < pixmap.height(); ++y)
        swap_red_blue(bytes.data() + y * pixmap.stride(), pixmap.width());
}

}

std::expected<Pixmap, std::string> decode_png(std::span<std::byte const> bytes)
{
    Reader reader { bytes };
    Surface image(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
    if (auto const status = cairo_surface_status(image.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string(cairo_status_to_string(status)));
    // Every PNG comes back as premultiplied ARGB32 (or RGB24, A8 or A1 for images without
    // colour or alpha); painting onto an ARGB32 surface makes them all alike.
    int const width = cairo_image_surface_get_width(image.get());
    int const height = cairo_image_surface_get_height(image.get());
    // Pixmap::make refuses zero or oversized sides, and its error is passed on unchanged.
    auto pixmap = Pixmap::make(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!pixmap)
        return pixmap;
    auto target = cairo_copy(*pixmap);
    if (!target)
        return std::unexpected(std::move(target.error()));
    {
        std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(target->surface.get()));
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        // SOURCE replaces the target's pixels instead of blending, so the image's pixels are
        // copied as they are, whatever format cairo decoded it in.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr.get());
        if (auto const status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(std::string(cairo_status_to_string(status)));
    }
    copy_back(*target, *pixmap);
    return pixmap;
}

std::expected<void, std::string> draw_pixmap_scaled(Pixmap& target, Pixmap const& source, double scale_x, double scale_y)
{
    // The const source is copied too, because its bytes need swapping for cairo.
    auto from = cairo_copy(source);
    if (!from)
        return std::unexpected(std::move(from.error()));
    auto to = cairo_copy(target);
    if (!to)
        return std::unexpected(std::move(to.error()));
    {
        std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(to->surface.get()));
        // The scale is set before the source, so the source pattern is fixed in scaled space. A
        // 100-pixel-wide source at scale_x 0.5 covers 50 target pixels.
        cairo_scale(cr.get(), scale_x, scale_y);
        cairo_set_source_surface(cr.get(), from->surface.get(), 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
        // OVER blends with the target's existing pixels, which is why the target was copied in as
        // well.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        cairo_paint(cr.get());
        if (auto const status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(fmt::format("Cannot draw the image scaled: {}", cairo_status_to_string(status)));
    }
    copy_back(*to, target);
    return {};
}

}
