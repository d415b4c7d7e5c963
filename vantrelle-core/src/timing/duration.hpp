#pragma once
// How every log line of the engine writes a duration: the largest of s, ms, µs and ns
// in which the value is at least 1, every significant digit of the fraction, no
// trailing zeros, the unit right after the number ("1.5s", "12.304ms", "850µs", "0ns").
#include <chrono>
#include <string>

namespace vantrelle_core::timing {

std::string format_duration(std::chrono::nanoseconds duration);

}
