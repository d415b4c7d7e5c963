/*
 * Reads XML text with expat either into a Document, a flat vector of nodes in document order with
 * the attributes in a second vector, or into an ElementSink that hears each element as it starts
 * and ends. read_document makes a namespace-aware parser, points its callbacks at a Builder and
 * feeds it the text in chunks. Builder keeps a stack of open elements, links each new node to its
 * parent and previous sibling, and takes byte ranges from expat's current event. Start tags
 * written in the text are scanned again to find each attribute's raw value bytes. Limits, the DTD
 * option and lack of memory all end a read through one message that read_document turns into a
 * ParseError.
 */
#include "platform/xml/xml.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <fmt/format.h>
#include <new>
#include <optional>

namespace platform::xml {

namespace {

// Separates namespace URI, local name and prefix in the names expat reports. The byte
// cannot occur in UTF-8, so no name or URI contains it.
constexpr char name_separator = '\xff';

// Views into a name expat passed to a callback, valid only while that name is.
struct ExpandedName {
    std::string_view namespace_uri;
    std::string_view local_name;
    std::string_view prefix;
};

// With the triplet option expat writes URI, separator, local name, separator, prefix: "urn:v",
// "tint" and "v" for v:tint; a name with no separator has no namespace, and one with a single
// separator has no prefix.
ExpandedName split_name(std::string_view name)
{
    auto first = name.find(name_separator);
    if (first == std::string_view::npos)
        return { {}, name, {} };
    ExpandedName result { name.substr(0, first), name.substr(first + 1), {} };
    auto second = result.local_name.find(name_separator);
    if (second != std::string_view::npos) {
        result.prefix = result.local_name.substr(second + 1);
        result.local_name = result.local_name.substr(0, second);
    }
    return result;
}

// memchr finds a byte many times faster than a loop that looks at every one.
std::size_t count_byte(std::string_view text, char byte)
{
    std::size_t count = 0;
    for (auto found = text.find(byte); found != std::string_view::npos; found = text.find(byte, found + 1))
        ++count;
    return count;
}

// Most names have no prefix or namespace: an empty part costs no call. The target may be
// reused, so it is cleared when the source is empty.
void assign(std::string& target, std::string_view source)
{
    if (!source.empty() || !target.empty())
        target.assign(source);
}

// The four whitespace bytes XML allows between a tag's name and its attributes.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An attribute as written: its qualified name and the bytes between its quotes.
struct RawAttribute {
    std::string_view qualified_name;
    ByteRange value_range;
};

bool is_namespace_declaration(std::string_view qualified_name)
{
    return qualified_name == "xmlns" || qualified_name.starts_with("xmlns:");
}

// The attributes of a start tag as written, in order, without namespace declarations, into
// `result` (cleared first; one buffer serves every tag of a read). The tag has passed
// expat, so it is well-formed; the scan still checks every bound.
void scan_start_tag(std::string_view text, ByteRange tag, std::vector<RawAttribute>& result)
{
    result.clear();
    auto const end = std::min(tag.end, text.size());
    // Skips the '<' and the element's name.
    auto i = tag.start + 1;
    while (i < end && !is_xml_space(text[i]) && text[i] != '/' && text[i] != '>')
        ++i;
    for (;;) {
        while (i < end && is_xml_space(text[i]))
            ++i;
        if (i >= end || text[i] == '/' || text[i] == '>')
            break;
        auto const name_start = i;
        while (i < end && !is_xml_space(text[i]) && text[i] != '=')
            ++i;
        auto const name = text.substr(name_start, i - name_start);
        while (i < end && is_xml_space(text[i]))
            ++i;
        if (i >= end || text[i] != '=')
            break;
        ++i;
        while (i < end && is_xml_space(text[i]))
            ++i;
        if (i >= end || (text[i] != '"' && text[i] != '\''))
            break;
        auto const quote = text[i];
        auto const value_start = ++i;
        // The closing quote is searched for only up to the tag's end; a value may hold the other
        // kind of quote.
        auto const close = text.substr(0, end).find(quote, value_start);
        if (close == std::string_view::npos)
            break;
        i = close;
        // Declarations are left out because expat leaves them out of its attribute list, so
        // positions in both lists line up.
        if (!is_namespace_declaration(name))
            result.push_back({ name, { value_start, i } });
        ++i;
    }
}

// For a prefixed name, "x:fill" matches prefix "x" and local "fill": its size 6 is 1 + 1 + 4, it
// starts with "x", has ':' at index 1 and ends with "fill".
bool names_match(std::string_view qualified_name, ExpandedName const& name)
{
    if (name.prefix.empty())
        return qualified_name == name.local_name;
    return qualified_name.size() == name.prefix.size() + 1 + name.local_name.size()
        && qualified_name.starts_with(name.prefix) && qualified_name[name.prefix.size()] == ':'
        && qualified_name.ends_with(name.local_name);
}

} // namespace

// Collects expat's events into the flat node vector.
class Builder {
public:
    // With a sink, nothing is kept: elements go to the sink and other nodes are only counted.
    Builder(std::string_view text, ParseOptions const& options, XML_Parser parser, ElementSink* sink)
        : text_(text)
        , options_(options)
        , parser_(parser)
        , sink_(sink)
    {
        // This bottom entry stands for the document and is never popped, so open_.back() always
        // exists in a callback; inside_entity looks past it.
        open_.push_back({ Document::root(), no_node, true, 0 });
        if (sink_)
            return;
        Node root;
        root.kind = NodeKind::Root;
        root.range = { 0, text.size() };
        // Growing the vectors of nodes and attributes dominates the time of a read; tags and
        // equals signs give a fair guess of how many there are.
        constexpr std::size_t most_reserved = std::size_t { 1 } << 18;
        auto const tags = count_byte(text, '<');
        auto const equals = count_byte(text, '=');
        // Each '<' may start a node and be followed by a text node, plus the root, hence 2 * tags
        // + 1; the cap of 262,144 keeps a large text from reserving all at once, and past it the
        // vectors grow as usual.
        document_.nodes_.reserve(std::min(2 * tags + 1, most_reserved));
        document_.attributes_.reserve(std::min(equals, most_reserved));
        document_.nodes_.push_back(std::move(root));
    }

    // The trampolines recover the Builder from the user data read_document sets and run each
    // handler through guarded.
    static void XMLCALL on_start(void* self, XML_Char const* name, XML_Char const** atts)
    {
        static_cast<Builder*>(self)->guarded([&](Builder& b) { b.start_element(name, atts); });
    }
    static void XMLCALL on_end(void* self, XML_Char const*)
    {
        static_cast<Builder*>(self)->guarded([](Builder& b) { b.end_element(); });
    }
    static void XMLCALL on_characters(void* self, XML_Char const* s, int length)
    {
        static_cast<Builder*>(self)->guarded(
            [&](Builder& b) { b.characters(std::string_view(s, static_cast<std::size_t>(length))); });
    }
    static void XMLCALL on_cdata(void* self)
    {
        // Both the start and the end of a CDATA section come here with an empty piece, so the
        // markers' bytes widen the open text node's range without adding text.
        static_cast<Builder*>(self)->guarded([](Builder& b) { b.characters({}); });
    }
    static void XMLCALL on_comment(void* self, XML_Char const* data)
    {
        static_cast<Builder*>(self)->guarded([&](Builder& b) { b.markup(NodeKind::Comment, {}, data); });
    }
    static void XMLCALL on_processing_instruction(void* self, XML_Char const* target, XML_Char const* data)
    {
        static_cast<Builder*>(self)->guarded(
            [&](Builder& b) { b.markup(NodeKind::ProcessingInstruction, target, data); });
    }
    static void XMLCALL on_doctype(void* self, XML_Char const*, XML_Char const*, XML_Char const*, int)
    {
        auto& b = *static_cast<Builder*>(self);
        // Failing stops the parser at the DOCTYPE, before any of its declarations are read.
        if (!b.options_.allow_dtd)
            b.fail("a document type declaration is not allowed");
    }

    std::optional<std::string> const& failure() const { return failure_; }

    Document finish()
    {
        // A read into a sink builds no Document; read_elements discards this empty one.
        if (sink_)
            return {};
        document_.nodes_[Document::root()].subtree_end = static_cast<NodeIndex>(document_.nodes_.size());
        return std::move(document_);
    }

private:
    // node is the element's index, last_child the last node linked under it, and start the byte
    // where its start tag's event began, used for a sink's whole range.
    struct OpenElement {
        NodeIndex node;
        NodeIndex last_child;
        bool in_source;
        std::size_t start;
    };

    // No exception may unwind through expat's C frames.
    template <typename F>
    void guarded(F&& f)
    {
        // Once a failure is kept, later callbacks do nothing, so the first message stands and
        // nothing is built after it.
        if (failure_)
            return;
        try {
            f(*this);
        } catch (std::bad_alloc const&) {
            fail("out of memory");
        } catch (...) {
            fail("internal error while reading the document");
        }
    }

    void fail(std::string message)
    {
        if (!failure_)
            failure_ = std::move(message);
        // XML_FALSE makes the stop final: XML_Parse returns an error status instead of a
        // suspension.
        XML_StopParser(parser_, XML_FALSE);
    }

    ByteRange current_event() const
    {
        // The index is negative outside an event and may reach past the text, so both ends are
        // clamped into it; inside an entity's replacement the position is that of the reference.
        auto index = XML_GetCurrentByteIndex(parser_);
        auto count = XML_GetCurrentByteCount(parser_);
        auto start = index < 0 ? std::size_t { 0 } : std::min(static_cast<std::size_t>(index), text_.size());
        auto end = std::min(start + static_cast<std::size_t>(std::max(count, 0)), text_.size());
        return { start, end };
    }

    // An element whose start came from an entity marks everything inside it as coming from an
    // entity too.
    bool inside_entity() const { return open_.size() > 1 && !open_.back().in_source; }

    // Appends a node of that kind under the innermost open element, built in place so that
    // its strings are filled where they stay; nothing when the node limit is reached.
    std::optional<NodeIndex> append(NodeKind kind, bool in_source, ByteRange range)
    {
        auto& nodes = document_.nodes_;
        auto const size = sink_ ? counted_ : nodes.size();
        // The index must also stay below no_node, which marks the absence of a node; with
        // node_limit 3, a fourth node is refused at size 3.
        if (size >= options_.node_limit || size >= no_node) {
            fail(fmt::format("the document has more than {} nodes",
                std::min<std::uint64_t>(options_.node_limit, no_node)));
            return std::nullopt;
        }
        auto const index = static_cast<NodeIndex>(size);
        // Into a sink nodes are only counted, yet each gets the index the Document would give it,
        // so the parents a sink hears match a parsed Document.
        if (sink_) {
            ++counted_;
            return index;
        }
        auto& parent = open_.back();
        auto& node = nodes.emplace_back();
        node.kind = kind;
        node.in_source = in_source;
        node.range = range;
        node.parent = parent.node;
        node.subtree_end = index + 1;
        // The new node becomes the parent's first child or the next sibling of its last one.
        if (parent.last_child == no_node)
            nodes[parent.node].first_child = index;
        else
            nodes[parent.last_child].next_sibling = index;
        parent.last_child = index;
        return index;
    }

    void close_text() { open_text_ = no_node; }

    void start_element(XML_Char const* name, XML_Char const** atts)
    {
        close_text();
        // The count goes up before anything is built, so the element past the limit never reaches
        // the sink; with a limit of 2 the third start fails. The document node is not counted.
        if (++element_count_ > options_.element_limit)
            return fail(
                fmt::format("the document holds more than {} elements, more than the SVG renderer loads",
                    options_.element_limit));
        auto const range = current_event();
        // An element is in the source when no enclosing element comes from an entity and its event
        // starts at a '<'; one brought in by a reference starts at its '&'.
        auto const in_source = !inside_entity() && range.start < text_.size() && text_[range.start] == '<';
        auto const expanded = split_name(name);

        auto& attributes = sink_ ? scratch_attributes_ : document_.attributes_;
        // Into a sink one buffer from index 0 is reused for each tag; into a Document each
        // element's attributes follow those of earlier ones.
        auto const first_attribute = sink_ ? 0 : attributes.size();
        // expat counts name and value slots of the attributes written in the tag, hence the
        // halving; defaulted ones follow them in atts.
        auto const specified =
            static_cast<std::size_t>(std::max(XML_GetSpecifiedAttributeCount(parser_), 0)) / 2;
        raw_.clear();
        if (in_source)
            scan_start_tag(text_, range, raw_);
        std::size_t count = 0;
        for (; atts[2 * count]; ++count) {
            auto const attribute_name = split_name(atts[2 * count]);
            // Into a Document this always holds, so each attribute is appended; into a sink,
            // entries left by an earlier, longer tag are overwritten, and assign clears parts the
            // new name lacks.
            if (first_attribute + count == attributes.size())
                attributes.emplace_back();
            auto& attribute = attributes[first_attribute + count];
            assign(attribute.prefix, attribute_name.prefix);
            assign(attribute.local_name, attribute_name.local_name);
            assign(attribute.namespace_uri, attribute_name.namespace_uri);
            attribute.value = atts[2 * count + 1];
            // A defaulted attribute keeps an empty range at its element's start and stays out of
            // source.
            attribute.value_range = { range.start, range.start };
            attribute.in_source = false;
            if (count < specified && in_source) {
                // expat keeps the written order, with namespace declarations taken out.
                RawAttribute const* match = nullptr;
                // The attribute at the same position is tried first; only on a mismatch is every
                // written attribute searched.
                if (count < raw_.size() && names_match(raw_[count].qualified_name, attribute_name))
                    match = &raw_[count];
                else
                    for (auto const& candidate : raw_)
                        if (names_match(candidate.qualified_name, attribute_name))
                            match = &candidate;
                if (match) {
                    attribute.value_range = match->value_range;
                    attribute.in_source = true;
                }
            }
        }
        attribute_total_ += count;
        // Attribute positions and counts are stored in 32 bits.
        if (attribute_total_ > UINT32_MAX)
            return fail("the document has too many attributes");
        // Read before the new element is pushed, since after that the innermost open element is
        // the new one.
        auto parent = open_.back().node;
        auto index = append(NodeKind::Element, in_source, range);
        if (!index)
            return;
        auto& node = sink_ ? scratch_node_ : document_.nodes_[*index];
        assign(node.prefix, expanded.prefix);
        assign(node.local_name, expanded.local_name);
        assign(node.namespace_uri, expanded.namespace_uri);
        node.first_attribute = static_cast<std::uint32_t>(first_attribute);
        node.attribute_count = static_cast<std::uint32_t>(count);
        // The furthest end of markup so far; later text ranges start no earlier.
        markup_end_ = std::max(markup_end_, range.end);
        // Pushed even into a sink, with the counted index, so this element's children name it as
        // their parent.
        open_.push_back({ *index, no_node, in_source, range.start });
        if (sink_) {
            node.kind = NodeKind::Element;
            node.in_source = in_source;
            node.range = range;
            node.parent = parent;
            // The buffer may hold entries of an earlier, longer tag, so only this tag's count is
            // passed.
            sink_->start_element(node, std::span<Attribute const>(attributes).first(count));
        }
    }

    void end_element()
    {
        close_text();
        auto const range = current_event();
        // expat ends elements in reverse order of their starts, so the innermost open entry is the
        // one ending.
        auto const index = open_.back().node;
        auto const start = open_.back().start;
        open_.pop_back();
        if (sink_) {
            // An empty element's end event has no bytes of its own: it sits just past the "/>".
            ByteRange const whole { start, std::max(start, range.end) };
            markup_end_ = std::max(markup_end_, whole.end);
            sink_->end_element(whole);
            return;
        }
        auto& node = document_.nodes_[index];
        // An empty element's end event has no bytes of its own: it sits just past the "/>".
        node.range.end = std::max(node.range.start, range.end);
        // Every descendant has been appended by now, so they occupy the indexes from this node's
        // next one up to the current size.
        node.subtree_end = static_cast<NodeIndex>(document_.nodes_.size());
        markup_end_ = std::max(markup_end_, node.range.end);
    }

    // One piece of character data: plain text, a character or entity reference, a line end,
    // or (when empty) the start or end of a CDATA section.
    void characters(std::string_view piece)
    {
        auto range = current_event();
        // Pieces from an entity carry the reference's range; in "a&e;z", after the entity's
        // element markup_end_ sits past "&e;", so the text "z" starts there and siblings never
        // overlap.
        range.start = std::max(range.start, markup_end_);
        range.end = std::max(range.end, range.start);
        auto& nodes = document_.nodes_;
        // A new text node starts only when none is open; any element, comment or instruction
        // closes it, so the next run becomes a new node.
        if (open_text_ == no_node) {
            auto index = append(NodeKind::Text, !inside_entity(), range);
            if (!index)
                return;
            open_text_ = *index;
        }
        if (sink_)
            return;
        auto& node = nodes[open_text_];
        // Each piece widens the range and adds its decoded text, so "Tom &amp; Jerry", read in
        // several events, is one node.
        node.range.end = std::max(node.range.end, range.end);
        node.text.append(piece);
    }

    void markup(NodeKind kind, XML_Char const* target, XML_Char const* data)
    {
        close_text();
        auto const range = current_event();
        auto const in_source = !inside_entity() && range.start < text_.size() && text_[range.start] == '<';
        auto index = append(kind, in_source, range);
        if (!index)
            return;
        markup_end_ = std::max(markup_end_, range.end);
        if (sink_)
            return;
        auto& node = document_.nodes_[*index];
        // An instruction's target is kept as local_name and its data as text; a comment keeps only
        // its text.
        if (target)
            node.local_name = target;
        if (data)
            node.text = data;
    }

    std::string_view text_;
    ParseOptions const& options_;
    XML_Parser parser_;
    ElementSink* sink_;
    Document document_;
    // Starts at 1 so the first counted node gets index 1, as in a Document whose root holds index
    // 0.
    std::size_t counted_ = 1; // nodes of a read into a sink, the document itself included
    std::uint64_t attribute_total_ = 0;
    std::uint64_t element_count_ = 0;
    // Reused for every element of a read into a sink, so their strings keep their buffers.
    Node scratch_node_;
    std::vector<Attribute> scratch_attributes_;
    std::vector<OpenElement> open_;
    std::vector<RawAttribute> raw_; // the attributes of the current start tag
    // The text node that still takes pieces, or no_node.
    NodeIndex open_text_ = no_node;
    std::size_t markup_end_ = 0;
    std::optional<std::string> failure_;
};

namespace {

struct ParserHandle {
    // The separator splits namespace, local name and prefix; creation may fail and leave the
    // handle null.
    XML_Parser parser = XML_ParserCreateNS(nullptr, name_separator);
    ParserHandle() = default;
    ParserHandle(ParserHandle const&) = delete;
    ParserHandle& operator=(ParserHandle const&) = delete;
    ~ParserHandle()
    {
        if (parser)
            XML_ParserFree(parser);
    }
};

// expat counts columns from 0; lines already count from 1.
std::uint64_t one_based(XML_Size value) { return static_cast<std::uint64_t>(value) + 1; }

} // namespace

std::string ParseError::text() const
{
    return fmt::format("{} at line {}, column {}", message, line, column);
}

namespace {

// Runs expat over the text into the builder's document or, with a sink, into the sink.
std::expected<Document, ParseError> read_document(
    std::string_view text, ParseOptions const& options, ElementSink* sink)
{
    ParserHandle handle;
    if (!handle.parser)
        return std::unexpected(ParseError { "out of memory", 1, 1 });
    auto parser = handle.parser;
    // The triplet keeps each name's prefix so it can be reported and matched against the written
    // tag.
    XML_SetReturnNSTriplet(parser, XML_TRUE);
    // Parameter entities and external entities are never read: no handler loads them.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);

    Builder builder(text, options, parser, sink);
    XML_SetUserData(parser, &builder);
    XML_SetElementHandler(parser, Builder::on_start, Builder::on_end);
    XML_SetCharacterDataHandler(parser, Builder::on_characters);
    XML_SetCdataSectionHandler(parser, Builder::on_cdata, Builder::on_cdata);
    XML_SetCommentHandler(parser, Builder::on_comment);
    XML_SetProcessingInstructionHandler(parser, Builder::on_processing_instruction);
    XML_SetStartDoctypeDeclHandler(parser, Builder::on_doctype);

    auto status = XML_STATUS_OK;
    auto rest = text;
    do {
        // XML_Parse takes an int length, so larger texts go in chunks of INT_MAX / 2, only the
        // last marked final; an empty text is one final call of length 0.
        auto const chunk = std::min<std::size_t>(rest.size(), INT_MAX / 2);
        auto const last = chunk == rest.size();
        status = XML_Parse(parser, rest.data(), static_cast<int>(chunk), last ? XML_TRUE : XML_FALSE);
        rest.remove_prefix(chunk);
        if (last)
            break;
    } while (status == XML_STATUS_OK);

    // A failure kept by the builder is reported before expat's own, since the stop it caused gives
    // expat an error status too.
    if (builder.failure() || status != XML_STATUS_OK) {
        ParseError error {
            .message = builder.failure() ? *builder.failure() : XML_ErrorString(XML_GetErrorCode(parser)),
            .line = static_cast<std::uint64_t>(XML_GetCurrentLineNumber(parser)),
            .column = one_based(XML_GetCurrentColumnNumber(parser)),
        };
        if (error.message.empty())
            error.message = "the document is not well-formed";
        return std::unexpected(std::move(error));
    }
    return builder.finish();
}

}

std::expected<Document, ParseError> Document::parse(std::string_view text, ParseOptions const& options)
{
    try {
        // Allocation outside expat's callbacks, such as the reserves in Builder's constructor, is
        // caught here.
        return read_document(text, options, nullptr);
    } catch (std::bad_alloc const&) {
        return std::unexpected(ParseError { "out of memory", 1, 1 });
    }
}

std::expected<void, ParseError> read_elements(
    std::string_view text, ParseOptions const& options, ElementSink& sink)
{
    try {
        if (auto read = read_document(text, options, &sink); !read)
            return std::unexpected(std::move(read.error()));
        return {};
    } catch (std::bad_alloc const&) {
        return std::unexpected(ParseError { "out of memory", 1, 1 });
    }
}

std::span<Attribute const> Document::attributes(NodeIndex index) const
{
    auto const& node = nodes_[index];
    // A node's attributes are a contiguous run of the shared vector.
    return std::span<Attribute const>(attributes_).subspan(node.first_attribute, node.attribute_count);
}

Attribute const* Document::attribute(
    NodeIndex index, std::string_view local_name, std::string_view namespace_uri) const
{
    // The first attribute whose local name and namespace URI both match is returned, or null.
    for (auto const& attribute : attributes(index))
        if (attribute.local_name == local_name && attribute.namespace_uri == namespace_uri)
            return &attribute;
    return nullptr;
}

NodeIndex Document::find_element_by_id(std::string_view id) const
{
    // A linear scan in document order over nodes and attributes on each call; the first match is
    // returned.
    for (NodeIndex i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].is_element())
            continue;
        auto const* attribute = this->attribute(i, "id");
        // Only an unprefixed id counts, so xml:id is never matched.
        if (attribute && attribute->prefix.empty() && attribute->value == id)
            return i;
    }
    return no_node;
}

std::string_view slice(std::string_view text, ByteRange range)
{
    // Both ends are clamped into the text, so a range past its end gives a shorter or empty view
    // instead of failing.
    auto const start = std::min(range.start, text.size());
    auto const end = std::clamp(range.end, start, text.size());
    return text.substr(start, end - start);
}

}
