#include "platform/svg/embedded_images.hpp"

#include "platform/svg/data_url.hpp"
#include "platform/svg/image_header.hpp"
#include "platform/svg/rsvg_handle.hpp"
#include "platform/svg/svg_names.hpp"
#include "platform/text/number.hpp"
#include "platform/xml/xml.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_set>

namespace platform::svg {

namespace {

using image::ImageHeader;

// The loader draws an SVG picture at its own size; physical units are taken at the larger of
// the DPIs it and the renderer use, so the size is never read smaller than it decodes.
constexpr double nested_dpi = 96;

struct RefusalText {
    std::string_view too_large;
    std::string_view unreadable;
    std::string_view too_deep;
};
constexpr RefusalText refusals {
    .too_large = "Element '{}' holds an image of {}×{} pixels, past what a face may decode",
    .unreadable = "Element '{}' holds an image whose size cannot be read: {}",
    .too_deep = "Element '{}' holds documents in documents more than {} deep",
};

// How the renderer takes what a URL carries.
enum class Use { Picture, Document };

bool is_scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.';
}

// Where the next "data:" that begins a URL starts, in any case; npos when none does.
std::size_t find_data_url(std::string_view text, std::size_t from)
{
    constexpr std::string_view scheme = "data:";
    for (std::size_t at = text.find(':', from); at != std::string_view::npos; at = text.find(':', at + 1)) {
        if (at < 4)
            continue;
        std::size_t const start = at - 4;
        bool const named =
            platform::text::equals_ignoring_ascii_case(text.substr(start, 4), scheme.substr(0, 4));
        if (named && (start == 0 || !is_scheme_char(text[start - 1])) && start >= from)
            return start;
    }
    return std::string_view::npos;
}

// A URL in style text ends at its closing quote when it is quoted, else where CSS ends an
// unquoted one.
std::string_view url_at(std::string_view text, std::size_t start)
{
    char const before = start > 0 ? text[start - 1] : '\0';
    std::size_t const end = before == '"' || before == '\''
        ? text.find(before, start)
        : text.find_first_of(std::string_view(") \t\r\n\f\"'"), start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

std::string_view as_text(std::vector<std::byte> const& bytes)
{
    return { reinterpret_cast<char const*>(bytes.data()), bytes.size() };
}

bool starts_with(std::vector<std::byte> const& bytes, std::string_view prefix)
{
    return as_text(bytes).starts_with(prefix);
}

// XML by its first character, after a byte-order mark and white space; UTF-16 by its mark.
bool looks_like_xml(std::vector<std::byte> const& bytes)
{
    auto text = as_text(bytes);
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return true;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    auto const first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<';
}

std::optional<std::uint32_t> whole_pixels(double side)
{
    if (!std::isfinite(side) || !(side > 0))
        return std::nullopt;
    return static_cast<std::uint32_t>(std::min(std::ceil(side), double(UINT32_MAX)));
}

// The size the loader draws an SVG picture at: its width and height, else its viewBox (a
// side given in percent takes that share of it, and never less than all of it).
std::expected<ImageHeader, std::string> svg_picture_size(std::string_view text)
{
    auto const handle = handle_from_data(text, nested_dpi);
    if (!handle)
        return std::unexpected(std::string("its SVG does not parse"));
    auto const intrinsic = intrinsic_size(handle->get());
    if (!intrinsic)
        return std::unexpected(std::string("its SVG gives neither a size in absolute units nor a viewBox"));
    auto const columns = whole_pixels(intrinsic->size.width * intrinsic->percent_share);
    auto const rows = whole_pixels(intrinsic->size.height * intrinsic->percent_share);
    if (!columns || !rows)
        return std::unexpected(std::string("its SVG has no size of at least one pixel"));
    return ImageHeader { .width = *columns, .height = *rows, .pixels = std::uint64_t { *columns } * *rows };
}

class Census {
public:
    explicit Census(ImageLimits const& limits)
        : m_limits(limits)
    {
    }

    void scan_document(std::string_view text, std::string const* holder, std::size_t depth);
    void scan_style(std::string_view text, std::string_view holder, std::size_t depth);
    void scan_url(std::string_view url, Use use, std::string_view holder, std::size_t depth);

    bool refused() const { return m_refusal.has_value(); }
    std::expected<std::vector<EmbeddedImage>, std::string> result() &&
    {
        if (m_refusal)
            return std::unexpected(std::move(*m_refusal));
        return std::move(m_images);
    }

private:
    void refuse(std::string text)
    {
        if (!m_refusal)
            m_refusal = std::move(text);
    }
    void count(std::string_view holder, ImageHeader const& header);
    // What a URL loads lies one document deeper than the one it is written in.
    bool enter(std::string_view holder, std::size_t depth)
    {
        if (depth + 1 <= m_limits.max_depth)
            return true;
        refuse(fmt::format(fmt::runtime(refusals.too_deep), holder, m_limits.max_depth));
        return false;
    }

    ImageLimits m_limits;
    std::uint64_t m_total = 0;
    std::vector<EmbeddedImage> m_images;
    std::unordered_set<std::string> m_seen; // a URL and its use: the renderer loads each once
    std::optional<std::string> m_refusal;
};

void Census::scan_document(std::string_view text, std::string const* holder, std::size_t depth)
{
    auto document = platform::xml::Document::parse(text, { .allow_dtd = true });
    if (!document) {
        // A document in a URL that does not read here could still load in the renderer,
        // whose parser differs: what it holds is not known, so it is refused.
        if (holder != nullptr)
            refuse(fmt::format(fmt::runtime(refusals.unreadable), *holder,
                fmt::format("its document does not parse: {}", document.error().text())));
        else
            refuse(fmt::format("SVG does not parse: {}", document.error().text()));
        return;
    }
    auto const nodes = document->nodes();
    // Per node: the id of the nearest element with one, itself or an ancestor.
    std::vector<std::string const*> nearest_id(nodes.size(), nullptr);
    for (platform::xml::NodeIndex i = 0; i < nodes.size() && !refused(); ++i) {
        auto const& node = nodes[i];
        if (!node.is_element())
            continue;
        auto const* id = document->attribute(i, "id");
        nearest_id[i] = id != nullptr               ? &id->value
            : node.parent != platform::xml::no_node ? nearest_id[node.parent]
                                                    : nullptr;
        std::string const& name = holder != nullptr ? *holder
            : nearest_id[i] != nullptr              ? *nearest_id[i]
                                                    : node.local_name;
        bool const picture = is_svg(node, "image") || is_svg(node, "feImage");
        for (auto const& attribute : document->attributes(i)) {
            if (is_href(attribute) && is_data_url(attribute.value))
                scan_url(attribute.value, picture ? Use::Picture : Use::Document, name, depth);
            else
                scan_style(attribute.value, name, depth);
        }
        if (is_svg(node, "style"))
            for (auto child = node.first_child; child != platform::xml::no_node;
                 child = nodes[child].next_sibling)
                if (nodes[child].is_text())
                    scan_style(nodes[child].text, name, depth);
    }
}

void Census::scan_style(std::string_view text, std::string_view holder, std::size_t depth)
{
    for (auto at = find_data_url(text, 0); at != std::string_view::npos && !refused();) {
        auto const url = url_at(text, at);
        scan_url(url, Use::Document, holder, depth);
        at = find_data_url(text, at + std::max<std::size_t>(url.size(), 1));
    }
}

void Census::scan_url(std::string_view url, Use use, std::string_view holder, std::size_t depth)
{
    if (refused() || !m_seen.insert((use == Use::Picture ? "p" : "d") + std::string(url)).second)
        return;
    auto const unreadable = [&](std::string_view why) {
        refuse(fmt::format(fmt::runtime(refusals.unreadable), holder, why));
    };
    auto data = decode_data_url(url);
    if (!data) {
        // The renderer loads nothing from a URL that does not decode; a picture it cannot
        // size is refused all the same.
        if (use == Use::Picture)
            unreadable(data.error());
        return;
    }
    auto const& bytes = data->bytes;
    auto header = image::read_image_header(bytes, data->media_type);
    if (header) {
        // As a document the renderer reads a picture as XML, which it is not.
        if (use == Use::Picture)
            count(holder, *header);
        return;
    }
    if (starts_with(bytes, "\x1F\x8B"))
        return unreadable("it is compressed");
    std::string const outer(holder);
    if (looks_like_xml(bytes)) {
        if (!enter(holder, depth))
            return;
        auto const text = as_text(bytes);
        if (use == Use::Picture) {
            auto const size = svg_picture_size(text);
            if (!size)
                return unreadable(size.error());
            count(holder, *size);
        }
        return scan_document(text, &outer, depth + 1);
    }
    if (use == Use::Picture)
        return unreadable(header.error());
    // Style sheets import others by URL.
    if (find_data_url(as_text(bytes), 0) != std::string_view::npos && enter(holder, depth))
        scan_style(as_text(bytes), holder, depth + 1);
}

void Census::count(std::string_view holder, ImageHeader const& header)
{
    EmbeddedImage image { .element = std::string(holder),
        .width = header.width,
        .height = header.height,
        .pixels = header.pixels };
    if (header.pixels > m_limits.max_pixels || header.pixels > m_limits.max_total_pixels - m_total)
        return refuse(image_past_limit(image));
    m_total += header.pixels;
    m_images.push_back(std::move(image));
}

}

std::expected<std::vector<EmbeddedImage>, std::string> embedded_images(
    std::string_view svg_text, ImageLimits const& limits)
{
    // The renderer loads nothing from a text that spells no data: URL, unless references or
    // UTF-16 spell one that the bytes do not show.
    bool const spelled_out = svg_text.find_first_of(std::string_view("&\0", 2)) == std::string_view::npos;
    if (spelled_out && find_data_url(svg_text, 0) == std::string_view::npos)
        return std::vector<EmbeddedImage> {};
    Census census(limits);
    census.scan_document(svg_text, nullptr, 0);
    return std::move(census).result();
}

std::string image_past_limit(EmbeddedImage const& image)
{
    return fmt::format(fmt::runtime(refusals.too_large), image.element, image.width, image.height);
}

}
