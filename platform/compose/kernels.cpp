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

// x / 255 rounded to nearest in both 16-bit fields (each up to 255 * 255), as
// (x + 128 + ((x + 128) >> 8)) >> 8; no field's sum reaches the next field.
template <class D>
HWY_INLINE hn::Vec<D> div255_fields(D d, hn::Vec<D> x)
{
    auto const mask = hn::Set(d, field_mask);
    auto const t = hn::Add(x, hn::Set(d, 0x00800080u));
    return hn::And(hn::ShiftRight<8>(hn::Add(t, hn::And(hn::ShiftRight<8>(t), mask))), mask);
}

// a + b in both fields (each up to 255), saturated at 255 as the GPU's blender clamps.
template <class D>
HWY_INLINE hn::Vec<D> add_saturated_fields(D d, hn::Vec<D> a, hn::Vec<D> b)
{
    auto const sum = hn::Add(a, b);
    auto const carries = hn::And(hn::ShiftRight<8>(sum), hn::Set(d, 0x00010001u));
    // A carry turns 0x100 into 0xFF in its field; without one only bits outside the fields change.
    return hn::And(hn::Or(sum, hn::Sub(hn::Set(d, 0x01000100u), carries)), hn::Set(d, field_mask));
}

// The source's two words laid over the destination pixels.
template <class D>
HWY_INLINE hn::Vec<D> over_fields(D d, hn::Vec<D> source_rb, hn::Vec<D> source_ag, hn::Vec<D> destination)
{
    auto const mask = hn::Set(d, field_mask);
    auto const remaining = hn::Sub(hn::Set(d, 255u), hn::ShiftRight<16>(source_ag));
    auto const kept_rb = div255_fields(d, hn::Mul(hn::And(destination, mask), remaining));
    auto const kept_ag = div255_fields(d, hn::Mul(hn::And(hn::ShiftRight<8>(destination), mask), remaining));
    auto const rb = add_saturated_fields(d, source_rb, kept_rb);
    auto const ag = add_saturated_fields(d, source_ag, kept_ag);
    return hn::Or(rb, hn::ShiftLeft<8>(ag));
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
    auto const mask = hn::Set(d, field_mask);
    auto rb = hn::And(pixels, mask);
    auto ag = hn::And(hn::ShiftRight<8>(pixels), mask);
    store_over<Faded>(d, rb, ag, destination, opacity);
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

// The texels a run of sampled pixels blends, gathered a chunk at a time: for each pixel the
// pair of neighbouring texels in each of the two rows it falls between (left, then right),
// and the two 8-bit fractions.
constexpr std::uint32_t chunk_pixels = 256;

struct Gathered {
    HWY_ALIGN std::uint32_t top[2 * chunk_pixels];
    HWY_ALIGN std::uint32_t bottom[2 * chunk_pixels];
    HWY_ALIGN std::uint32_t fx[chunk_pixels];
    HWY_ALIGN std::uint32_t fy[chunk_pixels];
};

// One pixel's texels and fractions, from its centre's coordinates. A pixel whose centre maps
// outside the image gets transparent texels, which leave its destination.
HWY_INLINE void gather_pixel(
    SampledRun const& run, std::int64_t u, std::int64_t v, std::uint32_t i, Gathered& out)
{
    std::int64_t const half = std::int64_t { 1 } << 31;
    std::int32_t const last_column = static_cast<std::int32_t>(run.width) - 1;
    std::int32_t const last_row = static_cast<std::int32_t>(run.height) - 1;
    // Texel centres sit at half texels: the sample falls between texels i0 and i0 + 1.
    std::int64_t const tu = u - half;
    std::int64_t const tv = v - half;
    auto const i0 = static_cast<std::int32_t>(tu >> 32);
    auto const j0 = static_cast<std::int32_t>(tv >> 32);
    out.fx[i] = static_cast<std::uint8_t>(tu >> 24);
    out.fy[i] = static_cast<std::uint8_t>(tv >> 24);
    // Most pixels fall between four texels of the image: two pairs side by side.
    if (static_cast<std::uint32_t>(i0) < static_cast<std::uint32_t>(last_column)
        && static_cast<std::uint32_t>(j0) < static_cast<std::uint32_t>(last_row)) {
        std::uint8_t const* top =
            run.texels + static_cast<std::size_t>(j0) * run.texel_stride + 4 * static_cast<std::size_t>(i0);
        std::memcpy(&out.top[2 * i], top, 8);
        std::memcpy(&out.bottom[2 * i], top + run.texel_stride, 8);
        return;
    }
    if (u < 0 || u > std::int64_t { run.width } << 32 || v < 0 || v > std::int64_t { run.height } << 32) {
        out.top[2 * i] = out.top[2 * i + 1] = out.bottom[2 * i] = out.bottom[2 * i + 1] = 0;
        return;
    }
    // Along the edges the texels past them are the edge's own.
    auto const left = static_cast<std::size_t>(std::max(i0, 0));
    auto const right = static_cast<std::size_t>(std::min(i0 + 1, last_column));
    std::uint8_t const* top = run.texels + static_cast<std::size_t>(std::max(j0, 0)) * run.texel_stride;
    std::uint8_t const* bottom =
        run.texels + static_cast<std::size_t>(std::min(j0 + 1, last_row)) * run.texel_stride;
    std::memcpy(&out.top[2 * i], top + 4 * left, 4);
    std::memcpy(&out.top[2 * i + 1], top + 4 * right, 4);
    std::memcpy(&out.bottom[2 * i], bottom + 4 * left, 4);
    std::memcpy(&out.bottom[2 * i + 1], bottom + 4 * right, 4);
}

#if HWY_TARGET != HWY_SCALAR
// `gather` a vector of pixels at a time, for as many whole vectors as `count` holds; returns
// the pixels done. Each lane's coordinates are stepped in 64 bits, from which its texel
// indices and fractions are the high words and the low words' top bytes. A vector whose
// pixels all fall between four texels of the image works out their byte offsets in the
// vector and then copies the texel pairs one by one (faster than the processors' gathers);
// any other goes a pixel at a time.
std::uint32_t gather_vectors(
    SampledRun const& run, std::int64_t u, std::int64_t v, std::uint32_t count, Gathered& out)
{
    Full const d;
    hn::RebindToSigned<Full> const di;
    hn::Repartition<std::uint64_t, Full> const d64;
    std::size_t const lanes = hn::Lanes(d);
    std::size_t const half_lanes = hn::Lanes(d64);
    // Byte offsets into the image are 32-bit lanes, so larger images go a pixel at a time.
    if (count < lanes
        || static_cast<std::uint64_t>(run.height) * run.texel_stride > std::uint64_t { INT32_MAX })
        return 0;

    // Lane k of the first vector: the coordinates of pixel k, less half a texel, as the
    // wrapping 64-bit words they are stepped in.
    auto const du = static_cast<std::uint64_t>(run.du);
    auto const dv = static_cast<std::uint64_t>(run.dv);
    std::uint64_t const half = std::uint64_t { 1 } << 31;
    HWY_ALIGN std::uint64_t us[HWY_MAX_BYTES / 4];
    HWY_ALIGN std::uint64_t vs[HWY_MAX_BYTES / 4];
    for (std::size_t k = 0; k < lanes; ++k) {
        us[k] = static_cast<std::uint64_t>(u) - half + k * du;
        vs[k] = static_cast<std::uint64_t>(v) - half + k * dv;
    }
    auto tu_low = hn::Load(d64, us);
    auto tu_high = hn::Load(d64, us + half_lanes);
    auto tv_low = hn::Load(d64, vs);
    auto tv_high = hn::Load(d64, vs + half_lanes);
    auto const step_u = hn::Set(d64, lanes * du);
    auto const step_v = hn::Set(d64, lanes * dv);

    auto const columns = hn::Set(di, static_cast<std::int32_t>(run.width) - 1);
    auto const rows = hn::Set(di, static_cast<std::int32_t>(run.height) - 1);
    auto const stride = hn::Set(di, static_cast<std::int32_t>(run.texel_stride));
    auto const before = hn::Set(di, -1);
    HWY_ALIGN std::int32_t offsets[HWY_MAX_BYTES / 4];

    std::uint32_t i = 0;
    for (; i + lanes <= count; i += static_cast<std::uint32_t>(lanes)) {
        auto const i0 = hn::BitCast(di, hn::ConcatOdd(d, hn::BitCast(d, tu_high), hn::BitCast(d, tu_low)));
        auto const j0 = hn::BitCast(di, hn::ConcatOdd(d, hn::BitCast(d, tv_high), hn::BitCast(d, tv_low)));
        auto const inside = hn::And(
            hn::And(hn::Gt(i0, before), hn::Lt(i0, columns)), hn::And(hn::Gt(j0, before), hn::Lt(j0, rows)));
        if (hn::AllTrue(di, inside)) {
            auto const u_fractions = hn::ConcatEven(d, hn::BitCast(d, tu_high), hn::BitCast(d, tu_low));
            auto const v_fractions = hn::ConcatEven(d, hn::BitCast(d, tv_high), hn::BitCast(d, tv_low));
            hn::StoreU(hn::ShiftRight<24>(u_fractions), d, out.fx + i);
            hn::StoreU(hn::ShiftRight<24>(v_fractions), d, out.fy + i);
            hn::Store(hn::Add(hn::Mul(j0, stride), hn::ShiftLeft<2>(i0)), di, offsets);
            for (std::size_t k = 0; k < lanes; ++k) {
                std::uint8_t const* top = run.texels + offsets[k];
                std::memcpy(&out.top[2 * (i + k)], top, 8);
                std::memcpy(&out.bottom[2 * (i + k)], top + run.texel_stride, 8);
            }
        } else {
            for (std::uint32_t k = i; k < i + lanes; ++k)
                gather_pixel(run, u + static_cast<std::int64_t>(k) * run.du,
                    v + static_cast<std::int64_t>(k) * run.dv, k, out);
        }
        tu_low = hn::Add(tu_low, step_u);
        tu_high = hn::Add(tu_high, step_u);
        tv_low = hn::Add(tv_low, step_v);
        tv_high = hn::Add(tv_high, step_v);
    }
    return i;
}
#endif

// Steps the coordinates over `count` pixels, gathering each one's texels.
void gather(SampledRun const& run, std::int64_t& u, std::int64_t& v, std::uint32_t count, Gathered& out)
{
    std::uint32_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    i = gather_vectors(run, u, v, count, out);
    u += static_cast<std::int64_t>(i) * run.du;
    v += static_cast<std::int64_t>(i) * run.dv;
#endif
    for (; i < count; ++i, u += run.du, v += run.dv)
        gather_pixel(run, u, v, i, out);
}

// `gather` for a run along a texel row (dv = 0, as in an image scaled but not turned): its
// pixels share the two rows and the y fraction.
void gather_level(SampledRun const& run, std::int64_t& u, std::int64_t v, std::uint32_t count, Gathered& out)
{
    std::int64_t const u_end = std::int64_t { run.width } << 32;
    std::int64_t const half = std::int64_t { 1 } << 31;
    std::int32_t const last_column = static_cast<std::int32_t>(run.width) - 1;
    std::int32_t const last_row = static_cast<std::int32_t>(run.height) - 1;
    if (v < 0 || v > std::int64_t { run.height } << 32) {
        std::fill_n(out.top, 2 * count, 0u);
        std::fill_n(out.bottom, 2 * count, 0u);
        std::fill_n(out.fx, count, 0u);
        std::fill_n(out.fy, count, 0u);
        u += count * run.du;
        return;
    }
    std::int64_t const tv = v - half;
    auto const j0 = static_cast<std::int32_t>(tv >> 32);
    std::uint8_t const* top = run.texels + static_cast<std::size_t>(std::max(j0, 0)) * run.texel_stride;
    std::uint8_t const* bottom =
        run.texels + static_cast<std::size_t>(std::min(j0 + 1, last_row)) * run.texel_stride;
    std::fill_n(out.fy, count, static_cast<std::uint8_t>(tv >> 24));
    for (std::uint32_t i = 0; i < count; ++i, u += run.du) {
        std::int64_t const tu = u - half;
        auto const i0 = static_cast<std::int32_t>(tu >> 32);
        out.fx[i] = static_cast<std::uint8_t>(tu >> 24);
        if (static_cast<std::uint32_t>(i0) < static_cast<std::uint32_t>(last_column)) {
            std::memcpy(&out.top[2 * i], top + 4 * static_cast<std::size_t>(i0), 8);
            std::memcpy(&out.bottom[2 * i], bottom + 4 * static_cast<std::size_t>(i0), 8);
            continue;
        }
        if (u < 0 || u > u_end) {
            out.top[2 * i] = out.top[2 * i + 1] = out.bottom[2 * i] = out.bottom[2 * i + 1] = 0;
            continue;
        }
        auto const left = static_cast<std::size_t>(std::max(i0, 0));
        auto const right = static_cast<std::size_t>(std::min(i0 + 1, last_column));
        std::memcpy(&out.top[2 * i], top + 4 * left, 4);
        std::memcpy(&out.top[2 * i + 1], top + 4 * right, 4);
        std::memcpy(&out.bottom[2 * i], bottom + 4 * left, 4);
        std::memcpy(&out.bottom[2 * i + 1], bottom + 4 * right, 4);
    }
}

// Two rows' 8.8 values of one channel weighted by the y fraction, rounded to 8 bits.
template <class D>
HWY_INLINE hn::Vec<D> blend_rows(
    D d, hn::Vec<D> top, hn::Vec<D> bottom, hn::Vec<D> top_weight, hn::Vec<D> bottom_weight)
{
    auto const sum = hn::Add(hn::Mul(top, top_weight), hn::Mul(bottom, bottom_weight));
    return hn::ShiftRight<16>(hn::Add(sum, hn::Set(d, 0x8000u)));
}

// Bilinear samples of one vector of gathered pixels laid over the destination.
template <bool Faded, class D>
HWY_INLINE void over_gathered(
    D d, Gathered const& in, std::size_t i, std::uint8_t* destination, hn::Vec<D> opacity)
{
    hn::Vec<D> top_left, top_right, bottom_left, bottom_right;
    hn::LoadInterleaved2(d, in.top + 2 * i, top_left, top_right);
    hn::LoadInterleaved2(d, in.bottom + 2 * i, bottom_left, bottom_right);
    auto const any = hn::Or(hn::Or(top_left, top_right), hn::Or(bottom_left, bottom_right));
    if (hn::AllTrue(d, hn::Eq(any, hn::Zero(d))))
        return;

    auto const mask = hn::Set(d, field_mask);
    auto const fx = hn::LoadU(d, in.fx + i);
    auto const fy = hn::LoadU(d, in.fy + i);
    auto const gx = hn::Sub(hn::Set(d, 256u), fx);
    auto const gy = hn::Sub(hn::Set(d, 256u), fy);
    // Across each row first: fields of up to 255 * 256, which stay within 16 bits.
    auto const across = [&](hn::Vec<D> left, hn::Vec<D> right) {
        return hn::Add(hn::Mul(left, gx), hn::Mul(right, fx));
    };
    auto const top_rb = across(hn::And(top_left, mask), hn::And(top_right, mask));
    auto const top_ag =
        across(hn::And(hn::ShiftRight<8>(top_left), mask), hn::And(hn::ShiftRight<8>(top_right), mask));
    auto const bottom_rb = across(hn::And(bottom_left, mask), hn::And(bottom_right, mask));
    auto const bottom_ag =
        across(hn::And(hn::ShiftRight<8>(bottom_left), mask), hn::And(hn::ShiftRight<8>(bottom_right), mask));
    // Then down, one channel a lane: the weighted sum needs 24 bits.
    auto const low = hn::Set(d, 0xFFFFu);
    auto const c0 = blend_rows(d, hn::And(top_rb, low), hn::And(bottom_rb, low), gy, fy);
    auto const c2 = blend_rows(d, hn::ShiftRight<16>(top_rb), hn::ShiftRight<16>(bottom_rb), gy, fy);
    auto const c1 = blend_rows(d, hn::And(top_ag, low), hn::And(bottom_ag, low), gy, fy);
    auto const c3 = blend_rows(d, hn::ShiftRight<16>(top_ag), hn::ShiftRight<16>(bottom_ag), gy, fy);
    auto rb = hn::Or(c0, hn::ShiftLeft<16>(c2));
    auto ag = hn::Or(c1, hn::ShiftLeft<16>(c3));
    store_over<Faded>(d, rb, ag, destination, opacity);
}

template <bool Faded>
void over_gathered_chunk(
    Gathered const& in, std::uint32_t count, std::uint8_t* destination, std::uint32_t opacity)
{
    Full const d;
    One const one;
    std::size_t const lanes = hn::Lanes(d);
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        over_gathered<Faded>(d, in, i, destination + 4 * i, hn::Set(d, opacity));
    for (; i < count; ++i)
        over_gathered<Faded>(one, in, i, destination + 4 * i, hn::Set(one, opacity));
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
    Gathered gathered;
    std::int64_t u = run.u;
    std::int64_t v = run.v;
    for (std::uint32_t start = 0; start < run.count; start += chunk_pixels) {
        std::uint32_t const count = std::min(chunk_pixels, run.count - start);
        if (run.dv == 0)
            gather_level(run, u, v, count, gathered);
        else
            gather(run, u, v, count, gathered);
        std::uint8_t* destination = run.destination + 4 * std::size_t { start };
        if (run.opacity == 255)
            over_gathered_chunk<false>(gathered, count, destination, run.opacity);
        else
            over_gathered_chunk<true>(gathered, count, destination, run.opacity);
    }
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
