/*
 * Turns a face's SVG into pixmaps, either the whole drawing fitted to a target size or one node
 * drawn on the full canvas, in a pixel box around its ink, or cropped at a given scale. Each path
 * parses or takes an SvgTree and derives a FittedSize. It then refuses any pixmap side above
 * max_side before anything is allocated, and draws through the tree. The public rasterize_* calls
 * pass the result through unless_images_refused, so an image the tree refused for its size
 * replaces whatever the drawing gave. Errors are fmt format strings from the errors table, filled
 * in with the element id.
 */
#include "vantrelle-core/src/svg/raster.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/svg/processor.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantrelle_core::svg {

namespace {

constexpr std::string_view log_target = "vantrelle_core::svg::raster";
// Pixels with less alpha than this do not count as visibly covered.
constexpr std::uint8_t visible_alpha = 16;

// Each field is a runtime fmt format string. not_found, not_group and no_visible_area take only
// the id; the too_large messages also take width, height and the largest side.
struct ErrorText {
    std::string_view not_found;
    std::string_view not_group;
    std::string_view no_visible_area;
    std::string_view element_too_large;
    std::string_view drawing_too_large;
};
constexpr ErrorText errors {
    .not_found = "Element '{}' not found in SVG",
    .not_group = "Element '{}' must be a group <g>",
    .no_visible_area = "Element '{}' has no visible area",
    .element_too_large =
        "Element '{}' needs a pixmap of {}x{} pixels, more than the largest texture of {} on a side",
    .drawing_too_large =
        "The drawing needs a pixmap of {}x{} pixels, more than the largest texture of {} on a side",
};

// Only for the formats with a single placeholder; the size messages are formatted in
// refuse_undrawable.
std::string error_text(std::string_view format, std::string_view id)
{
    return fmt::format(fmt::runtime(format), id);
}

// A pixmap that no texture can hold is refused before it is made: it could take a gigabyte.
std::optional<std::string> refuse_undrawable(std::optional<std::string_view> element_id, std::uint32_t width,
    std::uint32_t height, std::uint32_t max_side)
{
    // A side equal to max_side passes. With a limit of 4096, 4096x100 is accepted and 4097x100 is
    // refused. Without an element id, the whole-drawing message is used.
    if (width <= max_side && height <= max_side)
        return std::nullopt;
    if (element_id)
        return fmt::format(fmt::runtime(errors.element_too_large), *element_id, width, height, max_side);
    return fmt::format(fmt::runtime(errors.drawing_too_large), width, height, max_side);
}

// A missing id gives not_found, and an id on anything but a group gives not_group.
std::expected<void, std::string> find_group(SvgTree const& tree, std::string_view id)
{
    auto const kind = tree.node_kind(id);
    if (!kind)
        return std::unexpected(error_text(errors.not_found, id));
    if (*kind != platform::svg::NodeKind::Group)
        return std::unexpected(error_text(errors.not_group, id));
    return {};
}

struct Coverage {
    // left starts at UINT32_MAX to mark the empty case. Any counted pixel sets all four sides at
    // once, so any() only has to check left.
    std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
    bool any() const { return left != UINT32_MAX; }
};

Coverage visible_coverage(Pixmap const& pixmap)
{
    Coverage coverage;
    auto const* data = pixmap.data().data();
    std::size_t const stride = pixmap.stride();
    for (std::uint32_t y = 0; y < pixmap.height(); ++y) {
        auto const* row = data + y * stride;
        for (std::uint32_t x = 0; x < pixmap.width(); ++x) {
            // Byte 3 of each 4-byte pixel is compared as alpha. Rows are stride bytes apart, and
            // the index is computed in size_t.
            if (row[std::size_t { x } * 4 + 3] < visible_alpha)
                continue;
            coverage.left = std::min(coverage.left, x);
            coverage.right = std::max(coverage.right, x);
            coverage.top = std::min(coverage.top, y);
            coverage.bottom = std::max(coverage.bottom, y);
        }
    }
    return coverage;
}

// Draws the node shifted by whole pixels, so each pixel comes out as on the whole canvas.
std::expected<BoxedElement, std::string> draw_boxed(SvgTree const& tree, std::string_view id,
    std::optional<platform::svg::Rect> const& ink, FittedSize const& fitted, PartBox part_box,
    std::uint32_t max_side)
{
    // For PartBox::Face the box is the whole fitted canvas; otherwise it surrounds the ink.
    auto const box = part_pixel_box(ink, fitted, part_box);
    if (auto refused = refuse_undrawable(id, box.width, box.height, max_side))
        return std::unexpected(std::move(*refused));
    // Only the node path reaches this without ink. It gets a blank pixmap of the box's size, 1x1
    // unless the box is Face.
    if (!ink) {
        auto pixmap = Pixmap::make(box.width, box.height);
        if (!pixmap)
            return std::unexpected(std::move(pixmap.error()));
        return BoxedElement { std::move(*pixmap), box };
    }
    // The drawing is scaled first and then shifted by the box's top-left. With scale 2 and a box
    // left of 19, a point at x=10 lands at pixel 1.
    auto const transform = platform::svg::Transform::translate(-double(box.left), -double(box.top))
                               .after(platform::svg::Transform::scale(fitted.scale));
    auto pixmap = tree.draw_node(box.width, box.height, id, transform);
    if (!pixmap)
        return std::unexpected(std::move(pixmap.error()));
    return BoxedElement { std::move(*pixmap), box };
}

// An image the tree refused for its size is why a drawing failed or came out without it:
// that refusal is the result, whatever the drawing itself gave.
template <typename T>
std::expected<T, std::string> unless_images_refused(SvgTree const& tree, std::expected<T, std::string> result)
{
    // This is checked after drawing, so it overrides both a success and a different error.
    if (auto refusal = tree.refusal())
        return std::unexpected(std::move(*refusal));
    return result;
}

// The face's metadata is no part of the tree, and the fonts are loaded only for text.
platform::svg::ParseOptions face_parse_options(
    std::string_view svg_text, platform::svg::ImageLimits const& image_limits)
{
    // A match anywhere in the text, even inside a comment or attribute, turns fonts on.
    bool const has_text =
        svg_text.find("<text") != std::string_view::npos || svg_text.find("<tspan") != std::string_view::npos;
    return { .fonts = has_text, .private_element = metadata_element_name, .image_limits = image_limits };
}

}

TreeSize tree_size(SvgTree const& tree)
{
    auto const size = tree.size();
    return { static_cast<float>(size.width), static_cast<float>(size.height) };
}

FittedSize fitted_size(TreeSize tree, std::uint32_t width, std::uint32_t height)
{
    // The smaller ratio keeps the aspect ratio and fits both sides. A 100x50 tree into 400x400
    // gives scale 4 and 400x200. The max with 1 keeps each side at least one pixel.
    float const scale =
        std::min(static_cast<float>(width) / tree.width, static_cast<float>(height) / tree.height);
    return {
        .width = std::max<std::uint32_t>(1, saturating_u32(tree.width * scale)),
        .height = std::max<std::uint32_t>(1, saturating_u32(tree.height * scale)),
        .scale = scale,
    };
}

PixelBox part_pixel_box(
    std::optional<platform::svg::Rect> const& ink, FittedSize const& fitted, PartBox part_box)
{
    if (part_box == PartBox::Face)
        return { .left = 0, .top = 0, .width = fitted.width, .height = fitted.height };
    PixelBox const nothing { .left = 0, .top = 0, .width = 1, .height = 1 };
    if (!ink)
        return nothing;
    // Each side is widened by one pixel beyond the ink and clamped to [0, limit], with end never
    // below begin. Ink from x=10 to 20.5 at scale 2 gives floor(20)-1=19 and ceil(41)+1=42, so 23
    // pixels wide.
    auto side = [](double from, double to, float scale, std::uint32_t limit) {
        double const first = std::floor(from * scale) - 1;
        double const last = std::ceil(to * scale) + 1;
        double const begin = std::clamp(first, 0.0, double(limit));
        double const end = std::clamp(last, begin, double(limit));
        return std::pair { static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end) };
    };
    auto const [left, right] = side(ink->x, ink->x + ink->width, fitted.scale, fitted.width);
    auto const [top, bottom] = side(ink->y, ink->y + ink->height, fitted.scale, fitted.height);
    // Ink wholly outside the canvas clamps to zero width or height and falls back to the 1x1 box.
    if (right == left || bottom == top)
        return nothing;
    return { .left = left, .top = top, .width = right - left, .height = bottom - top };
}

std::shared_ptr<FontDatabase const> load_font_database()
{
    // Never destroyed: a worker thread may still lay out text while the process exits.
    static auto const* const database = new std::shared_ptr<FontDatabase const>([] {
        auto fonts = FontDatabase::system();
        platform::log::debug(log_target, "Loaded system fonts: {} faces", fonts->face_count());
        return fonts;
    }());
    return *database;
}

std::expected<std::unique_ptr<Rasteriser>, std::string> in_process_rasteriser()
{
    return std::make_unique<platform::svg::InProcessRasteriser>();
}

std::expected<std::unique_ptr<SvgTree>, std::string> parse_svg_tree(
    Rasteriser& rasteriser, std::string_view svg_text, platform::svg::ImageLimits const& image_limits)
{
    return rasteriser.parse(svg_text, face_parse_options(svg_text, image_limits));
}

std::expected<platform::svg::Document, std::string> parse_svg_tree(
    std::string_view svg_text, platform::svg::ImageLimits const& image_limits)
{
    auto const options = face_parse_options(svg_text, image_limits);
    // The font database is loaded only when the text looks like it holds text elements; otherwise
    // nullptr is passed.
    return platform::svg::Document::parse(svg_text, options.fonts ? load_font_database() : nullptr,
        options.private_element, options.image_limits);
}

std::expected<Pixmap, std::string> rasterize_svg(std::string_view svg_text, std::uint32_t width,
    std::uint32_t height, std::uint32_t max_side, platform::svg::ImageLimits const& image_limits)
{
    // This rasteriser lives only for this call.
    platform::svg::InProcessRasteriser here;
    return rasterize_svg(here, svg_text, width, height, max_side, image_limits);
}

std::expected<Pixmap, std::string> rasterize_svg(Rasteriser& rasteriser, std::string_view svg_text,
    std::uint32_t width, std::uint32_t height, std::uint32_t max_side,
    platform::svg::ImageLimits const& image_limits)
{
    auto tree = parse_svg_tree(rasteriser, svg_text, image_limits);
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    // The size is checked before draw, so an oversized drawing allocates nothing.
    auto const fitted = fitted_size(tree_size(**tree), width, height);
    if (auto refused = refuse_undrawable(std::nullopt, fitted.width, fitted.height, max_side))
        return std::unexpected(std::move(*refused));
    auto pixmap = (*tree)->draw(fitted.width, fitted.height, platform::svg::Transform::scale(fitted.scale));
    return unless_images_refused(**tree, std::move(pixmap));
}

static std::expected<Pixmap, std::string> rasterize_element_unchecked(SvgTree const& tree,
    std::string_view element_id, std::uint32_t width, std::uint32_t height, std::uint32_t max_side)
{
    // Sizes are checked twice, against max_side and then against Pixmap's own limit, before the
    // ink check and the draw.
    if (auto found = find_group(tree, element_id); !found)
        return std::unexpected(std::move(found.error()));
    auto const fitted = fitted_size(tree_size(tree), width, height);
    if (auto refused = refuse_undrawable(element_id, fitted.width, fitted.height, max_side))
        return std::unexpected(std::move(*refused));
    if (auto refused = Pixmap::refuse_size(fitted.width, fitted.height))
        return std::unexpected(std::move(*refused));
    if (!tree.ink_bounds(element_id))
        return std::unexpected(error_text(errors.no_visible_area, element_id));
    // The renderer draws the node under its ancestors' transforms, so the group lands where
    // it lies in the whole drawing.
    auto pixmap = tree.draw_node(
        fitted.width, fitted.height, element_id, platform::svg::Transform::scale(fitted.scale));
    // A failed draw is reported as no visible area, and the renderer's own message is not kept.
    if (!pixmap)
        return std::unexpected(error_text(errors.no_visible_area, element_id));
    return pixmap;
}

static std::expected<BoxedElement, std::string> rasterize_element_boxed_unchecked(SvgTree const& tree,
    std::string_view element_id, std::uint32_t width, std::uint32_t height, PartBox part_box,
    std::uint32_t max_side)
{
    if (auto found = find_group(tree, element_id); !found)
        return std::unexpected(std::move(found.error()));
    // The full fitted canvas is checked against max_side here, even though draw_boxed may later
    // use a smaller box.
    auto const fitted = fitted_size(tree_size(tree), width, height);
    if (auto refused = refuse_undrawable(element_id, fitted.width, fitted.height, max_side))
        return std::unexpected(std::move(*refused));
    auto const ink = tree.ink_bounds(element_id);
    if (!ink)
        return std::unexpected(error_text(errors.no_visible_area, element_id));
    return draw_boxed(tree, element_id, ink, fitted, part_box, max_side);
}

static std::expected<BoxedElement, std::string> rasterize_node_boxed_unchecked(SvgTree const& tree,
    std::string_view node_id, std::uint32_t width, std::uint32_t height, PartBox part_box,
    std::uint32_t max_side)
{
    // Any node kind is accepted, and missing ink is passed on, so an inkless node yields a blank
    // box rather than an error.
    if (!tree.node_kind(node_id))
        return std::unexpected(error_text(errors.not_found, node_id));
    auto const fitted = fitted_size(tree_size(tree), width, height);
    if (auto refused = refuse_undrawable(node_id, fitted.width, fitted.height, max_side))
        return std::unexpected(std::move(*refused));
    return draw_boxed(tree, node_id, tree.ink_bounds(node_id), fitted, part_box, max_side);
}

static std::expected<CroppedElement, std::string> rasterize_element_cropped_unchecked(
    SvgTree const& tree, std::string_view element_id, float scale, std::uint32_t max_side)
{
    if (auto found = find_group(tree, element_id); !found)
        return std::unexpected(std::move(found.error()));
    auto const box = tree.ink_bounds(element_id);
    if (!box)
        return std::unexpected(error_text(errors.no_visible_area, element_id));
    // The origin and box are in the tree's units. The pixmap is the box times scale, rounded up:
    // 10.2 units at scale 2 gives 21 pixels.
    CanvasPoint const origin { static_cast<float>(box->x), static_cast<float>(box->y) };
    auto const width = saturating_u32(std::ceil(static_cast<float>(box->width) * scale));
    auto const height = saturating_u32(std::ceil(static_cast<float>(box->height) * scale));
    if (auto refused = refuse_undrawable(element_id, width, height, max_side))
        return std::unexpected(std::move(*refused));
    // The ink's top-left is shifted to the origin first and then scaled, so the pixmap starts at
    // the ink box.
    auto const transform = platform::svg::Transform::scale(scale).after(
        platform::svg::Transform::translate(-origin.x, -origin.y));
    auto pixmap = tree.draw_node(width, height, element_id, transform);
    if (!pixmap)
        return std::unexpected(error_text(errors.no_visible_area, element_id));
    // The ink box may hold pixels below visible_alpha, so the covered area is measured from the
    // pixels themselves.
    auto const coverage = visible_coverage(*pixmap);
    if (!coverage.any())
        return std::unexpected(error_text(errors.no_visible_area, element_id));
    // Pixel bounds are mapped back to canvas units, with +1 because right and bottom are inclusive
    // pixels. For origin x=10, scale 2 and coverage columns 3 to 8, left is 11.5 and right is
    // 14.5.
    CanvasRect const visible {
        .left = origin.x + static_cast<float>(coverage.left) / scale,
        .top = origin.y + static_cast<float>(coverage.top) / scale,
        .right = origin.x + static_cast<float>(coverage.right + 1) / scale,
        .bottom = origin.y + static_cast<float>(coverage.bottom + 1) / scale,
    };
    return CroppedElement { std::move(*pixmap), origin, visible };
}

std::expected<Pixmap, std::string> rasterize_element(SvgTree const& tree, std::string_view element_id,
    std::uint32_t width, std::uint32_t height, std::uint32_t max_side)
{
    // Each public variant wraps its unchecked worker, so a size refusal recorded by the tree takes
    // precedence.
    return unless_images_refused(
        tree, rasterize_element_unchecked(tree, element_id, width, height, max_side));
}

std::expected<BoxedElement, std::string> rasterize_element_boxed(SvgTree const& tree,
    std::string_view element_id, std::uint32_t width, std::uint32_t height, PartBox part_box,
    std::uint32_t max_side)
{
    return unless_images_refused(
        tree, rasterize_element_boxed_unchecked(tree, element_id, width, height, part_box, max_side));
}

std::expected<BoxedElement, std::string> rasterize_node_boxed(SvgTree const& tree, std::string_view node_id,
    std::uint32_t width, std::uint32_t height, PartBox part_box, std::uint32_t max_side)
{
    return unless_images_refused(
        tree, rasterize_node_boxed_unchecked(tree, node_id, width, height, part_box, max_side));
}

std::expected<CroppedElement, std::string> rasterize_element_cropped(
    SvgTree const& tree, std::string_view element_id, float scale, std::uint32_t max_side)
{
    return unless_images_refused(
        tree, rasterize_element_cropped_unchecked(tree, element_id, scale, max_side));
}

}
