// The CPU compositor's kernels over a 760 × 760 clock face in a 1920 × 1080 window: the
// background copied, a part of the face's size turned by 17° and laid over bilinearly, and
// the face's glass laid over, each alone and the three together; also the clear colour
// filled, a background made for a larger window scaled down over it, a translucent radar
// beam turned to several angles, and a radar's sweep turned over the face whole and over
// the nine small rectangles a frame's damage has. Beside each, pixman
// compositing the same images into the same window (its images made once, as a compositor
// would keep them). Times are per region.
//
// The pixman benchmarks also say whether pixman gave our bytes ("same_bytes" 1 or 0); its
// bilinear filter has weights of fewer bits, so the turned part is compared for time only.
#include "platform/compose/compose.hpp"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace platform::compose;

constexpr std::uint32_t window_width = 1920;
constexpr std::uint32_t window_height = 1080;
constexpr std::uint32_t face = 760;
constexpr std::int32_t face_left = (window_width - face) / 2;
constexpr std::int32_t face_top = (window_height - face) / 2;
constexpr Rect region { face_left, face_top, face_left + std::int32_t { face },
    face_top + std::int32_t { face } };
constexpr double part_degrees = 17;
constexpr std::uint32_t large_face = 972; // the face on a window 1.28 times the size
constexpr std::uint32_t clear_colour = 0xFF102018;
constexpr float faded = 0.6f;

class Buffer {
public:
    Buffer(std::uint32_t width, std::uint32_t height)
        : m_width(width)
        , m_height(height)
        , m_words(std::size_t { width } * height)
    {
    }

    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint32_t* words() { return m_words.data(); }
    Image image() const
    {
        return { reinterpret_cast<std::uint8_t const*>(m_words.data()), m_width, m_height,
            4 * std::size_t { m_width } };
    }
    Target target()
    {
        return { reinterpret_cast<std::uint8_t*>(m_words.data()), m_width, m_height,
            4 * std::size_t { m_width } };
    }
    void set(std::uint32_t x, std::uint32_t y, double r, double g, double b, double a)
    {
        auto const byte = [](double value) {
            return static_cast<std::uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        };
        // Premultiplied: each colour channel at most the alpha.
        std::uint32_t const alpha = byte(a);
        auto const channel = [&](double value) { return std::min(byte(value * a), alpha); };
        m_words[std::size_t { y } * m_width + x] =
            alpha << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
    }
    bool operator==(Buffer const&) const = default;

private:
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::vector<std::uint32_t> m_words;
};

// Distance from the face's centre, in faces' radii.
double radius_at(std::uint32_t x, std::uint32_t y)
{
    double const dx = (x + 0.5) / (face / 2.0) - 1;
    double const dy = (y + 0.5) / (face / 2.0) - 1;
    return std::sqrt(dx * dx + dy * dy);
}

// An opaque dial with rings and grain.
Buffer make_background(std::uint32_t side = face)
{
    Buffer b(side, side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            double const r = radius_at(x * face / side, y * face / side);
            double const grain = ((x * 2654435761u ^ y * 40503u) >> 24) / 2550.0;
            double const ring = 0.5 + 0.5 * std::cos(r * 40);
            b.set(x, y, 0.1 + 0.2 * ring + grain, 0.25 + 0.3 * (1 - r) + grain, 0.15, 1);
        }
    return b;
}

// A translucent disc of the face's size with an opaque hand across it and transparent
// corners: the kernels take the slow way over most of it.
Buffer make_part()
{
    Buffer b(face, face);
    for (std::uint32_t y = 0; y < face; ++y)
        for (std::uint32_t x = 0; x < face; ++x) {
            double const r = radius_at(x, y);
            double const edge = std::clamp((0.98 - r) * face / 2, 0.0, 1.0);
            bool const hand = std::abs(double(x) - face / 2.0) < 12 && y < face / 2;
            double const alpha = hand ? 1 : edge * (0.3 + 0.5 * std::abs(std::sin(r * 9)));
            b.set(x, y, 0.9, 0.85 - 0.3 * r, 0.7, alpha);
        }
    return b;
}

// A white shine over the upper face, fading out towards its lower half.
Buffer make_glass()
{
    Buffer b(face, face);
    for (std::uint32_t y = 0; y < face; ++y)
        for (std::uint32_t x = 0; x < face; ++x) {
            double const edge = std::clamp((0.99 - radius_at(x, y)) * face / 2, 0.0, 1.0);
            double const shine = std::clamp(0.35 * (1 - 1.6 * y / double(face)), 0.02, 1.0);
            b.set(x, y, 1, 1, 1, edge * shine);
        }
    return b;
}

// A radar's beam: a quarter of a disc, translucent everywhere, its alpha fading round the
// sector and out from its corner, so that no run of it is wholly transparent or opaque.
constexpr std::uint32_t beam_side = 690;

Buffer make_beam()
{
    Buffer b(beam_side, beam_side);
    for (std::uint32_t y = 0; y < beam_side; ++y)
        for (std::uint32_t x = 0; x < beam_side; ++x) {
            double const dx = (x + 0.5) / beam_side;
            double const dy = (y + 0.5) / beam_side;
            double const r = std::sqrt(dx * dx + dy * dy);
            double const sweep = std::atan2(dy, dx) / (M_PI / 2);
            double const alpha = 0.08 + 0.6 * sweep * std::clamp(1.2 - r, 0.1, 1.0);
            b.set(x, y, 0.3, 0.95 - 0.4 * r, 0.4, alpha);
        }
    return b;
}

// A radar's sweep of an odd size: its alpha fading once round the circle, thin opaque
// rings, and transparent past its disc.
constexpr std::uint32_t sweep_width = 757;
constexpr std::uint32_t sweep_height = 758;
constexpr double sweep_degrees = 37.3;

Buffer make_sweep()
{
    Buffer b(sweep_width, sweep_height);
    double const radius = 377;
    double const rings[] = { 90, 180, 270, 360 };
    for (std::uint32_t y = 0; y < sweep_height; ++y)
        for (std::uint32_t x = 0; x < sweep_width; ++x) {
            double const dx = x + 0.5 - sweep_width / 2.0;
            double const dy = y + 0.5 - sweep_height / 2.0;
            double const r = std::sqrt(dx * dx + dy * dy);
            double const inside = std::clamp(radius - r + 0.5, 0.0, 1.0);
            double const turn = std::atan2(dy, dx) / (2 * M_PI);
            double const sweep = (turn < 0 ? -turn : 1 - turn) * inside;
            double ring = 0;
            for (double const at : rings)
                ring = std::max(ring, std::clamp(1.25 - std::abs(r - at), 0.0, 1.0));
            ring *= inside;
            double const alpha = ring + sweep * (1 - ring);
            double const share = alpha > 0 ? ring / alpha : 0; // of the rings' colour
            b.set(x, y, 0.15 + 0.55 * share, 0.9 + 0.1 * share, 0.35 + 0.4 * share, alpha);
        }
    return b;
}

// An image's centre on the face's centre, turned about it by `degrees`.
Affine turned_mapping(std::uint32_t width, std::uint32_t height, double degrees)
{
    double const radians = degrees * M_PI / 180;
    double const c = std::cos(radians);
    double const s = std::sin(radians);
    double const px = face_left + face / 2.0;
    double const py = face_top + face / 2.0;
    Affine m { .xx = c, .xy = s, .yx = -s, .yy = c };
    m.x0 = width / 2.0 - (m.xx * px + m.xy * py);
    m.y0 = height / 2.0 - (m.yx * px + m.yy * py);
    return m;
}

Affine turned_mapping(std::uint32_t side, double degrees) { return turned_mapping(side, side, degrees); }

// A frame's damage while the sweep turns: nine small rectangles over the face, about its
// centre and out along the sweep's edge.
constexpr Rect damage[] = {
    { face_left + 330, face_top + 330, face_left + 430, face_top + 430 },
    { face_left + 430, face_top + 250, face_left + 520, face_top + 350 },
    { face_left + 500, face_top + 170, face_left + 600, face_top + 260 },
    { face_left + 580, face_top + 90, face_left + 680, face_top + 180 },
    { face_left + 240, face_top + 420, face_left + 330, face_top + 520 },
    { face_left + 160, face_top + 500, face_left + 260, face_top + 590 },
    { face_left + 80, face_top + 580, face_left + 180, face_top + 680 },
    { face_left + 20, face_top + 360, face_left + 120, face_top + 400 },
    { face_left + 640, face_top + 360, face_left + 740, face_top + 400 },
};

std::int64_t damaged_pixels()
{
    std::int64_t pixels = 0;
    for (Rect const& r : damage)
        pixels += std::int64_t { r.right - r.left } * (r.bottom - r.top);
    return pixels;
}

Affine part_mapping() { return turned_mapping(face, part_degrees); }

// The large background's texels over the face's pixels.
Affine scaled_mapping()
{
    double const scale = double(large_face) / face;
    return { .xx = scale, .x0 = -face_left * scale, .yy = scale, .y0 = -face_top * scale };
}

struct Scene {
    Buffer window { window_width, window_height };
    Buffer background = make_background();
    Buffer large_background = make_background(large_face);
    Buffer part = make_part();
    Buffer glass = make_glass();
    Affine turned = part_mapping();
    Affine scaled = scaled_mapping();
};

// --- pixman ---

class PixmanImage {
public:
    explicit PixmanImage(Buffer& buffer)
        : m_image(pixman_image_create_bits(PIXMAN_a8r8g8b8, int(buffer.width()), int(buffer.height()),
            buffer.words(), int(4 * buffer.width())))
    {
    }
    explicit PixmanImage(pixman_image_t* image)
        : m_image(image)
    {
    }
    ~PixmanImage() { pixman_image_unref(m_image); }
    PixmanImage(PixmanImage const&) = delete;
    PixmanImage& operator=(PixmanImage const&) = delete;

    pixman_image_t* get() const { return m_image; }

private:
    pixman_image_t* m_image;
};

PixmanImage opacity_mask(float opacity)
{
    auto const level = static_cast<std::uint16_t>(std::lround(opacity * 255) * 257);
    pixman_color_t const colour { level, level, level, level };
    return PixmanImage(pixman_image_create_solid_fill(&colour));
}

// Samples the image bilinearly where the mapping takes window pixels.
void map(PixmanImage const& image, Affine const& m)
{
    auto const fixed = [](double value) { return pixman_double_to_fixed(value); };
    pixman_transform_t transform { { { fixed(m.xx), fixed(m.xy), fixed(m.x0) },
        { fixed(m.yx), fixed(m.yy), fixed(m.y0) }, { 0, 0, pixman_fixed_1 } } };
    pixman_image_set_transform(image.get(), &transform);
    pixman_image_set_filter(image.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
}

// The images of a scene as pixman sees them; the part and the large background mapped.
struct PixmanScene {
    explicit PixmanScene(Scene& scene)
        : window(scene.window)
        , background(scene.background)
        , large_background(scene.large_background)
        , part(scene.part)
        , glass(scene.glass)
    {
        map(part, scene.turned);
        map(large_background, scene.scaled);
    }

    PixmanImage window;
    PixmanImage background;
    PixmanImage large_background;
    PixmanImage part;
    PixmanImage glass;
    PixmanImage faded_mask = opacity_mask(faded);
};

void pixman_over_face(
    pixman_op_t op, PixmanScene const& p, pixman_image_t* source, pixman_image_t* mask = nullptr)
{
    pixman_image_composite32(op, source, mask, p.window.get(), 0, 0, 0, 0, face_left, face_top, face, face);
}

// The transform maps window pixels to texels, so the source is read at window coordinates.
void pixman_mapped(PixmanScene const& p, pixman_image_t* source)
{
    pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, p.window.get(), face_left, face_top, 0, 0,
        face_left, face_top, face, face);
}

void pixman_turned(PixmanScene const& p) { pixman_mapped(p, p.part.get()); }

void set_counters(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * face * face);
}

// Whether pixman's source-over gives the bytes of ours, from the same window.
bool pixman_gives_our_bytes(Buffer const& source, float opacity)
{
    Scene ours;
    copy(ours.window.target(), region, ours.background.image(), face_left, face_top);
    Scene theirs;
    copy(theirs.window.target(), region, theirs.background.image(), face_left, face_top);
    over(ours.window.target(), region, source.image(), face_left, face_top, opacity);
    Buffer source_copy = source;
    PixmanScene p(theirs);
    PixmanImage image(source_copy);
    PixmanImage mask = opacity_mask(opacity);
    pixman_over_face(PIXMAN_OP_OVER, p, image.get(), opacity < 1 ? mask.get() : nullptr);
    return ours.window == theirs.window;
}

// --- The clear colour, and a larger background scaled down ---

void BM_ClearOurs(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        fill(scene.window.target(), region, clear_colour);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_ClearOurs)->Unit(benchmark::kMillisecond);

void BM_ClearPixman(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        pixman_fill(scene.window.words(), window_width, 32, face_left, face_top, face, face, clear_colour);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_ClearPixman)->Unit(benchmark::kMillisecond);

void BM_ScaledOurs(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        over_sampled(scene.window.target(), region, scene.large_background.image(), scene.scaled);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_ScaledOurs)->Unit(benchmark::kMillisecond);

void BM_ScaledPixman(benchmark::State& state)
{
    Scene scene;
    PixmanScene const p(scene);
    for (auto _ : state) {
        pixman_mapped(p, p.large_background.get());
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_ScaledPixman)->Unit(benchmark::kMillisecond);

// --- The background copied ---

void BM_CopyOurs(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        copy(scene.window.target(), region, scene.background.image(), face_left, face_top);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_CopyOurs)->Unit(benchmark::kMillisecond);

void BM_CopyMemcpy(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        for (std::uint32_t y = 0; y < face; ++y)
            std::memcpy(scene.window.words() + (face_top + y) * window_width + face_left,
                scene.background.words() + y * face, 4 * face);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_CopyMemcpy)->Unit(benchmark::kMillisecond);

void BM_CopyPixman(benchmark::State& state)
{
    Scene scene;
    PixmanScene const p(scene);
    for (auto _ : state) {
        pixman_over_face(PIXMAN_OP_SRC, p, p.background.get());
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_CopyPixman)->Unit(benchmark::kMillisecond);

// --- The glass laid over, at full opacity and faded ---

void BM_GlassOurs(benchmark::State& state)
{
    Scene scene;
    float const opacity = state.range(0) == 0 ? 1.0f : faded;
    for (auto _ : state) {
        over(scene.window.target(), region, scene.glass.image(), face_left, face_top, opacity);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_GlassOurs)->ArgName("faded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GlassPixman(benchmark::State& state)
{
    Scene scene;
    PixmanScene const p(scene);
    bool const fade = state.range(0) != 0;
    state.counters["same_bytes"] = pixman_gives_our_bytes(scene.glass, fade ? faded : 1.0f);
    for (auto _ : state) {
        pixman_over_face(PIXMAN_OP_OVER, p, p.glass.get(), fade ? p.faded_mask.get() : nullptr);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_GlassPixman)->ArgName("faded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- The part turned by 17° ---

void BM_TurnedOurs(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        over_sampled(scene.window.target(), region, scene.part.image(), scene.turned);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_TurnedOurs)->Unit(benchmark::kMillisecond);

void BM_TurnedPixman(benchmark::State& state)
{
    Scene scene;
    PixmanScene const p(scene);
    for (auto _ : state) {
        pixman_turned(p);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_TurnedPixman)->Unit(benchmark::kMillisecond);

// --- A translucent beam turned to several angles, as a radar's sweeps ---

void BM_BeamOurs(benchmark::State& state)
{
    Scene scene;
    Buffer const beam = make_beam();
    Affine const turned = turned_mapping(beam_side, static_cast<double>(state.range(0)));
    for (auto _ : state) {
        over_sampled(scene.window.target(), region, beam.image(), turned);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_BeamOurs)
    ->ArgName("degrees")
    ->Arg(17)
    ->Arg(45)
    ->Arg(80)
    ->Arg(135)
    ->Unit(benchmark::kMillisecond);

// --- A radar's sweep turned over the face, whole and over a frame's damage ---

void BM_SweepOurs(benchmark::State& state)
{
    Scene scene;
    Buffer const sweep = make_sweep();
    Affine const turned = turned_mapping(sweep_width, sweep_height, sweep_degrees);
    for (auto _ : state) {
        over_sampled(scene.window.target(), region, sweep.image(), turned);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_SweepOurs)->Unit(benchmark::kMillisecond);

void BM_SweepDamageOurs(benchmark::State& state)
{
    Scene scene;
    Buffer const sweep = make_sweep();
    Affine const turned = turned_mapping(sweep_width, sweep_height, sweep_degrees);
    for (auto _ : state) {
        for (Rect const& r : damage)
            over_sampled(scene.window.target(), r, sweep.image(), turned);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * damaged_pixels());
}
BENCHMARK(BM_SweepDamageOurs)->Unit(benchmark::kMillisecond);

// --- The three together, as a frame draws the face ---

void BM_FaceOurs(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        copy(scene.window.target(), region, scene.background.image(), face_left, face_top);
        over_sampled(scene.window.target(), region, scene.part.image(), scene.turned);
        over(scene.window.target(), region, scene.glass.image(), face_left, face_top);
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_FaceOurs)->Unit(benchmark::kMillisecond);

void BM_FacePixman(benchmark::State& state)
{
    Scene scene;
    PixmanScene const p(scene);
    for (auto _ : state) {
        pixman_over_face(PIXMAN_OP_SRC, p, p.background.get());
        pixman_turned(p);
        pixman_over_face(PIXMAN_OP_OVER, p, p.glass.get());
        benchmark::ClobberMemory();
    }
    set_counters(state);
}
BENCHMARK(BM_FacePixman)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
