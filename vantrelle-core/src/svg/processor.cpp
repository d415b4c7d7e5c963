#include "vantrelle-core/src/svg/processor.hpp"

#include "platform/text/cut.hpp"

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <unordered_set>

namespace vantrelle_core::svg {

namespace xml = platform::xml;

namespace {

// A list of ids looked up once per element: a face may list thousands.
using IdSet = std::unordered_set<std::string_view>;

IdSet id_set(std::span<std::string const> ids) { return IdSet(ids.begin(), ids.end()); }

bool is_metadata(xml::Node const& node)
{
    return node.is_element() && node.local_name == metadata_element_name;
}

// The ranges that `collect_element_ranges_by_id` gives, gathered in one read that keeps no
// tree: a style change cuts groups on the event-loop thread, where a whole document costs.
class ListedRanges : public xml::ElementSink {
public:
    explicit ListedRanges(std::span<std::string const> ids)
        : ids_(id_set(ids))
    {
    }

    void start_element(xml::Node const& element, std::span<xml::Attribute const> attributes) override
    {
        auto slot = unlisted;
        if (metadata_depth_ > 0 || is_metadata(element)) {
            ++metadata_depth_;
            open_.push_back(slot);
            return;
        }
        // The first unprefixed `id`, as `element_id` reads it.
        for (auto const& attribute : attributes) {
            if (attribute.local_name != "id" || !attribute.namespace_uri.empty())
                continue;
            if (attribute.prefix.empty() && ids_.contains(attribute.value)) {
                slot = ranges.size();
                ranges.emplace_back();
            }
            break;
        }
        open_.push_back(slot);
    }

    void end_element(xml::ByteRange range) override
    {
        if (open_.back() != unlisted)
            ranges[open_.back()] = range;
        open_.pop_back();
        if (metadata_depth_ > 0)
            --metadata_depth_;
    }

    std::vector<xml::ByteRange> ranges; // in the order of the elements' starts

private:
    static constexpr std::size_t unlisted = SIZE_MAX;
    IdSet ids_;
    std::vector<std::size_t> open_; // per open element its slot in `ranges`, or `unlisted`
    std::size_t metadata_depth_ = 0; // open elements at or inside a metadata element
};

}

std::string const* element_id(xml::Document const& document, xml::NodeIndex index)
{
    auto const* id = document.attribute(index, "id");
    return id && id->prefix.empty() ? &id->value : nullptr;
}

namespace {

// Walks the elements with an id, in document order, outside the face's metadata; the first
// for which `stop(index, id)` holds, or no_node.
template <typename Stop>
xml::NodeIndex find_drawn_element(xml::Document const& document, Stop const& stop)
{
    for (xml::NodeIndex i = 0; i < document.size();) {
        auto const& node = document.node(i);
        if (is_metadata(node)) {
            i = node.subtree_end;
            continue;
        }
        if (node.is_element()) {
            if (auto const* id = element_id(document, i); id && stop(i, *id))
                return i;
        }
        ++i;
    }
    return xml::no_node;
}

}

xml::NodeIndex find_drawn_element_by_id(xml::Document const& document, std::string_view id)
{
    return find_drawn_element(
        document, [&](xml::NodeIndex, std::string const& found) { return found == id; });
}

std::string replace_element_text(std::string_view svg_text, std::string_view id, std::string_view new_text)
{
    auto document = xml::Document::parse(svg_text, face_xml_options);
    if (!document)
        return std::string(svg_text);

    auto const target = find_drawn_element_by_id(*document, id);
    if (target == xml::no_node)
        return std::string(svg_text);

    // The element itself counts: an id may stand on the text element.
    auto text_element = xml::no_node;
    for (auto i = target; i < document->node(target).subtree_end; ++i) {
        auto const& node = document->node(i);
        if (node.is_element() && node.local_name == "text") {
            text_element = i;
            break;
        }
    }
    if (text_element == xml::no_node)
        return std::string(svg_text);

    auto character_data = xml::no_node;
    for (auto child = document->node(text_element).first_child; child != xml::no_node;
         child = document->node(child).next_sibling) {
        if (document->node(child).is_text()) {
            character_data = child;
            break;
        }
    }
    // Text that an entity's replacement brings in has no bytes of its own to replace.
    if (character_data == xml::no_node || !document->node(character_data).in_source)
        return std::string(svg_text);

    auto const range = document->node(character_data).range;
    std::string result;
    result.reserve(svg_text.size() - range.size() + new_text.size());
    result.append(svg_text.substr(0, range.start));
    result.append(new_text);
    result.append(svg_text.substr(range.end));
    return result;
}

std::vector<xml::ByteRange> collect_element_ranges_by_id(
    xml::Document const& document, std::span<std::string const> ids)
{
    auto const listed = id_set(ids);
    std::vector<xml::ByteRange> ranges;
    find_drawn_element(document, [&](xml::NodeIndex index, std::string const& id) {
        if (listed.contains(id))
            ranges.push_back(document.node(index).range);
        return false;
    });
    return ranges;
}

std::expected<std::string, std::string> remove_elements_by_id(
    std::string_view svg_text, std::span<std::string const> ids)
{
    ListedRanges listed(ids);
    if (auto read = xml::read_elements(svg_text, face_xml_options, listed); !read)
        return std::unexpected(fmt::format("Failed to parse SVG: {}", read.error().text()));

    auto& ranges = listed.ranges;
    std::ranges::stable_sort(ranges, {}, &xml::ByteRange::start);

    return platform::text::without_ranges(svg_text, ranges, [](xml::ByteRange const& range) {
        return std::pair { range.start, range.end };
    });
}

}
