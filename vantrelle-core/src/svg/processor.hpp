#pragma once
// Edits of a face's SVG text that copy the source around the byte ranges the XML reader
// gives, so every byte that is not edited stays as it was.
#include "platform/xml/xml.hpp"

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::svg {

// How every part of the engine reads a face as XML: a DTD may stand in it, and the node
// count is limited only by what an unsigned 32-bit index holds.
inline constexpr platform::xml::ParseOptions face_xml_options {
    .allow_dtd = true,
    .node_limit = 4'294'967'295,
};

// The local name of a face's metadata element. It and everything in it are no part of the
// drawing: no id inside it names a drawn element.
inline constexpr std::string_view metadata_element_name = "vantrelle";

// The first element in document order, outside every metadata element, whose unprefixed id
// equals `id`; no_node when there is none.
platform::xml::NodeIndex find_drawn_element_by_id(
    platform::xml::Document const& document, std::string_view id);

// The text with the first character data of the first `text` element at or inside the
// element of that id replaced by `new_text`, verbatim. Anything that cannot be found (or a
// text that does not parse) leaves the source unchanged.
std::string replace_element_text(std::string_view svg_text, std::string_view id, std::string_view new_text);

// The text without the drawn elements that carry any of the ids; "Failed to parse SVG: {}" when
// the text is not well-formed XML.
std::expected<std::string, std::string> remove_elements_by_id(
    std::string_view svg_text, std::span<std::string const> ids);

// The ranges of the drawn elements whose unprefixed id is listed, in document order.
std::vector<platform::xml::ByteRange> collect_element_ranges_by_id(
    platform::xml::Document const& document, std::span<std::string const> ids);

// The id of an element: its `id` attribute without a namespace prefix, if any.
std::string const* element_id(platform::xml::Document const& document, platform::xml::NodeIndex index);

}
