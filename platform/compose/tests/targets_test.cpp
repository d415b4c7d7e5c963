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
static_assert(portable_target == HWY_SCALAR || portable_target == HWY_EMU128);

// Makes the kernels dispatch to one target only while it lives.
class OnlyTarget {
public:
    explicit OnlyTarget(std::int64_t target) { hwy::SetSupportedTargetsForTest(target); }
    ~OnlyTarget() { hwy::SetSupportedTargetsForTest(0); }
    OnlyTarget(OnlyTarget const&) = delete;
    OnlyTarget& operator=(OnlyTarget const&) = delete;
};

std::vector<std::int64_t> vector_targets()
{
    std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
    std::erase(targets, portable_target);
    return targets;
}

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
    void (*draw)(Bitmap& target, std::mt19937& rng);
    bool changes = true; // whether the target's bytes change at all
};

NamedCase const named_cases[] = {
    { "a 1x1 image turned and scaled up", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = opaque_bitmap(1, 1, rng);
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
            over_sampled(target.target(), { 53, 0, 70, 37 }, image.image(), m);
            over_sampled(target.target(), { 0, -20, 53, 0 }, image.image(), m);
            over(target.target(), { -30, 0, 0, 37 }, image.image(), -10, 0);
        },
        false },
    { "rows longer than a chunk of gathered texels", 700, 3,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = random_bitmap(301, 2, rng);
            over_sampled(
                target.target(), { 0, 0, 700, 3 }, image.image(), turned(image.image(), 0.2, 2.3, 350, 1.5));
            over(target.target(), { 0, 0, 700, 3 }, random_bitmap(699, 3, rng).image(), 1, 0, 0.9f);
        } },
    { "a mapping too steep for fixed point", 53, 37,
        [](Bitmap& target, std::mt19937& rng) {
            Bitmap const image = opaque_bitmap(5, 7, rng);
            Affine const m { .xx = 1e10, .x0 = -1e10 * 20.5 + 2, .yy = 3e9, .y0 = -3e9 * 14.5 + 3 };
            over_sampled(target.target(), { 0, 0, 53, 37 }, image.image(), m, 0.7f);
        } },
};

class EveryTarget : public ::testing::TestWithParam<std::int64_t> { };

TEST_P(EveryTarget, DrawsTheNamedCasesAsThePortableTarget)
{
    for (NamedCase const& c : named_cases) {
        std::mt19937 rng(41);
        Bitmap const before = random_bitmap(c.width, c.height, rng);
        auto const draw = [&] {
            std::mt19937 images(43);
            Bitmap target = before;
            c.draw(target, images);
            return target;
        };
        Bitmap portable = [&] {
            OnlyTarget const only(portable_target);
            return draw();
        }();
        OnlyTarget const only(GetParam());
        Bitmap const drawn = draw();
        EXPECT_TRUE(drawn == portable) << c.name;
        EXPECT_EQ(drawn != before, c.changes) << c.name;
        expect_premultiplied(drawn);
    }
}

TEST_P(EveryTarget, DrawsThePortableTargetsBytes)
{
    std::vector<Bitmap> portable;
    {
        OnlyTarget const only(portable_target);
        for (unsigned seed = 0; seed < scene_count; ++seed)
            portable.push_back(draw_scene(seed, steps_a_scene, kernel_drawing));
    }
    OnlyTarget const only(GetParam());
    for (unsigned seed = 0; seed < scene_count; ++seed) {
        Bitmap const drawn = draw_scene(seed, steps_a_scene, kernel_drawing);
        EXPECT_TRUE(drawn == portable[seed]) << "scene " << seed;
        expect_premultiplied(drawn);
    }
}

INSTANTIATE_TEST_SUITE_P(Compiled, EveryTarget, ::testing::ValuesIn(vector_targets()),
    [](::testing::TestParamInfo<std::int64_t> const& info) {
        return std::string(hwy::TargetName(info.param));
    });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EveryTarget);

}
}
