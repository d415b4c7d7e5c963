// The built-in face with its metadata moved before the drawing, a common layout: its children
// carry the ids of the groups they name, yet the face reads, styles and draws as it does with
// the metadata last.
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/tests/metadata/face_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantrelle_core::renderer {
namespace {

using settings::OptionValue;
using settings::SettingsMap;

std::string builtin_face()
{
    // Reads the face from the repository; an empty text is recorded as a failure and still
    // returned.
    auto text = metadata::testing::read_text_file(
        metadata::testing::repository_root() + "/vantrelle-windows/resources/builtin_face.svg");
    EXPECT_FALSE(text.empty()) << "the built-in face cannot be read";
    return text;
}

// The same face with its <metadata> block cut from the end and put first inside <svg>.
std::string metadata_first(std::string const& face)
{
    // Uses the first <metadata> and </metadata>; the cut block runs through the end of the closing
    // tag.
    auto const start = face.find("<metadata>");
    auto const end = face.find("</metadata>");
    EXPECT_NE(start, std::string::npos);
    EXPECT_NE(end, std::string::npos);
    auto const block = face.substr(start, end + std::string_view("</metadata>").size() - start);
    // Removes the block by joining the text before and after it.
    auto moved = face.substr(0, start) + face.substr(start + block.size());
    // Inserts the block right after the > that closes the opening <svg tag, on a new line indented
    // two spaces, so the metadata becomes the first child.
    auto const drawing_start = moved.find('>', moved.find("<svg")) + 1;
    moved.insert(drawing_start, "\n  " + block);
    return moved;
}

bool same_pixels(svg::Pixmap const& a, svg::Pixmap const& b)
{
    // Sizes are compared first, so the byte comparison only runs over pixmaps of equal dimensions.
    return a.width() == b.width() && a.height() == b.height()
        && std::memcmp(a.data().data(), b.data().data(), a.data().size()) == 0;
}

std::vector<std::string> element_ids(std::vector<ElementDescription> const& elements)
{
    std::vector<std::string> ids;
    for (auto const& element : elements)
        ids.push_back(element.id);
    return ids;
}

struct Look {
    char const* name;
    SettingsMap settings;
};

// Two sets of settings: the face's declared defaults, and one with the colour and two booleans
// changed, so option-dependent styling is checked in both layouts.
std::vector<Look> looks()
{
    SettingsMap recoloured;
    recoloured.insert("color", OptionValue::color({ 0x30, 0x60, 0xd0 }));
    recoloured.insert("glass", OptionValue::boolean(false));
    recoloured.insert("seconds", OptionValue::boolean(false));
    return { { "as declared", {} }, { "recoloured without glass and seconds", recoloured } };
}

TEST(MetadataFirst, BuiltinFaceReadsStylesAndDrawsAlike)
{
    auto const last = builtin_face();
    auto const first = metadata_first(last);
    // The move must change the text and place the <vantrelle element before the scope group.
    ASSERT_NE(first, last);
    ASSERT_LT(first.find("<vantrelle"), first.find("<g id=\"scope\""));
    // Every look is styled at this one time, so the two results can be compared directly.
    ClockTime const time { .hour = 10, .minute = 8, .second = 42, .millisecond = 250 };

    for (auto const& look : looks()) {
        auto const read_last = metadata::testing::parse_face(last, look.settings);
        auto const read_first = metadata::testing::parse_face(first, look.settings);
        ASSERT_TRUE(read_last.result) << look.name << ": " << read_last.result.error();
        ASSERT_TRUE(read_first.result) << look.name << ": " << read_first.result.error();
        // Both layouts must give the same warnings, the same element ids in the same order, and
        // the same ids for each action.
        EXPECT_EQ(read_first.warnings, read_last.warnings) << look.name;
        EXPECT_EQ(element_ids(read_first.result->elements), element_ids(read_last.result->elements))
            << look.name;
        ASSERT_EQ(read_first.result->actions.size(), read_last.result->actions.size()) << look.name;
        for (std::size_t i = 0; i < read_last.result->actions.size(); ++i)
            EXPECT_EQ(read_first.result->actions[i].ids, read_last.result->actions[i].ids) << look.name;

        StyleState style_last { .source_svg = last, .metadata = std::move(*read_last.result) };
        StyleState style_first { .source_svg = first, .metadata = std::move(*read_first.result) };
        // Both the outer result and the value inside it must be set for each layout.
        auto const styled_last = style_last.update(time);
        auto const styled_first = style_first.update(time);
        ASSERT_TRUE(styled_last && *styled_last) << look.name;
        ASSERT_TRUE(styled_first && *styled_first) << look.name;
        auto const& face_last = **styled_last;
        auto const& face_first = **styled_first;
        EXPECT_EQ(element_ids(face_first.elements), element_ids(face_last.elements)) << look.name;
        EXPECT_EQ(face_first.size_factor, face_last.size_factor) << look.name;
        // Only the metadata moved: the recoloured drawing is the same text around it.
        EXPECT_EQ(metadata_first(face_last.element_svg), face_first.element_svg) << look.name;

        // The backgrounds are drawn at 748 × 748 on the CPU and must match byte for byte.
        auto const background_last = svg::rasterize_svg(face_last.background_svg, 748, 748);
        auto const background_first = svg::rasterize_svg(face_first.background_svg, 748, 748);
        ASSERT_TRUE(background_last) << background_last.error();
        ASSERT_TRUE(background_first) << background_first.error();
        EXPECT_TRUE(same_pixels(*background_first, *background_last)) << look.name;

        auto const tree_last = svg::parse_svg_tree(face_last.element_svg);
        auto const tree_first = svg::parse_svg_tree(face_first.element_svg);
        ASSERT_TRUE(tree_last) << tree_last.error();
        ASSERT_TRUE(tree_first) << tree_first.error();
        for (auto const& element : face_last.elements) {
            // Each element is drawn alone over the whole 748 square, then cropped to its own box
            // at scale 2. The pixels, origin and visible right and bottom edges must all match.
            auto const whole_last = svg::rasterize_element(*tree_last, element.id, 748, 748);
            auto const whole_first = svg::rasterize_element(*tree_first, element.id, 748, 748);
            ASSERT_TRUE(whole_last) << element.id << ": " << whole_last.error();
            ASSERT_TRUE(whole_first) << element.id << ": " << whole_first.error();
            EXPECT_TRUE(same_pixels(*whole_first, *whole_last)) << look.name << ": " << element.id;

            auto const cropped_last = svg::rasterize_element_cropped(*tree_last, element.id, 2.0f);
            auto const cropped_first = svg::rasterize_element_cropped(*tree_first, element.id, 2.0f);
            ASSERT_TRUE(cropped_last) << element.id << ": " << cropped_last.error();
            ASSERT_TRUE(cropped_first) << element.id << ": " << cropped_first.error();
            EXPECT_TRUE(same_pixels(cropped_first->pixmap, cropped_last->pixmap))
                << look.name << ": " << element.id;
            EXPECT_EQ(cropped_first->origin.x, cropped_last->origin.x) << element.id;
            EXPECT_EQ(cropped_first->origin.y, cropped_last->origin.y) << element.id;
            EXPECT_EQ(cropped_first->visible.right, cropped_last->visible.right) << element.id;
            EXPECT_EQ(cropped_first->visible.bottom, cropped_last->visible.bottom) << element.id;
        }
    }
}

}
}
