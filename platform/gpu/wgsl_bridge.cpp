// Shader modules from WGSL text, through the translator. A library of its own, so that only
// what makes shaders from text at run time (tests, tools) links the shader compiler.
#include "platform/gpu/vk_private.hpp"
#include "platform/gpu/wgsl/wgsl.hpp"

namespace platform::gpu {

using namespace detail;

Result<ShaderModule> Device::create_shader_module(ShaderModuleDescriptor const& d) const
{
    auto module = [&] {
        // The device's translator, made on first use and kept so that later shaders reuse
        // its compiler.
        std::scoped_lock lock(state_->translator_mutex);
        if (!state_->wgsl_translator)
            state_->wgsl_translator = std::make_shared<wgsl::Translator>();
        return static_cast<wgsl::Translator*>(state_->wgsl_translator.get())->translate(d.wgsl);
    }();
    if (!module)
        return std::unexpected(
            Error { ErrorKind::Validation, "Shader " + quoted(d.label) + ": WGSL " + module.error().text() });
    std::vector<SpirvWords> words;
    for (auto const& e : module->entry_points)
        words.push_back({
            .name = e.name,
            .stage = e.stage == wgsl::Stage::Vertex ? ShaderStage::Vertex : ShaderStage::Fragment,
            .code = e.spirv,
        });
    return create_shader_module_words({ .label = d.label, .entry_points = words });
}

} // namespace platform::gpu
