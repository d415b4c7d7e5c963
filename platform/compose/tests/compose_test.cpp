// The kernels against the reference compositor, on the processor's best target (the other
// targets are held to the portable one's bytes in targets_test.cpp).
#include "platform/compose/compose.hpp"
#include "platform/compose/tests/pixels.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace platform::compose::testing {
namespace {

// A NaN opacity is one of the values Over is checked with below; the test asks only that `over`
// and the reference agree on it, not what either draws.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Each case pairs a clip with the pixels it should set on a 13 × 9 target: { -4, -2, 3, 2 } is cut
// to the 3 × 2 pixels at the corner, and { 10, 6, 40, 30 } to the 3 × 3 pixels up to the right and
// bottom edges.
TEST(Fill, SetsThePixelsOfTheClipInsideTheTarget)
{
    struct Case {
        Rect clip;
        Rect expected; // the pixels set
    };
    Case const cases[] = {
        { { 0, 0, 13, 9 }, { 0, 0, 13, 9 } }, { { 2, 3, 7, 5 }, { 2, 3, 7, 5 } },
        { { -4, -2, 3, 2 }, { 0, 0, 3, 2 } }, { { 10, 6, 40, 30 }, { 10, 6, 13, 9 } },
        { { 13, 0, 20, 9 }, {} }, // right of the target
        { { 0, -5, 13, 0 }, {} }, // above it
        { { 6, 6, 2, 8 }, {} }, // inverted
    };
    // On the little-endian processors the kernels require, this word's bytes are 0x10, 0x20, 0x40,
    // 0x80 in memory, the pixel written into `wanted` below, with alpha 0x80 in byte 3 and no
    // channel above it.
    std::uint32_t const pixel = 0x80402010;
    for (auto const& [clip, expected] : cases) {
        // The generator is seeded afresh for each case, so every case starts from the same
        // background.
        std::mt19937 rng(7);
        Bitmap target = random_bitmap(13, 9, rng);
        Bitmap const before = target;
        fill(target.target(), clip, pixel);
        Bitmap wanted = before;
        for (std::int32_t y = expected.top; y < expected.bottom; ++y)
            for (std::int32_t x = expected.left; x < expected.right; ++x)
                wanted.set_pixel(x, y, { 0x10, 0x20, 0x40, 0x80 });
        EXPECT_EQ(target, wanted) << clip.left << " " << clip.top << " " << clip.right << " " << clip.bottom;
    }
}

// Placements of an image over a 23 × 17 target: inside it, over each edge, past it, and
// clips that cut it.
struct Placement {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    // By default the clip is the whole 23 × 17 target.
    Rect clip { 0, 0, 23, 17 };
};

// { 31, 7, -5, 12 } spans columns -5 to 26 and rows 12 to 19, so only its 23 × 5 part inside the
// target is drawn; the two 8 × 8 images at 23, 0 and -8, -8 end exactly at an edge and draw
// nothing, as do the clip past the target and the image of width 0.
Placement const placements[] = {
    { .width = 23, .height = 17 },
    { .width = 1, .height = 1, .dx = 5, .dy = 4 },
    { .width = 9, .height = 5, .dx = 3, .dy = 2 },
    { .width = 31, .height = 7, .dx = -5, .dy = 12 },
    { .width = 7, .height = 30, .dx = 19, .dy = -6 },
    { .width = 40, .height = 40, .dx = -9, .dy = -11, .clip = { 4, 3, 17, 9 } },
    { .width = 17, .height = 11, .dx = 2, .dy = 1, .clip = { -10, 5, 6, 100 } },
    { .width = 8, .height = 8, .dx = 23, .dy = 0 },
    { .width = 8, .height = 8, .dx = -8, .dy = -8 },
    { .width = 8, .height = 8, .dx = 4, .dy = 4, .clip = { 30, 0, 40, 17 } },
    { .width = 0, .height = 8, .dx = 4, .dy = 4 },
};

TEST(Copy, PutsTheImageWhereItCoversTheClip)
{
    // One generator serves every placement, so each gets different bytes while the run stays
    // repeatable.
    std::mt19937 rng(11);
    for (Placement const& p : placements) {
        Bitmap const image = random_bitmap(p.width, p.height, rng);
        Bitmap target = random_bitmap(23, 17, rng);
        Bitmap wanted = target;
        for (std::uint32_t y = 0; y < 17; ++y)
            for (std::uint32_t x = 0; x < 23; ++x) {
                // The image coordinates are worked out in 64 bits, so an unsigned x less a signed
                // dx gives a negative value rather than wrapping, and the bounds tests below then
                // reject it.
                std::int64_t const u = std::int64_t { x } - p.dx;
                std::int64_t const v = std::int64_t { y } - p.dy;
                if (inside(p.clip, x, y) && u >= 0 && v >= 0 && u < p.width && v < p.height)
                    wanted.set_pixel(x, y, image.pixel(u, v));
            }
        copy(target.target(), p.clip, image.image(), p.dx, p.dy);
        EXPECT_EQ(target, wanted) << p.width << "x" << p.height << " at " << p.dx << ", " << p.dy;
    }
}

// Opacity 0.999 rounds to the factor 255 and so takes the unfaded path, 0.002 gives the least
// factor, 1 (0.51 rounded), and 0.5 and 0.3 land near half a step (127.5 and 76.5); 2, 0, -1 and
// NaN are outside [0, 1].
TEST(Over, IsTheReferenceSourceOverExactly)
{
    float const opacities[] = { 1, 0.5f, 0.3f, 0.999f, 0.002f, 2, 0, -1, nan };
    std::mt19937 rng(13);
    for (Placement const& p : placements)
        for (float const opacity : opacities) {
            Bitmap const image = random_bitmap(p.width, p.height, rng);
            Bitmap target = random_bitmap(23, 17, rng);
            Bitmap wanted = target;
            reference_over(wanted, p.clip, image.image(), p.dx, p.dy, opacity);
            over(target.target(), p.clip, image.image(), p.dx, p.dy, opacity);
            EXPECT_EQ(target, wanted)
                << p.width << "x" << p.height << " at " << p.dx << ", " << p.dy << " opacity " << opacity;
            expect_premultiplied(target);
        }
}

// The width of 37 is not a multiple of 2, 4, 8 or 16, so these rows end in pixels drawn one at a
// time after the whole vectors, whichever vector width the processor has.
TEST(Over, CopiesOpaqueSourcesAndLeavesTheTargetUnderTransparentOnes)
{
    std::mt19937 rng(17);
    Bitmap opaque(37, 5);
    Bitmap transparent(37, 5);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 37; ++x) {
            // Alpha is 255 and no channel exceeds it (x * 7 is at most 252 and y * 50 at most
            // 200), so these pixels are premultiplied and opaque.
            opaque.set_pixel(x, y, { std::uint8_t(x * 7), std::uint8_t(y * 50), std::uint8_t(x + y), 255 });
            transparent.set_pixel(x, y, { 0, 0, 0, 0 });
        }
    Bitmap const background = random_bitmap(37, 5, rng);
    Rect const whole { 0, 0, 37, 5 };

    Bitmap target = background;
    // At opacity 1 an opaque source is copied exactly, so the result is the image itself.
    over(target.target(), whole, opaque.image(), 0, 0);
    EXPECT_EQ(target, opaque);

    target = background;
    over(target.target(), whole, transparent.image(), 0, 0);
    EXPECT_EQ(target, background);

    target = background;
    // Opacity 0 must leave the target as it was, even under an opaque image.
    over(target.target(), whole, opaque.image(), 0, 0, 0.0f);
    EXPECT_EQ(target, background);

    // Over an opaque target, a translucent source still gives an opaque pixel.
    target = opaque;
    // With an opaque target the alpha is s'_a + div255(255 * (255 - s'_a)) = 255 - s'_a + s'_a;
    // for s'_a = 100, div255(255 * 155) = 155 and 100 + 155 = 255.
    over(target.target(), whole, random_bitmap(37, 5, rng).image(), 0, 0, 0.6f);
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 37; ++x)
            EXPECT_EQ(target.pixel(x, y)[3], 255);
}

// Turned and scaled images over a 41 × 29 target.
struct Sampled {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double degrees = 0;
    double scale = 1;
    // Where the image's centre lands: off whole and half pixels, so that no edge of an
    // image turned in doubles falls on pixel centres, a hair to either side.
    double px = 20.3;
    double py = 14.2;
    float opacity = 1;
    Rect clip { 0, 0, 41, 29 };
};

// The cases turn by right, obtuse and negative angles, scale up and down, fade, place the image
// partly off the target, cut it with clips crossing the target's edges, and give one clip wholly
// right of the target, which must draw nothing.
Sampled const sampled_cases[] = {
    { .width = 1, .height = 1, .scale = 9 }, { .width = 1, .height = 1, .degrees = 33, .scale = 0.6 },
    { .width = 2, .height = 3, .degrees = 90, .scale = 5.5 }, { .width = 37, .height = 23, .degrees = 17 },
    { .width = 37, .height = 23, .degrees = 17, .opacity = 0.45f },
    { .width = 31, .height = 31, .degrees = 200, .scale = 1.7, .opacity = 0.8f },
    { .width = 64, .height = 48, .degrees = 3, .scale = 0.37 },
    { .width = 19, .height = 40, .degrees = -75, .scale = 2.2, .px = 2, .py = 3 }, // partly outside
    { .width = 50, .height = 50, .degrees = 45, .px = 40, .py = 28, .clip = { 30, 20, 41, 29 } },
    { .width = 50, .height = 50, .degrees = 12, .clip = { -10, -10, 7, 50 } },
    { .width = 13, .height = 9, .scale = 2.5, .opacity = 0.25f },
    { .width = 13, .height = 9, .degrees = 180, .scale = 1 },
    { .width = 20, .height = 20, .degrees = 30, .clip = { 41, 0, 60, 29 } }, // outside the target
};

// The mapping is built by `turned` from the image and the case's angle, scale and landing point.
Affine mapping_of(Sampled const& c, Image const& image)
{
    return turned(image, c.degrees, c.scale, c.px, c.py);
}

// The kernels step coordinates in fixed point with 32 fraction bits, so a pixel's 8-bit fraction
// can differ by a step from the reference's; the test allows a difference of one per channel.
TEST(OverSampled, IsWithinOneOfTheReferenceBilinearSample)
{
    std::mt19937 rng(19);
    for (Sampled const& c : sampled_cases) {
        Bitmap const image = random_bitmap(c.width, c.height, rng);
        Affine const m = mapping_of(c, image.image());
        Bitmap target = random_bitmap(41, 29, rng);
        Bitmap wanted = target;
        reference_over_sampled(wanted, c.clip, image.image(), m, c.opacity);
        over_sampled(target.target(), c.clip, image.image(), m, c.opacity);
        SCOPED_TRACE(::testing::Message()
            << c.width << "x" << c.height << " turned " << c.degrees << " scaled " << c.scale);
        expect_near(target, wanted, 1);
        expect_premultiplied(target);
    }
}

// With u = x - dx, pixel x's centre maps to x - dx + 0.5, so u - 0.5 is whole and both fractions
// are 0: for dx = 3 and x = 5, u = 2.5, i = 2, fx = 0, and the sample is (t * 65536 + 32768) /
// 65536 = t exactly.
TEST(OverSampled, OnWholePixelsIsOver)
{
    float const opacities[] = { 1, 0.7f, 0.01f };
    std::mt19937 rng(23);
    for (Placement const& p : placements)
        for (float const opacity : opacities) {
            Bitmap const image = random_bitmap(p.width, p.height, rng);
            Bitmap target = random_bitmap(23, 17, rng);
            Bitmap wanted = target;
            over(wanted.target(), p.clip, image.image(), p.dx, p.dy, opacity);
            Affine const shift { .x0 = -double(p.dx), .y0 = -double(p.dy) };
            over_sampled(target.target(), p.clip, image.image(), shift, opacity);
            EXPECT_EQ(target, wanted) << p.width << "x" << p.height << " at " << p.dx << ", " << p.dy;
        }
}

// For column 3 the centre 3.5 maps to 0.5 * 3.5 - 1.75 = 0 and for column 11 to 5.75 - 1.75 = 4,
// the width; rows 2 and 8 map to 0 and to 3, the height; the mirrored mapping gives the same ends
// swapped.
TEST(OverSampled, DrawsThePixelsWhoseCentresFallOnTheImagesEdges)
{
    // Scaled by 2 (and mirrored), the 4 × 3 image's edges fall on the centres of columns 3
    // and 11 and of rows 2 and 8 exactly, in doubles as in fixed point.
    Bitmap image(4, 3);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            image.set_pixel(x, y, { std::uint8_t(60 * x), std::uint8_t(80 * y), 9, 255 });
    Affine const mappings[] = {
        { .xx = 0.5, .x0 = -1.75, .yy = 0.5, .y0 = -1.25 },
        { .xx = -0.5, .x0 = 5.75, .yy = -0.5, .y0 = 4.25 },
    };
    for (Affine const& m : mappings) {
        Bitmap target(16, 12);
        Bitmap wanted = target;
        over_sampled(target.target(), { 0, 0, 16, 12 }, image.image(), m);
        reference_over_sampled(wanted, { 0, 0, 16, 12 }, image.image(), m, 1);
        EXPECT_EQ(target, wanted) << "xx " << m.xx;
        // Only the 9 × 7 pixels whose centres lie in the closed image, ends included, are opaque:
        // their texels are all opaque and the weights add up to 65536.
        for (std::uint32_t y = 0; y < 12; ++y)
            for (std::uint32_t x = 0; x < 16; ++x)
                EXPECT_EQ(target.pixel(x, y)[3] == 255, x >= 3 && x <= 11 && y >= 2 && y <= 8)
                    << x << ", " << y;
    }
}

// Tiles start at columns -5, 6, 17, 28, 39 and rows -3, 4, 11, 18, 25 without overlapping, so each
// pixel is drawn once; the last column and row of tiles run past 41 and 29 and are cut by the
// target.
TEST(OverSampled, GivesTheSameBytesDrawnInPieces)
{
    std::mt19937 rng(29);
    for (Sampled const& c : sampled_cases) {
        Bitmap const image = random_bitmap(c.width, c.height, rng);
        Affine const m = mapping_of(c, image.image());
        Bitmap const background = random_bitmap(41, 29, rng);
        Bitmap whole = background;
        over_sampled(whole.target(), { 0, 0, 41, 29 }, image.image(), m, c.opacity);
        // Tiles of uneven sizes, a column and a row of them cut by the target's edges.
        Bitmap pieces = background;
        for (std::int32_t top = -3; top < 29; top += 7)
            for (std::int32_t left = -5; left < 41; left += 11)
                over_sampled(pieces.target(), { left, top, left + 11, top + 7 }, image.image(), m, c.opacity);
        EXPECT_EQ(pieces, whole) << c.width << "x" << c.height << " turned " << c.degrees;
    }
}

// Both bitmaps start out alike and `untouched` takes the target's pixels only inside the clip, so
// the two are equal only if nothing outside the clip changed.
TEST(OverSampled, WritesOnlyInsideTheClip)
{
    std::mt19937 rng(31);
    Bitmap const image = random_bitmap(60, 60, rng);
    // The image covers the whole target, so every pixel of a clip changes.
    Affine const m = turned(image.image(), 10, 1.5, 20, 14);
    Rect const clips[] = { { 5, 4, 17, 11 }, { -3, -3, 2, 40 }, { 39, 27, 50, 50 }, { 0, 0, 41, 1 } };
    for (Rect const& clip : clips) {
        Bitmap target(41, 29);
        over_sampled(target.target(), clip, image.image(), m);
        Bitmap untouched(41, 29);
        for (std::uint32_t y = 0; y < 29; ++y)
            for (std::uint32_t x = 0; x < 41; ++x)
                if (inside(clip, x, y))
                    untouched.set_pixel(x, y, target.pixel(x, y));
        EXPECT_EQ(target, untouched) << clip.left << " " << clip.top;
    }
}

// In the first case only pixel (20, 14) maps into the 5 × 7 image, to (2, 3), and its neighbours
// lie 1e10 texels away; the second case, turned, maps pixel (10, 10) to (3, 5) in the same way.
TEST(OverSampled, CopesWithExtremeMappings)
{
    struct Case {
        Affine m;
        bool draws = true;
    };
    double const huge = 1e300;
    Case const cases[] = {
        // The whole image squeezed into a point, and the stepping too steep for fixed point.
        { { .xx = 1e10, .xy = 0, .x0 = -1e10 * 20.5 + 2, .yx = 0, .yy = 1e10, .y0 = -1e10 * 14.5 + 3 } },
        { { .xx = 3e9,
            .xy = 2e9,
            .x0 = -3e9 * 10.5 - 2e9 * 10.5 + 3,
            .yx = -2e9,
            .yy = 3e9,
            .y0 = 2e9 * 10.5 - 3e9 * 10.5 + 5 } },
        // One texel over many thousand pixels.
        { { .xx = 1e-4, .xy = 0, .x0 = 0.5, .yx = 0, .yy = 1e-4, .y0 = 3.25 } },
        { { .xx = 0, .xy = 0, .x0 = 2.7, .yx = 0, .yy = 0, .y0 = 1.1 } },
        // Far off, and not finite.
        { { .x0 = huge, .y0 = 0 }, false },
        { { .xx = huge, .x0 = -huge }, false },
        { { .xx = std::numeric_limits<double>::infinity() }, false },
        { { .xy = std::numeric_limits<double>::quiet_NaN() }, false },
    };
    std::mt19937 rng(37);
    // The image is opaque, so any pixel it is drawn on takes its bytes and differs from the
    // background.
    Bitmap const image = opaque_bitmap(5, 7, rng);
    for (Case const& c : cases) {
        Bitmap const background = random_bitmap(41, 29, rng);
        Bitmap target = background;
        Bitmap wanted = background;
        over_sampled(target.target(), { 0, 0, 41, 29 }, image.image(), c.m);
        reference_over_sampled(wanted, { 0, 0, 41, 29 }, image.image(), c.m, 1);
        SCOPED_TRACE(::testing::Message() << "xx " << c.m.xx << " x0 " << c.m.x0);
        expect_near(target, wanted, 1);
        // The last four mappings put every pixel far outside the image (with xx = huge, pixel x
        // maps to huge * (x - 0.5)) or are not finite, so they must leave the background as it is.
        EXPECT_EQ(target != background, c.draws);
    }
}

}
}
