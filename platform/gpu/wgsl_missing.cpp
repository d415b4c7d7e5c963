// Built when the WGSL translator is not part of the build.
#include "platform/gpu/vk_private.hpp"

namespace platform::gpu {

using namespace detail;

Result<ShaderModule> Device::create_shader_module(ShaderModuleDescriptor const& d) const
{
    return std::unexpected(Error{ ErrorKind::Unsupported, "Shader " + quoted(d.label) + ": WGSL translation is not part of this build" });
}

} // namespace platform::gpu
