#include "platform/compose/compose.hpp"

#include "platform/compose/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::compose {
namespace {

// A rectangle in 64 bits, so that offsets added to image sizes cannot overflow.
struct Box {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;

    bool empty() const { return left >= right || top >= bottom; }
};

Box intersection(Box const& a, Box const& b)
{
    return {
        .left = std::max(a.left, b.left),
        .top = std::max(a.top, b.top),
        .right = std::min(a.right, b.right),
        .bottom = std::min(a.bottom, b.bottom),
    };
}

Box clipped(Rect clip, Target const& target)
{
    if (target.pixels == nullptr)
        return {};
    return intersection(
        { clip.left, clip.top, clip.right, clip.bottom }, { 0, 0, target.width, target.height });
}

// The pixels of `box` that the image covers when laid at (dx, dy).
Box covered(Box const& box, Image const& image, std::int32_t dx, std::int32_t dy)
{
    if (image.pixels == nullptr)
        return {};
    return intersection(
        box, { dx, dy, std::int64_t { dx } + image.width, std::int64_t { dy } + image.height });
}

std::uint8_t* pixel_at(Target const& target, std::int64_t x, std::int64_t y)
{
    return target.pixels + static_cast<std::size_t>(y) * target.stride + 4 * static_cast<std::size_t>(x);
}

std::uint8_t const* texel_at(Image const& image, std::int64_t x, std::int64_t y)
{
    return image.pixels + static_cast<std::size_t>(y) * image.stride + 4 * static_cast<std::size_t>(x);
}

kernels::Rows rows_of(
    Target const& target, Box const& box, Image const& image, std::int32_t dx, std::int32_t dy)
{
    return {
        .destination = pixel_at(target, box.left, box.top),
        .destination_stride = target.stride,
        .source = texel_at(image, box.left - dx, box.top - dy),
        .source_stride = image.stride,
        .width = static_cast<std::uint32_t>(box.right - box.left),
        .height = static_cast<std::uint32_t>(box.bottom - box.top),
    };
}

// round(opacity * 255), after clamping to [0, 1]; NaN is 0.
std::uint32_t opacity_factor(float opacity)
{
    if (!(opacity > 0))
        return 0;
    if (opacity >= 1)
        return 255;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(opacity) * 255));
}

// One texel coordinate along a target row: start + step * x at the centre of pixel x.
struct Axis {
    double start = 0;
    double step = 0;
    std::uint32_t size = 0; // texels the image has along it
};

constexpr double fixed_one = 4294967296.0; // 2^32: 32 fraction bits

std::int64_t to_fixed(double texels) { return std::llround(texels * fixed_one); }

// Whether every pixel of a row from 0 to `width` maps within ±2^30 texels, so that the
// fixed-point coordinates stepped along it stay within ±2^62: the row's start within
// ±2^29 texels, and its steps to the last pixel within another 2^29.
constexpr double fixed_point_reach = 536870912.0; // 2^29

bool starts_in_fixed_point(Axis const& axis) { return std::abs(axis.start) <= fixed_point_reach; }

bool steps_in_fixed_point(double step, std::uint32_t width)
{
    return std::abs(step) * (static_cast<double>(width) + 1) <= fixed_point_reach;
}

// The steps along every row, the same for all rows of a mapping; `fit` whether they can be
// stepped in fixed point.
struct Steps {
    std::int64_t du = 0;
    std::int64_t dv = 0;
    bool fit = false;
};

Steps steps_of(Affine const& m, std::uint32_t width)
{
    if (!steps_in_fixed_point(m.xx, width) || !steps_in_fixed_point(m.yx, width))
        return {};
    return { .du = to_fixed(m.xx), .dv = to_fixed(m.yx), .fit = true };
}

// The columns of `box` whose centres map into [0, size] along the axis, give or take a
// few: an end the double arithmetic puts a hair differently from the fixed point is
// included, and the fixed point decides each pixel.
std::pair<std::int64_t, std::int64_t> inside_columns(Axis const& axis, Box const& box)
{
    double const margin = 1.0 / 16;
    double const low = -margin;
    double const high = axis.size + margin;
    if (axis.step == 0) {
        if (axis.start >= low && axis.start <= high)
            return { box.left, box.right };
        return { 0, 0 };
    }
    double first = (low - axis.start) / axis.step;
    double last = (high - axis.start) / axis.step;
    if (axis.step < 0)
        std::swap(first, last);
    auto const column = [&](double x) {
        return static_cast<std::int64_t>(std::clamp(x, double(box.left), double(box.right)));
    };
    return { column(std::floor(first) - 1), column(std::ceil(last) + 2) };
}

// The pixels of row y within the columns of `box`.
void over_sampled_row(Target const& target, Box const& box, std::int64_t y, Affine const& m,
    Steps const& steps, kernels::SampledRun& run)
{
    // Each row's coordinates start from its pixel 0, whatever the clip, so that drawing
    // a frame in pieces gives the bytes of drawing it whole.
    double const centre_y = static_cast<double>(y) + 0.5;
    Axis const u { .start = m.xx * 0.5 + m.xy * centre_y + m.x0, .step = m.xx, .size = run.width };
    Axis const v { .start = m.yx * 0.5 + m.yy * centre_y + m.y0, .step = m.yx, .size = run.height };
    auto const [u_begin, u_end] = inside_columns(u, box);
    auto const [v_begin, v_end] = inside_columns(v, box);
    std::int64_t const begin = std::max(u_begin, v_begin);
    std::int64_t const end = std::min(u_end, v_end);
    if (begin >= end)
        return;
    if (steps.fit && starts_in_fixed_point(u) && starts_in_fixed_point(v)) {
        run.du = steps.du;
        run.dv = steps.dv;
        run.u = to_fixed(u.start) + begin * run.du;
        run.v = to_fixed(v.start) + begin * run.dv;
        run.destination = pixel_at(target, begin, y);
        run.count = static_cast<std::uint32_t>(end - begin);
        kernels::over_sampled_run(run);
        return;
    }
    // A mapping so steep that stepping could overflow covers a few pixels of a row at most:
    // each gets coordinates of its own, clamped to where they are outside anyway.
    double const far = 1073741824.0; // 2^30
    for (std::int64_t x = begin; x < end; ++x) {
        double const column = static_cast<double>(x);
        run.u = to_fixed(std::clamp(u.start + u.step * column, -far, far));
        run.v = to_fixed(std::clamp(v.start + v.step * column, -far, far));
        run.du = run.dv = 0;
        run.destination = pixel_at(target, x, y);
        run.count = 1;
        kernels::over_sampled_run(run);
    }
}

bool finite(Affine const& m)
{
    return std::isfinite(m.xx) && std::isfinite(m.xy) && std::isfinite(m.x0) && std::isfinite(m.yx)
        && std::isfinite(m.yy) && std::isfinite(m.y0);
}

}

void fill(Target const& target, Rect clip, std::uint32_t pixel)
{
    Box const box = clipped(clip, target);
    if (box.empty())
        return;
    kernels::fill_rows(
        {
            .destination = pixel_at(target, box.left, box.top),
            .destination_stride = target.stride,
            .width = static_cast<std::uint32_t>(box.right - box.left),
            .height = static_cast<std::uint32_t>(box.bottom - box.top),
        },
        pixel);
}

void copy(Target const& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy)
{
    Box const box = covered(clipped(clip, target), image, dx, dy);
    if (box.empty())
        return;
    kernels::copy_rows(rows_of(target, box, image, dx, dy));
}

void over(
    Target const& target, Rect clip, Image const& image, std::int32_t dx, std::int32_t dy, float opacity)
{
    std::uint32_t const factor = opacity_factor(opacity);
    Box const box = covered(clipped(clip, target), image, dx, dy);
    if (factor == 0 || box.empty())
        return;
    kernels::over_rows(rows_of(target, box, image, dx, dy), factor);
}

void over_sampled(
    Target const& target, Rect clip, Image const& image, Affine const& window_to_texel, float opacity)
{
    std::uint32_t const factor = opacity_factor(opacity);
    Box const box = clipped(clip, target);
    if (factor == 0 || box.empty() || image.pixels == nullptr || image.width == 0 || image.height == 0
        || image.width > sampled_side_limit || image.height > sampled_side_limit || !finite(window_to_texel))
        return;
    kernels::SampledRun run {
        .texels = image.pixels,
        .texel_stride = image.stride,
        .width = image.width,
        .height = image.height,
        .opacity = factor,
    };
    Steps const steps = steps_of(window_to_texel, target.width);
    for (std::int64_t y = box.top; y < box.bottom; ++y)
        over_sampled_row(target, box, y, window_to_texel, steps, run);
}

}
