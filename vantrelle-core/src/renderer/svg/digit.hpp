#pragma once
// A text element of the face that shows the number its formula gives. The number is
// written into the face text and the element alone is rasterised over its own pixel box on
// the face whenever the whole number changes, and drawn as a quad of that box.
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vantrelle_core::renderer::svg {

class DigitRenderer final : public ElementRenderer {
public:
    // Refuses any transform but Text; makes no image.
    static std::expected<std::unique_ptr<DigitRenderer>, std::string> create(ElementDescription description);

    // Keeps the face text, the canvas size and the image maker, and draws the value 0; should
    // that fail, it keeps what it had.
    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    // Draws the formula's value (saturated to an unsigned integer) when it is not the one shown.
    void update(ClockTime const& time) override;
    // The shown value over its box.
    void draw(std::vector<frame::Layer>& layers) const override;

    // The value written in decimal into the element's text, and the element alone drawn
    // over its own pixel box.
    std::expected<PartImage, std::string> render_value(uint32_t value) const;

    // The value whose texture is held; none before the first prepare.
    std::optional<uint32_t> shown_value() const { return m_shown_value; }
    // How many values were rasterised so far.
    uint64_t values_rendered() const { return m_values_rendered; }
    // The shown value's box on the fitted canvas; none before the first prepare.
    std::optional<vantrelle_core::svg::PixelBox> shown_box() const;

private:
    // What every value is drawn from, taken from the preparation.
    struct Source {
        std::string svg_text;
        uint32_t canvas_width = 0;
        uint32_t canvas_height = 0;
        PartFrame frame;
        vantrelle_core::svg::PartBox part_box = vantrelle_core::svg::PartBox::Own;
        std::shared_ptr<vantrelle_core::svg::SharedRasteriser> rasteriser;
    };

    explicit DigitRenderer(ElementDescription description);

    std::expected<PartImage, std::string> render_value(
        Source const& source, frame::ImageMaker const& images, uint32_t value) const;

    ElementDescription m_description;
    metadata::ValueExpression m_value_expr;
    Source m_source;
    std::shared_ptr<frame::ImageMaker const> m_images;
    std::optional<PartImage> m_texture;
    std::optional<uint32_t> m_shown_value;
    mutable uint64_t m_values_rendered = 0;
};

}
