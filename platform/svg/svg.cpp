#include "platform/svg/svg.hpp"

#include "platform/svg/rsvg_handle.hpp"
#include "platform/svg/svg_names.hpp"

#include "platform/text/cut.hpp"
#include "platform/xml/xml.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <librsvg/rsvg.h>

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <unordered_map>
#include <unordered_set>

namespace platform::svg {

namespace {

constexpr double canvas_dpi = 96;

// Generic families resolve to these first, where the system has them.
constexpr std::string_view generic_families = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias><family>serif</family><prefer><family>Times New Roman</family></prefer></alias>
  <alias><family>sans-serif</family><prefer><family>Arial</family></prefer></alias>
  <alias><family>cursive</family><prefer><family>Comic Sans MS</family></prefer></alias>
  <alias><family>fantasy</family><prefer><family>Impact</family></prefer></alias>
  <alias><family>monospace</family><prefer><family>Courier New</family></prefer></alias>
</fontconfig>
)";

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

// ---- Element kinds by id --------------------------------------------------------------
// librsvg does not say which element an id names, so the text is read once more for the ids
// and element names. The same read finds the elements that are no part of the drawing, and
// which elements draw raster images, directly or through <use>.

// The id a local reference "#id" names; empty for anything else.
std::string_view local_reference(std::span<platform::xml::Attribute const> attributes)
{
    for (auto const& attribute : attributes) {
        if (is_href(attribute) && attribute.value.starts_with('#'))
            return std::string_view(attribute.value).substr(1);
    }
    return {};
}

class IdScan final : public platform::xml::ElementSink {
public:
    explicit IdScan(std::string_view private_element)
        : m_private_element(private_element)
    {
    }

    void start_element(
        platform::xml::Node const& element, std::span<platform::xml::Attribute const> attributes) override
    {
        bool const starts_private =
            m_private_depth == 0 && !m_private_element.empty() && element.local_name == m_private_element;
        if (starts_private)
            m_cut_this = element.in_source;
        if (starts_private || m_private_depth > 0) {
            ++m_private_depth;
            return;
        }
        // What an element draws, its nearest ancestor-or-self with an id draws too.
        std::string const* const enclosing = m_owners.empty() ? nullptr : m_owners.back();
        std::string const* owner = enclosing;
        for (auto const& attribute : attributes) {
            if (attribute.local_name != "id" || !attribute.namespace_uri.empty())
                continue;
            // The map's keys stay in place, so they name the open elements too.
            owner =
                &kinds.try_emplace(attribute.value, is_svg(element, "g") ? NodeKind::Group : NodeKind::Other)
                     .first->first;
            if (enclosing != nullptr)
                m_drawn_by[*owner].push_back(*enclosing);
            break;
        }
        m_owners.push_back(owner);
        if (owner == nullptr)
            return;
        if (is_svg(element, "image"))
            m_image_owners.push_back(*owner);
        if (is_svg(element, "use"))
            if (auto const target = local_reference(attributes); !target.empty())
                m_drawn_by[std::string(target)].push_back(*owner);
    }

    void end_element(platform::xml::ByteRange range) override
    {
        if (m_private_depth > 0) {
            if (--m_private_depth == 0 && m_cut_this)
                cuts.push_back(range);
            return;
        }
        if (!m_owners.empty())
            m_owners.pop_back();
    }

    // The ids of the elements that draw an image, in their subtree or through <use> steps
    // that reach one: marked from the images outwards, so reference cycles end.
    std::unordered_set<std::string> image_drawers() const
    {
        std::vector<std::string_view> pending(m_image_owners.begin(), m_image_owners.end());
        std::unordered_set<std::string> drawers;
        while (!pending.empty()) {
            std::string const id(pending.back());
            pending.pop_back();
            if (!drawers.insert(id).second)
                continue;
            if (auto const next = m_drawn_by.find(id); next != m_drawn_by.end())
                pending.insert(pending.end(), next->second.begin(), next->second.end());
        }
        return drawers;
    }

    std::unordered_map<std::string, NodeKind> kinds;
    // The outermost private elements that have bytes of their own, in document order.
    std::vector<platform::xml::ByteRange> cuts;

private:
    std::string_view m_private_element;
    std::size_t m_private_depth = 0;
    bool m_cut_this = false;
    std::vector<std::string const*> m_owners; // per open element: its nearest id, if any
    std::vector<std::string_view> m_image_owners; // the nearest id above each <image>
    // id -> the ids that draw whatever it draws: its enclosing id and the owners of <use>s of it.
    std::unordered_map<std::string, std::vector<std::string_view>> m_drawn_by;
};

// The text without the cut ranges.
std::string without(std::string_view text, std::span<platform::xml::ByteRange const> cuts)
{
    return platform::text::without_ranges(text, cuts, [](platform::xml::ByteRange const& cut) {
        return std::pair { cut.start, cut.end };
    });
}

// ---- Pixel order ----------------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "cairo's ARGB32 is read as B, G, R, A bytes");

// cairo's ARGB32 in memory is B, G, R, A on this machine: swapping the first and third byte
// of every pixel turns it into R, G, B, A and back. Written on 32-bit words so the compiler
// vectorises it.
void swap_red_blue(std::span<std::uint8_t> bytes)
{
    auto* data = bytes.data();
    std::size_t const count = bytes.size() / 4;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v;
        std::memcpy(&v, data + i * 4, 4);
        v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
        std::memcpy(data + i * 4, &v, 4);
    }
}

template <typename Draw>
std::expected<void, std::string> draw_into(Pixmap& target, Transform const& transform, Draw draw)
{
    auto const bytes = target.data();
    swap_red_blue(bytes);
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(bytes.data(),
        CAIRO_FORMAT_ARGB32, static_cast<int>(target.width()), static_cast<int>(target.height()),
        static_cast<int>(target.stride())));
    if (auto const status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
        swap_red_blue(bytes);
        return std::unexpected(fmt::format("Cannot draw into a {}x{} pixmap: {}", target.width(),
            target.height(), cairo_status_to_string(status)));
    }
    std::expected<void, std::string> result;
    {
        std::unique_ptr<cairo_t, ContextDestroy> cr(cairo_create(surface.get()));
        cairo_matrix_t const matrix { transform.xx, transform.yx, transform.xy, transform.yy, transform.x0,
            transform.y0 };
        cairo_set_matrix(cr.get(), &matrix);
        if (auto const status = cairo_status(cr.get()); status != CAIRO_STATUS_SUCCESS)
            result = std::unexpected(
                fmt::format("Cannot draw under this transform: {}", cairo_status_to_string(status)));
        else
            result = draw(cr.get());
    }
    cairo_surface_flush(surface.get());
    surface.reset();
    swap_red_blue(bytes);
    return result;
}

std::string node_ref(std::string_view id) { return fmt::format("#{}", id); }

// librsvg's rendering errors are bare names ("rendering error: InvalidSize"): said in words
// a face's author can act on.
struct RenderErrorWords {
    std::string_view name;
    std::string_view words;
};
constexpr RenderErrorWords render_error_words[] = {
    { "InvalidSize",
        "it needs a surface (for a pattern, a filter, a mask or a clip) larger than can be made" },
    { "OutOfMemory", "it needs more memory than a drawing may take" },
    { "LimitExceeded", "it is too deep or too large for the renderer's limits" },
};

std::string render_error_text(GError* error)
{
    std::string message = take_message(error, "unknown error");
    for (auto const& [name, words] : render_error_words) {
        if (message.find(name) != std::string::npos)
            return std::string(words);
    }
    return message;
}

// A box with area, or none.
std::optional<Rect> area(RsvgRectangle const& box)
{
    bool const finite =
        std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.width) && std::isfinite(box.height);
    if (!finite || !(box.width > 0) || !(box.height > 0))
        return std::nullopt;
    return Rect { box.x, box.y, box.width, box.height };
}

std::optional<Rect> united(std::optional<Rect> const& a, std::optional<Rect> const& b)
{
    if (!a || !b)
        return a ? a : b;
    double const left = std::min(a->x, b->x), top = std::min(a->y, b->y);
    double const right = std::max(a->x + a->width, b->x + b->width),
                 bottom = std::max(a->y + a->height, b->y + b->height);
    return Rect { left, top, right - left, bottom - top };
}

struct Geometry {
    std::optional<Rect> ink; // what is painted, strokes and effects included
    std::optional<Rect> logical; // the geometry drawn, strokes left out
};

// ---- Large units ----------------------------------------------------------------------
// cairo keeps device coordinates in 24.8 fixed point, which wraps silently past about 8.3
// million, and librsvg reads lengths and the viewBox as single-precision floats. A face is
// drawn under the caller's transform, so what cairo sees is in pixels; its geometry, though,
// librsvg measures with the viewport as device space.

// Past this side, a document is measured in a viewport shrunk by a power of two (so undoing
// it is exact) to at most this side: cairo's fixed point then holds what the face draws
// and a thousand times its size around it, to 1/256 of a unit, and the surfaces librsvg
// measures masks and filters on stay as small as a face's of this size.
constexpr double measured_side = 2048;
// The largest coordinate cairo's fixed point holds.
constexpr double fixed_point_limit = 8388607;
// Single-precision positions at the viewBox's far edges must still tell apart this many
// steps across it: a pixel of the largest texture the face is drawn into.
constexpr double positions_per_side = 8192;

constexpr std::string_view too_large = "The face's sizes are past what can be drawn";

// The power of two that brings the larger side to at most measured_side; 1 for a side within
// it, and for a document without a viewBox, whose units the viewport does not scale.
double measuring_scale(IntrinsicSize const& intrinsic)
{
    double const side = std::max(intrinsic.size.width, intrinsic.size.height);
    if (!intrinsic.viewbox)
        return 1;
    if (!(side > measured_side))
        return 1;
    return std::exp2(-std::ceil(std::log2(side / measured_side)));
}

// The distance between neighbouring single-precision floats at that value (infinite past
// their range).
double float_step(double value)
{
    float const at = static_cast<float>(std::abs(value));
    return double(std::nextafter(at, std::numeric_limits<float>::infinity())) - double(at);
}

// Why a document's units cannot be drawn right, naming the side or edge too large; none when
// they can. Without a viewBox there is no scale to measure it at, so its sides must fit
// cairo's fixed point as they are.
std::optional<std::string> refuse_units(IntrinsicSize const& intrinsic)
{
    if (!intrinsic.viewbox) {
        for (auto const& [name, side] :
            { std::pair { "width", intrinsic.size.width }, std::pair { "height", intrinsic.size.height } }) {
            if (side > fixed_point_limit)
                return fmt::format("{}: its {} is {:g} without a viewBox", too_large, name, side);
        }
        return std::nullopt;
    }
    auto const& box = *intrinsic.viewbox;
    struct Axis {
        std::string_view edge;
        std::string_view side;
        double start;
        double length;
    };
    for (auto const& axis :
        { Axis { "left", "width", box.x, box.width }, Axis { "top", "height", box.y, box.height } }) {
        double const far = std::max(std::abs(axis.start), std::abs(axis.start + axis.length));
        if (axis.length > 0 && !(float_step(far) <= axis.length / positions_per_side))
            return fmt::format("{}: its viewBox's {} edge is at {:g}, too far from 0 for its {} of {:g}",
                too_large, axis.edge, axis.start, axis.side, axis.length);
    }
    return std::nullopt;
}

// The layer of that reference (the whole document for none) in canvas units, measured at
// `scale` (a power of two) and given back unscaled.
std::optional<Geometry> layer_geometry(RsvgHandle* handle, char const* ref, Size size, double scale)
{
    RsvgRectangle const viewport { 0, 0, size.width * scale, size.height * scale };
    RsvgRectangle ink {}, logical {};
    GError* error = nullptr;
    if (!rsvg_handle_get_geometry_for_layer(handle, ref, &viewport, &ink, &logical, &error)) {
        if (error != nullptr)
            g_error_free(error);
        return std::nullopt;
    }
    auto const unscaled = [scale](RsvgRectangle const& box) {
        return RsvgRectangle { box.x / scale, box.y / scale, box.width / scale, box.height / scale };
    };
    return Geometry { area(unscaled(ink)), area(unscaled(logical)) };
}

}

// ---- Pixmap ---------------------------------------------------------------------------

std::expected<Pixmap, std::string> Pixmap::make(std::uint32_t width, std::uint32_t height)
{
    if (auto refused = refuse_size(width, height))
        return std::unexpected(std::move(*refused));
    auto const pixels = std::uint64_t { width } * height;
    auto* data = static_cast<std::uint8_t*>(std::calloc(pixels, 4));
    if (data == nullptr)
        return std::unexpected(fmt::format("Out of memory for a pixmap of {}x{} pixels", width, height));
    return Pixmap(width, height, data);
}

std::optional<std::string> Pixmap::refuse_size(std::uint32_t width, std::uint32_t height)
{
    auto const pixels = std::uint64_t { width } * height;
    if (width == 0 || height == 0 || width > max_side || height > max_side || pixels > max_pixels)
        return fmt::format("A pixmap of {}x{} pixels cannot be made (at most {} on a side and {} pixels)",
            width, height, max_side, max_pixels);
    return std::nullopt;
}

Pixmap Pixmap::adopt_mapping(
    std::uint32_t width, std::uint32_t height, std::uint8_t* data, std::size_t mapped_bytes)
{
    return Pixmap(width, height, data, mapped_bytes);
}

void Pixmap::Free::operator()(std::uint8_t* data) const
{
    if (mapped_bytes != 0)
        ::munmap(data, mapped_bytes);
    else
        std::free(data);
}

// ---- Fonts ----------------------------------------------------------------------------

std::shared_ptr<FontDatabase const> FontDatabase::system()
{
    // Never destroyed: a worker thread may still lay out text while the process exits.
    static auto const* const database = new std::shared_ptr<FontDatabase const>([] {
        std::size_t faces = 0;
        if (FcInit()) {
            FcConfig* config = FcConfigGetCurrent();
            FcConfigParseAndLoadFromMemory(
                config, reinterpret_cast<FcChar8 const*>(generic_families.data()), FcTrue);
            if (FcFontSet* set = FcConfigGetFonts(config, FcSetSystem); set != nullptr)
                faces = static_cast<std::size_t>(set->nfont);
        }
        return std::shared_ptr<FontDatabase const>(new FontDatabase(faces));
    }());
    return *database;
}

// ---- Document -------------------------------------------------------------------------

struct Document::Impl {
    // First, so that what the handle decodes while it is made counts too.
    ImageBudget budget;
    HandlePtr handle;
    std::unordered_map<std::string, NodeKind> kinds;
    std::unordered_set<std::string> image_drawers;
    std::shared_ptr<FontDatabase const> fonts;
    // What the geometry is measured at: see measuring_scale.
    double measure_scale = 1;
};

Document::Document(std::unique_ptr<Impl> impl, Size size)
    : m_impl(std::move(impl))
    , m_size(size)
{
}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

std::expected<Document, std::string> Document::parse(std::string_view text,
    std::shared_ptr<FontDatabase const> fonts, std::string_view private_element,
    ImageLimits const& image_limits, RefusalHook on_refusal)
{
    if (text.empty())
        return std::unexpected("SVG does not parse: the text is empty");
    IdScan scan(private_element);
    if (auto read = platform::xml::read_elements(text, { .allow_dtd = true }, scan); !read)
        return std::unexpected(fmt::format("SVG does not parse: {}", read.error().text()));
    std::string const drawn = scan.cuts.empty() ? std::string() : without(text, scan.cuts);
    std::string_view const drawing = scan.cuts.empty() ? text : std::string_view(drawn);

    auto impl = std::make_unique<Impl>(Impl { .budget = ImageBudget(image_limits, std::move(on_refusal)) });
    // Style sheets are loaded as the handle is made; what they bring counts.
    DecodeScope const decoding(impl->budget);
    // From memory with no base file: references to other files have nothing to resolve against.
    auto handle = handle_from_data(drawing, canvas_dpi);
    if (auto const& refusal = impl->budget.refusal())
        return std::unexpected(*refusal);
    if (!handle)
        return std::unexpected(fmt::format("SVG does not parse: {}", handle.error()));
    impl->handle = std::move(*handle);
    // The scan's image records point into its kinds: read them before the kinds move.
    impl->image_drawers = scan.image_drawers();
    impl->kinds = std::move(scan.kinds);
    impl->fonts = std::move(fonts);

    auto const intrinsic = intrinsic_size(impl->handle.get());
    if (auto const& refusal = impl->budget.refusal())
        return std::unexpected(*refusal);
    if (!intrinsic)
        return std::unexpected(
            "SVG has no size: it gives neither a width and height in absolute units nor a viewBox");
    Size const size = intrinsic->size;
    auto const usable = [](double side) {
        return std::isfinite(side) && side > 0 && side <= std::numeric_limits<float>::max();
    };
    if (!usable(size.width) || !usable(size.height))
        return std::unexpected(fmt::format("SVG has an unusable size {} by {}", size.width, size.height));
    if (auto refused = refuse_units(*intrinsic))
        return std::unexpected(std::move(*refused));
    impl->measure_scale = measuring_scale(*intrinsic);
    return Document(std::move(impl), size);
}

std::optional<std::string> const& Document::image_refusal() const { return m_impl->budget.refusal(); }

std::uint64_t Document::decoded_image_pixels() const { return m_impl->budget.decoded_pixels(); }

void Document::limit_image_pixels(std::uint64_t max_total_pixels)
{
    m_impl->budget.limit_total(max_total_pixels);
}

std::optional<NodeKind> Document::node_kind(std::string_view id) const
{
    auto const found = m_impl->kinds.find(std::string(id));
    if (found == m_impl->kinds.end())
        return std::nullopt;
    return found->second;
}

std::optional<Rect> Document::ink_bounds(std::string_view id) const
{
    if (!node_kind(id))
        return std::nullopt;
    DecodeScope const decoding(m_impl->budget, id);
    auto const geometry =
        layer_geometry(m_impl->handle.get(), node_ref(id).c_str(), m_size, m_impl->measure_scale);
    if (!geometry || m_impl->budget.refusal())
        return std::nullopt;
    // librsvg gives raster images no ink, though it paints them over their logical box.
    if (m_impl->image_drawers.contains(std::string(id)))
        return united(geometry->ink, geometry->logical);
    return geometry->ink;
}

std::optional<Rect> Document::content_bounds() const
{
    DecodeScope const decoding(m_impl->budget);
    auto const geometry = layer_geometry(m_impl->handle.get(), nullptr, m_size, m_impl->measure_scale);
    if (!geometry || m_impl->budget.refusal())
        return std::nullopt;
    return geometry->logical;
}

std::expected<void, std::string> Document::render(Pixmap& target, Transform const& transform) const
{
    if (auto const& refusal = m_impl->budget.refusal())
        return std::unexpected(*refusal);
    DecodeScope const decoding(m_impl->budget);
    auto drawn = draw_into(target, transform, [&](cairo_t* cr) -> std::expected<void, std::string> {
        RsvgRectangle const viewport { 0, 0, m_size.width, m_size.height };
        GError* error = nullptr;
        if (!rsvg_handle_render_document(m_impl->handle.get(), cr, &viewport, &error))
            return std::unexpected(fmt::format("The face cannot be drawn: {}", render_error_text(error)));
        return {};
    });
    // A drawing without its image is no drawing of the face.
    if (auto const& refusal = m_impl->budget.refusal())
        return std::unexpected(*refusal);
    return drawn;
}

std::expected<void, std::string> Document::render_node(
    Pixmap& target, std::string_view id, Transform const& transform) const
{
    if (!node_kind(id))
        return std::unexpected(fmt::format("SVG has no element with the id '{}'", id));
    if (auto const& refusal = m_impl->budget.refusal())
        return std::unexpected(*refusal);
    DecodeScope const decoding(m_impl->budget, id);
    auto drawn = draw_into(target, transform, [&](cairo_t* cr) -> std::expected<void, std::string> {
        RsvgRectangle const viewport { 0, 0, m_size.width, m_size.height };
        GError* error = nullptr;
        auto const ref = node_ref(id);
        if (!rsvg_handle_render_layer(m_impl->handle.get(), cr, ref.c_str(), &viewport, &error))
            return std::unexpected(
                fmt::format("Element '{}' cannot be drawn: {}", id, render_error_text(error)));
        return {};
    });
    if (auto const& refusal = m_impl->budget.refusal())
        return std::unexpected(*refusal);
    return drawn;
}

std::expected<Pixmap, std::string> Document::draw(
    std::uint32_t width, std::uint32_t height, Transform const& transform) const
{
    auto pixmap = Pixmap::make(width, height);
    if (!pixmap)
        return pixmap;
    if (auto drawn = render(*pixmap, transform); !drawn)
        return std::unexpected(std::move(drawn.error()));
    return pixmap;
}

std::expected<Pixmap, std::string> Document::draw_node(
    std::uint32_t width, std::uint32_t height, std::string_view id, Transform const& transform) const
{
    auto pixmap = Pixmap::make(width, height);
    if (!pixmap)
        return pixmap;
    if (auto drawn = render_node(*pixmap, id, transform); !drawn)
        return std::unexpected(std::move(drawn.error()));
    return pixmap;
}

std::expected<std::unique_ptr<Drawing>, std::string> InProcessRasteriser::parse(
    std::string_view text, ParseOptions const& options)
{
    auto document = Document::parse(text, options.fonts ? FontDatabase::system() : nullptr,
        options.private_element, options.image_limits);
    if (!document)
        return std::unexpected(std::move(document.error()));
    return std::make_unique<Document>(std::move(*document));
}

}
