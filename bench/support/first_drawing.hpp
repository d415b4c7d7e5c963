#pragma once
// A first drawing of a styled face on this thread, as the benchmarks time it: what its worker
// sent, once it has finished.
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"

#include <optional>

namespace orvex::bench {

inline vantrelle_core::renderer::svg::Received<vantrelle_core::renderer::svg::PreparationMessage>
first_drawing(vantrelle_core::renderer::StyledFace const& face,
    vantrelle_core::renderer::svg::PixelSize window, vantrelle_core::renderer::svg::SharedGpu const& gpu,
    vantrelle_core::renderer::svg::PreparationTools tools = {})
{
    namespace rs = vantrelle_core::renderer::svg;
    auto [sender, receiver] = rs::make_channel<rs::PreparationMessage>();
    rs::prepare_first_drawing(std::move(sender),
        {
            .background_svg = face.background_svg,
            .element_svg = face.element_svg,
            .elements = vantrelle_core::metadata::clone_element_descriptions(face.elements),
            .window = window,
            .size_factor = face.size_factor,
            .gpu = gpu,
            .tools = std::move(tools),
        });
    return receiver.try_receive();
}

}
