#pragma once
// The badge: a small fixed image centred below the face, in the middle of the lower margin,
// drawn after every other part. It has no formula; a resize changes only its size and place.
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::svg {

// An 8-bit RGBA PNG built into the program; its own size sets the badge's proportions.
extern std::string_view const BADGE_PNG;

// Where the badge goes in a window, in window pixels.
struct BadgePlacement {
    float x = 0; // left edge; negative in a window narrower than the badge
    float y = 0; // top edge
    uint32_t width = 1;
    uint32_t height = 1;

    friend constexpr bool operator==(BadgePlacement const&, BadgePlacement const&) = default;
};

// For an image of image_width x image_height in a window of window_width x window_height
// whose face canvas is canvas_height high: 1.9 % of the window's smaller side high (at
// least 1 pixel), as wide as the image's proportions give (at least 1 pixel), centred
// horizontally, its middle in the middle of the strip below the canvas area.
BadgePlacement badge_placement(uint32_t window_width, uint32_t window_height, uint32_t canvas_height,
    uint32_t image_width, uint32_t image_height);

class BadgeRenderer final : public ElementRenderer {
public:
    static std::unique_ptr<BadgeRenderer> create();

    // Decodes the image, scales it to its place and makes its image.
    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    // The badge never changes between preparations.
    void update(ClockTime const&) override { }
    // The image at its placement, the same every frame, anywhere in the window.
    void draw(std::vector<frame::Layer>& layers) const override;

    // The placement of the last successful preparation.
    std::optional<BadgePlacement> placement() const { return m_placement; }

private:
    BadgeRenderer() = default;

    frame::SharedImage m_image;
    std::optional<BadgePlacement> m_placement;
    uint32_t m_window_width = 0;
    uint32_t m_window_height = 0;
};

}
