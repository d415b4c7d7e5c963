#pragma once
// A group that turns (a hand, a beam, a dial): rasterised once over its own pixel box on the
// face, and that box turned about the pivot by the angle its formula gives, in degrees
// clockwise.
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace vantrelle_core::renderer::svg {

class HandRenderer final : public ElementRenderer {
public:
    // Refuses any transform but Rotate; makes no image.
    static std::expected<std::unique_ptr<HandRenderer>, std::string> create(ElementDescription description);

    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    void update(ClockTime const& time) override;
    // The part's image turned as last updated, over the face only; read texel for texel
    // while exact().
    void draw(std::vector<frame::Layer>& layers) const override;
    // True when the angle reads $millisecond: such a hand moves between clock ticks.
    bool is_animating() const override;
    // The uniform of the last update.
    gpu::Transform const& transform() const { return m_transform; }

    // The turning centre as fractions of the face, and the face's width over its height.
    std::array<float, 2> pivot() const { return m_pivot; }
    float aspect() const { return m_aspect; }
    // The texture's box on the fitted canvas.
    vantrelle_core::svg::PixelBox box() const { return m_box; }
    // True when the last update left the part unturned (a whole number of turns) with its
    // box on whole window pixels: then it is drawn one texel per pixel.
    bool exact() const { return m_exact; }

private:
    struct Center {
        float x = 0;
        float y = 0;
    };

    HandRenderer(ElementDescription description, std::optional<Center> center);

    ElementDescription m_description;
    metadata::ValueExpression m_angle_expr;
    // In the document's canvas units; none turns about the canvas centre.
    std::optional<Center> m_center;
    frame::SharedImage m_image;
    std::array<float, 2> m_pivot { 0.5f, 0.5f };
    float m_aspect = 1.0f;
    vantrelle_core::svg::PixelBox m_box;
    gpu::PartPlacement m_placement;
    uint32_t m_window_width = 1;
    uint32_t m_window_height = 1;
    gpu::Transform m_transform;
    bool m_exact = false;
};

// The uniform that turns a part's box, placed as `placement` says in a window of that size,
// by `angle_degrees` clockwise on the screen about `pivot` (fractions of the face).
gpu::Transform hand_transform(float angle_degrees, std::array<float, 2> pivot,
    gpu::PartPlacement const& placement, uint32_t window_width, uint32_t window_height);

}
