#include "platform/svg/image.hpp"

#include <cairo.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

namespace platform::svg::image {

namespace {

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

static_assert(std::endian::native == std::endian::little, "cairo's ARGB32 is read as B, G, R, A bytes");

constexpr std::array<std::uint8_t, 8> png_signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

struct PngReader {
    std::span<std::byte const> bytes;
    std::size_t offset = 0;
    bool ran_out = false; // libpng asked for more than there is

    static cairo_status_t read(void* closure, unsigned char* data, unsigned int length)
    {
        auto* reader = static_cast<PngReader*>(closure);
        if (reader->bytes.size() - reader->offset < length) {
            reader->ran_out = true;
            return CAIRO_STATUS_READ_ERROR;
        }
        std::memcpy(data, reader->bytes.data() + reader->offset, length);
        reader->offset += length;
        return CAIRO_STATUS_SUCCESS;
    }
};

// A pixmap's bytes seen by cairo as ARGB32. cairo then takes R for B and B for R, which
// changes nothing when both sides of a drawing are pixmaps: filtering and blending treat the
// colour channels alike.
SurfacePtr wrap(Pixmap const& pixmap)
{
    auto* data = const_cast<std::uint8_t*>(pixmap.data().data());
    return SurfacePtr(
        cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, static_cast<int>(pixmap.width()),
            static_cast<int>(pixmap.height()), static_cast<int>(pixmap.stride())));
}

// Why the bytes do not decode, in words a reader of the log can act on: cairo's own status
// text for a short or foreign file is only "error while reading from input stream".
std::string decode_failure(std::span<std::byte const> bytes, PngReader const& reader, cairo_status_t status)
{
    bool const signed_as_png = bytes.size() >= png_signature.size()
        && std::ranges::equal(bytes.first(png_signature.size()), png_signature,
            [](std::byte b, std::uint8_t s) { return std::to_integer<std::uint8_t>(b) == s; });
    if (!signed_as_png)
        return "it does not start with the PNG signature";
    if (reader.ran_out)
        return "it ends early, in the middle of its data";
    return cairo_status_to_string(status);
}

}

std::expected<Pixmap, std::string> decode_png(std::span<std::byte const> bytes)
{
    PngReader reader { bytes };
    SurfacePtr decoded(cairo_image_surface_create_from_png_stream(&PngReader::read, &reader));
    if (auto const status = cairo_surface_status(decoded.get()); status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(fmt::format("PNG image of {} bytes does not decode: {}", bytes.size(),
            decode_failure(bytes, reader, status)));
    // Whatever the PNG's own format, draw it into 32-bit premultiplied pixels.
    int const width = cairo_image_surface_get_width(decoded.get());
    int const height = cairo_image_surface_get_height(decoded.get());
    auto pixmap = Pixmap::make(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    if (!pixmap)
        return std::unexpected(std::move(pixmap.error()));
    {
        SurfacePtr target = wrap(*pixmap);
        std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(target.get()));
        cairo_set_source_surface(cr.get(), decoded.get(), 0, 0);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr.get());
        if (auto const status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(
                fmt::format("PNG image cannot be converted: {}", cairo_status_to_string(status)));
        cairo_surface_flush(target.get());
    }
    // cairo's B, G, R, A bytes into R, G, B, A.
    auto data = pixmap->data();
    for (std::size_t i = 0; i + 3 < data.size(); i += 4)
        std::swap(data[i], data[i + 2]);
    return pixmap;
}

std::expected<void, std::string> draw_scaled(Pixmap& target, Pixmap const& source, Placement const& placement)
{
    auto const [x, y, scale_x, scale_y] = placement;
    auto const usable_scale = [](double scale) { return std::isfinite(scale) && scale > 0; };
    if (!std::isfinite(x) || !std::isfinite(y) || !usable_scale(scale_x) || !usable_scale(scale_y))
        return std::unexpected(
            fmt::format("An image cannot be drawn at ({}, {}) scaled by {} x {}", x, y, scale_x, scale_y));
    SurfacePtr target_surface = wrap(target);
    SurfacePtr source_surface = wrap(source);
    for (auto* surface : { target_surface.get(), source_surface.get() }) {
        if (auto const status = cairo_surface_status(surface); status != CAIRO_STATUS_SUCCESS)
            return std::unexpected(fmt::format("Cannot draw an image: {}", cairo_status_to_string(status)));
    }
    std::expected<void, std::string> result;
    {
        std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(target_surface.get()));
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), scale_x, scale_y);
        cairo_set_source_surface(cr.get(), source_surface.get(), 0, 0);
        // cairo's best filter is a separable cubic convolution.
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
        cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_OVER);
        cairo_rectangle(cr.get(), 0, 0, source.width(), source.height());
        cairo_fill(cr.get());
        if (auto const status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
            result = std::unexpected(fmt::format("Cannot draw an image: {}", cairo_status_to_string(status)));
    }
    cairo_surface_flush(target_surface.get());
    return result;
}

}
