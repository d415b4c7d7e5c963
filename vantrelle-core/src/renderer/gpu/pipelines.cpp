/*
 * Builds the GPU objects drawing needs: shader modules from SPIR-V, bind-group and pipeline
 * layouts, render pipelines, a sampler, and the quad's vertex and index buffers. Every creation
 * passes through named, which turns the layer's error into "Failed to create <label>: ...". Each
 * step returns at its first failure, so a caller gets every object or one message.
 * RenderResources::create builds the background pair, the dynamic pipelines and, through
 * FadePipeline::create, the fade, and hands them out as one const shared object;
 * CrossfadePipeline::create stands alone. All pipelines share render_pipeline's fixed states and
 * differ in shader, layout, vertex buffers, culling and blending.
 */
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"

#include "vantrelle-core/src/renderer/gpu/shaders.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <fmt/format.h>

#include <future>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrelle_core::renderer::gpu {

namespace pg = platform::gpu;

namespace {

template <typename T>
using Made = std::expected<T, std::string>;

// Turns the layer's error into ours, naming the object by its label.
template <typename T>
Made<T> named(pg::Result<T> result, std::string_view label)
{
    // On failure only the layer's message is kept, behind the label; on success the value is moved
    // out of the result.
    if (!result)
        return std::unexpected(fmt::format("Failed to create {}: {}", label, result.error().message));
    return std::move(*result);
}

// From the SPIR-V made of the shader's WGSL when the program was built.
Made<pg::ShaderModule> shader_module(
    pg::Device const& device, std::string_view label, std::span<pg::SpirvWords const> spirv)
{
    // The SPIR-V span is passed as the module's entry points, and the label names the module in
    // any error.
    return named(
        device.create_shader_module_words({ .label = std::string(label), .entry_points = spirv }), label);
}

Made<pg::PipelineLayout> pipeline_layout(
    pg::Device const& device, std::string_view label, std::vector<pg::BindGroupLayout const*> groups)
{
    // The order of `groups` is the order of bind-group indices, so the first pointer is group 0;
    // the layouts pointed to must be alive for the call.
    return named(device.create_pipeline_layout(
                     { .label = std::string(label), .bind_group_layouts = std::move(groups) }),
        label);
}

// The states every pipeline of the engine shares: entry points vs_main and fs_main, one
// colour target in the surface format with premultiplied-alpha blending (none for a layer
// that writes every pixel whole), triangle list, counter-clockwise front faces, one sample.
Made<pg::RenderPipeline> render_pipeline(pg::Device const& device, std::string_view label,
    pg::PipelineLayout const& layout, pg::ShaderModule const& module, pg::TextureFormat surface_format,
    std::vector<pg::VertexBufferLayout> vertex_buffers, pg::CullMode cull_mode,
    std::optional<pg::BlendState> blend = pg::BlendState::premultiplied_alpha())
{
    // Front faces are counter-clockwise, so with CullMode::Back, triangles wound clockwise on
    // screen are dropped. The all-ones mask keeps the single sample. Passing std::nullopt for
    // blend writes the fragment's colour as it is, without blending.
    return named(device.create_render_pipeline({
                     .label = std::string(label),
                     .layout = &layout,
                     .vertex = { .module = &module, .entry_point = "vs_main", .buffers = std::move(vertex_buffers) },
                     .primitive = {
                         .topology = pg::PrimitiveTopology::TriangleList,
                         .strip_index_format = std::nullopt,
                         .front_face = pg::FrontFace::Ccw,
                         .cull_mode = cull_mode,
                         .polygon_mode = pg::PolygonMode::Fill,
                         .unclipped_depth = false,
                         .conservative = false,
                     },
                     .multisample = { .count = 1, .mask = ~uint64_t { 0 }, .alpha_to_coverage_enabled = false },
                     .fragment = pg::FragmentState {
                         .module = &module,
                         .entry_point = "fs_main",
                         .targets = { {
                             .format = surface_format,
                             .blend = blend,
                             .write_mask = pg::ColorWrites::All,
                         } },
                     },
                 }),
        label);
}

// The Float sample type marks the texture filterable, which a Filtering sampler in the same group
// requires.
pg::BindGroupLayoutEntry filterable_texture(uint32_t binding)
{
    return { .binding = binding,
        .visibility = pg::ShaderStage::Fragment,
        .type = pg::TextureBindingLayout { .sample_type = pg::TextureSampleType::Float } };
}

// With a dynamic offset, the layout fixes the binding but the offset into the buffer is given each
// time the group is bound. A min_binding_size of 0 leaves the size unchecked here.
pg::BindGroupLayoutEntry uniform_buffer(uint32_t binding, pg::ShaderStage stage, bool dynamic_offset)
{
    return { .binding = binding,
        .visibility = stage,
        .type = pg::BufferBindingLayout {
            .type = pg::BufferBindingType::Uniform,
            .has_dynamic_offset = dynamic_offset,
            .min_binding_size = 0,
        } };
}

// The background layer, filtered and one texel per pixel: no vertex buffer (one triangle
// over the window), no blending.
Made<std::pair<pg::RenderPipeline, pg::RenderPipeline>> background_pipeline_pair(
    pg::Device const& device, pg::PipelineLayout const& layout, pg::TextureFormat surface_format)
{
    // Both modules are made before either pipeline; the first failure returns its text, and
    // whatever was already made is released.
    auto filtered = shader_module(device, "Background Shader", BACKGROUND_SHADER_SPIRV);
    if (!filtered)
        return std::unexpected(filtered.error());
    auto exact = shader_module(device, "Background Exact Shader", BACKGROUND_EXACT_SHADER_SPIRV);
    if (!exact)
        return std::unexpected(exact.error());
    // Neither background pipeline has vertex buffers or culling, and both pass nullopt, so nothing
    // blends with what is below.
    auto filtered_pipeline = render_pipeline(device, "Background Pipeline", layout, *filtered, surface_format,
        {}, pg::CullMode::None, std::nullopt);
    if (!filtered_pipeline)
        return std::unexpected(filtered_pipeline.error());
    auto exact_pipeline = render_pipeline(device, "Background Exact Pipeline", layout, *exact, surface_format,
        {}, pg::CullMode::None, std::nullopt);
    if (!exact_pipeline)
        return std::unexpected(exact_pipeline.error());
    // The filtered pipeline comes first, then the exact one; RenderResources::create unpacks them
    // in that order.
    return std::pair { std::move(*filtered_pipeline), std::move(*exact_pipeline) };
}

}

Made<FadePipeline> FadePipeline::create(pg::Device const& device, pg::TextureFormat surface_format)
{
    auto module = shader_module(device, "Fade Shader", FADE_SHADER_SPIRV);
    if (!module)
        return std::unexpected(module.error());

    // Group 0 of the fade holds two filterable textures at bindings 0 and 1 and a filtering
    // sampler at 2, all for the fragment stage.
    auto digits_layout = named(device.create_bind_group_layout({
                                   .label = "Fade Digits Layout",
                                   .entries = {
                                       filterable_texture(0),
                                       filterable_texture(1),
                                       { .binding = 2,
                                           .visibility = pg::ShaderStage::Fragment,
                                           .type = pg::SamplerBindingLayout { .type = pg::SamplerBindingType::Filtering } },
                                   },
                               }),
        "Fade Digits Layout");
    if (!digits_layout)
        return std::unexpected(digits_layout.error());

    // Group 1 holds one fragment uniform buffer whose offset is chosen at bind time.
    auto uniform_layout = named(device.create_bind_group_layout({
                                    .label = "Fade Uniform Layout",
                                    .entries = { uniform_buffer(0, pg::ShaderStage::Fragment, true) },
                                }),
        "Fade Uniform Layout");
    if (!uniform_layout)
        return std::unexpected(uniform_layout.error());

    // The digits layout becomes group 0 and the uniform layout group 1, matching the bindings
    // above.
    auto layout = pipeline_layout(device, "Fade Pipeline Layout", { &*digits_layout, &*uniform_layout });
    if (!layout)
        return std::unexpected(layout.error());

    // Uses the default premultiplied-alpha blending and the shared quad's vertex layout, with back
    // faces culled.
    auto pipeline = render_pipeline(device, "Fade Pipeline", *layout, *module, surface_format,
        { vertex_buffer_layout() }, pg::CullMode::Back);
    if (!pipeline)
        return std::unexpected(pipeline.error());

    // Nearest in every filter and clamped at each edge, so texels are read unblended and
    // coordinates never wrap.
    auto sampler = named(device.create_sampler({
                             .label = "Fade Sampler",
                             .address_mode_u = pg::AddressMode::ClampToEdge,
                             .address_mode_v = pg::AddressMode::ClampToEdge,
                             .address_mode_w = pg::AddressMode::ClampToEdge,
                             .mag_filter = pg::FilterMode::Nearest,
                             .min_filter = pg::FilterMode::Nearest,
                             .mipmap_filter = pg::MipmapFilterMode::Nearest,
                             .lod_min_clamp = 0.0f,
                             .lod_max_clamp = 32.0f,
                             .compare = std::nullopt,
                             .anisotropy_clamp = 1,
                         }),
        "Fade Sampler");
    if (!sampler)
        return std::unexpected(sampler.error());

    // The bind-group layouts are returned beside the pipeline so that groups matching groups 0 and
    // 1 can be made later.
    return FadePipeline {
        .pipeline = std::move(*pipeline),
        .digits_layout = std::move(*digits_layout),
        .uniform_layout = std::move(*uniform_layout),
        .sampler = std::move(*sampler),
    };
}

Made<CrossfadePipeline> CrossfadePipeline::create(pg::Device const& device, pg::TextureFormat surface_format)
{
    auto module = shader_module(device, "Crossfade Shader", CROSSFADE_SHADER_SPIRV);
    if (!module)
        return std::unexpected(module.error());

    // A single group: an unfilterable float 2D texture at binding 0 and a fragment uniform buffer
    // at 1 with a fixed offset; no sampler is bound.
    auto layout = named(device.create_bind_group_layout({
                            .label = "Crossfade Layout",
                            .entries = {
                                { .binding = 0,
                                    .visibility = pg::ShaderStage::Fragment,
                                    .type = pg::TextureBindingLayout {
                                        .sample_type = pg::TextureSampleType::UnfilterableFloat,
                                        .view_dimension = pg::TextureViewDimension::D2,
                                        .multisampled = false,
                                    } },
                                uniform_buffer(1, pg::ShaderStage::Fragment, false),
                            },
                        }),
        "Crossfade Layout");
    if (!layout)
        return std::unexpected(layout.error());

    auto pipeline_layout_made = pipeline_layout(device, "Crossfade Pipeline Layout", { &*layout });
    if (!pipeline_layout_made)
        return std::unexpected(pipeline_layout_made.error());

    // No vertex buffers: the one triangle comes from the vertex index.
    auto pipeline = render_pipeline(
        device, "Crossfade Pipeline", *pipeline_layout_made, *module, surface_format, {}, pg::CullMode::None);
    if (!pipeline)
        return std::unexpected(pipeline.error());

    // Only the bind-group layout is kept with the pipeline; the module and pipeline layout are
    // released on return.
    return CrossfadePipeline { .pipeline = std::move(*pipeline), .layout = std::move(*layout) };
}

Made<std::shared_ptr<RenderResources const>> RenderResources::create(
    pg::Device const& device, pg::TextureFormat surface_format)
{
    // The two dynamic shaders are made first, because both the build on this thread and the async
    // build below refer to them.
    auto dynamic_shader = shader_module(device, "Dynamic Shader", DYNAMIC_SHADER_SPIRV);
    if (!dynamic_shader)
        return std::unexpected(dynamic_shader.error());
    auto dynamic_exact_shader = shader_module(device, "Dynamic Exact Shader", DYNAMIC_EXACT_SHADER_SPIRV);
    if (!dynamic_exact_shader)
        return std::unexpected(dynamic_exact_shader.error());

    // This is group 0 of both the background and the dynamic pipeline layouts; its entries come
    // from texture_bind_group_layout_descriptor.
    auto texture_layout = named(
        device.create_bind_group_layout(texture_bind_group_layout_descriptor()), "texture_bind_group_layout");
    if (!texture_layout)
        return std::unexpected(texture_layout.error());
    // Group 1 of the dynamic layout, visible to both stages, with its offset given at bind time.
    auto transform_layout =
        named(device.create_bind_group_layout({
                  .label = "transform_bind_group_layout",
                  .entries = { uniform_buffer(0, pg::ShaderStage::Vertex | pg::ShaderStage::Fragment, true) },
              }),
            "transform_bind_group_layout");
    if (!transform_layout)
        return std::unexpected(transform_layout.error());

    // Group 1 of the background layout: one fragment uniform buffer at a fixed offset.
    auto backdrop_layout = named(device.create_bind_group_layout({
                                     .label = "Backdrop Layout",
                                     .entries = { uniform_buffer(0, pg::ShaderStage::Fragment, false) },
                                 }),
        "Backdrop Layout");
    if (!backdrop_layout)
        return std::unexpected(backdrop_layout.error());
    auto background_layout =
        pipeline_layout(device, "Background Pipeline Layout", { &*texture_layout, &*backdrop_layout });
    if (!background_layout)
        return std::unexpected(background_layout.error());
    auto background_pipelines = background_pipeline_pair(device, *background_layout, surface_format);
    if (!background_pipelines)
        return std::unexpected(background_pipelines.error());

    // Texture group 0 and transform group 1, shared by the dynamic and the dynamic exact
    // pipelines.
    auto dynamic_layout =
        pipeline_layout(device, "Dynamic Pipeline Layout", { &*texture_layout, &*transform_layout });
    if (!dynamic_layout)
        return std::unexpected(dynamic_layout.error());

    // A GPU's driver compiles each pipeline's shaders when the pipeline is made, and a Vulkan
    // device makes pipelines on several threads at once: there the fade and the dynamic exact
    // pipeline are made beside the dynamic one. The software device gains nothing by it, so
    // there they are made one after the other, when asked for. (The futures wait, if this
    // returns early, before what they refer to goes.)
    auto const launch =
        device.adapter_info().device_type == pg::DeviceType::Cpu ? std::launch::deferred : std::launch::async;
    // Both lambdas capture by reference, so device, surface_format, dynamic_layout and
    // dynamic_exact_shader must stay alive until the futures are read below.
    auto fade_made = std::async(launch, [&] { return FadePipeline::create(device, surface_format); });
    auto dynamic_exact_made = std::async(launch, [&] {
        return render_pipeline(device, "Dynamic Exact Pipeline", *dynamic_layout, *dynamic_exact_shader,
            surface_format, { vertex_buffer_layout() }, pg::CullMode::Back);
    });
    // Built on this thread while the futures run, or before them when they are deferred.
    auto dynamic_pipeline = render_pipeline(device, "Dynamic Pipeline", *dynamic_layout, *dynamic_shader,
        surface_format, { vertex_buffer_layout() }, pg::CullMode::Back);
    // Both futures are read before any result is checked, so a deferred build still runs here even
    // when the dynamic pipeline failed. Errors are then reported in the order dynamic, dynamic
    // exact, fade.
    auto dynamic_exact_pipeline = dynamic_exact_made.get();
    auto fade_pipeline = fade_made.get();
    if (!dynamic_pipeline)
        return std::unexpected(dynamic_pipeline.error());
    if (!dynamic_exact_pipeline)
        return std::unexpected(dynamic_exact_pipeline.error());
    if (!fade_pipeline)
        return std::unexpected(fade_pipeline.error());

    // The shared quad's vertices; CopyDst lets them be written after creation, which the index
    // buffer's usage does not allow.
    auto vertex_buffer = named(device.create_buffer_init({
                                   .label = "Vertex Buffer",
                                   .contents = bytes_of(SHARED_QUAD),
                                   .usage = pg::BufferUsage::Vertex | pg::BufferUsage::CopyDst,
                               }),
        "Vertex Buffer");
    if (!vertex_buffer)
        return std::unexpected(vertex_buffer.error());
    auto index_buffer = named(device.create_buffer_init({
                                  .label = "Index Buffer",
                                  .contents = bytes_of(QUAD_INDICES),
                                  .usage = pg::BufferUsage::Index,
                              }),
        "Index Buffer");
    if (!index_buffer)
        return std::unexpected(index_buffer.error());

    // The shader modules and pipeline layouts go when this returns; the pipelines hold them.
    return std::make_shared<RenderResources const>(RenderResources {
        .background_pipeline = std::move(background_pipelines->first),
        .background_exact_pipeline = std::move(background_pipelines->second),
        .backdrop_layout = std::move(*backdrop_layout),
        .dynamic_pipeline = std::move(*dynamic_pipeline),
        .dynamic_exact_pipeline = std::move(*dynamic_exact_pipeline),
        .fade_pipeline = std::move(*fade_pipeline),
        .vertex_buffer = std::move(*vertex_buffer),
        .index_buffer = std::move(*index_buffer),
        .transform_bind_group_layout = std::move(*transform_layout),
    });
}

}
