#pragma once
// What this layer's .cpp files ask of an element read by the XML layer: is it this SVG
// element, does this attribute link somewhere.
#include "platform/xml/xml.hpp"

#include <string_view>

namespace platform::svg {

inline constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";

inline bool is_svg(platform::xml::Node const& element, std::string_view local_name)
{
    return element.local_name == local_name && element.namespace_uri == svg_namespace;
}

// "href", plain or in the XLink namespace.
inline bool is_href(platform::xml::Attribute const& attribute)
{
    return attribute.local_name == "href"
        && (attribute.namespace_uri.empty() || attribute.namespace_uri == platform::xml::xlink_namespace);
}

}
