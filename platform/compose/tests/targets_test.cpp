// Every target Highway built the kernels for, and the processor runs, gives the portable
// target's bytes; the portable target itself keeps to the reference compositor.
#include "platform/compose/compose.hpp"
#include "platform/compose/tests/pixels.hpp"
#include "platform/compose/tests/scenes.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform::compose::testing {
namespace {

// Highway's one-lane fallback: HWY_EMU128, or HWY_SCALAR where the compiler breaks that.
constexpr std::int64_t portable_target = HWY_TARGETS & (HWY_SCALAR | HWY_EMU128);
// The mask must hold exactly one of the two bits, so a build with both or neither stops here.
static_assert(portable_target == HWY_SCALAR || portable_target == HWY_EMU128);

// Makes the kernels dispatch to one target only while it lives.
class OnlyTarget {
public:
    // The destructor passes 0, which ends Highway's override rather than restoring an enclosing
    // OnlyTarget, so two must never be alive at once. With copying deleted, each restriction is
    // undone exactly once.
    explicit OnlyTarget(std::int64_t target) { hwy::SetSupportedTargetsForTest(target); }
    ~OnlyTarget() { hwy::SetSupportedTargetsForTest(0); }
    OnlyTarget(OnlyTarget const&) = delete;
    OnlyTarget& operator=(OnlyTarget const&) = delete;
};

std::vector<std::int64_t> vector_targets()
{
    // These are the targets compiled in and run by this processor, minus the portable baseline;
    // the list can be empty.
    std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    std::erase(targets, portable_target);
    return targets;
}

// 240 seeds give 60 scenes with the wide rows that draw_scene picks for every fourth seed.
constexpr unsigned scene_count = 240;
constexpr int steps_a_scene = 6;

TEST(Targets, ThePortableOneIsBuilt)
{
    std::vector<std::int64_t> const targets = hwy::SupportedAndGeneratedTargets();
    EXPECT_NE(std::find(targets.begin(), targets.end(), portable_target), targets.end());
}

TEST(Targets, ThePortableOneDrawsTheReferenceScenes)
{
    OnlyTarget const only(portable_target);
    // The same seed gives both runs the same starting target and operations. With one step, each
    // byte is compared after a single draw.
    for (unsigned seed = 0; seed < scene_count; ++seed) {
        SCOPED_TRACE(::testing::Message() << "scene " << seed);
        Bitmap const drawn = draw_scene(seed, 1, kernel_drawing);
        expect_near(drawn, draw_scene(seed, 1, reference_drawing), 1);
        expect_premultiplied(drawn);
    }
}

// Beside the random scenes, the cases each target must meet for certain.
struct NamedCase {
    char const* name;
    std::uint32_t width = 53;
    std::uint32_t height = 37;
    // draw gets the target and a generator for the images it makes, which the test reseeds for
    // each run.
    void (*draw)(Bitmap& target, std::mt19937& rng);
    bool changes = true; // whether the target's bytes change at all
};

NamedCase const named_cases[] = {
    { "a 1x1 image turned and scaled up", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = opaque_bitmap(1, 1, rng);
            // The 1 × 1 image scaled by 9 covers about 9 pixels across, and clamping makes every
            // sample that one opaque texel.
            over_sampled(
                target.target(), { 0, 0, 53, 37 }, image.image(), turned(image.image(), 30, 9, 26.3, 18.2));
        } },
    { "an odd-width image turned and faded", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = random_bitmap(37, 23, rng);
            over_sampled(target.target(), { 0, 0, 53, 37 }, image.image(),
                turned(image.image(), 17, 1, 26, 18), 0.45f);
        } },
    { "an image scaled and mirrored, not turned, over the target's edges", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = random_bitmap(23, 15, rng);
            // u = 20.1 − 0.4 · (x + 0.5) falls as x grows and stays in range for columns 0 to 49.
            // v = 0.45 · (y + 0.5) − 2.3 first reaches 0 at y = 5 and is still under 15 at row 36.
            over_sampled(target.target(), { 0, 0, 53, 37 }, image.image(),
                { .xx = -0.4, .x0 = 20.1, .yy = 0.45, .y0 = -2.3 });
            over_sampled(target.target(), { 0, 0, 53, 37 }, image.image(),
                { .xx = 1.7, .x0 = -3.2, .yy = -1.3, .y0 = 30.6 }, 0.5f);
        } },
    { "a quad partly outside the target", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = random_bitmap(40, 40, rng);
            over_sampled(target.target(), { 0, 0, 53, 37 }, image.image(),
                turned(image.image(), 25, 1.3, -3, 35), 0.8f);
        } },
    { "clips over the target's edges", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = random_bitmap(31, 33, rng);
            Affine const m = turned(image.image(), 250, 2.1, 26, 18);
            over_sampled(target.target(), { -7, -7, 5, 40 }, image.image(), m);
            over_sampled(target.target(), { 50, 30, 60, 45 }, image.image(), m);
            over(target.target(), { 48, -4, 70, 9 }, image.image(), 40, -20, 0.6f);
            copy(target.target(), { -9, 33, 12, 50 }, image.image(), -20, 30);
            fill(target.target(), { 51, 35, 90, 90 }, 0x80404040);
        } },
    { "clips outside the target", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = random_bitmap(60, 40, rng);
            Affine const m = turned(image.image(), 40, 1, 26, 18);
            // The three clips lie right of, above and left of the target, so no byte may change.
            over_sampled(target.target(), { 53, 0, 70, 37 }, image.image(), m);
            over_sampled(target.target(), { 0, -20, 53, 0 }, image.image(), m);
            over(target.target(), { -30, 0, 0, 37 }, image.image(), -10, 0);
        },
        false },
    { "rows longer than a span of fetched texels", 700, 3,
        [](Bitmap& target, std::mt19937& rng) {
            // 301 texels scaled by 2.3 span about 692 pixels, and the laid-over image spans 699.
            Bitmap const image = random_bitmap(301, 2, rng);
            over_sampled(
                target.target(), { 0, 0, 700, 3 }, image.image(), turned(image.image(), 0.2, 2.3, 350, 1.5));
            over(target.target(), { 0, 0, 700, 3 }, random_bitmap(699, 3, rng).image(), 1, 0, 0.9f);
        } },
    { "a mapping too steep for fixed point", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = opaque_bitmap(5, 7, rng);
            // u = 1e10 · (x − 20) + 2 and v = 3e9 · (y − 14) + 3, so only pixel (20, 14) maps
            // inside the 5 × 7 image, while one pixel's step is far past 2^29 texels.
            Affine const m { .xx = 1e10, .x0 = -1e10 * 20.5 + 2, .yy = 3e9, .y0 = -3e9 * 14.5 + 3 };
            over_sampled(target.target(), { 0, 0, 53, 37 }, image.image(), m, 0.7f);
        } },
};

// Sampled drawings whose bytes the fixed-point reference gives exactly, on every target: the
// ends of runs at the image's edges and at the clip's, texel pairs clamped at the last
// column and row, runs shorter than a vector and longer than the kernels' spans, and faded.
struct FixedPointCase {
    // mapping is built from the case's own image, so turned() can centre on it.
    char const* name;
    std::uint32_t image_width = 37;
    std::uint32_t image_height = 23;
    Affine (*mapping)(Image const& image);
    Rect clip { 0, 0, 53, 37 };
    float opacity = 1;
    std::uint32_t target_width = 53;
    std::uint32_t target_height = 37;
};

// In the first case, u = 0.5x − 1.5 reaches 0 at x = 3 and 4 at x = 11, and v = 0.5y − 1 is 0 at y
// = 2 and 3 at y = 8. These are exact in fixed point, so the inclusive bounds decide those pixels.
// The mirrored case covers the same pixels in reverse. Clip {3, 2, 12, 9} ends at the last covered
// pixel, and {11, 8, …} starts on it.
FixedPointCase const fixed_point_cases[] = {
    { "edges on pixel centres", 4, 3,
        [](Image const&) { return Affine { .xx = 0.5, .x0 = -1.75, .yy = 0.5, .y0 = -1.25 }; } },
    { "edges on pixel centres, mirrored", 4, 3,
        [](Image const&) { return Affine { .xx = -0.5, .x0 = 5.75, .yy = -0.5, .y0 = 4.25 }; } },
    { "clips ending at the image's edges", 4, 3,
        [](Image const&) { return Affine { .xx = 0.5, .x0 = -1.75, .yy = 0.5, .y0 = -1.25 }; },
        { 3, 2, 12, 9 } },
    { "clips starting past the image's edges", 4, 3,
        [](Image const&) { return Affine { .xx = 0.5, .x0 = -1.75, .yy = 0.5, .y0 = -1.25 }; },
        { 11, 8, 20, 20 } },
    { "scaled up, wide bands clamped at every edge", 9, 7,
        [](Image const& image) { return turned(image, 0, 5.5, 26.3, 18.2); } },
    { "turned and scaled up", 9, 7, [](Image const& image) { return turned(image, 33, 4.2, 26.3, 18.2); } },
    { "one texel wide", 1, 30, [](Image const& image) { return turned(image, 20, 1.5, 26.3, 18.2); } },
    { "one texel tall, faded", 30, 1, [](Image const& image) { return turned(image, 160, 1.7, 26.3, 18.2); },
        { 0, 0, 53, 37 }, 0.3f },
    { "one texel", 1, 1, [](Image const& image) { return turned(image, 75, 9, 26.3, 18.2); } },
    { "faded, nearly opaque", 37, 23, [](Image const& image) { return turned(image, 17, 1, 26, 18); },
        { 0, 0, 53, 37 }, 0.999f },
    { "runs of one to seven pixels", 37, 23,
        [](Image const& image) { return turned(image, 200, 1.2, 26, 18); }, { 20, 0, 27, 37 } },
    { "a run of one pixel", 37, 23, [](Image const& image) { return turned(image, 200, 1.2, 26, 18); },
        { 26, 0, 27, 37 } },
    { "scaled only, the last rows clamped", 13, 9,
        [](Image const&) { return Affine { .xx = 0.3, .x0 = 0.2, .yy = 0.25, .y0 = 0.1 }; } },
    { "scaled down, mirrored", 120, 90,
        [](Image const& image) { return turned(image, 180, 0.4, 26.3, 18.2); } },
    { "runs longer than a span", 301, 2, [](Image const& image) { return turned(image, 0.2, 2.3, 350, 1.5); },
        { 0, 0, 700, 3 }, 0.8f, 700, 3 },
};

// Opaque, transparent and translucent texels in turn, so that even a small image has each.
Bitmap varied_bitmap(std::uint32_t width, std::uint32_t height, std::mt19937& rng)
{
    Bitmap bitmap = opaque_bitmap(width, height, rng);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            Pixel p = bitmap.pixel(x, y);
            // (x + y) % 3 cycles through opaque, transparent and alpha 147, since opaque_bitmap's
            // alpha is 255 and 255 / 2 + 20 = 147. Channels are scaled and truncated, so 200 at
            // alpha 147 gives 115, and they stay premultiplied.
            std::uint8_t const alpha = (x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 0 : p[3] / 2 + 20;
            for (auto& c : p)
                c = static_cast<std::uint8_t>(c * alpha / 255);
            bitmap.set_pixel(x, y, p);
        }
    return bitmap;
}

// The table's cases and random mappings, clips and opacities on one target.
void expect_fixed_point_bytes()
{
    for (FixedPointCase const& c : fixed_point_cases) {
        // Reseeding with 47 makes the image and target bytes the same on every target.
        std::mt19937 rng(47);
        Bitmap const image = varied_bitmap(c.image_width, c.image_height, rng);
        Bitmap const before = random_bitmap(c.target_width, c.target_height, rng);
        Bitmap target = before;
        Bitmap wanted = before;
        Affine const m = c.mapping(image.image());
        over_sampled(target.target(), c.clip, image.image(), m, c.opacity);
        fixed_point_over_sampled(wanted, c.clip, image.image(), m, c.opacity);
        // Equality includes the padding. The second check fails a case whose mapping misses its
        // clip.
        EXPECT_TRUE(target == wanted) << c.name;
        EXPECT_FALSE(target == before) << c.name;
    }
    // A fifth of the seeds have rows of 130 to 400 pixels, and a quarter turn by whole
    // quarter-turns. A clip whose right or bottom is not past its left or top covers no pixel.
    for (unsigned seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(seed);
        auto const pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(rng);
        };
        auto const real = [&](double low, double high) {
            return std::uniform_real_distribution<double>(low, high)(rng);
        };
        std::int32_t const w = seed % 5 == 0 ? pick(130, 400) : pick(1, 70);
        std::int32_t const h = pick(1, 30);
        Bitmap const image =
            random_bitmap(pick(0, 4) == 0 ? 1 : pick(1, 80), pick(0, 4) == 0 ? 1 : pick(1, 50), rng);
        double const degrees = pick(0, 3) == 0 ? 90 * pick(0, 3) : real(0, 360);
        double const scale = pick(0, 1) == 0 ? real(0.2, 1) : real(1, 8);
        Affine const m = turned(image.image(), degrees, scale, real(-10, w + 10), real(-10, h + 10));
        Rect const clip { pick(-5, w), pick(-5, h), pick(-5, w + 5), pick(-5, h + 5) };
        float const opacity = pick(0, 1) == 0 ? 1.0f : float(real(0, 1));
        Bitmap target = random_bitmap(w, h, rng);
        Bitmap wanted = target;
        over_sampled(target.target(), clip, image.image(), m, opacity);
        fixed_point_over_sampled(wanted, clip, image.image(), m, opacity);
        EXPECT_TRUE(target == wanted) << "seed " << seed;
    }
}

TEST(Targets, EachSamplesTheFixedPointBytes)
{
    for (std::int64_t const target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        OnlyTarget const only(target);
        expect_fixed_point_bytes();
    }
}

// An image of the largest height whose rows pass 2^31 bytes, of which only the first two
// are read: the texel offsets are worked out in 64 bits there.
TEST(Targets, EachSamplesATallImageAsTheFixedPoint)
{
    std::mt19937 rng(53);
    Bitmap const rows = random_bitmap(64, 2, rng);
    // The view reuses the two rows of `rows` under a far greater height.
    Image const tall { rows.image().pixels, 60, sampled_side_limit, rows.stride() };
    ASSERT_GT(std::uint64_t { tall.height } * tall.stride, std::uint64_t { 1 } << 31);
    // Rows 0 and 1 only: v stays within [0.3, 1.4].
    Affine const m { .xx = 1.3, .xy = 0.2, .x0 = 0.1, .yx = 0.01, .yy = 0.02, .y0 = 0.3 };
    // Pixels whose u passes 60 are skipped, which bounds v too. At cy = 36.5, u ≤ 60 needs cx ≤
    // 40.4, where v is under 1.5, so v − 0.5 floors to row 0 and its pair is row 1.
    for (std::int64_t const target : hwy::SupportedAndGeneratedTargets()) {
        OnlyTarget const only(target);
        Bitmap drawn = random_bitmap(53, 37, rng);
        Bitmap wanted = drawn;
        over_sampled(drawn.target(), { 0, 0, 53, 37 }, tall, m, 0.9f);
        fixed_point_over_sampled(wanted, { 0, 0, 53, 37 }, tall, m, 0.9f);
        EXPECT_TRUE(drawn == wanted) << hwy::TargetName(target);
    }
}

class EveryTarget : public ::testing::TestWithParam<std::int64_t> { };

TEST_P(EveryTarget, DrawsTheNamedCasesAsThePortableTarget)
{
    for (NamedCase const& c : named_cases) {
        // The before-bytes come from seed 41, and images come from a fresh seed-43 generator in
        // each draw, so both runs start alike and make the same images.
        std::mt19937 rng(41);
        Bitmap const before = random_bitmap(c.width, c.height, rng);
        auto const draw = [&] {
            std::mt19937 images(43);
            Bitmap target = before;
            c.draw(target, images);
            return target;
        };
        // Its own scope ends this OnlyTarget before the parameter's one is made.
        Bitmap portable = [&] {
            OnlyTarget const only(portable_target);
            return draw();
        }();
        OnlyTarget const only(GetParam());
        Bitmap const drawn = draw();
        EXPECT_TRUE(drawn == portable) << c.name;
        // The "clips outside the target" case must leave every byte as it was.
        EXPECT_EQ(drawn != before, c.changes) << c.name;
        expect_premultiplied(drawn);
    }
}

TEST_P(EveryTarget, DrawsThePortableTargetsBytes)
{
    std::vector<Bitmap> portable;
    {
        // One OnlyTarget covers all 240 portable scenes and ends before the parameter's one
        // starts.
        OnlyTarget const only(portable_target);
        for (unsigned seed = 0; seed < scene_count; ++seed)
            portable.push_back(draw_scene(seed, steps_a_scene, kernel_drawing));
    }
    OnlyTarget const only(GetParam());
    for (unsigned seed = 0; seed < scene_count; ++seed) {
        Bitmap const drawn = draw_scene(seed, steps_a_scene, kernel_drawing);
        // Exact equality, padding included: a vector target must give the portable bytes, not
        // merely bytes near the reference.
        EXPECT_TRUE(drawn == portable[seed]) << "scene " << seed;
        expect_premultiplied(drawn);
    }
}

INSTANTIATE_TEST_SUITE_P(Compiled, EveryTarget, ::testing::ValuesIn(vector_targets()),
    [](::testing::TestParamInfo<std::int64_t> const& info) {
        return std::string(hwy::TargetName(info.param));
    });
// With no vector target the list is empty, and this keeps the uninstantiated suite from failing.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryTarget);

}
}
