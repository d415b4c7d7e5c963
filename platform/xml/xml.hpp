#pragma once
// A read-only XML element tree over a source text. Every node and every attribute value
// carries its byte range in that text, so callers edit a document by copying the text
// around those ranges instead of writing a tree out again.
//
// Nodes sit in one flat vector in document order: a node's descendants are the indices
// from it up to its `subtree_end`, its children a chain of `first_child` / `next_sibling`.
// No walk over the tree needs recursion, however deep the document.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::xml {

// Offsets into the parsed text: start inclusive, end exclusive.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    bool operator==(ByteRange const&) const = default;
};

enum class NodeKind : std::uint8_t {
    Root, // the document itself; always node 0, its range is the whole text
    Element,
    Text, // character data, entity references and CDATA sections joined into one node
    Comment,
    ProcessingInstruction,
};

using NodeIndex = std::uint32_t;
inline constexpr NodeIndex no_node = UINT32_MAX;

inline constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view xlink_namespace = "http://www.w3.org/1999/xlink";

struct Attribute {
    std::string prefix; // as written; empty when unprefixed
    std::string local_name;
    std::string namespace_uri; // empty for an unprefixed attribute
    std::string value; // entities expanded, white space normalised
    ByteRange value_range; // the raw text between the quotes
    // False for a default that the DTD adds and for an attribute of an element that an
    // entity's replacement text holds: such values have no bytes of their own to edit.
    bool in_source = true;
};

struct Node {
    NodeKind kind = NodeKind::Element;
    // False when the node comes from an entity's replacement text; its range is then
    // that of the entity reference that brought it in.
    bool in_source = true;
    // An element: from its "<" to the end of its end tag or "/>". Text: the raw source of
    // all its pieces. Comments and processing instructions: the whole markup.
    ByteRange range;
    NodeIndex parent = no_node;
    NodeIndex first_child = no_node;
    NodeIndex next_sibling = no_node;
    NodeIndex subtree_end = 0; // one past the last descendant
    // Elements: the name. Processing instructions: the target in `local_name`.
    std::string prefix;
    std::string local_name;
    std::string namespace_uri;
    // Text and comments: the decoded content. Processing instructions: the data.
    std::string text;
    std::uint32_t first_attribute = 0;
    std::uint32_t attribute_count = 0;

    bool is_element() const { return kind == NodeKind::Element; }
    bool is_text() const { return kind == NodeKind::Text; }
};

// librsvg loads no document of more elements than this (a root and a million more), so no
// face can be drawn from one.
inline constexpr std::uint64_t drawable_element_limit = 1'000'001;

struct ParseOptions {
    bool allow_dtd = false;
    std::uint64_t node_limit = UINT32_MAX;
    // A document is refused as soon as it holds more elements, entities' elements included:
    // a few kilobytes of entities can bring in millions of them.
    std::uint64_t element_limit = drawable_element_limit;
};

struct ParseError {
    std::string message; // what failed, e.g. "mismatched tag"
    std::uint64_t line = 0; // 1-based
    std::uint64_t column = 0; // 1-based, in bytes

    // "mismatched tag at line 3, column 7"
    std::string text() const;
};

class Document {
public:
    // External entities are never loaded, and entity expansion is bounded (a document
    // that expands far beyond its own size is refused).
    static std::expected<Document, ParseError> parse(std::string_view text, ParseOptions const& options = {});

    static constexpr NodeIndex root() { return 0; }
    std::span<Node const> nodes() const { return nodes_; }
    Node const& node(NodeIndex index) const { return nodes_[index]; }
    std::size_t size() const { return nodes_.size(); }

    std::span<Attribute const> attributes(NodeIndex index) const;
    // The first attribute of that local name in that namespace; an empty namespace means an
    // unprefixed attribute. Null when there is none.
    Attribute const* attribute(
        NodeIndex index, std::string_view local_name, std::string_view namespace_uri = {}) const;

    // The first element in document order whose unprefixed `id` equals `id` byte for byte.
    NodeIndex find_element_by_id(std::string_view id) const;

private:
    friend class Builder;
    std::vector<Node> nodes_;
    std::vector<Attribute> attributes_;
};

// A read that keeps no tree: the sink hears of every element, in document order, when its
// start tag has been read and again when it ends. It needs a small part of the memory of a
// Document, for callers that keep only a little of what they read.
class ElementSink {
public:
    virtual ~ElementSink() = default;
    // `element` is as a Document would hold it, except that its range covers only the start
    // tag and it has no child, sibling, subtree or attribute indices. It and `attributes`
    // are valid only during the call.
    virtual void start_element(Node const& element, std::span<Attribute const> attributes) = 0;
    // The element's whole range, as a Document would give it.
    virtual void end_element(ByteRange range) = 0;
};

// The same checks and errors as `Document::parse`.
std::expected<void, ParseError> read_elements(
    std::string_view text, ParseOptions const& options, ElementSink& sink);

// The part of `text` that `range` covers (clamped to the text).
std::string_view slice(std::string_view text, ByteRange range);

}
