/*
 * Tests recolor_svg, which edits the hex colour texts inside the groups that a request names. Fill
 * writes one colour, and Tint moves each colour in OKLCH space by the change from `from` to `to`.
 * The tests cover which attribute and style spans are rewritten, how url() references reach
 * gradient stops through href chains, which request wins a shared span, the warnings logged, and
 * deeply nested or repeated input. Further tests check srgb_to_oklch and oklch_to_srgb, including
 * out-of-gamut and non-number input, and the hex span helpers.
 */
#include "vantrelle-core/src/svg/recolor.hpp"

#include "platform/testing/log_capture.hpp"
#include "platform/xml/xml.hpp"
#include "vantrelle-core/src/svg/processor.hpp"
#include "vantrelle-core/tests/svg/fixture_text.hpp"
#include "vantrelle-core/tests/svg/hostile_faces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

namespace vantrelle_core::svg {
namespace {

// The reference green used by the tint tests and by many source texts, where it is written as
// #00cc00 or #0c0.
constexpr Rgb green { 0, 204, 0 };
constexpr Rgb red { 255, 0, 0 };

using test::read_fixture;
using test::replaced;

// Builds a request that paints every hex colour in the named groups with one colour.
RecolorRequest fill(std::vector<std::string> ids, Rgb color)
{
    return { std::move(ids), RecolorMode::Fill { color } };
}
// Builds a request that moves the colours of the named groups by the change from `from` to `to`.
RecolorRequest tint(std::vector<std::string> ids, Rgb from, Rgb to)
{
    return { std::move(ids), RecolorMode::Tint { from, to } };
}

// Runs the recolor and records a test failure on error. It then returns an empty string, so the
// comparison that follows also fails.
std::string recolored(std::string_view text, std::vector<RecolorRequest> const& requests)
{
    auto result = recolor_svg(text, requests);
    EXPECT_TRUE(result) << result.error();
    return result ? *result : std::string();
}

// Tints a face that holds one group whose fill is `color`, written out through
// settings::format_color.
std::string tinted(Rgb color, Rgb from, Rgb to)
{
    return recolored(fmt::format(R"(<svg><g id="a" fill="{}"/></svg>)", settings::format_color(color)),
        { tint({ "a" }, from, to) });
}

// Skips the six characters of `fill="` to land on the hash, then parses the next seven characters.
// It therefore relies on the written colour having six digits.
Rgb tinted_color(Rgb color, Rgb from, Rgb to)
{
    auto const text = tinted(color, from, to);
    auto const at = text.find("fill=\"#");
    EXPECT_NE(at, std::string::npos) << text;
    return parse_hex_color_span(std::string_view(text).substr(at + 6, 7));
}

// The distance between two angles on the circle. For 3 and -3 radians, the raw difference of 6
// wraps to about 0.28, the shorter way round.
double hue_distance(double a, double b)
{
    auto d = std::fmod(std::abs(a - b), 2 * std::numbers::pi);
    return std::min(d, 2 * std::numbers::pi - d);
}

// Only colour texts change, so the expected output is the source with exactly those texts
// replaced. The result must still parse with the face XML options.
TEST(RecolorSvg, FillRewritesOnlyColourTextsOfAFaceWithEveryXmlFeature)
{
    auto const source = read_fixture("mixed.svg");
    auto const result = recolored(source, { fill({ "dial" }, red) });

    auto expected = source;
    expected = replaced(expected, "fill='#0c0' stroke=\"#00cc00\"", "fill='#ff0000' stroke=\"#ff0000\"");
    expected = replaced(expected, "fill : #00CC00 '", "fill : #ff0000 '");
    // The circle's gradient, reached through an xlink:href chain, though it lies outside.
    expected = replaced(expected, "stop-color='#00CC00'", "stop-color='#ff0000'");
    expected = replaced(expected, "stop-color: #006600 ;", "stop-color: #ff0000 ;");
    EXPECT_EQ(result, expected);
    EXPECT_TRUE(platform::xml::Document::parse(result, face_xml_options));
}

// Tints whose `from` equals `to` change nothing and are dropped before parsing. So text that is
// not well-formed comes back unchanged when every request is such a tint, or when there are no
// requests. A fill still needs the parse and fails with the parser's position.
TEST(RecolorSvg, TintsFromTheirOwnColourAreDroppedWithoutParsing)
{
    std::string const not_xml = "<svg><g id='a' fill='#00cc00'>";
    EXPECT_EQ(recolored(not_xml, { tint({ "a" }, green, green) }), not_xml);
    EXPECT_EQ(recolored(not_xml, { tint({ "a" }, green, green), tint({ "a" }, red, red) }), not_xml);
    EXPECT_EQ(recolored(not_xml, {}), not_xml);

    auto const refused = recolor_svg(not_xml, std::vector { fill({ "a" }, red) });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to parse SVG: no element found at line 1, column "))
        << refused.error();
}

// Attributes for group a and the attributes expected after a red fill. Group b beside it is never
// named and must stay green.
struct SpanCase {
    char const* name;
    std::string group; // attributes of <g id="a" ...>
    std::string expected;
};

class ColorSpans : public testing::TestWithParam<SpanCase> { };

TEST_P(ColorSpans, FillOfRedRewritesExactlyTheHexColours)
{
    auto const& c = GetParam();
    auto const source = fmt::format("<svg><g id=\"a\" {}/><g id=\"b\" fill=\"#00cc00\"/></svg>", c.group);
    auto const expected =
        fmt::format("<svg><g id=\"a\" {}/><g id=\"b\" fill=\"#00cc00\"/></svg>", c.expected);
    EXPECT_EQ(recolored(source, { fill({ "a" }, red) }), expected);
}

// Short and upper-case colours are written as six lower-case digits. White space around a value
// stays, ASCII or not. Four- and eight-digit colours, functional and keyword colours, and
// !important declarations stay. Property names match case-sensitively, and every matching
// declaration is rewritten. A prefixed fill attribute is skipped, while the fill inside a prefixed
// style is rewritten. stop-color and color on the group itself stay.
INSTANTIATE_TEST_SUITE_P(Values, ColorSpans,
    testing::Values(SpanCase { "ShortUpperCaseGrows", R"(fill="#0C0")", R"(fill="#ff0000")" },
        SpanCase { "StrokeDeclarationOnly", R"(style="stroke: #00cc00; fill: red")",
            R"(style="stroke: #ff0000; fill: red")" },
        SpanCase { "WhiteSpaceStays", "fill=\" #00cc00\t\" style='  stroke :  #0c0  ;fill:#ABCDEF'",
            "fill=\" #ff0000\t\" style='  stroke :  #ff0000  ;fill:#ff0000'" },
        SpanCase { "UnicodeWhiteSpaceStays", "fill=\"\xC2\xA0#00cc00\xE3\x80\x80\"",
            "fill=\"\xC2\xA0#ff0000\xE3\x80\x80\"" },
        SpanCase { "NotSixOrThreeDigits", R"(fill="#00cc00ff" stroke="#0c0f")",
            R"(fill="#00cc00ff" stroke="#0c0f")" },
        SpanCase { "OtherNotations",
            R"x(fill="rgb(0,204,0)" stroke="currentColor" style="fill: #00cc00 !important; stroke:none")x",
            R"x(fill="rgb(0,204,0)" stroke="currentColor" style="fill: #00cc00 !important; stroke:none")x" },
        SpanCase { "NamesAreCaseSensitive", R"(style="Fill: #00cc00; FILL:#00cc00")",
            R"(style="Fill: #00cc00; FILL:#00cc00")" },
        SpanCase { "SeveralDeclarations", R"(style="fill:#111;fill:#222222")",
            R"(style="fill:#ff0000;fill:#ff0000")" },
        SpanCase { "PrefixedAttributeSkipped", R"(xmlns:x="urn:x" x:fill="#00cc00" x:style="fill:#00cc00")",
            R"(xmlns:x="urn:x" x:fill="#00cc00" x:style="fill:#ff0000")" },
        SpanCase { "OtherPropertiesStay", R"(stop-color="#00cc00" color="#00cc00")",
            R"(stop-color="#00cc00" color="#00cc00")" }),
    [](auto const& info) { return std::string(info.param.name); });

// Each url form, quoted or not and padded with spaces or not, leads to gradient g. Both of g's
// stops are rewritten, even though g lies outside group a.
TEST(RecolorSvg, UrlReferencesReachGradientStopsWhereverTheyStand)
{
    for (std::string_view const url :
        { "url(#g)", "url('#g')", "url(\"#g\")", "url( '#g' )", "url(  #g  )" }) {
        // The attribute's quote is chosen to differ from any double quote inside the url, so the
        // source stays well-formed.
        auto const quote = url.find('"') == std::string_view::npos ? '"' : '\'';
        auto const quoted = fmt::format("{}{}{}", quote, url, quote);
        // The rect outside group a holds no hex colour of its own, so only the gradient's stops
        // change.
        auto const source = fmt::format(
            R"(<svg><linearGradient id="g"><stop stop-color="#00cc00"/><stop style="stop-color:#0c0"/></linearGradient>)"
            R"(<g id="a"><rect fill={}/></g><rect id="other" fill={}/></svg>)",
            quoted, quoted);
        auto const expected = replaced(replaced(source, R"(stop-color="#00cc00")", R"(stop-color="#ff0000")"),
            "stop-color:#0c0", "stop-color:#ff0000");
        EXPECT_EQ(recolored(source, { fill({ "a" }, red) }), expected) << url;
    }
}

struct GradientCase {
    char const* name;
    std::string defs;
    std::string expected_defs;
};

class GradientChains : public testing::TestWithParam<GradientCase> { };

// The group's rect points at 'top'. Each case's defs decide which stops, if any, the chain
// reaches.
TEST_P(GradientChains, FollowHrefsToTheFirstStops)
{
    auto const& c = GetParam();
    auto const wrap = [](std::string const& defs) {
        return fmt::format(
            R"x(<svg xmlns:xlink="http://www.w3.org/1999/xlink">{}<g id="a"><rect fill="url(#top)"/></g></svg>)x",
            defs);
    };
    EXPECT_EQ(recolored(wrap(c.defs), { fill({ "a" }, red) }), wrap(c.expected_defs));
}

// A chain may pass through any element with href or xlink:href and may take several steps, and a
// prefixed stop element counts. An element's own stops are used before its link is followed.
// Cycles, links into other files, missing targets and stops nested below direct children leave
// everything unchanged. Stops without a hex colour are skipped while their hex siblings change.
INSTANTIATE_TEST_SUITE_P(Chains, GradientChains,
    testing::Values(
        GradientCase { "Href",
            R"(<radialGradient id="top" href="#base"/><linearGradient id="base"><stop stop-color="#123"/></linearGradient>)",
            R"(<radialGradient id="top" href="#base"/><linearGradient id="base"><stop stop-color="#ff0000"/></linearGradient>)" },
        GradientCase { "XlinkHrefTwoSteps",
            R"(<g id="top" xlink:href="#mid"/><g id="mid" xlink:href="#base"/><g id="base"><x:stop xmlns:x="urn:x" stop-color="#123456"/></g>)",
            R"(<g id="top" xlink:href="#mid"/><g id="mid" xlink:href="#base"/><g id="base"><x:stop xmlns:x="urn:x" stop-color="#ff0000"/></g>)" },
        GradientCase { "OwnStopsWin",
            R"(<g id="top" href="#base"><stop stop-color="#111"/></g><g id="base"><stop stop-color="#222"/></g>)",
            R"(<g id="top" href="#base"><stop stop-color="#ff0000"/></g><g id="base"><stop stop-color="#222"/></g>)" },
        GradientCase { "Cycle",
            R"(<g id="top" href="#other"/><g id="other" xlink:href="#top"/><stop stop-color="#111"/>)",
            R"(<g id="top" href="#other"/><g id="other" xlink:href="#top"/><stop stop-color="#111"/>)" },
        GradientCase { "SelfCycle", R"(<g id="top" href="#top"/>)", R"(<g id="top" href="#top"/>)" },
        GradientCase { "NotLocal",
            R"(<g id="top" href="other.svg#g"/><g id="g"><stop stop-color="#111"/></g>)",
            R"(<g id="top" href="other.svg#g"/><g id="g"><stop stop-color="#111"/></g>)" },
        GradientCase { "Missing", R"(<g id="bottom"><stop stop-color="#111"/></g>)",
            R"(<g id="bottom"><stop stop-color="#111"/></g>)" },
        GradientCase { "OnlyDirectChildStops", R"(<g id="top"><g><stop stop-color="#111"/></g></g>)",
            R"(<g id="top"><g><stop stop-color="#111"/></g></g>)" },
        GradientCase { "StopsWithoutHexStay",
            R"(<g id="top"><stop stop-color="red"/><stop stop-color="#333"/></g>)",
            R"(<g id="top"><stop stop-color="red"/><stop stop-color="#ff0000"/></g>)" }),
    [](auto const& info) { return std::string(info.param.name); });

// Both requests claim group a's fill, and the first one decides it. So tint followed by fill
// equals the tint alone, and a colour equal to the tint's `from` becomes exactly `to`.
TEST(RecolorSvg, FirstRequestDecidesASharedColourText)
{
    std::string const source = R"(<svg><g id="a" fill="#00cc00"><g id="b" stroke="#006600"/></g></svg>)";
    auto const tint_first =
        recolored(source, { tint({ "a" }, green, Rgb { 0, 0, 204 }), fill({ "a" }, red) });
    EXPECT_EQ(tint_first, recolored(source, { tint({ "a" }, green, Rgb { 0, 0, 204 }) }));
    EXPECT_EQ(tinted_color(green, green, Rgb { 0, 0, 204 }), (Rgb { 0, 0, 204 }));

    // With the fill of b first, b's stroke becomes red, and the later tint still changes a's fill
    // away from green.
    auto const fill_first =
        recolored(source, { fill({ "b" }, red), tint({ "a" }, green, Rgb { 0, 0, 204 }) });
    EXPECT_NE(fill_first.find(R"(stroke="#ff0000")"), std::string::npos);
    EXPECT_EQ(fill_first.find(R"(fill="#00cc00")"), std::string::npos);
}

// Naming a group twice, naming a child that is already inside a named group, or repeating the
// request still edits each colour text once from its source value. Tints therefore never compound.
TEST(RecolorSvg, EachColourTextIsEditedOnceFromTheSource)
{
    std::string const source = R"(<svg><g id="a" fill="#00cc00"><g id="b" stroke="#339933"/></g></svg>)";
    auto const once = recolored(source, { tint({ "a" }, green, Rgb { 200, 0, 0 }) });
    EXPECT_NE(once, source);
    EXPECT_EQ(recolored(source, { tint({ "a", "a", "b" }, green, Rgb { 200, 0, 0 }) }), once);
    EXPECT_EQ(recolored(source,
                  { tint({ "b", "a" }, green, Rgb { 200, 0, 0 }), tint({ "a" }, green, Rgb { 200, 0, 0 }) }),
        once);
}

// Unknown ids in any request are skipped without failing the call.
TEST(RecolorSvg, MissingTargetsAreSkippedAndTheRestRecoloured)
{
    std::string const source = R"(<svg><g id="a" fill="#00cc00"/></svg>)";
    EXPECT_EQ(recolored(source, { fill({ "nothing", "a", "nothing" }, red), fill({ "nothing" }, red) }),
        R"(<svg><g id="a" fill="#ff0000"/></svg>)");
}

// One hundred thousand nested groups around a single colour, which must still be reached and
// rewritten.
TEST(RecolorSvg, DeeplyNestedGroupsAreRecolouredWithoutRecursion)
{
    std::string open, close;
    for (int i = 0; i < 100'000; ++i) {
        open += "<g>";
        close += "</g>";
    }
    auto const text = "<svg><g id='a'>" + open + "<rect fill='#0c0'/>" + close + "</g></svg>";
    EXPECT_EQ(recolored(text, { fill({ "a" }, red) }),
        "<svg><g id='a'>" + open + "<rect fill='#ff0000'/>" + close + "</g></svg>");
}

// The warnings of one call, as the log gets them.
std::vector<std::string> warnings_of(std::string_view text, std::vector<RecolorRequest> const& requests)
{
    // Captures log lines at warn level and keeps only the recolor target's messages, in the order
    // they were logged.
    platform::testing::LogCapture const log("warn");
    recolored(text, requests);
    std::vector<std::string> lines;
    for (auto& line : log.lines()) {
        if (line.target == "vantrelle_core::svg::recolor")
            lines.push_back(std::move(line.message));
    }
    return lines;
}

// A missing target warns once, although it is named three times across two requests. Gradient
// warnings come once per span and name the id written in the url. So url(#nowhere) warns twice,
// and url(#top) warns as top even though top's link points on to gone.
TEST(RecolorSvg, WarnsOncePerMissingTargetAndAtEverySpanOfAnUnresolvedGradient)
{
    std::string const source =
        R"(<svg><g id="top" href="#gone"/><g id="cycle" href="#cycle"/><g id="bare" href="other.svg#x"/>)"
        R"x(<g id="a"><rect fill="url(#nowhere)"/><rect fill="url(#top)"/><rect fill="url(#cycle)"/>)x"
        R"x(<rect fill="url(#bare)"/><rect fill="url(#nowhere)"/></g></svg>)x";
    EXPECT_EQ(warnings_of(source, { fill({ "missing", "a", "missing" }, red), fill({ "missing" }, red) }),
        (std::vector<std::string> {
            "Recolor target missing not found in the drawing",
            "Gradient nowhere not found or has no stops",
            "Gradient top not found or has no stops",
            "Gradient bare not found or has no stops",
            "Gradient nowhere not found or has no stops",
        }));
}

// Requests are handled in order, and so are the targets within each one. b's span warns for y,
// then target gone warns, then a's span warns for x. b, named again in the second request, adds no
// second warning.
TEST(RecolorSvg, SpansOfEveryRequestWarnInTheOrderTheyAreReached)
{
    std::string const source =
        R"x(<svg><g id="a"><rect fill="url(#x)"/></g><g id="b"><rect stroke="url(#y)"/></g></svg>)x";
    EXPECT_EQ(warnings_of(source, { fill({ "b", "gone" }, red), fill({ "a", "b" }, red) }),
        (std::vector<std::string> {
            "Gradient y not found or has no stops",
            "Recolor target gone not found in the drawing",
            "Gradient x not found or has no stops",
        }));
}

// The metadata child with id h keeps its fill, and only the drawn group h is recoloured. Ids found
// only in metadata warn as missing targets.
TEST(RecolorSvg, MetadataIdsNameNoTarget)
{
    std::string const drawing = R"(<g id="h" fill="#00cc00"/><g id="t" fill="#00cc00"/>)";
    std::string const metadata =
        R"(<metadata><vantrelle id="meta" fill="#00cc00"><rotate id="h" fill="#00cc00"/><fill id="only" fill="#00cc00"/></vantrelle></metadata>)";
    auto const source = "<svg>" + metadata + drawing + "</svg>";
    EXPECT_EQ(recolored(source, { fill({ "h" }, red) }),
        replaced(source, R"(<g id="h" fill="#00cc00"/>)", R"(<g id="h" fill="#ff0000"/>)"));
    EXPECT_EQ(warnings_of(source, { fill({ "only", "meta" }, red) }),
        (std::vector<std::string> { "Recolor target only not found in the drawing",
            "Recolor target meta not found in the drawing" }));
}

// A tint that names its group n times edits each colour once, as naming it once does.
TEST(RecolorSvg, AGroupNamedManyTimesIsRecolouredOnce)
{
    // A tint that names group g count times, given twice, equals naming it once. The output keeps
    // the source's length at counts of 1, 16 and 256.
    for (std::size_t const count : { 1u, 16u, 256u }) {
        auto const source = vantrelle_core::hostile::repeated_tint_face(count);
        RecolorRequest many = tint({}, green, Rgb { 48, 96, 208 });
        many.ids.assign(count, "g");
        auto const once = recolored(source, { tint({ "g" }, green, Rgb { 48, 96, 208 }) });
        EXPECT_EQ(recolored(source, { many, many }), once) << count;
        EXPECT_EQ(once.size(), source.size()) << count;
    }
}

// Every link of a long chain reaches the one gradient with stops, whose stops are
// recoloured once.
TEST(RecolorSvg, LongGradientChainsReachTheirStops)
{
    // Both stop colours in the chain's source are rewritten to red, whatever the chain length.
    for (std::size_t const count : { 2u, 64u, 1024u }) {
        auto const source = vantrelle_core::hostile::gradient_chain_face(count);
        auto expected = replaced(source, R"(stop-color="#00cc00")", R"(stop-color="#ff0000")");
        expected = replaced(expected, R"(stop-color="#006600")", R"(stop-color="#ff0000")");
        EXPECT_EQ(recolored(source, { fill({ "g" }, red) }), expected) << count;
    }
}

// Six source colours, each on both fill and stroke, give twelve spans. Every span must come out as
// six lower-case digits, whether tinted or filled. The tint from green rewrites colours that are
// not green as well.
TEST(RecolorSvg, WrittenColoursAreSixLowerCaseDigits)
{
    std::string source = "<svg><g id='a'>";
    for (auto const* color : { "#0C0", "#ABCDEF", "#fff", "#000", "#123456", "#7F7F7F" })
        source += fmt::format("<rect fill='{}' stroke='{}'/>", color, color);
    source += "</g></svg>";
    std::regex const written("(fill|stroke)='#[0-9a-f]{6}'");
    for (auto const& request :
        { tint({ "a" }, green, Rgb { 0xAB, 0x12, 0xEF }), fill({ "a" }, Rgb { 0xAB, 0xCD, 0xEF }) }) {
        auto const result = recolored(source, { request });
        auto const count = std::distance(
            std::sregex_iterator(result.begin(), result.end(), written), std::sregex_iterator());
        EXPECT_EQ(count, 12) << result;
    }
}

// Reference values for white, red and blue, with hue in radians.
TEST(Oklch, KnownColoursConvert)
{
    auto const white = srgb_to_oklch({ 255, 255, 255 });
    EXPECT_NEAR(white.l, 1.0, 1e-6);
    EXPECT_NEAR(white.c, 0.0, 1e-6);
    auto const r = srgb_to_oklch(red);
    EXPECT_NEAR(r.l, 0.627955, 1e-5);
    EXPECT_NEAR(r.c, 0.257683, 1e-5);
    EXPECT_NEAR(r.h, 0.510228, 1e-5);
    auto const blue = srgb_to_oklch({ 0, 0, 255 });
    EXPECT_NEAR(blue.l, 0.452014, 1e-5);
    EXPECT_LT(blue.h, 0); // atan2 gives the range from minus pi to pi
}

// Steps of 15 sample 0, 15 and so on up to 255 on each channel: 18 values per channel, 5832
// colours in all. Each colour must come back exactly.
TEST(Oklch, RoundTripsEverySampledColour)
{
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                Rgb const color { static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                    static_cast<std::uint8_t>(b) };
                EXPECT_EQ(oklch_to_srgb(srgb_to_oklch(color)), color) << r << "," << g << "," << b;
            }
}

TEST(Oklch, OutOfGamutChromaIsBisectedKeepingHue)
{
    // Tripling blue's chroma leaves the gamut. The conversion lowers the chroma while lightness
    // stays within 0.01 and hue within 0.05 radians.
    auto const blue = srgb_to_oklch({ 0, 0, 255 });
    Oklch const too_vivid { blue.l, blue.c * 3, blue.h };
    auto const result = srgb_to_oklch(oklch_to_srgb(too_vivid));
    EXPECT_NEAR(result.l, blue.l, 0.01);
    EXPECT_LT(result.c, too_vivid.c);
    EXPECT_LT(hue_distance(result.h, blue.h), 0.05);

    // Lightness and chroma outside any colour, and values that are not numbers.
    EXPECT_EQ(oklch_to_srgb({ 2.0, 0.0, 0.0 }), (Rgb { 255, 255, 255 }));
    EXPECT_EQ(oklch_to_srgb({ -1.0, 0.5, 1.0 }), (Rgb { 0, 0, 0 }));
    EXPECT_EQ(oklch_to_srgb({ 0.5, -1.0, 1.0 }), oklch_to_srgb({ 0.5, 0.0, 0.0 }));
    EXPECT_EQ(oklch_to_srgb({ 0.5, std::nan(""), 1.0 }), oklch_to_srgb({ 0.5, 0.0, 0.0 }));
    EXPECT_EQ(oklch_to_srgb({ 0.5, 0.1, std::nan("") }), oklch_to_srgb({ 0.5, 0.0, 0.0 }));
    EXPECT_EQ(oklch_to_srgb({ std::nan(""), 0.1, 1.0 }), (Rgb { 0, 0, 0 }));
    auto const infinite = oklch_to_srgb({ 0.5, INFINITY, 1.0 });
    EXPECT_LT(hue_distance(srgb_to_oklch(infinite).h, 1.0), 0.1);
}

// The tint asks for the source chroma times the ratio of the target's chroma to the reference's.
// For pure green toward blue that lies out of gamut, so the result keeps blue's hue with a lower
// chroma.
TEST(Tint, SaturatedTargetGivesInGamutColourOfItsHue)
{
    Rgb const mid_green { 0x33, 0x99, 0x33 };
    Rgb const blue { 0, 0, 255 };
    auto const result = tinted_color({ 0, 255, 0 }, mid_green, blue);
    auto const expected_hue = srgb_to_oklch(blue).h;
    EXPECT_LT(hue_distance(srgb_to_oklch(result).h, expected_hue), 0.05);
    // The chroma the tint asks for lies outside the gamut, so it was lowered.
    auto const asked = srgb_to_oklch({ 0, 255, 0 }).c * srgb_to_oklch(blue).c / srgb_to_oklch(mid_green).c;
    EXPECT_LT(srgb_to_oklch(result).c, asked);
}

// With a target lighter than the reference, the shade keeps its lightness. Its hue turns by the
// target's hue minus the reference's, and its chroma scales by the ratio of their chromas.
TEST(Tint, LighterTargetKeepsLightnessAndMovesHueAndChroma)
{
    Rgb const from { 0, 102, 0 };
    Rgb const to { 120, 160, 255 };
    Rgb const shade { 0, 80, 0 };
    auto const result = srgb_to_oklch(tinted_color(shade, from, to));
    auto const source = srgb_to_oklch(shade);
    EXPECT_NEAR(result.l, source.l, 0.01);
    EXPECT_LT(hue_distance(result.h, source.h + srgb_to_oklch(to).h - srgb_to_oklch(from).h), 0.05);
    EXPECT_NEAR(result.c, source.c * srgb_to_oklch(to).c / srgb_to_oklch(from).c, 0.01);
}

// With a darker target, every lightness is scaled by k, the target's lightness over the
// reference's, which is below 1 here. The reference itself maps exactly onto the target.
TEST(Tint, DarkerTargetScalesEveryLightness)
{
    Rgb const to { 0, 60, 120 };
    auto const k = srgb_to_oklch(to).l / srgb_to_oklch(green).l;
    ASSERT_LT(k, 1);
    for (Rgb const shade : { green, Rgb { 0, 100, 0 }, Rgb { 200, 255, 200 } }) {
        auto const result = srgb_to_oklch(tinted_color(shade, green, to));
        EXPECT_NEAR(result.l, srgb_to_oklch(shade).l * k, 0.01);
    }
    EXPECT_EQ(tinted_color(green, green, to), to);
}

// With a grey reference, every shade ends up with the target's hue and chroma, grey shades
// included.
TEST(Tint, GreyReferenceGivesEveryColourTheTargetsChromaAndHue)
{
    Rgb const grey { 128, 128, 128 };
    Rgb const to { 160, 110, 110 };
    auto const target = srgb_to_oklch(to);
    for (Rgb const shade : { Rgb { 0, 160, 0 }, Rgb { 100, 100, 230 }, Rgb { 140, 140, 140 } }) {
        auto const result = srgb_to_oklch(tinted_color(shade, grey, to));
        EXPECT_LT(hue_distance(result.h, target.h), 0.05);
        EXPECT_NEAR(result.c, target.c, 0.005);
    }
}

// A span is a hash followed by exactly three or six hex digits, with nothing around them. Parsing
// ignores case and expands short forms, so #0C0 and #00Cc00 both give green.
TEST(HexColorSpan, AcceptsOnlyThreeOrSixDigits)
{
    for (auto const* yes : { "#abc", "#ABCDEF", "#012345" })
        EXPECT_TRUE(is_hex_color_span(yes)) << yes;
    for (auto const* no : { "", "#", "#ab", "#abcd", "#abcdef0", "abcdef", "#abg", "#00cc00ff", " #abc" })
        EXPECT_FALSE(is_hex_color_span(no)) << no;
    EXPECT_EQ(parse_hex_color_span("#0C0"), green);
    EXPECT_EQ(parse_hex_color_span("#00Cc00"), green);
}

}
}
