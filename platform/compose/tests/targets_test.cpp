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

class EveryTarget : public ::testing::TestWithParam<std::int64_t> { };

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
