#pragma once
// The row kernels behind compose.hpp, compiled for every instruction set Highway targets and
// chosen at run time. The public functions clip, work out opacity factors and coordinates,
// and hand these whole runs of pixels; only integer arithmetic happens here, so every
// target gives the same bytes.
#include <cstddef>
#include <cstdint>

namespace platform::compose::kernels {

// `height` rows of `width` pixels; source and destination rows advance by their strides.
struct Rows {
    std::uint8_t* destination = nullptr;
    std::size_t destination_stride = 0;
    std::uint8_t const* source = nullptr;
    std::size_t source_stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

void fill_rows(Rows const& rows, std::uint32_t pixel); // the source is unused
void copy_rows(Rows const& rows);
// Source-over with the 8-bit opacity factor `opacity` (1 to 255).
void over_rows(Rows const& rows, std::uint32_t opacity);

// One run of `count` destination pixels sampled from an image. Texel coordinates are fixed
// point with 32 fraction bits: the first pixel's centre maps to (u, v), and each next
// pixel's to `du`, `dv` further. The caller keeps every coordinate of the run within
// ±2^62, and the image within sampled_side_limit on each side.
struct SampledRun {
    std::uint8_t* destination = nullptr;
    std::uint32_t count = 0;
    std::uint8_t const* texels = nullptr;
    std::size_t texel_stride = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t u = 0;
    std::int64_t v = 0;
    std::int64_t du = 0;
    std::int64_t dv = 0;
    std::uint32_t opacity = 255; // 1 to 255
};

void over_sampled_run(SampledRun const& run);

}
