// Drawing only what changed: the damage grid's tiles and rectangles, and frames that keep
// the last one and draw only the damage, compared pixel for pixel with frames drawn whole
// in the same states (hands across a second, a beam across whole turns, a sprite, a digit, a
// glyph fade, a show that hides with a cross-fade, an exposure, a resize).
#include "vantrelle-core/src/renderer/frame/cpu_compositor.hpp"
#include "vantrelle-core/src/renderer/svg/damage.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/pending.hpp"
#include "vantrelle-core/tests/renderer/frame_support.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace vantrelle_core::renderer::svg {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace pg = platform::gpu;

// ---- The grid ---------------------------------------------------------------------------

uint64_t area_of(std::vector<pg::PixelRect> const& rects)
{
    uint64_t area = 0;
    for (auto const& rect : rects)
        area += uint64_t { rect.width } * rect.height;
    return area;
}

TEST(DamageGrid, BoxesBecomeTheTilesTheyTouchMergedIntoRectangles)
{
    struct Case {
        char const* what;
        std::vector<WindowQuad> quads;
        std::vector<pg::PixelRect> rects;
    };
    Case const cases[] = {
        { "nothing", {}, {} },
        { "inside one tile", { box_quad(40, 40, 10, 10) }, { { 32, 32, 32, 32 } } },
        // Grown by a pixel, a box that ends within a pixel of the next tile reaches into it.
        { "a pixel from the next tile", { box_quad(34, 34, 29.5f, 20) }, { { 32, 32, 64, 32 } } },
        { "two pixels from the next tiles", { box_quad(34, 34, 28, 28) }, { { 32, 32, 32, 32 } } },
        { "two tiles apart on one row", { box_quad(2, 2, 4, 4), box_quad(130, 2, 4, 4) },
            { { 0, 0, 32, 32 }, { 128, 0, 32, 32 } } },
        { "a column of equal runs", { box_quad(40, 40, 20, 60) }, { { 32, 32, 32, 96 } } },
        { "cut at the window's edge", { box_quad(290, 170, 40, 40) }, { { 288, 160, 12, 40 } } },
        { "outside the window", { box_quad(-50, -50, 10, 10) }, {} },
        { "most of the window", { box_quad(0, 0, 290, 190) }, { { 0, 0, 300, 200 } } },
    };
    for (auto const& c : cases) {
        DamageGrid grid(300, 200, 32);
        for (auto const& quad : c.quads)
            grid.add(quad);
        EXPECT_EQ(grid.rects(), c.rects) << c.what;
        EXPECT_EQ(grid.empty(), c.rects.empty()) << c.what;
    }
}

TEST(DamageGrid, ATurnedBoxDamagesOnlyTheTilesItsQuadTouches)
{
    // A long thin box turned by 45° about the window's middle: its bounding box is most of
    // the window, the tiles it touches a diagonal band.
    float const c = std::cos(0.785398f);
    float const s = std::sin(0.785398f);
    auto turned = [&](float x, float y) {
        return WindowPoint { 320 + c * (x - 320) - s * (y - 320), 320 + s * (x - 320) + c * (y - 320) };
    };
    WindowQuad const beam { turned(20, 310), turned(620, 310), turned(620, 330), turned(20, 330) };
    DamageGrid grid(640, 640, 32);
    grid.add(beam);
    auto const rects = grid.rects();
    EXPECT_LT(grid.area(), uint64_t { 640 } * 640 / 4);
    EXPECT_GT(rects.size(), 5u);
    EXPECT_EQ(area_of(rects), grid.area());
    // Every pixel centre inside the quad lies in a rectangle.
    for (int i = 0; i <= 600; i += 7) {
        auto const p = turned(20.0f + float(i), 320.0f);
        EXPECT_TRUE(std::ranges::any_of(rects,
            [&](pg::PixelRect const& r) {
                return p.x >= float(r.x) && p.x < float(r.x + r.width) && p.y >= float(r.y)
                    && p.y < float(r.y + r.height);
            }))
            << p.x << ", " << p.y;
    }
}

TEST(DamageGrid, AChangedStateDamagesWhereItWasAndWhereItIs)
{
    DrawnState const before { .quads = { box_quad(10, 10, 5, 5) }, .key = { 1 } };
    DrawnState const after { .quads = { box_quad(200, 10, 5, 5) }, .key = { 2 } };
    DamageGrid same(300, 200, 32);
    same.add_change(before, before);
    EXPECT_TRUE(same.empty());
    DamageGrid changed(300, 200, 32);
    changed.add_change(before, after);
    EXPECT_EQ(changed.rects(), (std::vector<pg::PixelRect> { { 0, 0, 32, 32 }, { 192, 0, 32, 32 } }));
    // A state that may draw anywhere is never the same as the last.
    DamageGrid anywhere(300, 200, 32);
    anywhere.add_change(DrawnState::anywhere(), DrawnState::anywhere());
    EXPECT_TRUE(anywhere.everything());
    // A quad that is not a number damages everything rather than nothing.
    DamageGrid broken(300, 200, 32);
    broken.add(box_quad(NAN, 0, 5, 5));
    EXPECT_TRUE(broken.everything());
}

TEST(DamageGrid, InkIsFoundInCellsMergedAlongEachRow)
{
    auto pixmap = [](std::vector<std::pair<uint32_t, uint32_t>> const& inked) {
        std::vector<uint8_t> rgba(6 * 4 * 4, 0);
        for (auto [x, y] : inked)
            rgba[(y * 6 + x) * 4 + 3] = 1;
        return rgba;
    };
    EXPECT_EQ(ink_rects(pixmap({}), 6, 4, 2), std::vector<pg::PixelRect> {});
    EXPECT_EQ(ink_rects(pixmap({ { 0, 0 }, { 5, 3 } }), 6, 4, 2),
        (std::vector<pg::PixelRect> { { 0, 0, 2, 2 }, { 4, 2, 2, 2 } }));
    EXPECT_EQ(ink_rects(pixmap({ { 1, 1 }, { 2, 0 }, { 5, 1 } }), 6, 4, 4),
        (std::vector<pg::PixelRect> { { 0, 0, 6, 4 } }));
    EXPECT_EQ(
        ink_rects(pixmap({ { 0, 0 }, { 3, 0 } }), 6, 4, 2), (std::vector<pg::PixelRect> { { 0, 0, 4, 2 } }));
    // Too few bytes for the size: all of it may hold ink.
    EXPECT_EQ(ink_rects({}, 6, 4, 2), (std::vector<pg::PixelRect> { { 0, 0, 6, 4 } }));
}

// ---- Frames -----------------------------------------------------------------------------

// Every kind of part, on a background with a translucent glass over all of it. The beam
// turns twice a second, so whole turns fall on 0 and 500 ms; the dot goes at second 6 with
// a cross-fade.
std::string every_part_face()
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 100 100">
<rect width="100" height="100" fill="#203040"/>
<circle cx="50" cy="50" r="44" fill="none" stroke="#8090a0" stroke-width="3"/>
<rect id="place" x="70" y="12" width="10" height="16" fill="#404040"/>
<g id="beam"><path d="M50 50 L50 8 A42 42 0 0 1 92 50 Z" fill="#00ff00" fill-opacity="0.4"/></g>
<g id="hand"><rect x="49" y="12" width="2.5" height="38" fill="#ffffff"/></g>
<g id="spr_0"><rect x="10" y="78" width="9" height="9" fill="#ff0000"/></g>
<g id="spr_1"><rect x="13" y="80" width="9" height="9" fill="#0000ff"/></g>
<text id="num" x="60" y="92" font-family="DejaVu Sans" font-size="12" fill="#ffff00">0</text>
<g id="font_0"><rect x="2" y="2" width="6" height="12" fill="#ffff00"/></g>
<g id="font_1"><rect x="12" y="2" width="6" height="12" fill="#00ffff"/></g>
<g id="font_2"><rect x="22" y="2" width="6" height="12" fill="#ff00ff"/></g>
<circle id="dot" cx="25" cy="30" r="8" fill="#ffcc00"/>
<g id="glass"><circle cx="50" cy="50" r="46" fill="#ffffff" fill-opacity="0.15"/></g>
<metadata><vantrelle>
<show id="dot" value="$second &lt; 6" fade="200"/>
<rotate id="beam" value="$millisecond * 0.72"/>
<rotate id="hand" value="$second * 6 + $millisecond * 0.006"/>
<rotate id="glass" value="0"/>
<sprite id="spr" value="$second % 2"/>
<text id="num" value="$second"/>
<sprite id="ones" value="$second % 3" glyphs="font" at="place" fade="300"/>
</vantrelle></metadata>
</svg>)";
}

ClockTime at(uint32_t second, uint32_t millisecond)
{
    return { .hour = 10, .minute = 8, .second = second, .millisecond = millisecond };
}

// Two renderers of one face on one window, the same frames for both: one whose frames keep
// the last and draw only the damage, one whose frames are drawn whole, both on the GPU; and,
// where a test asks for it, a third composited on the CPU into the window, which must show
// what the GPU's whole frame shows: exactly where texels map to pixels, within 2/255 where a
// part is turned, scaled or faded.
class DamagedFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        m_window = TestClockWindow::open(300, 300, why);
        if (!m_window)
            GTEST_SKIP() << why;
        m_clock->set(std::chrono::steady_clock::now(), std::chrono::system_clock::now());
        m_damaged.frames.keeps->store(true);
    }

    struct Side {
        OffscreenFrames frames;
        HeldThreads threads;
        std::unique_ptr<SvgClockRenderer> renderer;
    };

    // A renderer of the face for one side: on the GPU into the side's frames, or on the CPU
    // into the window.
    void make(Side& side, std::string const& svg, frame::CompositorKind kind = frame::CompositorKind::Gpu)
    {
        PendingSvgRendererTools tools { .acquire = side.frames.acquire(), .compositor = kind };
        tools.preparation.start_thread = side.threads.starter();
        auto made = PendingSvgRenderer::create(svg, {}, m_window, m_clock, std::move(tools));
        ASSERT_TRUE(made) << made.error().message;
        side.threads.run_all();
        auto polled = made->poll();
        auto* ready = std::get_if<PreparationReady<SvgClockRenderer>>(&polled);
        ASSERT_TRUE(ready);
        if (kind == frame::CompositorKind::Gpu) {
            auto const& gpu = gpu_context_of(*ready->renderer);
            side.frames.attach(
                gpu.device, gpu.queue, gpu.config.format, { gpu.config.width, gpu.config.height });
        } else {
            ASSERT_NE(dynamic_cast<frame::CpuCompositor*>(&ready->renderer->compositor()), nullptr);
        }
        side.renderer = std::move(ready->renderer);
    }

    void make_both(std::string const& svg)
    {
        make(m_damaged, svg);
        make(m_whole, svg);
    }

    // The pixels a layer of the CPU renderer's frame may have filtered: its turned box, two
    // pixels wider all round; every pixel while an old look fades out.
    std::vector<bool> filtered_pixels(uint32_t width, uint32_t height) const
    {
        auto const frame = m_cpu.renderer->describe();
        std::vector<bool> filtered(std::size_t { width } * height, frame.old_look.has_value());
        auto mark = [&](frame::Layer const& layer) {
            auto const quad = frame::layer_quad(layer);
            float left = quad[0].x, right = quad[0].x, top = quad[0].y, bottom = quad[0].y;
            for (auto const& p : quad) {
                left = std::min(left, p.x), right = std::max(right, p.x);
                top = std::min(top, p.y), bottom = std::max(bottom, p.y);
            }
            if (layer.next != nullptr) {
                auto const& next = layer.next_box;
                left = std::min(left, next[0]), right = std::max(right, next[0] + next[2]);
                top = std::min(top, next[1]), bottom = std::max(bottom, next[1] + next[3]);
            }
            auto const clamp = [](float v, uint32_t limit) {
                return uint32_t(std::clamp(v, 0.0f, float(limit)));
            };
            for (uint32_t y = clamp(top - 2, height); y < clamp(bottom + 3, height); ++y)
                for (uint32_t x = clamp(left - 2, width); x < clamp(right + 3, width); ++x)
                    filtered[std::size_t { y } * width + x] = true;
        };
        for (auto const& layer : frame.look.layers)
            if (!layer.exact || layer.next != nullptr)
                mark(layer);
        if (!frame.look.backdrop.exact)
            filtered.assign(filtered.size(), true);
        return filtered;
    }

    // The CPU renderer's frame beside the GPU's whole one.
    void compare_cpu(Image const& whole, pg::TextureFormat format, std::string const& what)
    {
        auto& cpu = dynamic_cast<frame::CpuCompositor&>(m_cpu.renderer->compositor());
        ASSERT_EQ(cpu.width(), whole.width) << what;
        ASSERT_EQ(cpu.height(), whole.height) << what;
        auto const filtered = filtered_pixels(whole.width, whole.height);
        bool const bgra = format == pg::TextureFormat::Bgra8Unorm;
        auto const pixels = cpu.pixels();
        for (uint32_t y = 0; y < whole.height; ++y)
            for (uint32_t x = 0; x < whole.width; ++x) {
                uint32_t const word = pixels[std::size_t { y } * cpu.row_words() + x];
                Rgba const bytes { uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                    uint8_t(word >> 24) };
                Rgba const cpu_pixel = bgra ? bytes : Rgba { bytes[2], bytes[1], bytes[0], bytes[3] };
                auto const gpu_pixel = whole.at(x, y);
                int const tolerance = filtered[std::size_t { y } * whole.width + x] ? 2 : 0;
                for (std::size_t c = 0; c < 4; ++c)
                    if (std::abs(int(cpu_pixel[c]) - int(gpu_pixel[c])) > tolerance) {
                        ADD_FAILURE() << what << ": the CPU's frame has " << gpu::testing::describe(cpu_pixel)
                                      << " at (" << x << ", " << y << ") where the GPU's has "
                                      << gpu::testing::describe(gpu_pixel) << ", within " << tolerance;
                        return;
                    }
            }
        ++m_cpu_frames;
    }

    // One frame on both at that time, its jobs run; the two must show the same pixels.
    void frame(ClockTime const& time, std::string const& what)
    {
        for (auto* side : { &m_damaged, &m_whole, &m_cpu }) {
            if (!side->renderer)
                continue;
            side->renderer->render(time);
            side->threads.run_all();
        }
        auto damaged = m_damaged.frames.last_presented();
        auto whole = m_whole.frames.last_presented();
        ASSERT_TRUE(damaged && whole) << what;
        ASSERT_EQ(damaged->width, whole->width) << what;
        ASSERT_EQ(damaged->height, whole->height) << what;
        for (uint32_t y = 0; y < whole->height; ++y)
            for (uint32_t x = 0; x < whole->width; ++x)
                if (damaged->at(x, y) != whole->at(x, y)) {
                    ADD_FAILURE() << what << ": at (" << x << ", " << y << ") "
                                  << gpu::testing::describe(damaged->at(x, y))
                                  << " where the whole frame has " << gpu::testing::describe(whole->at(x, y));
                    return;
                }
        auto const& damage = m_damaged.renderer->last_damage();
        if (!damage.whole)
            ++m_partial_frames;
        if (m_cpu.renderer)
            compare_cpu(*whole, gpu_context_of(*m_whole.renderer).config.format, what);
        EXPECT_FALSE(m_whole.renderer->last_damage().pixels < m_whole.renderer->last_damage().window_pixels)
            << what << ": frames that keep nothing are drawn whole";
    }

    void advance(std::chrono::nanoseconds by) { m_clock->advance(by); }

    std::shared_ptr<TestClockWindow> m_window;
    std::shared_ptr<timing::ManualClock> m_clock = std::make_shared<timing::ManualClock>();
    Side m_damaged;
    Side m_whole;
    Side m_cpu;
    int m_partial_frames = 0;
    int m_cpu_frames = 0;
};

TEST_F(DamagedFrames, EveryFrameShowsWhatAWholeFrameShows)
{
    make_both(every_part_face());
    make(m_cpu, every_part_face(), frame::CompositorKind::Cpu);
    ASSERT_TRUE(m_damaged.renderer && m_whole.renderer && m_cpu.renderer);
    frame(at(0, 0), "the first frame");
    EXPECT_TRUE(m_damaged.renderer->last_damage().whole);
    EXPECT_FALSE(m_damaged.frames.last_changed().has_value()) << "the first frame is shown whole";

    // Hands across two seconds, the beam across four whole turns; the sprite, the digit and
    // the glyph change at second 1, and the glyph fades for 300 ms.
    for (uint32_t ms = 20; ms < 2000; ms += 40) {
        advance(40ms);
        frame(at(ms / 1000, ms % 1000), fmt::format("at {} ms", ms));
    }
    EXPECT_GT(m_partial_frames, 40);
    auto const changed = m_damaged.frames.last_changed();
    ASSERT_TRUE(changed.has_value());
    EXPECT_FALSE(changed->empty());

    // The same state again: nothing to draw, nothing shown.
    frame(at(1, 980), "the same state");
    EXPECT_EQ(m_damaged.renderer->last_damage().pixels, 0u);
    EXPECT_EQ(m_damaged.frames.last_changed(), std::vector<pg::PixelRect> {});

    // The window lost what it showed.
    m_damaged.renderer->content_lost();
    advance(16ms);
    frame(at(2, 0), "after an exposure");
    EXPECT_TRUE(m_damaged.renderer->last_damage().whole);

    // The dot is hidden: a new style, which fades in over 200 ms.
    advance(16ms);
    frame(at(6, 0), "the style changes");
    for (int i = 0; i < 8; ++i) {
        advance(40ms);
        frame(at(6, 40 + 40 * uint32_t(i)), fmt::format("cross-fade frame {}", i));
    }
    advance(200ms);
    frame(at(6, 600), "after the cross-fade");
    frame(at(6, 640), "after the cross-fade, a frame in part");
    EXPECT_FALSE(m_damaged.renderer->last_damage().whole);

    // A new size: the first frame of it is whole, the next in part.
    for (auto* side : { &m_damaged, &m_whole }) {
        side->renderer->resize(260, 220);
        side->frames.resize({ 260, 220 });
    }
    m_cpu.renderer->resize(260, 220);
    frame(at(7, 0), "after a resize");
    EXPECT_TRUE(m_damaged.renderer->last_damage().whole);
    for (uint32_t ms = 40; ms < 400; ms += 40)
        frame(at(7, ms), fmt::format("resized, at {} ms", ms));
    EXPECT_FALSE(m_damaged.renderer->last_damage().whole);
    EXPECT_FALSE(m_cpu.renderer->last_damage().whole);
    // Every frame was compared with the CPU's.
    EXPECT_GT(m_cpu_frames, 70);
}

// A part turned a whole number of times on whole pixels is drawn one texel per pixel: what
// the filter gives there, within 1/255.
TEST_F(DamagedFrames, AnUnturnedPartLoadedTexelForTexelMatchesTheFilteredOne)
{
    // A hand that stands at 0° at second 0, 360° at second 1 and a ten-thousandth of a
    // degree off at second 2, where it is filtered.
    make(m_damaged,
        face_svg(
            R"x(<rotate id="glass" value="360 * $second * (2 - $second) + 0.00005 * $second * ($second - 1)"/>)x",
            R"(<rect width="100" height="100" fill="#102030"/>
<g id="glass"><circle cx="50" cy="50" r="40" fill="#ff8040" fill-opacity="0.5"/>
<rect x="20" y="20" width="7" height="3" fill="#ffffff"/></g>)"));
    ASSERT_TRUE(m_damaged.renderer);
    auto const& renderers = m_damaged.renderer->renderers();
    auto const* glass = renderers.empty() ? nullptr : dynamic_cast<HandRenderer const*>(renderers[0].get());
    ASSERT_NE(glass, nullptr);
    std::vector<Image> images;
    std::vector<bool> exact;
    for (uint32_t second = 0; second < 3; ++second) {
        m_damaged.renderer->content_lost();
        m_damaged.renderer->render(at(second, 0));
        auto image = m_damaged.frames.last_presented();
        ASSERT_TRUE(image);
        images.push_back(std::move(*image));
        exact.push_back(glass->exact());
    }
    EXPECT_EQ(exact, (std::vector<bool> { true, true, false }));
    int worst = 0;
    for (uint32_t y = 0; y < images[2].height; ++y)
        for (uint32_t x = 0; x < images[2].width; ++x)
            for (std::size_t c = 0; c < 4; ++c) {
                worst = std::max(worst, std::abs(int(images[0].at(x, y)[c]) - int(images[2].at(x, y)[c])));
                worst = std::max(worst, std::abs(int(images[1].at(x, y)[c]) - int(images[2].at(x, y)[c])));
            }
    EXPECT_LE(worst, 1);
}

}
}
