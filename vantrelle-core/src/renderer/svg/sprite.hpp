#pragma once
// A row of frame groups "{id}_0", "{id}_1", ... of which the formula's value chooses the
// one shown. Every frame is rasterised at preparation over its own pixel box and drawn as a
// quad of that box; choosing one costs nothing.
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/log_targets.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer::svg {

class SpriteRenderer final : public ElementRenderer {
public:
    // Refuses any transform but Sprite; makes no image.
    static std::expected<std::unique_ptr<SpriteRenderer>, std::string> create(ElementDescription description);

    // Draws every frame up to the first missing one. A frame that cannot be drawn fails the
    // preparation, and the sprite keeps the frames it had.
    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    // The formula's value, saturated, chooses the frame; values past the last show the last.
    void update(ClockTime const& time) override;
    // The chosen frame over its box.
    void draw(std::vector<frame::Layer>& layers) const override;

    uint32_t frame_index() const { return m_frame_index; }
    size_t frame_count() const { return m_frames.size(); }
    // Frame i's box on the fitted canvas.
    vantrelle_core::svg::PixelBox frame_box(size_t i) const { return m_frames.at(i).box; }

private:
    explicit SpriteRenderer(ElementDescription description);

    ElementDescription m_description;
    metadata::ValueExpression m_value_expr;
    std::vector<PartImage> m_frames;
    uint32_t m_frame_index = 0;
};

}
