#pragma once
// The log targets of the SVG renderer's modules, in a header of their own so that a module
// logs under a target without including the module that owns it.
#include <string_view>

namespace vantrelle_core::renderer::svg {

inline constexpr std::string_view RENDERER_LOG_TARGET = "vantrelle_core::renderer::svg::renderer";
inline constexpr std::string_view SPRITE_LOG_TARGET = "vantrelle_core::renderer::svg::element::sprite";
inline constexpr std::string_view LOADING_LOG_TARGET = "vantrelle_core::renderer::svg::loading";

}
