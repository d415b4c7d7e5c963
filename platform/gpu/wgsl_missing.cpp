// Built when the WGSL translator is not part of the build.
#include "platform/gpu/vk_private.hpp"

namespace platform::gpu::detail {

Result<std::vector<SpirvEntryPoint>> translate_wgsl(std::string_view, std::shared_ptr<void>&)
{
    return std::unexpected(Error{ ErrorKind::Unsupported, "WGSL translation is not part of this build" });
}

} // namespace platform::gpu::detail
