/*
 * Checks how marker names in the metadata (pivot on rotate, at on glyph sprites and clock parts)
 * become centres in canvas units. The centres come from elements drawn in the SVG. marker_face
 * draws user space -100..100 onto a 400 by 400 canvas, so each expected centre is 200 plus twice
 * the user-space centre. Further tests check that metadata ids never serve as markers, which
 * missing or conflicting markers fail the whole parse, and that the marker renderer is opened only
 * when some element needs a marker.
 */
#include "vantrelle-core/src/metadata/parser.hpp"

#include "vantrelle-core/tests/metadata/face_support.hpp"

#include <gtest/gtest.h>

namespace vantrelle_core::metadata {
namespace {

using testing::parse_face;

// A drawing 400 by 400 canvas units over the user space -100..100: one user unit is two
// canvas units, and the user origin lies at (200, 200) on the canvas.
std::string marker_face(std::string_view drawing, std::string_view children)
{
    std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-100 -100 200 200" width="400" height="400">)";
    svg += drawing;
    svg += "<metadata><vantrelle>";
    svg += children;
    svg += "</vantrelle></metadata></svg>";
    return svg;
}

// Worked cases, with canvas = 200 + 2 × user. The plain rect at 10,20 of size 10 centres at user
// (15, 25), giving (230, 250). Under rotate(90) the rect's centre (15, 5) turns to (-5, 15),
// giving (190, 230). scale(2) moves the circle centre (10, -10) to (20, -20), giving (240, 160).
// The nested svg maps its 10-unit viewBox onto 50 units at -50, so the rect centres at (-25, -25),
// giving (150, 150).
TEST(FaceMarkers, CentresInCanvasUnits)
{
    struct Case {
        char const* name;
        char const* drawing; // holds the marker "m"
        CanvasPosition centre;
    };
    Case const cases[] = {
        { "plain", R"(<rect id="m" x="10" y="20" width="10" height="10"/>)", { 230, 250 } },
        { "at the user origin", R"(<rect id="m" x="-5" y="-5" width="10" height="10"/>)", { 200, 200 } },
        { "translated ancestor",
            R"x(<g transform="translate(10 20)"><g><rect id="m" x="0" y="0" width="10" height="10"/></g></g>)x",
            { 230, 250 } },
        { "rotated ancestor",
            R"x(<g transform="rotate(90)"><rect id="m" x="10" y="0" width="10" height="10"/></g>)x",
            { 190, 230 } },
        { "scaled group marker", R"x(<g id="m" transform="scale(2)"><circle cx="10" cy="-10" r="5"/></g>)x",
            { 240, 160 } },
        { "nested svg",
            R"(<svg x="-50" y="-50" width="50" height="50" viewBox="0 0 10 10"><rect id="m" x="0" y="0" width="10" height="10"/></svg>)",
            { 150, 150 } },
    };
    for (auto const& c : cases) {
        // The pivot and the glyph slot name the same marker, so both must come out at the same
        // centre from the single renderer open checked next.
        auto const parsed =
            parse_face(marker_face(c.drawing, R"(<rotate id="hand" value="$second * 6" pivot="m"/>
            <sprite id="digit" value="$second % 10" glyphs="font" at="m"/>)"));
        ASSERT_TRUE(parsed.result.has_value()) << c.name << ": " << parsed.result.error();
        EXPECT_EQ(parsed.marker_opens, 1) << c.name;
        auto const& elements = parsed.result->elements;
        ASSERT_EQ(elements.size(), 2u);
        // The resolved rotate keeps the marker name in pivot next to the computed center.
        auto const& rotate = *elements[0].transform.rotate_if();
        ASSERT_TRUE(rotate.center.has_value()) << c.name;
        EXPECT_NEAR(rotate.center->x, c.centre.x, 0.01) << c.name;
        EXPECT_NEAR(rotate.center->y, c.centre.y, 0.01) << c.name;
        EXPECT_EQ(rotate.pivot, "m");
        auto const& glyphs = *elements[1].transform.sprite_if()->glyphs;
        ASSERT_TRUE(glyphs.position.has_value()) << c.name;
        EXPECT_NEAR(glyphs.position->x, c.centre.x, 0.01) << c.name;
        EXPECT_NEAR(glyphs.position->y, c.centre.y, 0.01) << c.name;
    }
}

// The metadata before the drawing: its children carry ids that name markers too, but a
// marker is always a drawn element.
TEST(FaceMarkers, MetadataIdsNameNoMarker)
{
    // The metadata comes first and repeats the ids "hand" and "m". The pivot and slot still
    // resolve to the drawn rect at user (15, 25), which is (230, 250) on the canvas.
    std::string const svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="-100 -100 200 200" width="400" height="400">)"
        R"(<metadata><vantrelle><rotate id="hand" value="0" pivot="m"/><show id="m" value="true"/>)"
        R"(<sprite id="digit" value="1" glyphs="font" at="m"/></vantrelle></metadata>)"
        R"(<g id="hand"/><rect id="m" x="10" y="20" width="10" height="10"/></svg>)";
    auto const parsed = parse_face(svg);
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    auto const& elements = parsed.result->elements;
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_NEAR(elements[0].transform.rotate_if()->center->x, 230, 0.01);
    EXPECT_NEAR(elements[1].transform.sprite_if()->glyphs->position->y, 250, 0.01);

    // Here "pin" is only an id inside the metadata, so the lookup fails and the whole face is
    // refused.
    auto const only_in_metadata = parse_face(
        marker_face("", R"(<rotate id="hand" value="0" pivot="pin"/><show id="pin" value="true"/>)"));
    ASSERT_FALSE(only_in_metadata.result.has_value());
    EXPECT_EQ(only_in_metadata.result.error(), "Pivot marker 'pin' of element 'hand' not found");
}

TEST(FaceMarkers, ResolvedPivotPrintsBothFields)
{
    // The hub rect spans 15..35, so it centres at user (25, 25), which is canvas (250, 250).
    auto const parsed = parse_face(marker_face(R"(<rect id="hub" x="15" y="15" width="20" height="20"/>)",
        R"(<rotate id="hand" value="$second * 6" pivot="hub"/>)"));
    ASSERT_TRUE(parsed.result.has_value()) << parsed.result.error();
    EXPECT_EQ(parsed.result->elements[0].transform.fmt_debug(),
        R"(Rotate { angle_expr: ValueExpression("$second * 6"), center: Some((250.0, 250.0)), pivot: Some("hub") })");
}

// Each case ends in an error for the whole face rather than a warning. A missing name, an empty
// name, an empty group or a group holding only an empty group all count as not found. A pivot
// given together with center-x/center-y is refused as well. A missing marker on a digital-clock
// part also fails the face, unlike that part's attribute refusals, which only warn.
TEST(FaceMarkers, FailuresOfTheWholeFace)
{
    struct Case {
        char const* drawing;
        char const* children;
        char const* error;
    };
    Case const cases[] = {
        { "", R"(<rotate id="hand" value="1" pivot="nowhere"/>)",
            "Pivot marker 'nowhere' of element 'hand' not found" },
        { R"(<g id="empty"/>)", R"(<rotate id="hand" value="1" pivot="empty"/>)",
            "Pivot marker 'empty' of element 'hand' not found" },
        { "", R"(<rotate id="hand" value="1" pivot=""/>)", "Pivot marker '' of element 'hand' not found" },
        { R"(<rect id="m" width="1" height="1"/>)",
            R"(<rotate id="hand" value="1" pivot="m" center-x="1" center-y="2"/>)",
            "Element 'hand' has both pivot and center-x/center-y, use one of them" },
        { "", R"(<sprite id="d" value="1" glyphs="font" at="slot"/>)",
            "Marker 'slot' of element 'd' not found" },
        { R"(<g id="slot"><g/></g>)", R"(<sprite id="d" value="1" glyphs="font" at="slot"/>)",
            "Marker 'slot' of element 'd' not found" },
        { R"(<rect id="m" width="1" height="1"/>)",
            R"(<digital-clock><second2 id="s" glyphs="font" at="none"/></digital-clock>)",
            "Marker 'none' of element 's' not found" },
        // The first failure in element order ends the parse.
        { "", R"(<sprite id="first" value="1" glyphs="g" at="a"/><rotate id="second" value="1" pivot="b"/>)",
            "Marker 'a' of element 'first' not found" },
    };
    for (auto const& c : cases) {
        auto const parsed = parse_face(marker_face(c.drawing, c.children));
        ASSERT_FALSE(parsed.result.has_value()) << c.children;
        EXPECT_EQ(parsed.result.error(), c.error);
    }
}

TEST(FaceMarkers, RendererOnlyForFacesThatNeedMarkers)
{
    int opens = 0;
    // The stub renderer counts its calls and always refuses, so any open shows up both in the
    // count and in the parse error.
    FaceParseOptions const options {
        .open_markers = [&](std::string_view) -> std::expected<std::unique_ptr<MarkerLocator>, std::string> {
            ++opens;
            return std::unexpected(std::string("the renderer refuses this drawing"));
        },
    };
    // Everything but a pivot or glyphs: the renderer is never asked.
    auto const plain = parse_face_metadata(marker_face("", R"(
        <rotate id="a" value="1" center-x="1" center-y="1"/>
        <text id="b" value="1"/>
        <sprite id="c" value="1"/>
        <sprite id="e" value="1" glyphs="g"/>
        <digital-clock><hour1 id="h"/></digital-clock>
        <show id="x" value="true"/>)"),
        {}, options);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->elements.size(), 4u);
    EXPECT_EQ(opens, 0);

    auto const pivoted =
        parse_face_metadata(marker_face("", R"(<rotate id="a" value="1" pivot="m"/>)"), {}, options);
    ASSERT_FALSE(pivoted.has_value());
    // The renderer's own message comes back after a fixed prefix.
    EXPECT_EQ(pivoted.error(), "Failed to parse SVG for markers: the renderer refuses this drawing");
    EXPECT_EQ(opens, 1);

    // The real renderer on text that is XML but no SVG drawing.
    auto const not_svg = parse_face_metadata(
        R"(<face><vantrelle><rotate id="a" value="1" pivot="m"/></vantrelle></face>)", {});
    ASSERT_FALSE(not_svg.has_value());
    EXPECT_TRUE(not_svg.error().starts_with("Failed to parse SVG for markers: ")
        || not_svg.error() == "Pivot marker 'm' of element 'a' not found")
        << not_svg.error();
}

}
}
