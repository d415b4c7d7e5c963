/*
 * Defines the five options the built-in face offers, with each option's stored name, its label and
 * its default value.
 */
#include "vantrelle-windows/src/builtin_face.hpp"

namespace vantrelle_windows {

using vantrelle_core::settings::OptionDefinition;
using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::Rgb;

// Colours are red, green and blue bytes: black for the background and 0xcc green for the scope.
// Size is the only number, a percentage of 50 to 100 with a default of 90.
std::array<OptionDefinition, 5> const BUILTIN_FACE_OPTIONS { {
    { .default_value = OptionValue::color(Rgb { 0x00, 0x00, 0x00 }),
        .name = "backgroundcolor",
        .label = "Background color" },
    { .default_value = OptionValue::boolean(true), .name = "seconds", .label = "Seconds" },
    { .default_value = OptionValue::boolean(true), .name = "glass", .label = "Glass" },
    { .default_value = OptionValue::color(Rgb { 0x00, 0xcc, 0x00 }),
        .name = "color",
        .label = "Scope color" },
    { .default_value = OptionValue::number(90),
        .minimum = 50,
        .maximum = 100,
        .name = "size",
        .label = "Size, %" },
} };

}
