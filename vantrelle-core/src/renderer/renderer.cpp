/*
 * Names each error kind; a value outside the enum reads "Other".
 */
#include "vantrelle-core/src/renderer/renderer.hpp"

namespace vantrelle_core::renderer {

std::string_view RendererError::kind_name() const
{
    switch (kind) {
    case NoGpu:
        return "NoGpu";
    case Other:
        return "Other";
    }
    return "Other";
}

}
