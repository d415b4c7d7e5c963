/*
 * Makes layer images through a compositor's image maker once one is handed to resolve; until then
 * it copies each image's pixels and keeps the image so resolve can have them made later. make,
 * max_side and resolve all lock one mutex, so an image asked for during resolve waits and then
 * goes straight to the new maker.
 */
#include "vantrelle-core/src/renderer/frame/deferred.hpp"

#include "vantrelle-core/src/svg/raster.hpp"

#include <fmt/format.h>

namespace vantrelle_core::renderer::frame {

// The ink rectangles are found from the caller's pixels before they are copied, because the view
// need not outlive this call.
DeferredImage::DeferredImage(PixelsView pixels, std::string_view label)
    : LayerImage(pixels.width, pixels.height,
        svg::ink_rects({ reinterpret_cast<uint8_t const*>(pixels.data.data()), pixels.data.size() },
            pixels.width, pixels.height))
    , m_pixels(pixels.data.begin(), pixels.data.end())
    , m_label(label)
{
}

std::expected<SharedImage, std::string> DeferredImageMaker::make(
    PixelsView pixels, std::string_view label) const
{
    std::scoped_lock lock(m_mutex);
    if (m_images)
        return m_images->make(pixels, label);
    // Four bytes per pixel: a 3x2 image needs 24 bytes. The width is widened to size_t first so
    // the product cannot wrap in 32 bits.
    if (pixels.data.size() != std::size_t { pixels.width } * pixels.height * 4)
        return std::unexpected(fmt::format(
            "Image '{}': {} bytes for {}x{} pixels", label, pixels.data.size(), pixels.width, pixels.height));
    auto image = std::make_shared<DeferredImage>(pixels, label);
    // Held here so resolve can reach the image and give it the compositor's version.
    m_kept.push_back(image);
    return image;
}

uint32_t DeferredImageMaker::max_side() const
{
    std::scoped_lock lock(m_mutex);
    return m_images ? m_images->max_side() : vantrelle_core::svg::default_max_pixmap_side;
}

std::expected<void, std::string> DeferredImageMaker::resolve(std::shared_ptr<ImageMaker const> images)
{
    std::scoped_lock lock(m_mutex);
    for (auto& kept : m_kept) {
        auto made = images->make(
            { .width = kept->width(), .height = kept->height(), .data = kept->m_pixels }, kept->m_label);
        if (!made)
            return std::unexpected(std::move(made.error()));
        kept->m_made = std::move(*made);
        // The pixels are freed only once m_made holds the compositor's image.
        kept->m_pixels = {};
    }
    m_kept.clear();
    m_images = std::move(images);
    return {};
}

}
