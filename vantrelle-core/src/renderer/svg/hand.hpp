#pragma once
// A group that turns (a hand, a beam, a dial): rasterised once over its own pixel box on the
// face, and that box turned about the pivot on the GPU by the angle its formula gives, in
// degrees clockwise.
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
    // Refuses any transform but Rotate; makes no GPU object.
    static std::expected<std::unique_ptr<HandRenderer>, std::string> create(ElementDescription description);

    std::expected<void, std::string> prepare(PrepareContext const& context) override;
    void update(platform::gpu::Queue const& queue, ClockTime const& time) override;
    void render(platform::gpu::RenderPassEncoder& pass, ClockTime const& time) override;
    // True when the angle reads $millisecond: such a hand moves between clock ticks.
    bool is_animating() const override;
    // Where the texture has ink, a texel wider all round for the filter, turned as last
    // updated.
    DrawnState drawn_state() const override;
    // The dynamic pipeline, which turns the texture; read texel for texel while exact().
    uint8_t pipeline() const override
    {
        return m_exact ? gpu::dynamic_exact_pipeline_index : gpu::dynamic_pipeline_index;
    }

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
    std::optional<gpu::GpuTexture> m_texture;
    std::optional<platform::gpu::Buffer> m_transform_buffer;
    std::optional<platform::gpu::BindGroup> m_transform_bind_group;
    std::array<float, 2> m_pivot { 0.5f, 0.5f };
    float m_aspect = 1.0f;
    vantrelle_core::svg::PixelBox m_box;
    gpu::PartPlacement m_placement;
    uint32_t m_window_width = 1;
    uint32_t m_window_height = 1;
    gpu::Transform m_transform;
    bool m_exact = false;
    std::vector<platform::gpu::PixelRect> m_ink;
};

// The uniform that turns a part's box, placed as `placement` says in a window of that size,
// by `angle_degrees` clockwise on the screen about `pivot` (fractions of the face).
gpu::Transform hand_transform(float angle_degrees, std::array<float, 2> pivot,
    gpu::PartPlacement const& placement, uint32_t window_width, uint32_t window_height);

}
