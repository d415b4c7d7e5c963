#pragma once
// Images made before it is known which compositor draws them: a drawing prepared while the
// compositor is still being set up keeps its images' pixels, and has the compositor make
// them once it is there; images asked for after that go to the compositor at once.
#include "vantrelle-core/src/renderer/frame/layers.hpp"

#include <mutex>

namespace vantrelle_core::renderer::frame {

class DeferredImage final : public LayerImage {
public:
    DeferredImage(PixelsView pixels, std::string_view label);
    // What the compositor made of it; the image itself until then, which no compositor draws.
    LayerImage const& drawn() const override { return m_made ? *m_made : *this; }

private:
    friend class DeferredImageMaker;

    std::vector<std::byte> m_pixels;
    std::string m_label;
    SharedImage m_made;
};

class DeferredImageMaker final : public ImageMaker {
public:
    std::expected<SharedImage, std::string> make(PixelsView pixels, std::string_view label) const override;
    // The compositor's once it is known; until then the GPU's, the smaller.
    uint32_t max_side() const override;
    // Has `images` make every image kept so far, their pixels then freed, and every later
    // one; fails with the text of the first that cannot be made.
    std::expected<void, std::string> resolve(std::shared_ptr<ImageMaker const> images);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<ImageMaker const> m_images;
    mutable std::vector<std::shared_ptr<DeferredImage>> m_kept;
};

}
