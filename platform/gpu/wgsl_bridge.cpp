// WGSL shader text through the translator, one SPIR-V module per entry point.
#include "platform/gpu/vk_private.hpp"
#include "platform/gpu/wgsl/wgsl.hpp"

namespace platform::gpu::detail {

Result<std::vector<SpirvEntryPoint>> translate_wgsl(std::string_view source, std::shared_ptr<void>& translator)
{
    if (!translator)
        translator = std::make_shared<platform::wgsl::Translator>();
    auto module = static_cast<platform::wgsl::Translator*>(translator.get())->translate(source);
    if (!module)
        return std::unexpected(Error{ ErrorKind::Validation, "WGSL " + module.error().text() });
    std::vector<SpirvEntryPoint> out;
    for (auto& e : module->entry_points)
        out.push_back(SpirvEntryPoint{
            .name = e.name,
            .stage = e.stage == platform::wgsl::Stage::Vertex ? ShaderStage::Vertex : ShaderStage::Fragment,
            .code = std::move(e.spirv),
        });
    return out;
}

} // namespace platform::gpu::detail
