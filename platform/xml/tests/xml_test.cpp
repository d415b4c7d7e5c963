/*
 * Tests the XML reader along two paths: Document::parse, which builds a flat vector of nodes in
 * document order with byte ranges into the source text, and read_elements, which reports the same
 * elements to an ElementSink without keeping them. The range tests cut source bytes out with slice
 * and compare them to exact markup. The sink tests hold each reported element against the parsed
 * node of the same index. The error tests require both paths to fail with the same text, and the
 * hostile tests feed entity expansion, external references and deep nesting that must be refused
 * or read without recursion.
 */
#include "platform/xml/xml.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::xml {
namespace {

// A DOCTYPE is refused unless this is set, as the DtdRefused case below shows, so every test that
// declares entities or attribute defaults parses with it.
ParseOptions const with_dtd { .allow_dtd = true };

// Node indexes run in document order from the root, so the matches come out as they appear in the
// text, an outer element before the inner ones.
std::vector<NodeIndex> elements_named(Document const& document, std::string_view name)
{
    std::vector<NodeIndex> result;
    for (NodeIndex i = 0; i < document.size(); ++i)
        if (document.node(i).is_element() && document.node(i).local_name == name)
            result.push_back(i);
    return result;
}

// Fails the test, naming the element, when the name occurs zero times or several times; with none
// found it returns no_node, so the caller's later checks fail instead of reading past the vector.
NodeIndex only_element(Document const& document, std::string_view name)
{
    auto found = elements_named(document, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? no_node : found.front();
}

// A BOM, CRLF line ends, a DTD with an internal entity, references, CDATA, comments,
// single quotes and multi-byte UTF-8 all stand before the ranges checked.
std::string const mixed =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<!DOCTYPE svg [\r\n  <!ENTITY brand \"Vantrelle \xC3\xA9\">\r\n]>\r\n"
    "<!-- \xE2\x80\x94 face -->\r\n"
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink=\"http://www.w3.org/1999/xlink\">\r\n"
    "  <title>Tom &amp; Jerry \xE2\x98\x83 &brand;</title>\r\n"
    "  <desc><![CDATA[a < b]]> and\r\n more</desc>\r\n"
    "  <g id='h\xC3\xA9' fill = '#0C0' style=\"stroke: #00cc00\"><use xlink:href=\"#g&amp;1\"/></g>\r\n"
    "  <?pi data?>\r\n"
    "</svg>\r\n";

TEST(XmlDocument, RangesStayExactAfterBomCrlfAndEntities)
{
    auto parsed = Document::parse(mixed, with_dtd);
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto const& doc = *parsed;
    // The root's range is the whole text, BOM included, and a subtree_end equal to size() means
    // every node lies below it.
    EXPECT_EQ(doc.node(Document::root()).range, (ByteRange { 0, mixed.size() }));
    EXPECT_EQ(doc.node(Document::root()).subtree_end, doc.size());

    auto const title = only_element(doc, "title");
    // An element's range runs from the '<' of its start tag through its end tag, in raw bytes,
    // with references still spelled as written.
    EXPECT_EQ(slice(mixed, doc.node(title).range), "<title>Tom &amp; Jerry \xE2\x98\x83 &brand;</title>");
    auto const title_text = doc.node(title).first_child;
    ASSERT_NE(title_text, no_node);
    EXPECT_EQ(doc.node(title_text).kind, NodeKind::Text);
    // The text node's range keeps the raw references, while its text holds their replacements:
    // "&amp;" becomes "&" and the declared entity becomes its value.
    EXPECT_EQ(slice(mixed, doc.node(title_text).range), "Tom &amp; Jerry \xE2\x98\x83 &brand;");
    EXPECT_EQ(doc.node(title_text).text, "Tom & Jerry \xE2\x98\x83 Vantrelle \xC3\xA9");
    // One text node spans the whole run, since every piece of character data between two tags is
    // added to the text node that is still open.
    EXPECT_EQ(doc.node(title_text).next_sibling, no_node);

    auto const desc = only_element(doc, "desc");
    auto const desc_text = doc.node(desc).first_child;
    ASSERT_NE(desc_text, no_node);
    // The CDATA markers and the CR of the CRLF lie inside the text node's range, while its text
    // drops the markers and carries the line end as a single LF.
    EXPECT_EQ(slice(mixed, doc.node(desc_text).range), "<![CDATA[a < b]]> and\r\n more");
    EXPECT_EQ(doc.node(desc_text).text, "a < b and\n more");

    auto const g = only_element(doc, "g");
    // The first 11 bytes are "<g id='h", the two-byte UTF-8 character and the closing quote, so
    // the range starts exactly at the '<' despite the BOM, CRLFs and multi-byte text before it.
    EXPECT_EQ(slice(mixed, doc.node(g).range).substr(0, 11), "<g id='h\xC3\xA9'");
    EXPECT_TRUE(slice(mixed, doc.node(g).range).ends_with("</g>"));
    auto const* fill = doc.attribute(g, "fill");
    ASSERT_NE(fill, nullptr);
    // value_range excludes the quotes and is found even with spaces around the '='.
    EXPECT_EQ(slice(mixed, fill->value_range), "#0C0");
    EXPECT_TRUE(fill->in_source);
    auto const* style = doc.attribute(g, "style");
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(slice(mixed, style->value_range), "stroke: #00cc00");
    EXPECT_EQ(doc.find_element_by_id("h\xC3\xA9"), g);

    auto const use = only_element(doc, "use");
    EXPECT_EQ(slice(mixed, doc.node(use).range), "<use xlink:href=\"#g&amp;1\"/>");
    EXPECT_EQ(doc.node(use).parent, g);
    // Attributes are looked up by local name and namespace URI, never by prefix; the prefix is
    // only kept for reporting.
    auto const* href = doc.attribute(use, "href", xlink_namespace);
    ASSERT_NE(href, nullptr);
    EXPECT_EQ(href->prefix, "xlink");
    // value holds the decoded "&", while value_range below keeps the raw "&amp;".
    EXPECT_EQ(href->value, "#g&1");
    EXPECT_EQ(slice(mixed, href->value_range), "#g&amp;1");
    // Without the namespace URI, the same local name matches nothing.
    EXPECT_EQ(doc.attribute(use, "href"), nullptr);

    // Comments and processing instructions keep their markup's range.
    std::vector<std::string_view> markup;
    for (auto const& node : doc.nodes())
        if (node.kind == NodeKind::Comment || node.kind == NodeKind::ProcessingInstruction)
            markup.push_back(slice(mixed, node.range));
    // Exactly two in document order: the XML declaration and the DOCTYPE add no Comment or
    // ProcessingInstruction node.
    EXPECT_EQ(markup, (std::vector<std::string_view> { "<!-- \xE2\x80\x94 face -->", "<?pi data?>" }));
}

TEST(XmlDocument, ElementsCarryNamesNamespacesAndChildrenInOrder)
{
    std::string const text =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:v="urn:v"><v:tint id="a"/>x<!--c--><g xml:id="b"/></svg>)";
    auto parsed = Document::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto const& doc = *parsed;
    // The root's first child is the document element, since nothing comes before it in this text.
    auto const svg = doc.node(Document::root()).first_child;
    ASSERT_NE(svg, no_node);
    EXPECT_EQ(doc.node(svg).namespace_uri, "http://www.w3.org/2000/svg");
    // Namespace declarations are not attributes.
    EXPECT_TRUE(doc.attributes(svg).empty());

    std::vector<NodeKind> kinds;
    for (auto child = doc.node(svg).first_child; child != no_node; child = doc.node(child).next_sibling)
        kinds.push_back(doc.node(child).kind);
    // Children are linked through first_child and next_sibling in source order, the text "x" and
    // the comment standing between the two elements.
    EXPECT_EQ(
        kinds, (std::vector { NodeKind::Element, NodeKind::Text, NodeKind::Comment, NodeKind::Element }));

    auto const tint = doc.node(svg).first_child;
    EXPECT_EQ(doc.node(tint).prefix, "v");
    EXPECT_EQ(doc.node(tint).local_name, "tint");
    EXPECT_EQ(doc.node(tint).namespace_uri, "urn:v");
    EXPECT_EQ(slice(text, doc.node(tint).range), R"(<v:tint id="a"/>)");

    auto const g = elements_named(doc, "g").at(0);
    // xml:id lives in the XML namespace under the prefix "xml", so neither a plain lookup of "id"
    // nor find_element_by_id sees it.
    auto const* xml_id = doc.attribute(g, "id", xml_namespace);
    ASSERT_NE(xml_id, nullptr);
    EXPECT_EQ(xml_id->prefix, "xml");
    EXPECT_EQ(doc.attribute(g, "id"), nullptr);
    EXPECT_EQ(doc.find_element_by_id("b"), no_node);
    // The plain id of v:tint is found even though the element itself is namespaced.
    EXPECT_EQ(doc.find_element_by_id("a"), tint);
    EXPECT_EQ(doc.node(svg).subtree_end, doc.size());
}

TEST(XmlDocument, DefaultedAttributesHaveNoSourceBytes)
{
    std::string const text = "<!DOCTYPE g [<!ATTLIST g fill CDATA '#123'>]><g id='x'/>";
    auto parsed = Document::parse(text, with_dtd);
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto const g = parsed->find_element_by_id("x");
    ASSERT_NE(g, no_node);
    auto const* fill = parsed->attribute(g, "fill");
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->value, "#123");
    // A value defaulted by the ATTLIST has no bytes in the text: in_source is false and
    // value_range is empty.
    EXPECT_FALSE(fill->in_source);
    EXPECT_EQ(fill->value_range.size(), 0u);
}

TEST(XmlDocument, MarkupFromAnEntityTakesTheReferenceRange)
{
    std::string const text = "<!DOCTYPE s [<!ENTITY e \"<b fill='#fff'>q</b>\">]><s>a&e;z</s>";
    auto parsed = Document::parse(text, with_dtd);
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto const b = only_element(*parsed, "b");
    // Elements brought in by an entity take the byte range of the reference "&e;" and are marked
    // as not in source, their attributes too.
    EXPECT_FALSE(parsed->node(b).in_source);
    EXPECT_EQ(slice(text, parsed->node(b).range), "&e;");
    EXPECT_FALSE(parsed->attribute(b, "fill")->in_source);
    // Ranges of siblings never overlap, so cutting one never splits another.
    auto const s = only_element(*parsed, "s");
    // cursor starts at the start of s; each child must begin at or after the end of the previous
    // one, so "a", the entity's b and "z" follow each other without overlapping.
    std::size_t cursor = parsed->node(s).range.start;
    for (auto child = parsed->node(s).first_child; child != no_node;
         child = parsed->node(child).next_sibling) {
        EXPECT_GE(parsed->node(child).range.start, cursor);
        cursor = parsed->node(child).range.end;
    }
}

// One malformed input: the name of its test instance, the text, the options, a part the message
// must contain, and the line the error is reported on.
struct BadDocument {
    char const* name;
    std::string text;
    ParseOptions options;
    std::string_view message_part;
    std::uint64_t line;
};

class XmlErrors : public testing::TestWithParam<BadDocument> { };

// Keeps what a read into a sink reports, to hold it against the Document of the same text.
struct RecordingSink : ElementSink {
    // The node as reported at its start, a copy of its attributes, and whole, the full range
    // filled in when its end_element arrives.
    struct Element {
        Node node;
        std::vector<Attribute> attributes;
        ByteRange whole;
    };
    std::vector<Element> elements;
    // Indexes into elements of the elements whose end has not come yet; the back is the innermost,
    // matching the nesting order of end_element.
    std::vector<std::size_t> open;
    std::size_t deepest = 0;

    void start_element(Node const& element, std::span<Attribute const> attributes) override
    {
        open.push_back(elements.size());
        deepest = std::max(deepest, open.size());
        // The span is copied because the reader reuses its attribute buffer for the next element
        // of a read into a sink.
        elements.push_back({ element, { attributes.begin(), attributes.end() }, {} });
    }
    void end_element(ByteRange range) override
    {
        elements[open.back()].whole = range;
        open.pop_back();
    }
};

// Counts elements and tracks the nesting: depth returns to 0 after a complete read, and deepest
// holds the greatest depth reached.
struct CountingSink : ElementSink {
    std::size_t elements = 0, depth = 0, deepest = 0;
    void start_element(Node const&, std::span<Attribute const>) override
    {
        ++elements;
        deepest = std::max(deepest, ++depth);
    }
    void end_element(ByteRange) override { --depth; }
};

TEST_P(XmlErrors, NameWhatFailedAndWhere)
{
    auto const& bad = GetParam();
    auto parsed = Document::parse(bad.text, bad.options);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find(bad.message_part), std::string::npos) << parsed.error().message;
    EXPECT_EQ(parsed.error().line, bad.line);
    // The reader turns expat's column into a one-based one, so no reported column is 0.
    EXPECT_GE(parsed.error().column, 1u);
    EXPECT_NE(parsed.error().text().find(fmt::format("at line {}, column ", bad.line)), std::string::npos);

    CountingSink sink;
    auto streamed = read_elements(bad.text, bad.options, sink);
    ASSERT_FALSE(streamed);
    // Both paths run the same read, so the sink's error must match the parse's message, line and
    // column exactly.
    EXPECT_EQ(streamed.error().text(), parsed.error().text());
}

TEST(XmlElementSink, HearsEveryElementAsTheDocumentHoldsIt)
{
    // The second element's attributes follow prefixed ones in the same read: nothing of
    // the earlier names may stay behind.
    std::string const reused = "<a xmlns:x='urn:x' x:fill='1' x:style='s'><b fill='#0c0' style='a:b'/>"
                               "<x:c xml:id='i' id='j'><b/></x:c></a>";
    std::string const entity = "<!DOCTYPE a [<!ENTITY e '<p q=\"1\"><r/></p>'>]><a>&e;<s t='2'/></a>";
    // mixed brings elements after a BOM and entities, reused follows prefixed attributes with
    // unprefixed ones in the same buffers, and entity nests elements from an entity inside written
    // ones.
    for (auto const& text : { mixed, reused, entity }) {
        auto parsed = Document::parse(text, with_dtd);
        ASSERT_TRUE(parsed) << parsed.error().text();
        RecordingSink sink;
        ASSERT_TRUE(read_elements(text, with_dtd, sink));
        std::size_t seen = 0;
        // Only elements are compared, in index order, against the sink's records; parents match
        // only if the sink read counts text, comments and instructions exactly as the Document
        // stores them.
        for (NodeIndex i = 0; i < parsed->size(); ++i) {
            auto const& expected = parsed->node(i);
            if (!expected.is_element())
                continue;
            ASSERT_LT(seen, sink.elements.size()) << text;
            auto const& got = sink.elements[seen++];
            EXPECT_EQ(got.node.prefix, expected.prefix);
            EXPECT_EQ(got.node.local_name, expected.local_name);
            EXPECT_EQ(got.node.namespace_uri, expected.namespace_uri);
            EXPECT_EQ(got.node.in_source, expected.in_source);
            EXPECT_EQ(got.node.parent, expected.parent) << expected.local_name;
            EXPECT_EQ(got.node.range.start, expected.range.start);
            // whole must equal the node's full range, which checks the range end_element gives,
            // including the empty-element case.
            EXPECT_EQ(got.whole, expected.range) << expected.local_name;
            auto const attributes = parsed->attributes(i);
            ASSERT_EQ(got.attributes.size(), attributes.size()) << expected.local_name;
            for (std::size_t a = 0; a < attributes.size(); ++a) {
                EXPECT_EQ(got.attributes[a].prefix, attributes[a].prefix);
                EXPECT_EQ(got.attributes[a].local_name, attributes[a].local_name);
                EXPECT_EQ(got.attributes[a].namespace_uri, attributes[a].namespace_uri);
                EXPECT_EQ(got.attributes[a].value, attributes[a].value);
                EXPECT_EQ(got.attributes[a].value_range, attributes[a].value_range);
                EXPECT_EQ(got.attributes[a].in_source, attributes[a].in_source);
            }
        }
        // Equal counts: the sink reported no element that the Document lacks.
        EXPECT_EQ(seen, sink.elements.size()) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Malformed, XmlErrors,
    testing::Values(BadDocument { "Empty", "", {}, "no element found", 1 },
        BadDocument { "Mismatched", "<a>\n<b></a>", {}, "mismatched tag", 2 },
        BadDocument { "Unclosed", "<a>\n<b>", {}, "no element found", 2 },
        BadDocument { "TwoRoots", "<a/><b/>", {}, "junk after document element", 1 },
        BadDocument { "BadEntity", "<a>&nope;</a>", {}, "undefined entity", 1 },
        BadDocument { "UnboundPrefix", "<a x:y='1'/>", {}, "unbound prefix", 1 },
        BadDocument { "DuplicateAttribute", "<a b='1' b='2'/>", {}, "duplicate attribute", 1 },
        BadDocument { "BadUtf8", "<a>\xFF</a>", {}, "not well-formed", 1 },
        BadDocument { "DtdRefused", "<!DOCTYPE a>\n<a/>", {}, "document type declaration is not allowed", 1 },
        BadDocument { "NodeLimit", "<a><b/><c/></a>", { .node_limit = 3 }, "more than 3 nodes", 1 },
        BadDocument { "ElementLimit", "<a><b/>\n<c/></a>", { .element_limit = 2 },
            "the document holds more than 2 elements, more than the SVG renderer loads", 2 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(XmlHostile, BillionLaughsIsRefused)
{
    // Eleven entities, each of the ten upper ones holding ten references to the one below, so
    // lol10 stands for 10^10 copies of "lol" from a text under a kilobyte; expat's amplification
    // check must refuse it.
    std::string text = "<!DOCTYPE lolz [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 10; ++i)
        text += fmt::format("<!ENTITY lol{} \"{}\">\n", i, [&] {
            std::string refs;
            for (int j = 0; j < 10; ++j)
                refs += fmt::format("&lol{};", i - 1);
            return refs;
        }());
    text += "]>\n<lolz>&lol10;</lolz>";
    auto parsed = Document::parse(text, with_dtd);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("amplification"), std::string::npos) << parsed.error().message;
}

// Entities of a few hundred bytes that bring in `count` empty elements inside a root, after a
// comment that pads the text so far that expat allows the amplification.
std::string entity_elements(std::size_t count)
{
    // e0 is one empty element and each level holds ten of the one below, so e6 brings 10^6
    // elements; the comment's 100,000 bytes keep the expansion within the ratio expat allows.
    std::string text = "<!-- " + std::string(100'000, '.') + " -->\n<!DOCTYPE r [\n<!ENTITY e0 \"<g/>\">\n";
    for (int level = 1; level <= 6; ++level) {
        text += fmt::format("<!ENTITY e{} \"", level);
        for (int i = 0; i < 10; ++i)
            text += fmt::format("&e{};", level - 1);
        text += "\">\n";
    }
    text += "]>\n<r>";
    // The decimal digits of the count, each as that many references at its level.
    std::size_t level_size = 1'000'000;
    // With count 1,000,000 the level 6 digit is 1: one "&e6;" gives 10^6 elements, plus r. With
    // count 2,000,002: two "&e6;" and two "&e0;".
    for (int level = 6; level >= 0; --level, level_size /= 10)
        for (std::size_t i = 0; i < count / level_size % 10; ++i)
            text += fmt::format("&e{};", level);
    return text + "</r>";
}

// The SVG renderer loads a root and at most a million elements more: the reader stops at the
// one past that, however few bytes bring them in.
TEST(XmlHostile, ElementsPastWhatTheRendererLoadsAreRefusedAtOnce)
{
    CountingSink most;
    // count is the limit less one, and the root r makes it exactly the limit, which must be read
    // in full.
    auto const fits = entity_elements(drawable_element_limit - 1);
    auto const read = read_elements(fits, with_dtd, most);
    EXPECT_TRUE(read) << read.error().text();
    EXPECT_EQ(most.elements, drawable_element_limit);

    CountingSink beyond;
    auto refused = read_elements(entity_elements(2 * drawable_element_limit), with_dtd, beyond);
    ASSERT_FALSE(refused);
    // The message names the limit, 1000001; the sink heard exactly that many because the element
    // past the limit fails before it is reported.
    EXPECT_EQ(refused.error().message,
        "the document holds more than 1000001 elements, more than the SVG renderer loads");
    EXPECT_EQ(beyond.elements, drawable_element_limit);
}

TEST(XmlHostile, OneLargeEntityRepeatedIsRefused)
{
    // 10,000 references to a 100,000-byte entity ask for about 10^9 bytes from about 150 KB of
    // text, with no nesting at all.
    std::string text = "<!DOCTYPE a [<!ENTITY big \"" + std::string(100'000, 'x') + "\">]><a>";
    for (int i = 0; i < 10'000; ++i)
        text += "&big;";
    text += "</a>";
    auto parsed = Document::parse(text, with_dtd);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("amplification"), std::string::npos) << parsed.error().message;
}

TEST(XmlHostile, AnExternalDtdIsNotFetchedAndDoesNotFail)
{
    std::string const text = "<?xml version=\"1.0\" standalone=\"no\"?>\n"
                             "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                             "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
                             "<svg><text>a&nbsp;b</text></svg>";
    auto parsed = Document::parse(text, with_dtd);
    ASSERT_TRUE(parsed) << parsed.error().text();
    auto const text_node = parsed->node(only_element(*parsed, "text")).first_child;
    ASSERT_NE(text_node, no_node);
    // With standalone="no" and an external DTD that is never read, the undeclared "&nbsp;" does
    // not fail the parse and stays in the text node's range as written.
    EXPECT_EQ(slice(text, parsed->node(text_node).range), "a&nbsp;b");
}

TEST(XmlHostile, ExternalEntitiesAreNeverLoaded)
{
    std::string const text = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>[&x;]</a>";
    auto parsed = Document::parse(text, with_dtd);
    if (!parsed)
        return; // refusing is as good as skipping
    std::string all_text;
    for (auto const& node : parsed->nodes())
        all_text += node.text;
    // If the text is accepted, the external entity must add no text: every node's text together is
    // only the brackets.
    EXPECT_EQ(all_text, "[]");
}

TEST(XmlHostile, DeepNestingIsReadWithoutRecursion)
{
    constexpr std::size_t depth = 100'000;
    std::string text;
    // Each level adds "<g>" and "</g>", 7 bytes, plus the text "deep".
    text.reserve(depth * 7 + 16);
    for (std::size_t i = 0; i < depth; ++i)
        text += "<g>";
    text += "deep";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</g>";
    auto parsed = Document::parse(text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // The root, depth g elements and one text node; appended in document order, the text is last,
    // at index depth + 1.
    ASSERT_EQ(parsed->size(), depth + 2);
    auto const leaf = static_cast<NodeIndex>(depth + 1);
    EXPECT_EQ(parsed->node(leaf).text, "deep");
    EXPECT_EQ(slice(text, parsed->node(leaf).range), "deep");
    std::size_t levels = 0;
    for (auto i = parsed->node(leaf).parent; i != Document::root(); i = parsed->node(i).parent)
        ++levels;
    EXPECT_EQ(levels, depth);
    // Index 1 is the outermost g: it covers the whole text and its subtree_end lies past every
    // node.
    EXPECT_EQ(parsed->node(1).range, (ByteRange { 0, text.size() }));
    EXPECT_EQ(parsed->node(1).subtree_end, depth + 2);
    // Copies and destruction are flat too.
    auto copy = *parsed;
    EXPECT_EQ(copy.size(), parsed->size());
}

TEST(XmlHostile, DeepNestingIsReadIntoASinkWithoutRecursion)
{
    constexpr std::size_t depth = 100'000;
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += "<g>";
    for (std::size_t i = 0; i < depth; ++i)
        text += "</g>";
    CountingSink sink;
    // The same depth read into a sink, with no text inside: every start is matched by an end, so
    // the depth ends at 0.
    ASSERT_TRUE(read_elements(text, {}, sink));
    EXPECT_EQ(sink.elements, depth);
    EXPECT_EQ(sink.deepest, depth);
    EXPECT_EQ(sink.depth, 0u);
}

TEST(XmlHostile, DeepUnclosedNestingIsAnError)
{
    std::string text;
    for (int i = 0; i < 100'000; ++i)
        text += "<g>";
    // 100,000 open elements with no end fail at the end of the text, not through the depth.
    auto parsed = Document::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().message.find("no element found"), std::string::npos);
}

}
}
