/*
 * Drives Document end to end. Each test builds SVG text, parses it with Document::parse, then
 * either queries the result (canvas size, the kind of element behind an id, ink or content bounds)
 * or renders the whole face or a single element into a Pixmap and reads pixels back. The painted
 * helper shrinks a rendered pixmap to the box of its non-transparent pixels, which lets rendered
 * output be checked against the bounds the document reports. Other tests cover parse and render
 * error messages, an element named as private through parse's third argument, refusal of local
 * files, Pixmap size limits and the shared font database.
 */
#include "platform/svg/svg.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace platform::svg;

// Wraps a body in an SVG root element in the SVG namespace. The attributes string is inserted
// verbatim, so callers supply their own quoting.
std::string wrap(std::string const& attributes, std::string const& body)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + attributes + ">" + body + "</svg>";
}

// Copies one pixel's four channel bytes, so a pixel compares as a single array.
std::array<int, 4> rgba(Pixmap const& pixmap, std::uint32_t x, std::uint32_t y)
{
    auto const* p = pixmap.pixel(x, y);
    return { p[0], p[1], p[2], p[3] };
}

TEST(SvgDocument, SizeInCanvasUnits)
{
    struct Case {
        char const* attributes;
        double width;
        double height;
    };
    // With only a viewBox, its width and height become the size (374). Explicit width and height
    // take precedence over the viewBox. Both 25.4mm and 1in come to 96 canvas units, at the CSS
    // ratio of 96 units to the inch.
    Case const cases[] = {
        { "width=\"300\" height=\"150\"", 300, 150 },
        { "viewBox=\"-187 -187 374 374\"", 374, 374 },
        { "width=\"200\" height=\"100\" viewBox=\"0 0 20 10\"", 200, 100 },
        { "width=\"25.4mm\" height=\"1in\"", 96, 96 },
    };
    for (auto const& c : cases) {
        auto document = Document::parse(wrap(c.attributes, ""));
        ASSERT_TRUE(document) << c.attributes << ": " << document.error();
        EXPECT_NEAR(document->size().width, c.width, 1e-4) << c.attributes;
        EXPECT_NEAR(document->size().height, c.height, 1e-4) << c.attributes;
    }
}

TEST(SvgDocument, TextThatDoesNotParseNamesTheFault)
{
    struct Case {
        std::string text;
        std::string expected_start;
    };
    // The size cases cover: no width, height or viewBox; a zero width; a width of 1e9 with no
    // viewBox; and viewBoxes of ordinary size whose left or top edge lies far out. Parser failures
    // are compared only up to the shared prefix, since the parser's own message follows it.
    Case const cases[] = {
        { "", "SVG does not parse: the text is empty" },
        { "<svg xmlns=\"http://www.w3.org/2000/svg\"><g></svg>", "SVG does not parse: " },
        { "not xml at all", "SVG does not parse: " },
        { wrap("", ""), "SVG has no size" },
        { wrap("width=\"0\" height=\"10\"", ""), "SVG has an unusable size" },
        { wrap("width=\"1e9\" height=\"10\"", ""),
            "The face's sizes are past what can be drawn: its width is 1e+09 without a viewBox" },
        { wrap("viewBox=\"1e9 0 1000 1000\"", ""),
            "The face's sizes are past what can be drawn: its viewBox's left edge is at 1e+09" },
        { wrap("viewBox=\"0 -1e14 1e6 1e6\"", ""),
            "The face's sizes are past what can be drawn: its viewBox's top edge is at -1e+14" },
    };
    for (auto const& c : cases) {
        auto document = Document::parse(c.text);
        ASSERT_FALSE(document) << c.text;
        EXPECT_TRUE(document.error().starts_with(c.expected_start)) << document.error();
    }
}

TEST(SvgDocument, NodeKindsById)
{
    // Elements with a prefixed SVG namespace are still recognised. For the duplicate id "twice",
    // the first element in document order, the g, is the one reported. A path counts as Other, and
    // an unknown id gives nullopt.
    auto document =
        Document::parse("<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                        "<svg:g id=\"group\"><svg:path id=\"path\" d=\"M0 0H5V5Z\"/></svg:g>"
                        "<svg:g id=\"twice\"/><svg:rect id=\"twice\" width=\"1\" height=\"1\"/></svg:svg>");
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->node_kind("group"), NodeKind::Group);
    EXPECT_EQ(document->node_kind("path"), NodeKind::Other);
    EXPECT_EQ(document->node_kind("twice"), NodeKind::Group);
    EXPECT_EQ(document->node_kind("missing"), std::nullopt);
}

TEST(SvgDocument, InkBoundsAreAbsoluteInCanvasUnits)
{
    // The viewBox -100 to 100 yields a 200-unit canvas, which shifts every coordinate by 100. The
    // rect's corner, -50 plus the translate, lands at (-40,-30) and then at (60,70) on the canvas.
    // An empty group and an unknown id both give no bounds.
    auto document = Document::parse(wrap("viewBox=\"-100 -100 200 200\"",
        "<g transform=\"translate(10 20)\"><g id=\"box\"><rect x=\"-50\" y=\"-50\" width=\"20\" "
        "height=\"10\"/></g></g>"
        "<g id=\"empty\"/>"));
    ASSERT_TRUE(document) << document.error();
    auto const box = document->ink_bounds("box");
    ASSERT_TRUE(box);
    EXPECT_NEAR(box->x, 60, 1e-6);
    EXPECT_NEAR(box->y, 70, 1e-6);
    EXPECT_NEAR(box->width, 20, 1e-6);
    EXPECT_NEAR(box->height, 10, 1e-6);
    EXPECT_FALSE(document->ink_bounds("empty"));
    EXPECT_FALSE(document->ink_bounds("missing"));
}

// The same drawing in viewBoxes of 1e6 up to 1e38 units: a plate over the whole face, a blurred
// dot and a masked one, whose bounds librsvg measures through cairo's fixed point and
// surfaces of the filter's and the mask's size.
// Text in a face of large units is kept: a font of a few hundredths of a face 1e6 wide is
// still within what a font can be sized to.
TEST(SvgDocument, TextInLargeUnitsIsKept)
{
    // The 1e6-unit viewBox is drawn at 100 pixels, so the font size of 3e4 is 3% of the width. The
    // text must still measure with a positive width.
    auto const document = Document::parse(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1e6 1e6" width="100" height="100">)"
        R"(<text id="t" x="1e5" y="5e5" font-size="3e4" fill="#fff">12</text></svg>)");
    ASSERT_TRUE(document) << document.error();
    auto const bounds = document->ink_bounds("t");
    ASSERT_TRUE(bounds);
    EXPECT_GT(bounds->width, 0);
}

TEST(SvgDocument, BoundsScaleWithTheUnits)
{
    // Builds the same drawing with every length multiplied by unit. std::to_string formats in
    // fixed notation, so at 1e35 each number is written out as a long run of digits followed by
    // six decimals.
    auto const face = [](double unit) {
        auto const u = [unit](double v) { return std::to_string(v * unit); };
        std::string const defs = "<defs><filter id=\"blur\"><feGaussianBlur stdDeviation=\"" + u(5)
            + "\"/></filter><mask id=\"all\"><rect width=\"" + u(1000) + "\" height=\"" + u(1000)
            + "\" fill=\"#fff\"/></mask></defs>";
        std::string const plate =
            "<g id=\"plate\"><rect width=\"" + u(1000) + "\" height=\"" + u(1000) + "\"/></g>";
        std::string const blurred = "<g id=\"blurred\" filter=\"url(#blur)\"><circle cx=\"" + u(800)
            + "\" cy=\"" + u(900) + "\" r=\"" + u(20) + "\"/></g>";
        std::string const masked = "<g id=\"masked\" mask=\"url(#all)\"><circle cx=\"" + u(100) + "\" cy=\""
            + u(950) + "\" r=\"" + u(20) + "\"/></g>";
        return wrap("viewBox=\"0 0 " + u(1000) + " " + u(1000) + "\"", defs + plate + blurred + masked);
    };
    // The unit-1 face supplies the expected bounds. Each larger face's bounds, divided by its
    // unit, must match them.
    auto const reference = Document::parse(face(1));
    ASSERT_TRUE(reference) << reference.error();
    auto const near = [](Rect const& box, double unit, Rect const& expected, std::string_view what) {
        // Large faces are measured at a side of 2048 to 1/256: a hundredth of the 1000 units.
        double const tolerance = 1e-2;
        EXPECT_NEAR(box.x / unit, expected.x, tolerance) << what << " at " << unit;
        EXPECT_NEAR(box.y / unit, expected.y, tolerance) << what << " at " << unit;
        EXPECT_NEAR(box.width / unit, expected.width, tolerance) << what << " at " << unit;
        EXPECT_NEAR(box.height / unit, expected.height, tolerance) << what << " at " << unit;
    };
    // Every scale, up to 1e35 units a side, must still parse and must produce bounds for the
    // plate, the blurred dot, the masked dot and the content as a whole.
    for (double const unit : { 1e3, 1e4, 1e5, 1e6, 1e35 }) {
        auto const document = Document::parse(face(unit));
        ASSERT_TRUE(document) << unit << ": " << document.error();
        for (auto const* id : { "plate", "blurred", "masked" }) {
            auto const expected = reference->ink_bounds(id);
            ASSERT_TRUE(expected) << id;
            auto const box = document->ink_bounds(id);
            EXPECT_TRUE(box) << id << " at " << unit;
            if (box)
                near(*box, unit, *expected, id);
        }
        auto const content = document->content_bounds();
        EXPECT_TRUE(content) << unit;
        if (content)
            near(*content, unit, *reference->content_bounds(), "the content");
    }
}

// A 4 by 4 PNG: a red 2 by 2 square inside a transparent margin of one pixel.
constexpr std::string_view small_png = "data:image/png;base64,"
                                       "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAYAAACp8Z5+AAAAFUlEQVR42mNgwAb+A9F/"
                                       "MIVLABkAAA9DB/mWj4AZAAAAAElFTkSuQmCC";

// The box of the pixels with any alpha, in pixels; none when nothing is painted.
std::optional<Rect> painted(Pixmap const& pixmap)
{
    // Grows the box one painted pixel at a time. Right and bottom are taken from the old box
    // before x and y move. For example, a box of {2,3,1,1} meeting pixel (5,1) gets right 6 and
    // bottom 4, then becomes {2,1,4,3}.
    std::optional<Rect> box;
    for (std::uint32_t y = 0; y < pixmap.height(); ++y)
        for (std::uint32_t x = 0; x < pixmap.width(); ++x) {
            if (pixmap.pixel(x, y)[3] == 0)
                continue;
            if (!box) {
                box = Rect { double(x), double(y), 1, 1 };
                continue;
            }
            double const right = std::max(box->x + box->width, x + 1.0),
                         bottom = std::max(box->y + box->height, y + 1.0);
            box->x = std::min(box->x, double(x));
            box->y = std::min(box->y, double(y));
            box->width = right - box->x;
            box->height = bottom - box->y;
        }
    return box;
}

// librsvg gives images no ink of their own: the bounds take the box an image is painted
// over, however it is reached, and every pixel the element paints lies inside them.
TEST(SvgDocument, InkBoundsHoldRasterImages)
{
    // The defs hold a source image, a group that uses it, a group that uses itself, an image
    // pattern and a symbol. The groups that follow reach the same PNG in each of these ways.
    std::string const png(small_png);
    auto document =
        Document::parse(wrap("xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"40\" height=\"40\"",
            "<defs><image id=\"src\" width=\"4\" height=\"4\" xlink:href=\"" + png
                + "\"/>"
                  "<g id=\"twice\"><use xlink:href=\"#src\"/></g><g id=\"loop\"><use href=\"#loop\"/></g>"
                  "<pattern id=\"dots\" width=\"4\" height=\"4\" patternUnits=\"userSpaceOnUse\"><image "
                  "width=\"4\" height=\"4\" href=\""
                + png
                + "\"/></pattern></defs>"
                  "<symbol id=\"sym\"><image width=\"4\" height=\"4\" href=\""
                + png
                + "\"/></symbol>"
                  "<g transform=\"translate(10 10)\"><g id=\"one\"><image id=\"picture\" x=\"1\" y=\"2\" "
                  "width=\"8\" height=\"8\" href=\""
                + png
                + "\"/></g></g>"
                  "<g id=\"turned\" transform=\"rotate(90 20 20)\"><image x=\"20\" y=\"20\" width=\"8\" "
                  "height=\"4\" href=\""
                + png
                + "\"/></g>"
                  "<g id=\"mixed\"><image width=\"4\" height=\"4\" href=\""
                + png
                + "\"/><path d=\"M20 20h5v5z\" fill=\"#0000ff\"/></g>"
                  "<g id=\"used\"><use x=\"30\" xlink:href=\"#src\"/></g>"
                  "<g id=\"deep\"><use x=\"30\" y=\"30\" xlink:href=\"#twice\"/></g>"
                  "<g id=\"symbol\"><use x=\"30\" y=\"10\" xlink:href=\"#sym\"/></g>"
                  "<g id=\"pattern\"><rect y=\"30\" width=\"8\" height=\"8\" fill=\"url(#dots)\"/></g>"
                  "<g id=\"cycle\"><use xlink:href=\"#loop\"/><rect x=\"36\" y=\"36\" width=\"2\" "
                  "height=\"2\"/></g>"
                  "<g id=\"empty\"/><g id=\"hidden\" display=\"none\"><image width=\"4\" height=\"4\" href=\""
                + png + "\"/></g>"));
    ASSERT_TRUE(document) << document.error();
    struct Case {
        char const* id;
        std::optional<Rect> bounds;
    };
    // "one" is the image at (1,2), shifted by translate(10 10). "turned" rotates the 8 by 4 image
    // at (20,20) a quarter turn about (20,20): its corners land at (20,20), (20,28) and (16,20),
    // giving {16,20,4,8}. "mixed" joins the image at the origin with a path ending at 25. The
    // self-referencing use in "cycle" adds nothing, so only its rect counts. Empty and hidden
    // groups have no bounds.
    Case const cases[] = {
        { "one", Rect { 11, 12, 8, 8 } },
        { "picture", Rect { 11, 12, 8, 8 } },
        { "turned", Rect { 16, 20, 4, 8 } },
        { "mixed", Rect { 0, 0, 25, 25 } },
        { "used", Rect { 30, 0, 4, 4 } },
        { "deep", Rect { 30, 30, 4, 4 } },
        { "symbol", Rect { 30, 10, 4, 4 } },
        { "pattern", Rect { 0, 30, 8, 8 } },
        { "cycle", Rect { 36, 36, 2, 2 } },
        { "empty", std::nullopt },
        { "hidden", std::nullopt },
    };
    for (auto const& c : cases) {
        auto const box = document->ink_bounds(c.id);
        ASSERT_EQ(box.has_value(), c.bounds.has_value()) << c.id;
        if (!box)
            continue;
        EXPECT_NEAR(box->x, c.bounds->x, 1e-6) << c.id;
        EXPECT_NEAR(box->y, c.bounds->y, 1e-6) << c.id;
        EXPECT_NEAR(box->width, c.bounds->width, 1e-6) << c.id;
        EXPECT_NEAR(box->height, c.bounds->height, 1e-6) << c.id;
        // Drawn alone at 4 pixels a unit, every painted pixel lies within the bounds.
        auto pixmap = Pixmap::make(160, 160);
        ASSERT_TRUE(pixmap);
        ASSERT_TRUE(document->render_node(*pixmap, c.id, Transform::scale(4)));
        auto const paint = painted(*pixmap);
        ASSERT_TRUE(paint) << c.id;
        EXPECT_GE(paint->x, box->x * 4) << c.id;
        EXPECT_GE(paint->y, box->y * 4) << c.id;
        EXPECT_LE(paint->x + paint->width, (box->x + box->width) * 4) << c.id;
        EXPECT_LE(paint->y + paint->height, (box->y + box->height) * 4) << c.id;
    }
}

TEST(SvgDocument, RendersPremultipliedRgbaTopDown)
{
    // The top half is opaque red and the bottom half is blue at half fill-opacity. At scale 2 the
    // top half covers rows 0 to 3 and the bottom half rows 4 to 7, so (1,1) reads red and (6,6)
    // reads premultiplied blue, with blue equal to alpha.
    auto document = Document::parse(wrap("width=\"4\" height=\"4\"",
        "<rect width=\"4\" height=\"2\" fill=\"#ff0000\"/>"
        "<rect y=\"2\" width=\"4\" height=\"2\" fill=\"#0000ff\" fill-opacity=\"0.5\"/>"));
    ASSERT_TRUE(document) << document.error();
    auto pixmap = Pixmap::make(8, 8);
    ASSERT_TRUE(pixmap);
    ASSERT_TRUE(document->render(*pixmap, Transform::scale(2)));
    EXPECT_EQ(rgba(*pixmap, 1, 1), (std::array { 255, 0, 0, 255 }));
    auto const half = rgba(*pixmap, 6, 6);
    EXPECT_EQ(half[0], 0);
    EXPECT_EQ(half[1], 0);
    EXPECT_NEAR(half[2], 128, 1);
    EXPECT_EQ(half[2], half[3]);
}

TEST(SvgDocument, RenderNodeDrawsOnlyThatNodeAtItsPlace)
{
    // The viewBox -4 to 4 maps onto an 8-unit canvas. The green rect, x from -2 to 0 plus the
    // translate of 2, covers canvas columns 4 to 5, and the red rect would cover columns 0 to 1.
    // Rendering only "right" leaves column 0 and column 6 transparent.
    auto document = Document::parse(wrap("viewBox=\"-4 -4 8 8\"",
        "<g transform=\"translate(2 0)\"><g id=\"right\"><rect x=\"-2\" y=\"-4\" width=\"2\" height=\"8\" "
        "fill=\"#00ff00\"/></g></g>"
        "<rect x=\"-4\" y=\"-4\" width=\"2\" height=\"8\" fill=\"#ff0000\"/>"));
    ASSERT_TRUE(document) << document.error();
    auto pixmap = Pixmap::make(8, 8);
    ASSERT_TRUE(pixmap);
    ASSERT_TRUE(document->render_node(*pixmap, "right", {}));
    EXPECT_EQ(rgba(*pixmap, 0, 4), (std::array { 0, 0, 0, 0 }));
    EXPECT_EQ(rgba(*pixmap, 4, 4), (std::array { 0, 255, 0, 255 }));
    EXPECT_EQ(rgba(*pixmap, 6, 4), (std::array { 0, 0, 0, 0 }));
    // An unknown id is refused with a message that names it.
    auto const missing = document->render_node(*pixmap, "nothing", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "SVG has no element with the id 'nothing'");
}

// A private element that stands first, with children that carry the drawing's ids, names
// nothing: lookups reach the drawing, as they do when it stands last or not at all.
TEST(SvgDocument, PrivateElementsAreNoPartOfTheDrawing)
{
    // The private element holds its own "h" (a rotate), an id "m" on itself, and a group "only".
    // The faces put it first, put it last, or leave it out. Parse's third argument, "meta", names
    // it.
    std::string const drawing =
        "<g id=\"h\"><rect x=\"1\" y=\"2\" width=\"3\" height=\"4\" fill=\"#00ff00\"/></g>";
    std::string const meta = "<metadata><x:meta xmlns:x=\"urn:m\" id=\"m\"><rotate id=\"h\"/>"
                             "<g id=\"only\"><rect width=\"8\" height=\"8\"/></g></x:meta></metadata>";
    auto first = Document::parse(wrap("width=\"8\" height=\"8\"", meta + drawing), {}, "meta");
    auto last = Document::parse(wrap("width=\"8\" height=\"8\"", drawing + meta), {}, "meta");
    auto plain = Document::parse(wrap("width=\"8\" height=\"8\"", drawing));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(last) << last.error();
    ASSERT_TRUE(plain) << plain.error();
    // With the element named, "h" resolves to the drawing's group in both orders, neither "only"
    // nor "m" can be found, and both the node render and the whole render match the plain face
    // byte for byte.
    for (auto const* document : { &*first, &*last }) {
        EXPECT_EQ(document->node_kind("h"), NodeKind::Group);
        auto const box = document->ink_bounds("h");
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->x, 1, 1e-6);
        EXPECT_NEAR(box->height, 4, 1e-6);
        for (auto const* id : { "only", "m" }) {
            EXPECT_EQ(document->node_kind(id), std::nullopt) << id;
            EXPECT_FALSE(document->ink_bounds(id)) << id;
        }
        auto pixmap = Pixmap::make(8, 8);
        auto expected = Pixmap::make(8, 8);
        ASSERT_TRUE(pixmap && expected);
        ASSERT_TRUE(document->render_node(*pixmap, "h", {}));
        ASSERT_TRUE(plain->render_node(*expected, "h", {}));
        EXPECT_TRUE(std::ranges::equal(pixmap->data(), expected->data()));
        ASSERT_TRUE(document->render(*pixmap, {}));
        ASSERT_TRUE(plain->render(*expected, {}));
        EXPECT_TRUE(std::ranges::equal(pixmap->data(), expected->data()));
        EXPECT_FALSE(document->render_node(*pixmap, "only", {}));
    }
    // Without naming it, the element is an element like any other: the first id wins.
    auto unnamed = Document::parse(wrap("width=\"8\" height=\"8\"", meta + drawing));
    ASSERT_TRUE(unnamed) << unnamed.error();
    EXPECT_EQ(unnamed->node_kind("h"), NodeKind::Other);
}

TEST(SvgDocument, ReadsNoLocalFiles)
{
    // The directory name includes the process id so parallel runs do not collide. It holds a 4 by
    // 4 red PNG, written with cairo, that the hrefs try to reach.
    auto const dir = std::filesystem::temp_directory_path() / ("platform-svg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto const png = dir / "red.png";
    {
        auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
        auto* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        ASSERT_EQ(cairo_surface_write_to_png(surface, png.c_str()), CAIRO_STATUS_SUCCESS);
        cairo_surface_destroy(surface);
    }
    // The file is tried as a file URL, as an absolute path and as a bare relative name. The
    // render's result is ignored, because only the pixel matters: it must stay transparent.
    std::string const hrefs[] = { "file://" + png.string(), png.string(), "red.png" };
    for (auto const& href : hrefs) {
        auto document =
            Document::parse(wrap("xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"4\" height=\"4\"",
                "<image width=\"4\" height=\"4\" xlink:href=\"" + href + "\"/>"));
        ASSERT_TRUE(document) << document.error();
        auto pixmap = Pixmap::make(4, 4);
        ASSERT_TRUE(pixmap);
        (void)document->render(*pixmap, {});
        EXPECT_EQ(rgba(*pixmap, 2, 2), (std::array { 0, 0, 0, 0 })) << href;
    }
    std::filesystem::remove_all(dir);
}

TEST(SvgPixmap, SizesBeyondTheRendererAreRefused)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        bool made;
    };
    // 32767 pixels a side is accepted and 32768 is refused, as is a zero side. 20000 by 20000 is
    // refused even though each side is below 32767, so the area counts too. A made pixmap holds
    // width times height times 4 zeroed bytes, and a refusal quotes the size as "WxH".
    Case const cases[] = {
        { 1, 1, true },
        { 32767, 1, true },
        { 0, 10, false },
        { 10, 0, false },
        { 32768, 1, false },
        { 100000, 100000, false },
        { 20000, 20000, false },
    };
    for (auto const& c : cases) {
        auto pixmap = Pixmap::make(c.width, c.height);
        EXPECT_EQ(pixmap.has_value(), c.made) << c.width << "x" << c.height;
        if (pixmap) {
            EXPECT_EQ(pixmap->data().size(), std::size_t { c.width } * c.height * 4);
            EXPECT_EQ(rgba(*pixmap, c.width - 1, c.height - 1), (std::array { 0, 0, 0, 0 }));
        } else {
            EXPECT_NE(pixmap.error().find(std::to_string(c.width) + "x" + std::to_string(c.height)),
                std::string::npos)
                << pixmap.error();
        }
    }
}

TEST(SvgFonts, LoadedOnceAndShared)
{
    // Two calls return the same object, compared by pointer, and it holds at least one face.
    auto const first = FontDatabase::system();
    auto const second = FontDatabase::system();
    EXPECT_EQ(first.get(), second.get());
    EXPECT_GT(first->face_count(), 0u);
}

}

namespace {

using namespace platform::svg;

// librsvg's bare error names become words that say why, naming the element.
TEST(SvgDocument, ARenderingErrorSaysWhyInWords)
{
    // The pattern tile is 1e6 units a side, and at scale 100 that is a 1e8-pixel surface.
    // Rendering element "g" names the element in the message, while the whole render names the
    // face.
    auto document = Document::parse(R"x(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
        <pattern id="p" width="1000000" height="1000000" patternUnits="userSpaceOnUse"><rect width="1" height="1"/></pattern>
        <g id="g"><rect width="100" height="100" fill="url(#p)"/></g></svg>)x");
    ASSERT_TRUE(document) << document.error();
    auto pixmap = Pixmap::make(100, 100);
    ASSERT_TRUE(pixmap);
    auto drawn = document->render_node(*pixmap, "g", Transform::scale(100));
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error(),
        "Element 'g' cannot be drawn: it needs a surface (for a pattern, a filter, a mask or "
        "a clip) larger than can be made");
    auto whole = document->render(*pixmap, Transform::scale(100));
    ASSERT_FALSE(whole);
    EXPECT_TRUE(whole.error().starts_with("The face cannot be drawn: it needs a surface")) << whole.error();
}

}
