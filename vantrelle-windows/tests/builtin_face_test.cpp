/*
 * Checks the built-in face from several sides. It compares the option table with the dialog's
 * expected rows, and the embedded SVG text byte for byte with the resource file. It walks the
 * parsed XML to check the root, the top-level order, the referenced ids and the exact vantrelle
 * block. It also renders the face and samples pixels to check where the groups paint.
 */
#include "vantrelle-windows/src/builtin_face.hpp"

#include "platform/svg/svg.hpp"
#include "platform/xml/xml.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using namespace vantrelle_windows;
using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::Rgb;

// Mirrors the compared fields of an option definition; options that are not numbers carry 0 for
// both bounds.
struct OptionRow {
    std::string_view name;
    OptionValue default_value;
    std::int32_t minimum;
    std::int32_t maximum;
    std::string_view label;
};

TEST(BuiltinFace, OptionTableInDialogOrder)
{
    // Dialog order, which differs from the order of the option elements in the face's vantrelle
    // block.
    OptionRow const expected[] = {
        { "backgroundcolor", OptionValue::color(Rgb { 0, 0, 0 }), 0, 0, "Background color" },
        { "seconds", OptionValue::boolean(true), 0, 0, "Seconds" },
        { "glass", OptionValue::boolean(true), 0, 0, "Glass" },
        { "color", OptionValue::color(Rgb { 0x00, 0xcc, 0x00 }), 0, 0, "Scope color" },
        { "size", OptionValue::number(90), 50, 100, "Size, %" },
    };
    // A fatal check, so a shorter table stops the test before the loop indexes past its end.
    ASSERT_EQ(BUILTIN_FACE_OPTIONS.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(BUILTIN_FACE_OPTIONS[i].name, expected[i].name);
        EXPECT_EQ(BUILTIN_FACE_OPTIONS[i].default_value, expected[i].default_value);
        EXPECT_EQ(BUILTIN_FACE_OPTIONS[i].minimum, expected[i].minimum);
        EXPECT_EQ(BUILTIN_FACE_OPTIONS[i].maximum, expected[i].maximum);
        EXPECT_EQ(BUILTIN_FACE_OPTIONS[i].label, expected[i].label);
    }
}

TEST(BuiltinFace, EmbeddedTextIsTheResourceFile)
{
    // Binary mode, so line endings are compared as stored and not translated.
    std::ifstream file(BUILTIN_FACE_FILE, std::ios::binary);
    ASSERT_TRUE(file) << BUILTIN_FACE_FILE;
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(EMBEDDED_FACE_SVG, content.str());
    EXPECT_TRUE(EMBEDDED_FACE_SVG.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?>)"));
}

class BuiltinFaceDocument : public testing::Test {
protected:
    // A fatal failure here skips the test body, so no test runs with the document empty.
    void SetUp() override
    {
        auto parsed = platform::xml::Document::parse(EMBEDDED_FACE_SVG);
        ASSERT_TRUE(parsed) << parsed.error().text();
        document = std::move(*parsed);
    }

    // Follows the first_child and next_sibling chain and keeps only elements, dropping text and
    // other nodes between them.
    std::vector<platform::xml::NodeIndex> element_children(platform::xml::NodeIndex parent) const
    {
        std::vector<platform::xml::NodeIndex> children;
        for (auto child = document->node(parent).first_child; child != platform::xml::no_node;
             child = document->node(child).next_sibling) {
            if (document->node(child).is_element())
                children.push_back(child);
        }
        return children;
    }

    std::string attribute(platform::xml::NodeIndex node, std::string_view name) const
    {
        auto const* found = document->attribute(node, name);
        // The placeholder makes a missing attribute fail its comparison with the attribute's name
        // visible in the message.
        return found ? found->value : std::string("<absent>");
    }

    std::optional<platform::xml::Document> document;
};

constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";

TEST_F(BuiltinFaceDocument, RootCentresTheClockOnTheOrigin)
{
    auto roots = element_children(platform::xml::Document::root());
    ASSERT_EQ(roots.size(), 1u);
    auto const& svg = document->node(roots[0]);
    EXPECT_EQ(svg.local_name, "svg");
    EXPECT_EQ(svg.namespace_uri, svg_namespace);
    // The view box runs from -187 to 187 on each axis, so the user-space origin is the centre of
    // the 374 by 374 canvas.
    EXPECT_EQ(attribute(roots[0], "viewBox"), "-187 -187 374 374");
    EXPECT_EQ(attribute(roots[0], "width"), "374");
    EXPECT_EQ(attribute(roots[0], "height"), "374");
    // The namespace declarations are checked in the source text of the start tag, cut at its first
    // '>'.
    auto start_tag = platform::xml::slice(EMBEDDED_FACE_SVG, svg.range);
    start_tag = start_tag.substr(0, start_tag.find('>'));
    EXPECT_NE(start_tag.find(R"(xmlns="http://www.w3.org/2000/svg")"), std::string_view::npos);
    EXPECT_NE(start_tag.find(R"(xmlns:xlink="http://www.w3.org/1999/xlink")"), std::string_view::npos);
}

TEST_F(BuiltinFaceDocument, DefsGroupsAndMetadataInDocumentOrder)
{
    auto root = element_children(platform::xml::Document::root())[0];
    std::vector<std::string> order;
    for (auto child : element_children(root)) {
        auto const& node = document->node(child);
        // Groups are identified by their id, every other element by its local name.
        order.push_back(node.local_name == "g" ? attribute(child, "id") : node.local_name);
    }
    std::vector<std::string> const expected { "defs", "scope", "rings", "dial", "hour_hand", "minute_hand",
        "second_hand", "beam", "glass", "metadata" };
    EXPECT_EQ(order, expected);

    // These ids may sit anywhere in the document; each one only has to exist.
    for (std::string_view id : { "beam0", "beam1", "beam2", "beam3", "glassDepth", "glassVolume",
             "glassGloss", "glassSpark", "glassBounce", "glassRim", "discClip", "beam-blur" }) {
        EXPECT_NE(document->find_element_by_id(id), platform::xml::no_node) << id;
    }
}

TEST_F(BuiltinFaceDocument, VantrelleBlockIsExact)
{
    auto vantrelle = platform::xml::no_node;
    // Scans every node and keeps the last vantrelle element it finds.
    for (platform::xml::NodeIndex i = 0; i < document->size(); ++i) {
        if (document->node(i).is_element() && document->node(i).local_name == "vantrelle")
            vantrelle = i;
    }
    ASSERT_NE(vantrelle, platform::xml::no_node);
    EXPECT_EQ(attribute(vantrelle, "size"), "$size");

    struct Child {
        std::string_view element;
        std::vector<std::pair<std::string_view, std::string_view>> attributes;
    };
    // Attribute order is compared too. Worked rates: 12 hours at 30 gives 360 and 60 minutes at
    // 0.5 gives 30, one hour's step; the beam's 4000 milliseconds at 0.09 give 360, one turn every
    // four seconds.
    std::vector<Child> const expected {
        { "option", { { "name", "glass" }, { "value", "true" } } },
        { "option", { { "name", "seconds" }, { "value", "true" } } },
        { "option", { { "name", "color" }, { "value", "#00CC00" } } },
        { "option", { { "name", "backgroundcolor" }, { "value", "#000000" } } },
        { "option", { { "name", "size" }, { "value", "90" } } },
        { "show", { { "id", "glass" }, { "value", "$glass" } } },
        { "show", { { "id", "second_hand" }, { "value", "$seconds" } } },
        { "tint",
            { { "id", "scope rings dial hour_hand minute_hand second_hand" }, { "from", "#00CC00" },
                { "value", "$color" } } },
        { "rotate", { { "id", "hour_hand" }, { "value", "$hour * 30 + $minute * 0.5" } } },
        { "rotate", { { "id", "minute_hand" }, { "value", "$minute * 6 + $second * 0.1" } } },
        { "rotate", { { "id", "second_hand" }, { "value", "$second * 6" } } },
        { "rotate", { { "id", "beam" }, { "value", "($second % 4 * 1000 + $millisecond) * 0.09" } } },
        { "rotate", { { "id", "glass" }, { "value", "0" } } },
    };
    auto children = element_children(vantrelle);
    ASSERT_EQ(children.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(document->node(children[i]).local_name, expected[i].element);
        auto attributes = document->attributes(children[i]);
        // Checking the count first keeps the inner loop from indexing past the expected list.
        ASSERT_EQ(attributes.size(), expected[i].attributes.size());
        for (std::size_t a = 0; a < attributes.size(); ++a) {
            EXPECT_EQ(attributes[a].local_name, expected[i].attributes[a].first);
            EXPECT_EQ(attributes[a].value, expected[i].attributes[a].second);
        }
    }
}

// The moving parts and the scope are drawn where the face says: every group paints, the
// hands from the centre upwards, the beam and the dome over the middle of the scope.
TEST(BuiltinFaceDrawing, GroupsPaintWhereTheFaceDescribes)
{
    auto document = platform::svg::Document::parse(EMBEDDED_FACE_SVG);
    ASSERT_TRUE(document) << document.error();
    EXPECT_DOUBLE_EQ(document->size().width, 374);
    EXPECT_DOUBLE_EQ(document->size().height, 374);

    for (std::string_view hand : { "hour_hand", "minute_hand", "second_hand" }) {
        auto bounds = document->ink_bounds(hand);
        ASSERT_TRUE(bounds) << hand;
        // canvas units: the origin of the user space sits at (187, 187)
        EXPECT_LT(bounds->y, 187 - 60) << hand << " reaches towards 12 o'clock";
        EXPECT_LT(bounds->width, 20) << hand << " is narrow";
        EXPECT_NEAR(bounds->x + bounds->width / 2, 187, 0.5) << hand << " is centred";
    }
    auto scope = document->ink_bounds("scope");
    ASSERT_TRUE(scope);
    EXPECT_NEAR(scope->width, 371.5, 2);
    auto beam = document->ink_bounds("beam");
    ASSERT_TRUE(beam);
    EXPECT_GT(beam->width, 2 * 126) << "the beam covers the rings and the cross";
    auto dial = document->ink_bounds("dial");
    ASSERT_TRUE(dial);
    EXPECT_GT(dial->width, beam->width - 2 * 30) << "the bearing marks lie outside the beam";

    // The pixmap matches the document size, so the identity transform puts user units one to one
    // on pixels with the origin at pixel (187, 187).
    auto pixmap = platform::svg::Pixmap::make(374, 374);
    ASSERT_TRUE(pixmap);
    ASSERT_TRUE(document->render(*pixmap, platform::svg::Transform {}));
    // How strongly a ring of radius 90 shows at an angle (degrees clockwise from 12): the
    // most that green stands out above red across the stroke.
    auto ring_contrast = [&](double degrees) {
        // Starts at the lowest possible difference between green and red, so any sample raises it.
        int most = -255;
        // 41 samples across the radii 85 to 95 cover the ring's stroke wherever it lies in that
        // band.
        for (double r = 85; r <= 95; r += 0.25) {
            double const a = degrees * 3.14159265358979 / 180;
            // Angles run clockwise from 12 and pixel rows grow downwards, hence minus the cosine:
            // 90 degrees at radius 90 gives pixel (277, 187).
            auto const* p = pixmap->pixel(static_cast<std::uint32_t>(187 + r * std::sin(a)),
                static_cast<std::uint32_t>(187 - r * std::cos(a)));
            most = std::max(most, int { p[1] } - int { p[0] });
        }
        return most;
    };
    // As drawn the beam's edge is at 12 o'clock: ahead of it (12 to 3) the ring is hidden,
    // just behind it (towards 9) it shows in the clear trail.
    EXPECT_LT(ring_contrast(45), 10);
    // 330 degrees is 11 o'clock, just behind the beam's edge.
    EXPECT_GT(ring_contrast(330), 40);
    // A bearing mark at 6 o'clock, outside the beam, is green.
    auto const* mark = pixmap->pixel(187, 187 + 170);
    EXPECT_GT(int { mark[1] } - int { mark[0] }, 50);
}

}
