/*
 * Draws a part that turns about a pivot. `prepare` rasterises the element over its pixel box once
 * and makes one image from it. It also records the pivot as a fraction of the document size, along
 * with the part's box, placement and window size. `update` evaluates the angle formula and turns
 * it into a transform through `hand_transform`; the image itself is never redrawn for a new angle.
 * `draw` lays the image with the rotation, pivot and face clip from that transform. `is_animating`
 * checks whether the formula reads "millisecond".
 */
#include "vantrelle-core/src/renderer/svg/hand.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

namespace {

// The float nearest to -π/180: degrees clockwise on the screen to the shader's radians.
constexpr float degrees_to_turn = -0.017453292f;

}

gpu::Transform hand_transform(float angle_degrees, std::array<float, 2> pivot,
    gpu::PartPlacement const& placement, uint32_t window_width, uint32_t window_height)
{
    // A clockwise screen angle becomes a negative shader angle: 90 degrees gives about -1.5708
    // rad, so c is about 0 and s about -1.
    float const t = angle_degrees * degrees_to_turn;
    float const c = std::cos(t);
    float const s = std::sin(t);
    auto const& origin = placement.face_origin;
    auto const& size = placement.face_size;
    return {
        .matrix = { c, -s, 0.0f, 0.0f, s, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f },
        .pivot = { origin[0] + pivot[0] * size[0], origin[1] + pivot[1] * size[1],
            static_cast<float>(window_width), static_cast<float>(window_height) },
        .box = { origin[0] + placement.box[0], origin[1] + placement.box[1], placement.box[2],
            placement.box[3] },
        .face = { origin[0], origin[1], origin[0] + size[0], origin[1] + size[1] },
    };
}

std::expected<std::unique_ptr<HandRenderer>, std::string> HandRenderer::create(ElementDescription description)
{
    auto const* rotate = description.transform.rotate_if();
    if (!rotate)
        return std::unexpected(
            fmt::format("HandRenderer requires Rotate transform, got {}", description.transform.fmt_debug()));
    // Without a centre, `prepare` uses the middle of the document.
    std::optional<Center> center;
    if (rotate->center)
        center = Center { rotate->center->x, rotate->center->y };
    return std::unique_ptr<HandRenderer>(new HandRenderer(std::move(description), center));
}

HandRenderer::HandRenderer(ElementDescription description, std::optional<Center> center)
    : m_description(std::move(description))
    , m_angle_expr(m_description.transform.rotate_if()->angle_expr)
    , m_center(center)
{
}

std::expected<void, std::string> HandRenderer::prepare(PrepareContext const& context)
{
    auto const& id = m_description.id;
    auto part = vantrelle_core::svg::rasterize_element_boxed(context.tree, id, context.canvas_width,
        context.canvas_height, context.part_box, context.images->max_side());
    if (!part)
        return std::unexpected(std::move(part.error()));
    auto image = context.images->make(pixels_of(part->pixmap), fmt::format("{} Texture", id));
    if (!image)
        return std::unexpected(std::move(image.error()));

    auto const document = vantrelle_core::svg::tree_size(context.tree);
    // A centre at (100, 50) in a 200 by 200 document gives the pivot (0.5, 0.25).
    m_pivot = m_center ? std::array { m_center->x / document.width, m_center->y / document.height }
                       : std::array { 0.5f, 0.5f };
    // `std::max` with 1 keeps the division defined when the face height is 0.
    m_aspect = static_cast<float>(context.face_width) / static_cast<float>(std::max(context.face_height, 1u));
    m_box = part->box;
    m_placement = part_placement(context, part->box);
    m_window_width = context.window_width;
    m_window_height = context.window_height;
    m_image = std::move(*image);
    return {};
}

void HandRenderer::update(ClockTime const& time)
{
    // Before a successful prepare there is no image, and the transform is left as it was.
    if (!m_image)
        return;
    float const angle = m_angle_expr.evaluate_number(&time);
    auto const transform = hand_transform(angle, m_pivot, m_placement, m_window_width, m_window_height);
    m_transform = transform;
    auto const whole = [](float pixel) { return pixel == std::floor(pixel); };
    // The layer is exact only when the angle is a whole number of turns and the box corner falls
    // on whole pixels. 720 and -360 give a remainder of zero; 90 does not.
    m_exact = std::fmod(angle, 360.0f) == 0.0f && whole(transform.box[0]) && whole(transform.box[1]);
}

void HandRenderer::draw(std::vector<frame::Layer>& layers) const
{
    if (!m_image)
        return;
    auto const& t = m_transform;
    auto const& m = t.matrix;
    layers.push_back({
        .image = m_image.get(),
        .box = t.box,
        .turn = { .a = m[0], .b = m[4], .c = m[1], .d = m[5] },
        .pivot = { t.pivot[0], t.pivot[1] },
        .clip = t.face,
        .exact = m_exact,
    });
}

bool HandRenderer::is_animating() const
{
    auto const& formula = m_angle_expr.formula();
    // A missing formula counts as not animating.
    return formula && formula->uses_variable("millisecond");
}

}
