#pragma once
// Durations as the engine writes and computes with them.
#include <chrono>
#include <string>

namespace vantrelle_core::timing {

// How every log line of the engine writes a duration: the largest of s, ms, µs and ns
// in which the value is at least 1, every significant digit of the fraction, no
// trailing zeros, the unit right after the number ("1.5s", "12.304ms", "850µs", "0ns").
std::string format_duration(std::chrono::nanoseconds duration);

// Seconds as a 32-bit float for animation: the whole seconds and the nanoseconds converted
// apart, so that long runs keep their fraction.
float seconds_f32(std::chrono::nanoseconds duration);

}
