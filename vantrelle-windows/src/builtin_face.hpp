#pragma once
// The face the screensaver and the preview show, and the options the host offers.
#include "vantrelle-core/src/settings/settings.hpp"

#include <array>
#include <string_view>

namespace vantrelle_windows {

// The registry key of the settings, in every mode (the face-file mode's included).
inline constexpr std::string_view settings_key_name = "Orvex";

// In this order: the dialog's rows, the registry writes and the default filling follow it.
extern std::array<vantrelle_core::settings::OptionDefinition, 5> const BUILTIN_FACE_OPTIONS;

// The built-in face's SVG text (UTF-8), embedded at build time from
// vantrelle-windows/resources/builtin_face.svg.
extern std::string_view const EMBEDDED_FACE_SVG;

}
