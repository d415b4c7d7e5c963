#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"

#include <cmath>
#include <fmt/format.h>

namespace vantrelle_core::renderer::svg {

uint32_t count_sprite_frames(SvgTree const& tree, std::string_view id)
{
    uint32_t count = 0;
    while (count < 10 && tree.node_kind(fmt::format("{}_{}", id, count)).has_value())
        ++count;
    return count == 0 ? 1 : count;
}

}
