// The row kernels, once for every Highway target: foreach_target.h includes this file again
// for each, and the dispatch tables at the end pick the best the processor runs.
//
// A vector lane holds one pixel. Its channels are split into two words of two 16-bit
// fields, channels 0 and 2 ("rb") and channels 1 and 3 ("ag"), so that one 32-bit multiply
// scales two channels without carries between them. Every step is a lane-wise integer
// operation, which Highway's one-lane fallback has too, so all targets give the same bytes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/compose/kernels.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "platform/compose/kernels.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace platform::compose::kernels::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

static_assert(std::endian::native == std::endian::little, "alpha is read as a pixel word's top byte");

using Full = hn::ScalableTag<std::uint32_t>;
using One = hn::CappedTag<std::uint32_t, 1>; // the pixels past the last whole vector

constexpr std::uint32_t field_mask = 0x00FF00FF;

template <class D>
HWY_INLINE hn::Vec<D> load_pixels(D d, std::uint8_t const* pixels)
{
    return hn::LoadU(d, reinterpret_cast<std::uint32_t const*>(pixels));
}

template <class D>
HWY_INLINE void store_pixels(D d, hn::Vec<D> value, std::uint8_t* pixels)
{
    hn::StoreU(value, d, reinterpret_cast<std::uint32_t*>(pixels));
}

// x >> 8 in both 16-bit fields: a 16-bit shift where the target has 16-bit lanes.
template <class D>
HWY_INLINE hn::Vec<D> high_bytes(D d, hn::Vec<D> x)
{
#if HWY_TARGET == HWY_SCALAR
    return hn::And(hn::ShiftRight<8>(x), hn::Set(d, field_mask));
#else
    hn::Repartition<std::uint16_t, D> const fields;
    return hn::BitCast(d, hn::ShiftRight<8>(hn::BitCast(fields, x)));
#endif
}

// x / 255 rounded to nearest in both 16-bit fields (each up to 255 * 255), as
// (x + 128 + ((x + 128) >> 8)) >> 8; no field's sum reaches the next field.
template <class D>
HWY_INLINE hn::Vec<D> div255_fields(D d, hn::Vec<D> x)
{
    auto const t = hn::Add(x, hn::Set(d, 0x00800080u));
    return high_bytes(d, hn::Add(t, high_bytes(d, t)));
}

// The pixels of the fields rb and ag plus those of kept_rb and kept_ag (every field up to
// 255), each channel saturated at 255 as the GPU's blender clamps.
template <class D>
HWY_INLINE hn::Vec<D> add_saturated_pixels(
    D d, hn::Vec<D> rb, hn::Vec<D> ag, hn::Vec<D> kept_rb, hn::Vec<D> kept_ag)
{
#if HWY_TARGET == HWY_SCALAR
    auto const add = [&](hn::Vec<D> a, hn::Vec<D> b) {
        auto const sum = hn::Add(a, b);
        auto const carries = hn::And(hn::ShiftRight<8>(sum), hn::Set(d, 0x00010001u));
        // A carry turns 0x100 into 0xFF in its field; without one only bits outside the fields change.
        return hn::And(hn::Or(sum, hn::Sub(hn::Set(d, 0x01000100u), carries)), hn::Set(d, field_mask));
    };
    return hn::Or(add(rb, kept_rb), hn::ShiftLeft<8>(add(ag, kept_ag)));
#else
    hn::Repartition<std::uint8_t, D> const bytes;
    auto const source = hn::BitCast(bytes, hn::Or(rb, hn::ShiftLeft<8>(ag)));
    auto const kept = hn::BitCast(bytes, hn::Or(kept_rb, hn::ShiftLeft<8>(kept_ag)));
    return hn::BitCast(d, hn::SaturatedAdd(source, kept));
#endif
}

// The source's two words laid over the destination pixels.
template <class D>
HWY_INLINE hn::Vec<D> over_fields(D d, hn::Vec<D> source_rb, hn::Vec<D> source_ag, hn::Vec<D> destination)
{
    auto const remaining = hn::Sub(hn::Set(d, 255u), hn::ShiftRight<16>(source_ag));
    auto const kept_rb = div255_fields(d, hn::Mul(hn::And(destination, hn::Set(d, field_mask)), remaining));
    auto const kept_ag = div255_fields(d, hn::Mul(high_bytes(d, destination), remaining));
    return add_saturated_pixels(d, source_rb, source_ag, kept_rb, kept_ag);
}

// The source's two words, faded by the opacity where it fades, laid over the destination
// pixels and stored.
template <bool Faded, class D>
HWY_INLINE void store_over(D d, hn::Vec<D> rb, hn::Vec<D> ag, std::uint8_t* destination, hn::Vec<D> opacity)
{
    if constexpr (Faded) {
        rb = div255_fields(d, hn::Mul(rb, opacity));
        ag = div255_fields(d, hn::Mul(ag, opacity));
    }
    store_pixels(d, over_fields(d, rb, ag, load_pixels(d, destination)), destination);
}

// Source-over of one vector of pixels. Wholly transparent sources leave the destination,
// and wholly opaque ones at full opacity replace it, without the arithmetic (which would
// give the same bytes).
template <bool Faded, class D>
HWY_INLINE void over_pixels(D d, std::uint8_t const* source, std::uint8_t* destination, hn::Vec<D> opacity)
{
    auto const pixels = load_pixels(d, source);
    if (hn::AllTrue(d, hn::Eq(pixels, hn::Zero(d))))
        return;
    if constexpr (!Faded) {
        if (hn::AllTrue(d, hn::Eq(hn::ShiftRight<24>(pixels), hn::Set(d, 255u)))) {
            store_pixels(d, pixels, destination);
            return;
        }
    }
    store_over<Faded>(
        d, hn::And(pixels, hn::Set(d, field_mask)), high_bytes(d, pixels), destination, opacity);
}

template <bool Faded>
void over_row(
    std::uint8_t const* source, std::uint8_t* destination, std::uint32_t width, std::uint32_t opacity)
{
    Full const d;
    One const one;
    std::size_t const lanes = hn::Lanes(d);
    std::size_t x = 0;
    for (; x + lanes <= width; x += lanes)
        over_pixels<Faded>(d, source + 4 * x, destination + 4 * x, hn::Set(d, opacity));
    for (; x < width; ++x)
        over_pixels<Faded>(one, source + 4 * x, destination + 4 * x, hn::Set(one, opacity));
}

// A run of sampled pixels is drawn a span at a time, the fetch and the blend fused: first
// the two pairs of neighbouring texels each pixel of the span falls between (left, then
// right, in the rows above and below its centre) are copied into a small buffer with
// scalar 64-bit loads, which beat the processors' gathers; then the weights and the
// source-over are worked out a vector at a time from that buffer. The buffer stays in L1.
constexpr std::uint32_t span_pixels = 128;

struct TexelPairs {
    HWY_ALIGN std::uint32_t top[2 * span_pixels];
    HWY_ALIGN std::uint32_t bottom[2 * span_pixels];
};

constexpr std::int64_t half_texel = std::int64_t { 1 } << 31;

// The run's pixels [first, last) whose four texels all lie inside the image, so that their
// pairs load without clamping. Along a run each texel index only grows or only shrinks,
// so these pixels are one stretch, found by stepping in from either end.
struct Inner {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

Inner inner_pixels(SampledRun const& run)
{
    auto const last_column = static_cast<std::uint32_t>(run.width - 1);
    auto const last_row = static_cast<std::uint32_t>(run.height - 1);
    auto const inner = [&](std::uint32_t k) {
        auto const i0 = static_cast<std::int32_t>((run.u + k * run.du - half_texel) >> 32);
        auto const j0 = static_cast<std::int32_t>((run.v + k * run.dv - half_texel) >> 32);
        return static_cast<std::uint32_t>(i0) < last_column && static_cast<std::uint32_t>(j0) < last_row;
    };
    Inner span { 0, run.count };
    while (span.first < span.last && !inner(span.first))
        ++span.first;
    while (span.last > span.first && !inner(span.last - 1))
        --span.last;
    return span;
}

// The texel pairs of pixel k where some of them lie past the image's edges: those past
// an edge are the edge's own, and a pixel whose centre maps outside the image gets
// transparent texels, which leave its destination.
void fetch_edge_pairs(SampledRun const& run, std::uint32_t k, std::uint32_t* top, std::uint32_t* bottom)
{
    std::int64_t const u = run.u + k * run.du;
    std::int64_t const v = run.v + k * run.dv;
    if (u < 0 || u > std::int64_t { run.width } << 32 || v < 0 || v > std::int64_t { run.height } << 32) {
        top[0] = top[1] = bottom[0] = bottom[1] = 0;
        return;
    }
    std::int32_t const last_column = static_cast<std::int32_t>(run.width) - 1;
    std::int32_t const last_row = static_cast<std::int32_t>(run.height) - 1;
    auto const i0 = static_cast<std::int32_t>((u - half_texel) >> 32);
    auto const j0 = static_cast<std::int32_t>((v - half_texel) >> 32);
    auto const left = static_cast<std::size_t>(std::clamp(i0, 0, last_column));
    auto const right = static_cast<std::size_t>(std::clamp(i0 + 1, 0, last_column));
    std::uint8_t const* above =
        run.texels + static_cast<std::size_t>(std::clamp(j0, 0, last_row)) * run.texel_stride;
    std::uint8_t const* below =
        run.texels + static_cast<std::size_t>(std::clamp(j0 + 1, 0, last_row)) * run.texel_stride;
    std::memcpy(&top[0], above + 4 * left, 4);
    std::memcpy(&top[1], above + 4 * right, 4);
    std::memcpy(&bottom[0], below + 4 * left, 4);
    std::memcpy(&bottom[1], below + 4 * right, 4);
}

// The texel pairs of the run's inner pixels [begin, end), each pixel's four texels inside
// the image, stored from `top` and `bottom` on. The coordinates, less half a texel, put a
// pixel between texels (u >> 32) and the next.
void fetch_inner_pairs(
    SampledRun const& run, std::uint32_t begin, std::uint32_t end, std::uint32_t* top, std::uint32_t* bottom)
{
    // The run's fields are held in locals, which the buffer's stores cannot change.
    std::uint8_t const* const texels = run.texels;
    std::size_t const stride = run.texel_stride;
    std::int64_t const du = run.du;
    std::int64_t const dv = run.dv;
    std::int64_t u = run.u + begin * du - half_texel;
    std::int64_t v = run.v + begin * dv - half_texel;
    std::uint32_t k = begin;
#if HWY_TARGET != HWY_SCALAR
    // A vector of pixels at a time, their texels' byte offsets are worked out in vectors
    // and the pairs then copied one by one. The coordinates are stepped in 64-bit lanes,
    // whose high words are the texel indices, and the offsets are 64-bit lanes too; the
    // row stride is multiplied as a 32-bit word, so a wider one goes a pixel at a time.
    hn::Repartition<std::uint64_t, Full> const d64;
    hn::Repartition<std::uint32_t, decltype(d64)> const d32;
    std::size_t const lanes = hn::Lanes(d32);
    std::size_t const half_lanes = hn::Lanes(d64);
    if (end - begin >= lanes && stride <= UINT32_MAX) {
        HWY_ALIGN std::uint64_t us[HWY_MAX_BYTES / 4];
        HWY_ALIGN std::uint64_t vs[HWY_MAX_BYTES / 4];
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            us[lane] = static_cast<std::uint64_t>(u) + lane * static_cast<std::uint64_t>(du);
            vs[lane] = static_cast<std::uint64_t>(v) + lane * static_cast<std::uint64_t>(dv);
        }
        auto u_low = hn::Load(d64, us);
        auto u_high = hn::Load(d64, us + half_lanes);
        auto v_low = hn::Load(d64, vs);
        auto v_high = hn::Load(d64, vs + half_lanes);
        auto const step_u = hn::Set(d64, lanes * static_cast<std::uint64_t>(du));
        auto const step_v = hn::Set(d64, lanes * static_cast<std::uint64_t>(dv));
        auto const row_bytes = hn::Set(d32, static_cast<std::uint32_t>(stride));
        // Inner pixels' indices are not negative: the high words shift down as they are.
        auto const offsets_of = [&](hn::Vec<decltype(d64)> tu, hn::Vec<decltype(d64)> tv) {
            auto const rows = hn::MulEven(hn::BitCast(d32, hn::ShiftRight<32>(tv)), row_bytes);
            return hn::Add(rows, hn::ShiftLeft<2>(hn::ShiftRight<32>(tu)));
        };
        HWY_ALIGN std::uint64_t offsets[HWY_MAX_BYTES / 4];
        for (; k + lanes <= end; k += static_cast<std::uint32_t>(lanes)) {
            hn::Store(offsets_of(u_low, v_low), d64, offsets);
            hn::Store(offsets_of(u_high, v_high), d64, offsets + half_lanes);
            for (std::size_t lane = 0; lane < lanes; ++lane, top += 2, bottom += 2) {
                std::uint8_t const* above = texels + offsets[lane];
                std::memcpy(top, above, 8);
                std::memcpy(bottom, above + stride, 8);
            }
            u_low = hn::Add(u_low, step_u);
            u_high = hn::Add(u_high, step_u);
            v_low = hn::Add(v_low, step_v);
            v_high = hn::Add(v_high, step_v);
        }
        u += static_cast<std::int64_t>(k - begin) * du;
        v += static_cast<std::int64_t>(k - begin) * dv;
    }
#endif
    for (; k < end; ++k, u += du, v += dv, top += 2, bottom += 2) {
        std::uint8_t const* above =
            texels + static_cast<std::size_t>(v >> 32) * stride + 4 * static_cast<std::size_t>(u >> 32);
        std::memcpy(top, above, 8);
        std::memcpy(bottom, above + stride, 8);
    }
}

// The texel pairs of the run's pixels [start, end) into the buffer, pixel `start` first.
void fetch_pairs(
    SampledRun const& run, Inner const& inner, std::uint32_t start, std::uint32_t end, TexelPairs& pairs)
{
    std::uint32_t const inner_begin = std::clamp(inner.first, start, end);
    std::uint32_t const inner_end = std::clamp(inner.last, inner_begin, end);
    std::uint32_t k = start;
    for (; k < inner_begin; ++k)
        fetch_edge_pairs(run, k, &pairs.top[2 * (k - start)], &pairs.bottom[2 * (k - start)]);
    fetch_inner_pairs(
        run, inner_begin, inner_end, &pairs.top[2 * (k - start)], &pairs.bottom[2 * (k - start)]);
    for (k = inner_end; k < end; ++k)
        fetch_edge_pairs(run, k, &pairs.top[2 * (k - start)], &pairs.bottom[2 * (k - start)]);
}

// Two rows' 8.8 values, in 16-bit fields, weighted by the y fraction and rounded to 8 bits:
// (top * (256 - fy) + bottom * fy + 32768) >> 16 in each field. With top = 256 th + tl and
// bottom = 256 bh + bl, the sum is 256 (th (256 - fy) + bh fy) + (tl (256 - fy) + bl fy),
// two sums of at most 255 * 256 each, and the rounded result is
// (high + (low >> 8) + 128) >> 8, which stays within the field as the result is at most 255.
template <class D>
HWY_INLINE hn::Vec<D> blend_rows(D d, hn::Vec<D> top, hn::Vec<D> bottom, hn::Vec<D> gy, hn::Vec<D> fy)
{
    auto const mask = hn::Set(d, field_mask);
    auto const high = hn::Add(hn::Mul(high_bytes(d, top), gy), hn::Mul(high_bytes(d, bottom), fy));
    auto const low = hn::Add(hn::Mul(hn::And(top, mask), gy), hn::Mul(hn::And(bottom, mask), fy));
    return high_bytes(d, hn::Add(hn::Add(high, high_bytes(d, low)), hn::Set(d, 0x00800080u)));
}

// Bilinear samples of one vector of pixels from their texel pairs and 8-bit fractions,
// laid over the destination. A vector whose texels are all transparent leaves it.
template <bool Faded, class D>
HWY_INLINE void over_pairs(D d, std::uint32_t const* top, std::uint32_t const* bottom, hn::Vec<D> fx,
    hn::Vec<D> fy, std::uint8_t* destination, hn::Vec<D> opacity)
{
    hn::Vec<D> top_left, top_right, bottom_left, bottom_right;
    hn::LoadInterleaved2(d, top, top_left, top_right);
    hn::LoadInterleaved2(d, bottom, bottom_left, bottom_right);
    auto const any = hn::Or(hn::Or(top_left, top_right), hn::Or(bottom_left, bottom_right));
    if (hn::AllTrue(d, hn::Eq(any, hn::Zero(d))))
        return;

    // Across each row first: fields of up to 255 * 256, which stay within 16 bits.
    auto const mask = hn::Set(d, field_mask);
    auto const gx = hn::Sub(hn::Set(d, 256u), fx);
    auto const gy = hn::Sub(hn::Set(d, 256u), fy);
    auto const across = [&](hn::Vec<D> left, hn::Vec<D> right) {
        return hn::Add(hn::Mul(left, gx), hn::Mul(right, fx));
    };
    auto const top_rb = across(hn::And(top_left, mask), hn::And(top_right, mask));
    auto const top_ag = across(high_bytes(d, top_left), high_bytes(d, top_right));
    auto const bottom_rb = across(hn::And(bottom_left, mask), hn::And(bottom_right, mask));
    auto const bottom_ag = across(high_bytes(d, bottom_left), high_bytes(d, bottom_right));
    store_over<Faded>(d, blend_rows(d, top_rb, bottom_rb, gy, fy), blend_rows(d, top_ag, bottom_ag, gy, fy),
        destination, opacity);
}

// Blends the span of `count` pixels whose texel pairs are in the buffer; the span's first
// pixel is the run's pixel `start`. Each pixel's 8-bit fractions are the top bytes of its
// coordinates' low words, which step on their own modulo 2^32.
template <bool Faded>
void over_span(SampledRun const& run, std::uint32_t start, std::uint32_t count, TexelPairs const& pairs)
{
    Full const d;
    std::size_t const lanes = hn::Lanes(d);
    auto const low_word = [](std::int64_t value) { return static_cast<std::uint32_t>(value); };
    auto const du = hn::Set(d, low_word(run.du));
    auto const dv = hn::Set(d, low_word(run.dv));
    auto const lane = hn::Iota(d, 0);
    auto tu = hn::Add(hn::Set(d, low_word(run.u + start * run.du - half_texel)), hn::Mul(lane, du));
    auto tv = hn::Add(hn::Set(d, low_word(run.v + start * run.dv - half_texel)), hn::Mul(lane, dv));
    auto const step_u = hn::Set(d, static_cast<std::uint32_t>(lanes * low_word(run.du)));
    auto const step_v = hn::Set(d, static_cast<std::uint32_t>(lanes * low_word(run.dv)));
    auto const opacity = hn::Set(d, run.opacity);
    std::uint8_t* destination = run.destination + 4 * std::size_t { start };

    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        over_pairs<Faded>(d, pairs.top + 2 * i, pairs.bottom + 2 * i, hn::ShiftRight<24>(tu),
            hn::ShiftRight<24>(tv), destination + 4 * i, opacity);
        tu = hn::Add(tu, step_u);
        tv = hn::Add(tv, step_v);
    }
    // The last pixels, fewer than a vector, one at a time.
    One const one;
    for (; i < count; ++i) {
        std::int64_t const k = start + i;
        auto const fx = hn::Set(one, low_word(run.u + k * run.du - half_texel) >> 24);
        auto const fy = hn::Set(one, low_word(run.v + k * run.dv - half_texel) >> 24);
        over_pairs<Faded>(one, pairs.top + 2 * i, pairs.bottom + 2 * i, fx, fy, destination + 4 * i,
            hn::Set(one, run.opacity));
    }
}

template <bool Faded>
void over_sampled_spans(SampledRun const& run)
{
    Inner const inner = inner_pixels(run);
    TexelPairs pairs;
    for (std::uint32_t start = 0; start < run.count; start += span_pixels) {
        std::uint32_t const end = start + std::min(span_pixels, run.count - start);
        fetch_pairs(run, inner, start, end, pairs);
        over_span<Faded>(run, start, end - start, pairs);
    }
}

}

void fill_rows_on_target(Rows const& rows, std::uint32_t pixel)
{
    Full const d;
    One const one;
    std::size_t const lanes = hn::Lanes(d);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        std::uint8_t* row = rows.destination + y * rows.destination_stride;
        std::size_t x = 0;
        for (; x + lanes <= rows.width; x += lanes)
            store_pixels(d, hn::Set(d, pixel), row + 4 * x);
        for (; x < rows.width; ++x)
            store_pixels(one, hn::Set(one, pixel), row + 4 * x);
    }
}

void copy_rows_on_target(Rows const& rows)
{
    Full const d;
    One const one;
    std::size_t const lanes = hn::Lanes(d);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        std::uint8_t const* source = rows.source + y * rows.source_stride;
        std::uint8_t* destination = rows.destination + y * rows.destination_stride;
        std::size_t x = 0;
        for (; x + lanes <= rows.width; x += lanes)
            store_pixels(d, load_pixels(d, source + 4 * x), destination + 4 * x);
        for (; x < rows.width; ++x)
            store_pixels(one, load_pixels(one, source + 4 * x), destination + 4 * x);
    }
}

void over_rows_on_target(Rows const& rows, std::uint32_t opacity)
{
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        std::uint8_t const* source = rows.source + y * rows.source_stride;
        std::uint8_t* destination = rows.destination + y * rows.destination_stride;
        if (opacity == 255)
            over_row<false>(source, destination, rows.width, opacity);
        else
            over_row<true>(source, destination, rows.width, opacity);
    }
}

void over_sampled_run_on_target(SampledRun const& run)
{
    if (run.opacity == 255)
        over_sampled_spans<false>(run);
    else
        over_sampled_spans<true>(run);
}

}
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace platform::compose::kernels {

HWY_EXPORT(fill_rows_on_target);
HWY_EXPORT(copy_rows_on_target);
HWY_EXPORT(over_rows_on_target);
HWY_EXPORT(over_sampled_run_on_target);

void fill_rows(Rows const& rows, std::uint32_t pixel)
{
    HWY_DYNAMIC_DISPATCH(fill_rows_on_target)(rows, pixel);
}

void copy_rows(Rows const& rows) { HWY_DYNAMIC_DISPATCH(copy_rows_on_target)(rows); }

void over_rows(Rows const& rows, std::uint32_t opacity)
{
    HWY_DYNAMIC_DISPATCH(over_rows_on_target)(rows, opacity);
}

void over_sampled_run(SampledRun const& run) { HWY_DYNAMIC_DISPATCH(over_sampled_run_on_target)(run); }

}
#endif
