/*
 * DigitRenderer shows a number in a text element of the face. `create` accepts only a Text
 * transform and keeps its formula. `prepare` gathers the face text, canvas size, frame and shared
 * rasteriser into a Source and draws the value 0 from it. `update` re-evaluates the formula and
 * rasterises again only when the saturated integer changes. Each value is written into the
 * element's text, the edited face is parsed and rasterised through the shared rasteriser's `use`,
 * and the pixmap becomes an image through the image maker kept from `prepare`. A non-null
 * `m_images` marks a prepared renderer.
 */
#include "vantrelle-core/src/renderer/svg/digit.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/svg/processor.hpp"

#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

namespace {

constexpr std::string_view log_target = "vantrelle_core::renderer::svg::element::digit";

// The element alone over its own box on the whole drawing fitted into width by height. The
// id names a text element, not a group, so the node itself is drawn; an empty text gives one
// transparent pixel, which is what it shows.
std::expected<vantrelle_core::svg::BoxedElement, std::string> rasterize_text_element(
    vantrelle_core::svg::Rasteriser& rasteriser, std::string_view svg_text, std::string_view id,
    uint32_t width, uint32_t height, vantrelle_core::svg::PartBox part_box, uint32_t max_side)
{
    // The edited face text differs for every value, so it is parsed again on each call. A parse
    // failure is passed on with its message unchanged.
    auto tree = vantrelle_core::svg::parse_svg_tree(rasteriser, svg_text);
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    return vantrelle_core::svg::rasterize_node_boxed(**tree, id, width, height, part_box, max_side);
}

}

std::expected<std::unique_ptr<DigitRenderer>, std::string> DigitRenderer::create(
    ElementDescription description)
{
    // This check is what makes the constructor's unchecked `text_if()` dereference valid.
    if (!description.transform.text_if())
        return std::unexpected(
            fmt::format("DigitRenderer requires Text transform, got {}", description.transform.fmt_debug()));
    // The constructor is private, so `new` is used here rather than `std::make_unique`.
    return std::unique_ptr<DigitRenderer>(new DigitRenderer(std::move(description)));
}

DigitRenderer::DigitRenderer(ElementDescription description)
    : m_description(std::move(description))
    , m_value_expr(m_description.transform.text_if()->value_expr)
{
}

std::expected<void, std::string> DigitRenderer::prepare(PrepareContext const& context)
{
    // The Source is built locally and stored only after value 0 renders. A failed prepare
    // therefore leaves the previous source, image maker and texture in place.
    Source source {
        .svg_text = std::string(context.svg_text),
        .canvas_width = context.canvas_width,
        .canvas_height = context.canvas_height,
        .frame = PartFrame::of(context),
        .part_box = context.part_box,
        .rasteriser = context.text_rasteriser,
    };
    // Drawing 0 here means a texture exists before the first update. Setting `m_shown_value` to 0
    // below means a formula that gives 0 causes no second rasterisation.
    auto texture = render_value(source, *context.images, 0);
    if (!texture)
        return std::unexpected(std::move(texture.error()));
    m_source = std::move(source);
    m_images = context.images;
    m_texture = std::move(*texture);
    m_shown_value = 0;
    return {};
}

void DigitRenderer::update(ClockTime const& time)
{
    uint32_t const value = saturating_u32(m_value_expr.evaluate_number(&time));
    // Before the first prepare `m_images` is null and `m_shown_value` is empty, so nothing is
    // drawn.
    if (m_shown_value == value || !m_images)
        return;
    auto texture = render_value(value);
    if (!texture) {
        // Not tried again until the value changes; the last value drawn stays.
        platform::log::warn(
            log_target, "Element '{}' cannot show {}: {}", m_description.id, value, texture.error());
    } else {
        m_texture = std::move(*texture);
    }
    // After a failure this records the new value while `m_texture` still holds the older one.
    m_shown_value = value;
}

void DigitRenderer::draw(std::vector<frame::Layer>& layers) const
{
    // Nothing is appended until a prepare has succeeded.
    if (m_texture)
        layers.push_back(part_layer(*m_texture));
}

std::optional<vantrelle_core::svg::PixelBox> DigitRenderer::shown_box() const
{
    if (!m_texture)
        return std::nullopt;
    return m_texture->box;
}

std::expected<PartImage, std::string> DigitRenderer::render_value(uint32_t value) const
{
    // The public overload checks that a prepare happened; the private one takes the image maker by
    // reference.
    if (!m_images)
        return std::unexpected(std::string("the digit is not prepared"));
    return render_value(m_source, *m_images, value);
}

std::expected<PartImage, std::string> DigitRenderer::render_value(
    Source const& source, frame::ImageMaker const& images, uint32_t value) const
{
    // This counts before anything can fail, so failed attempts are counted too; the counter is
    // mutable because this method is const.
    ++m_values_rendered;
    auto const& id = m_description.id;
    // The value is written in decimal, so 42 becomes the text "42".
    auto const text =
        vantrelle_core::svg::replace_element_text(source.svg_text, id, fmt::format("{}", value));
    if (!source.rasteriser)
        return std::unexpected(std::string("the digit has nothing to draw its values with"));
    // The lambda captures `text` and `id` by reference; both outlive the call.
    auto part = source.rasteriser->use<vantrelle_core::svg::BoxedElement>(
        [&](vantrelle_core::svg::Rasteriser& rasteriser) {
            return rasterize_text_element(rasteriser, text, id, source.canvas_width, source.canvas_height,
                source.part_box, images.max_side());
        });
    if (!part)
        return std::unexpected(std::move(part.error()));
    // The image label is the element id followed by " Texture".
    return make_part(images, source.frame, *part, fmt::format("{} Texture", id));
}

}
