/*
 * Tests for the text edits on face SVG: replacing the text of the first text element under an id,
 * cutting elements listed by id, and finding ranges and nodes by id. Each result is checked
 * against a string built by hand from the source, usually by cutting or swapping one known piece,
 * so any byte changed outside the edit fails the test. The fixture and edge cases pin down which
 * elements match (the exact `id` attribute, in document order, outside metadata), what is left
 * unchanged, and when an edit is refused.
 */
#include "vantrelle-core/src/svg/processor.hpp"
#include "vantrelle-core/tests/svg/fixture_text.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vantrelle_core::svg {
namespace {

using test::read_fixture;
using test::replaced;

// True when the text still parses with the same options the processor uses, so an edit never
// leaves a face that can no longer be read.
bool parses(std::string_view text)
{
    return platform::xml::Document::parse(text, face_xml_options).has_value();
}

TEST(ReplaceElementText, ChangesOnlyTheDigitsInAFaceWithEveryXmlFeature)
{
    auto const source = read_fixture("mixed.svg");
    // The fixture must really start with a UTF-8 byte order mark and use CRLF line ends, or the
    // test would not cover them.
    ASSERT_TRUE(source.starts_with("\xEF\xBB\xBF"));
    ASSERT_NE(source.find("\r\n"), std::string::npos);

    // The fixture's "hours" group holds the text 12; only those two digits may change, keeping the
    // single-quoted attributes around them.
    auto const result = replace_element_text(source, "hours", "7");
    EXPECT_EQ(result, replaced(source, "<text x='1' y='2'>12</text>", "<text x='1' y='2'>7</text>"));
    EXPECT_TRUE(parses(result));
}

TEST(RemoveElementsById, CutsOnlyTheListedGroupsOutOfAFaceWithEveryXmlFeature)
{
    auto const source = read_fixture("mixed.svg");
    std::vector<std::string> const ids { "hand", "dial" };
    auto const result = remove_elements_by_id(source, ids);
    ASSERT_TRUE(result) << result.error();

    auto const dial_start = source.find("<g id='dial'");
    // The first "</g>" after the dial's start closes the dial only because the dial holds no
    // nested group; the 4 is the length of "</g>".
    auto const dial_end = source.find("</g>", dial_start) + 4;
    auto expected = source;
    expected.erase(dial_start, dial_end - dial_start);
    expected = replaced(expected, "<g id='hand' fill='#ffffff'><rect width='1' height='2'/></g>", "");
    EXPECT_EQ(*result, expected);
    EXPECT_TRUE(parses(*result));
}

// One edge case; `name` becomes the test's name through the generator at the end of the
// instantiation.
struct TextCase {
    char const* name;
    std::string source;
    std::string id;
    std::string new_text;
    std::string expected;
};

class ReplaceElementTextCases : public testing::TestWithParam<TextCase> { };

TEST_P(ReplaceElementTextCases, GivesTheExpectedText)
{
    auto const& c = GetParam();
    EXPECT_EQ(replace_element_text(c.source, c.id, c.new_text), c.expected);
}

// The cases show the rule: the first `text` element under the first exact `id` match has its
// direct character data replaced whole, including white space, entities and CDATA. A `tspan` or
// comment stays; with no direct data, nothing changes and no later `text` is tried. The new text
// goes in unescaped, and text that is not XML comes back unchanged.
INSTANTIATE_TEST_SUITE_P(Edges, ReplaceElementTextCases,
    testing::Values(TextCase { "InGroup", R"(<svg><g id="h"><text>12</text></g></svg>)", "h", "7",
                        R"(<svg><g id="h"><text>7</text></g></svg>)" },
        TextCase { "IdOnTextItself", R"(<svg><text id="t">1</text></svg>)", "t", "9",
            R"(<svg><text id="t">9</text></svg>)" },
        TextCase { "TextAfterTspan", R"(<svg><g id="h"><text><tspan>1</tspan>2</text></g></svg>)", "h", "5",
            R"(<svg><g id="h"><text><tspan>1</tspan>5</text></g></svg>)" },
        TextCase { "OnlyTspan", R"(<svg><g id="h"><text><tspan>1</tspan></text></g></svg>)", "h", "5",
            R"(<svg><g id="h"><text><tspan>1</tspan></text></g></svg>)" },
        TextCase { "SelfClosingText", R"(<svg><g id="h"><text/></g></svg>)", "h", "5",
            R"(<svg><g id="h"><text/></g></svg>)" },
        TextCase { "EmptyText", R"(<svg><g id="h"><text></text></g></svg>)", "h", "5",
            R"(<svg><g id="h"><text></text></g></svg>)" },
        TextCase { "NoLaterTextTried", R"(<svg><g id="h"><text/><text>3</text></g></svg>)", "h", "5",
            R"(<svg><g id="h"><text/><text>3</text></g></svg>)" },
        TextCase { "FirstOfTwoSameIds",
            R"(<svg><g id="h"><text>1</text></g><g id="h"><text>2</text></g></svg>)", "h", "8",
            R"(<svg><g id="h"><text>8</text></g><g id="h"><text>2</text></g></svg>)" },
        TextCase { "IdCaseDiffers", R"(<svg><g id="H"><text>1</text></g></svg>)", "h", "8",
            R"(<svg><g id="H"><text>1</text></g></svg>)" },
        TextCase { "OnlyXmlId", R"(<svg><g xml:id="h"><text>1</text></g></svg>)", "h", "8",
            R"(<svg><g xml:id="h"><text>1</text></g></svg>)" },
        TextCase { "NoSuchId", R"(<svg><g id="h"><text>1</text></g></svg>)", "m", "8",
            R"(<svg><g id="h"><text>1</text></g></svg>)" },
        TextCase { "NewTextVerbatim", R"(<svg><g id="h"><text>1</text></g></svg>)", "h", "<&",
            R"(<svg><g id="h"><text><&</text></g></svg>)" },
        TextCase { "NotXml", R"(<svg><g id="h"><text>1</text></svg>)", "h", "8",
            R"(<svg><g id="h"><text>1</text></svg>)" },
        TextCase { "WhiteSpaceCounts", "<svg><g id=\"h\"><text>\n  </text></g></svg>", "h", "4",
            R"(<svg><g id="h"><text>4</text></g></svg>)" },
        TextCase { "RawEntitiesAndCdataReplacedWhole",
            R"(<svg><g id="h"><text>&amp;<![CDATA[x]]>&#65;</text></g></svg>)", "h", "4",
            R"(<svg><g id="h"><text>4</text></g></svg>)" },
        TextCase { "CommentBeforeText", R"(<svg><g id="h"><text><!--c-->4</text></g></svg>)", "h", "6",
            R"(<svg><g id="h"><text><!--c-->6</text></g></svg>)" },
        TextCase { "AnyNamespace", R"(<svg><s:text xmlns:s="urn:s" id="h">3</s:text></svg>)", "h", "6",
            R"(<svg><s:text xmlns:s="urn:s" id="h">6</s:text></svg>)" }),
    [](auto const& info) { return std::string(info.param.name); });

// Like TextCase, but with a list of ids to cut and no replacement text.
struct RemoveCase {
    char const* name;
    std::string source;
    std::vector<std::string> ids;
    std::string expected;
};

class RemoveElementsByIdCases : public testing::TestWithParam<RemoveCase> { };

TEST_P(RemoveElementsByIdCases, GivesTheExpectedText)
{
    auto const& c = GetParam();
    auto const result = remove_elements_by_id(c.source, c.ids);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, c.expected);
}

// Removal cuts each listed element's whole span, nested matches included, and keeps the white
// space around it. An id on the root leaves only the prolog and the line ends outside the root.
// Matching ignores `xml:id` and case, and multi-byte characters before a match must not shift the
// cut.
INSTANTIATE_TEST_SUITE_P(Edges, RemoveElementsByIdCases,
    testing::Values(RemoveCase { "NestedBothListed", R"(<svg><g id="a"><g id="b"/></g><g id="c"/></svg>)",
                        { "b", "a" }, R"(<svg><g id="c"/></svg>)" },
        RemoveCase { "InnerOnly", R"(<svg><g id="a"><g id="b"/>t</g></svg>)", { "b" },
            R"(<svg><g id="a">t</g></svg>)" },
        RemoveCase {
            "DuplicateIds", R"(<svg><g id="a"/>x<g id="a">y</g></svg>)", { "a" }, R"(<svg>x</svg>)" },
        RemoveCase { "AdjacentIds", R"(<svg><g id="a"/><g id="b"></g><g id="c"/></svg>)", { "a", "b" },
            R"(<svg><g id="c"/></svg>)" },
        RemoveCase { "IdOnRoot", "<?xml version=\"1.0\"?>\n<svg id=\"r\"><g id=\"a\"/></svg>\n", { "a", "r" },
            "<?xml version=\"1.0\"?>\n\n" },
        RemoveCase { "EmptyList", R"(<svg><g id="a"/></svg>)", {}, R"(<svg><g id="a"/></svg>)" },
        RemoveCase { "NothingMatches", R"(<svg><g id="a"/></svg>)", { "z" }, R"(<svg><g id="a"/></svg>)" },
        RemoveCase { "CaseAndXmlIdDoNotMatch", R"(<svg><g id="A"/><g xml:id="a"/></svg>)", { "a" },
            R"(<svg><g id="A"/><g xml:id="a"/></svg>)" },
        RemoveCase { "WhiteSpaceStays", "<svg>\r\n  <g id=\"a\">\r\n</g>\r\n</svg>", { "a" },
            "<svg>\r\n  \r\n</svg>" },
        RemoveCase { "MultiByteBefore", "<svg><desc>r\xC3\xA9veil \xE2\x98\x83</desc><g id='a'/></svg>",
            { "a" }, "<svg><desc>r\xC3\xA9veil \xE2\x98\x83</desc></svg>" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(RemoveElementsById, RefusesTextThatIsNotXmlEvenWithNothingToRemove)
{
    for (auto ids : { std::vector<std::string> {}, std::vector<std::string> { "a" } }) {
        auto const result = remove_elements_by_id("<svg>\n<g id='a'></svg>", ids);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Failed to parse SVG: mismatched tag at line 2, column "))
            << result.error();
    }
}

TEST(SvgTextEdits, DeeplyNestedGroupsAreEditedWithoutRecursion)
{
    // One hundred thousand nested groups would exhaust the stack of a recursive walk. Each of the
    // three edits must get through them and still give exact text.
    constexpr int depth = 100'000;
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<g>";
        close += "</g>";
    }
    auto const text = "<svg id='r'>" + open + "<g id='deep'><text>1</text></g>" + close + "</svg>";
    EXPECT_EQ(replace_element_text(text, "deep", "2"),
        "<svg id='r'>" + open + "<g id='deep'><text>2</text></g>" + close + "</svg>");
    auto const removed = remove_elements_by_id(text, std::vector<std::string> { "deep" });
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, "<svg id='r'>" + open + close + "</svg>");
    // The id on the root reaches the one `text` element at the bottom of the nesting.
    EXPECT_EQ(replace_element_text(text, "r", "3"),
        "<svg id='r'>" + open + "<g id='deep'><text>3</text></g>" + close + "</svg>");
}

// Metadata children carry the ids of the groups they name; the edits reach the drawing only.
TEST(SvgTextEdits, MetadataIdsNameNoDrawnElement)
{
    // Each id here also appears on a drawn group or on nothing drawn; "only" and "m" exist only
    // inside the metadata.
    std::string const metadata =
        R"(<metadata><vantrelle id="m"><text id="t" value="$hour"/><rotate id="h" value="0"/>)"
        R"(<show id="only" value="true"><text>9</text></show></vantrelle></metadata>)";
    std::string const drawing = R"(<g id="t"><text>12</text></g><g id="h"/>)";
    auto const text = "<svg>" + metadata + drawing + "</svg>";

    EXPECT_EQ(replace_element_text(text, "t", "7"),
        "<svg>" + metadata + R"(<g id="t"><text>7</text></g><g id="h"/></svg>)");
    // "only" names just a metadata element, so the text inside `show` is not touched.
    EXPECT_EQ(replace_element_text(text, "only", "7"), text);

    // Of the three ids, only "h" names a drawn element; "only" and "m" remove nothing, so the
    // metadata comes back byte for byte.
    auto const removed = remove_elements_by_id(text, std::vector<std::string> { "h", "only", "m" });
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, "<svg>" + metadata + R"(<g id="t"><text>12</text></g></svg>)");

    auto document = platform::xml::Document::parse(text, face_xml_options);
    ASSERT_TRUE(document);
    std::vector<std::string> const ids { "t", "h", "only" };
    std::vector<std::string_view> found;
    // Ranges are slices of the same text the document was parsed from, so each must be exactly one
    // drawn group.
    for (auto range : collect_element_ranges_by_id(*document, ids))
        found.push_back(platform::xml::slice(text, range));
    EXPECT_EQ(
        found, (std::vector<std::string_view> { R"(<g id="t"><text>12</text></g>)", R"(<g id="h"/>)" }));
    // Looking up a metadata-only id gives the no_node marker rather than the metadata element.
    EXPECT_EQ(find_drawn_element_by_id(*document, "only"), platform::xml::no_node);
}

// A hidden list of thousands of ids is looked up once per element.
TEST(RemoveElementsById, ALongListOfIdsRemovesExactlyTheListed)
{
    std::string text = "<svg>";
    std::vector<std::string> ids;
    // The 4000 groups are e0 to e3999, while the list asks for e0, e2, ... e7998. Half the list
    // matches nothing, and only the odd-numbered groups must survive.
    for (int i = 0; i < 4000; ++i) {
        text += fmt::format(R"(<g id="e{}"/>)", i);
        ids.push_back(fmt::format("e{}", 2 * i));
    }
    text += "</svg>";
    auto const removed = remove_elements_by_id(text, ids);
    ASSERT_TRUE(removed) << removed.error();
    std::string expected = "<svg>";
    for (int i = 1; i < 4000; i += 2)
        expected += fmt::format(R"(<g id="e{}"/>)", i);
    EXPECT_EQ(*removed, expected + "</svg>");
}

TEST(CollectElementRangesById, GivesRangesInDocumentOrder)
{
    // The second "b" repeats an id, and "a" sits inside the first "b".
    std::string const text = R"(<svg><g id="b"><g id="a"/></g><g id="b"/><g id="c"/></svg>)";
    auto document = platform::xml::Document::parse(text, face_xml_options);
    ASSERT_TRUE(document);
    std::vector<std::string> const ids { "a", "b" };
    std::vector<std::string_view> found;
    for (auto range : collect_element_ranges_by_id(*document, ids))
        found.push_back(platform::xml::slice(text, range));
    // Nested and repeated matches are all given, unmerged, ordered by where each element starts:
    // the outer "b", then the "a" inside it, then the second "b".
    EXPECT_EQ(found,
        (std::vector<std::string_view> {
            R"(<g id="b"><g id="a"/></g>)", R"(<g id="a"/>)", R"(<g id="b"/>)" }));
    // An empty list finds nothing.
    EXPECT_TRUE(collect_element_ranges_by_id(*document, {}).empty());
}

}
}
