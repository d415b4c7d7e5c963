// Bind group layouts, bind groups, pipeline layouts, shader modules and render pipelines.
#include "platform/gpu/vk_private.hpp"

#include <algorithm>
#include <array>

namespace platform::gpu {

using namespace detail;

namespace detail {

// Destroys the Vulkan set layout only when one was made; create_bind_group_layout resets the
// handle to VK_NULL_HANDLE when vkCreateDescriptorSetLayout fails, so a state dropped on that path
// skips the call.
BindGroupLayoutState::~BindGroupLayoutState()
{
    if (layout != VK_NULL_HANDLE)
        vkDestroyDescriptorSetLayout(device->device, layout, nullptr);
}

// A null set means creation stopped before allocate_set succeeded. live_bind_groups is raised only
// after a successful allocation, so returning early here keeps the counter balanced.
BindGroupState::~BindGroupState()
{
    if (set == VK_NULL_HANDLE)
        return;
    // The set goes back to the pool it was drawn from, which create_bind_group stored next to it.
    device->free_set(pool, set);
    --device->live_bind_groups;
}

// The handle is null only after a failed vkCreatePipelineLayout, because create_pipeline_layout
// clears it on that path.
PipelineLayoutState::~PipelineLayoutState()
{
    if (layout != VK_NULL_HANDLE)
        vkDestroyPipelineLayout(device->device, layout, nullptr);
}

// Has no null check because entries receives a module only after vkCreateShaderModule succeeds.
// When a later entry point fails, the modules created before it are destroyed here as the partly
// built state is released.
ShaderModuleState::~ShaderModuleState()
{
    for (auto& [name, entry] : entries)
        vkDestroyShaderModule(device->device, entry.module, nullptr);
}

// The handle is null only when vkCreateGraphicsPipelines failed, since create_render_pipeline
// clears it on that path.
RenderPipelineState::~RenderPipelineState()
{
    if (pipeline != VK_NULL_HANDLE)
        vkDestroyPipeline(device->device, pipeline, nullptr);
}

} // namespace detail

namespace {

// Maps the Vertex and Fragment bits one by one and drops any other bit, so Vertex|Fragment gives
// VERTEX_BIT|FRAGMENT_BIT, and a set holding neither gives 0.
VkShaderStageFlags stages(ShaderStage s)
{
    VkShaderStageFlags out = 0;
    if (has(s, ShaderStage::Vertex))
        out |= VK_SHADER_STAGE_VERTEX_BIT;
    if (has(s, ShaderStage::Fragment))
        out |= VK_SHADER_STAGE_FRAGMENT_BIT;
    return out;
}

// Buffer layouts pick uniform or storage from their type, then the dynamic variant from
// has_dynamic_offset, and any non-Uniform buffer type becomes storage. Sampler layouts give
// SAMPLER. Every other alternative gives SAMPLED_IMAGE.
VkDescriptorType descriptor_type(BindGroupLayoutEntry const& e)
{
    if (auto const* b = std::get_if<BufferBindingLayout>(&e.type)) {
        if (b->type == BufferBindingType::Uniform)
            return b->has_dynamic_offset ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                         : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        return b->has_dynamic_offset ? VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC
                                     : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    }
    if (std::holds_alternative<SamplerBindingLayout>(e.type))
        return VK_DESCRIPTOR_TYPE_SAMPLER;
    return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
}

// Equal descriptors give equal keys; the label does not count.
std::string layout_key(std::vector<BindGroupLayoutEntry> const& entries)
{
    // Each entry adds "binding:visibility:", then a part tagged b, s or t with that variant's
    // fields, then ";". A binding 2 with visibility value 3 and a dynamic buffer whose type casts
    // to 0 and whose minimum size is 64 adds "2:3:b0d64;". Entry order counts, so callers pass the
    // sorted entries.
    std::string key;
    for (auto const& e : entries) {
        key += std::to_string(e.binding) + ":" + std::to_string(static_cast<uint32_t>(e.visibility)) + ":";
        std::visit(
            [&](auto const& t) {
                using T = std::decay_t<decltype(t)>;
                if constexpr (std::is_same_v<T, BufferBindingLayout>)
                    key += "b" + std::to_string(static_cast<int>(t.type)) + (t.has_dynamic_offset ? "d" : "s")
                        + std::to_string(t.min_binding_size);
                else if constexpr (std::is_same_v<T, SamplerBindingLayout>)
                    key += "s" + std::to_string(static_cast<int>(t.type));
                else
                    key +=
                        "t" + std::to_string(static_cast<int>(t.sample_type)) + (t.multisampled ? "m" : "1");
            },
            e.type);
        key += ";";
    }
    return key;
}

// Joins an API vertex format to its Vulkan format and byte size. The size is used to check that an
// attribute fits inside its buffer's stride.
struct VertexFormatFacts {
    VertexFormat format;
    VkFormat vk;
    uint32_t size;
};
constexpr std::array vertex_formats {
    VertexFormatFacts { VertexFormat::Float32, VK_FORMAT_R32_SFLOAT, 4 },
    VertexFormatFacts { VertexFormat::Float32x2, VK_FORMAT_R32G32_SFLOAT, 8 },
    VertexFormatFacts { VertexFormat::Float32x3, VK_FORMAT_R32G32B32_SFLOAT, 12 },
    VertexFormatFacts { VertexFormat::Float32x4, VK_FORMAT_R32G32B32A32_SFLOAT, 16 },
    VertexFormatFacts { VertexFormat::Uint32, VK_FORMAT_R32_UINT, 4 },
    VertexFormatFacts { VertexFormat::Sint32, VK_FORMAT_R32_SINT, 4 },
    VertexFormatFacts { VertexFormat::Unorm8x4, VK_FORMAT_R8G8B8A8_UNORM, 4 },
};

// Searches the table linearly. A format with no row falls back to the first row, Float32 with 4
// bytes, and does not report an error.
VertexFormatFacts const& vertex_facts(VertexFormat f)
{
    for (auto const& v : vertex_formats)
        if (v.format == f)
            return v;
    return vertex_formats[0];
}

// Indexes by the enum's numeric value, so the array order has to follow the BlendFactor order. A
// value of 10 or more makes at() throw std::out_of_range.
VkBlendFactor blend_factor(BlendFactor f)
{
    constexpr std::array factors { VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA };
    return factors.at(static_cast<std::size_t>(f));
}

// Indexes by the enum value in the same way as blend_factor, and at() throws for any value past
// the five operations.
VkBlendOp blend_op(BlendOperation op)
{
    constexpr std::array ops { VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
        VK_BLEND_OP_MIN, VK_BLEND_OP_MAX };
    return ops.at(static_cast<std::size_t>(op));
}

// Indexes by the enum value, so LineStrip and TriangleStrip sit at the positions
// create_render_pipeline tests for primitive restart.
VkPrimitiveTopology topology(PrimitiveTopology t)
{
    constexpr std::array list { VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
        VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP };
    return list.at(static_cast<std::size_t>(t));
}

} // namespace

// Checks every entry and builds the Vulkan bindings in the order given. It stores a copy sorted by
// binding together with a key, so that equal layouts compare equal, and it creates the set layout
// last.
Result<BindGroupLayout> Device::create_bind_group_layout(BindGroupLayoutDescriptor const& d) const
{
    const std::string what = "Bind group layout " + quoted(d.label);
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    uint32_t dynamic = 0;
    for (auto const& e : d.entries) {
        // Compares against the bindings already accepted, so the second entry with a binding
        // number fails. This duplicate check is also what makes the sort below unambiguous.
        if (std::ranges::any_of(bindings, [&](auto const& b) { return b.binding == e.binding; }))
            return std::unexpected(
                validation_error(what + ": binding " + std::to_string(e.binding) + " appears twice"));
        // An entry that no stage can see is a validation error. It is caught before stages() would
        // turn it into empty flags.
        if (e.visibility == ShaderStage::None)
            return std::unexpected(validation_error(
                what + ": binding " + std::to_string(e.binding) + " is visible to no stage"));
        // Multisampled textures are reported as Unsupported, not as a validation error, because
        // the descriptor itself is well formed.
        if (auto const* t = std::get_if<TextureBindingLayout>(&e.type); t && t->multisampled)
            return std::unexpected(
                Error { ErrorKind::Unsupported, what + ": multisampled textures are not supported" });
        VkDescriptorType type = descriptor_type(e);
        // Counts the dynamic uniform and storage buffers, and the count is stored as
        // dynamic_count.
        if (type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
            || type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC)
            ++dynamic;
        // Each entry is one descriptor, so binding arrays are never declared.
        bindings.push_back(VkDescriptorSetLayoutBinding {
            .binding = e.binding,
            .descriptorType = type,
            .descriptorCount = 1,
            .stageFlags = stages(e.visibility),
        });
    }
    // Dynamic offsets are given in binding order.
    std::vector<BindGroupLayoutEntry> sorted = d.entries;
    // Entries given as bindings 3 and 1 are stored as 1 and 3. create_bind_group walks this stored
    // order, and the key no longer depends on input order. Bindings are unique at this point, so
    // an unstable sort still gives a single result.
    std::ranges::sort(sorted, {}, &BindGroupLayoutEntry::binding);
    VkDescriptorSetLayoutCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO,
        .bindingCount = static_cast<uint32_t>(bindings.size()),
        .pBindings = bindings.data(),
    };
    // The state is filled in before the Vulkan call so that both the failure path and the success
    // path hand back one object.
    auto state = std::make_shared<BindGroupLayoutState>();
    state->device = state_->strong();
    state->descriptor = BindGroupLayoutDescriptor { .label = d.label, .entries = sorted };
    state->key = layout_key(sorted);
    state->dynamic_count = dynamic;
    if (VkResult r = vkCreateDescriptorSetLayout(state_->device, &info, nullptr, &state->layout);
        r != VK_SUCCESS) {
        // Keeps the destructor from destroying a handle that was never created.
        state->layout = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    // Attaches the label as the object's debug name.
    state_->set_name(
        VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, reinterpret_cast<uint64_t>(state->layout), d.label);
    return BindGroupLayout { std::move(state) };
}

BindGroupLayout::BindGroupLayout(std::shared_ptr<BindGroupLayoutState> state)
    : state_(std::move(state))
{
}
BindGroupLayout::~BindGroupLayout() = default;

// Checks that the entries match the layout, then builds one descriptor write per layout binding
// while it validates each resource. Only after that does it allocate a set, point the writes at it
// and apply them in one call, so no early return happens after allocation.
Result<BindGroup> Device::create_bind_group(BindGroupDescriptor const& d) const
{
    const std::string what = "Bind group " + quoted(d.label);
    if (!d.layout || !d.layout->state_)
        return std::unexpected(validation_error(what + ": no layout given"));
    auto layout = d.layout->state_;
    auto const& layout_entries = layout->descriptor.entries;
    // With equal counts, a lookup that finds every layout binding means the entries name exactly
    // the layout's bindings. An extra or repeated binding leaves some layout binding unmatched,
    // and that reports "no resource given".
    if (d.entries.size() != layout_entries.size())
        return std::unexpected(validation_error(what + ": " + std::to_string(d.entries.size())
            + " entries for a layout of " + std::to_string(layout_entries.size())));

    state_->poll_finished();
    auto state = std::make_shared<BindGroupState>();
    state->device = state_->strong();
    state->layout = layout;
    state->label = d.label;

    // Both vectors are sized once and indexed by i, so the pointers stored in the writes stay
    // valid. Growing them with push_back could move their storage.
    std::vector<VkDescriptorBufferInfo> buffer_infos(layout_entries.size());
    std::vector<VkDescriptorImageInfo> image_infos(layout_entries.size());
    std::vector<VkWriteDescriptorSet> writes;
    for (std::size_t i = 0; i < layout_entries.size(); ++i) {
        auto const& le = layout_entries[i];
        auto entry = std::ranges::find(d.entries, le.binding, &BindGroupEntry::binding);
        const std::string where = what + ", binding " + std::to_string(le.binding);
        if (entry == d.entries.end())
            return std::unexpected(validation_error(where + ": no resource given"));
        // dstSet stays empty here until the set is allocated after every check.
        VkWriteDescriptorSet write {
            .sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET,
            .dstBinding = le.binding,
            .descriptorCount = 1,
            .descriptorType = descriptor_type(le),
        };
        if (auto const* bl = std::get_if<BufferBindingLayout>(&le.type)) {
            auto const* binding = std::get_if<BufferBinding>(&entry->resource);
            if (!binding || !binding->buffer || !binding->buffer->state_)
                return std::unexpected(validation_error(where + ": a buffer is expected"));
            auto const& buffer = binding->buffer->state_;
            auto const& bd = buffer->descriptor;
            // A uniform layout needs the Uniform usage, and every other buffer type needs Storage.
            BufferUsage needed =
                bl->type == BufferBindingType::Uniform ? BufferUsage::Uniform : BufferUsage::Storage;
            if (!has(bd.usage, needed))
                return std::unexpected(validation_error(where + ": buffer " + quoted(bd.label) + " lacks the "
                    + (needed == BufferUsage::Uniform ? "Uniform" : "Storage") + " usage"));
            // Tested before the subtraction on the next line so that bd.size - offset cannot wrap.
            if (binding->offset > bd.size)
                return std::unexpected(
                    validation_error(where + ": offset beyond buffer " + quoted(bd.label)));
            // Without a size, the range is the rest of the buffer: size 256 at offset 64 gives
            // 192. An offset equal to the size then gives 0, which the next check rejects.
            uint64_t range = binding->size.value_or(bd.size - binding->offset);
            if (range == 0 || range > bd.size - binding->offset)
                return std::unexpected(
                    validation_error(where + ": the range does not fit buffer " + quoted(bd.label)));
            // Both uniform and storage offsets are checked against
            // min_uniform_buffer_offset_alignment. With an alignment of 256, an offset of 64
            // fails.
            if (binding->offset % state_->limits.min_uniform_buffer_offset_alignment != 0)
                return std::unexpected(validation_error(where + ": the offset is not a multiple of "
                    + std::to_string(state_->limits.min_uniform_buffer_offset_alignment)));
            // The binding-size limit applies to uniform bindings only.
            if (needed == BufferUsage::Uniform && range > state_->limits.max_uniform_buffer_binding_size)
                return std::unexpected(validation_error(where + ": " + std::to_string(range)
                    + " bytes exceed the uniform binding limit "
                    + std::to_string(state_->limits.max_uniform_buffer_binding_size)));
            // A min_binding_size of 0 adds nothing to the nonzero check above.
            if (range < bl->min_binding_size)
                return std::unexpected(
                    validation_error(where + ": the range is below the minimum binding size"));
            // The acquire load pairs with the release store that record_buffer_write makes once a
            // buffer is first written.
            if (!buffer->defined.load(std::memory_order_acquire))
                state->undefined_buffers.push_back(buffer);
            buffer_infos[i] = VkDescriptorBufferInfo { buffer->buffer, binding->offset, range };
            write.pBufferInfo = &buffer_infos[i];
            // Recorded in layout order, which is binding order, as buffer size, offset and range.
            if (bl->has_dynamic_offset)
                state->dynamic.push_back({ bd.size, binding->offset, range });
            // The shared states held in resources keep every bound object alive for as long as the
            // group exists.
            state->resources.push_back(buffer);
        } else if (std::holds_alternative<SamplerBindingLayout>(le.type)) {
            auto const* sampler = std::get_if<Sampler const*>(&entry->resource);
            if (!sampler || !*sampler || !(*sampler)->state_)
                return std::unexpected(validation_error(where + ": a sampler is expected"));
            // A sampler descriptor needs only the sampler handle, so view and layout stay empty.
            image_infos[i] = VkDescriptorImageInfo { .sampler = (*sampler)->state_->sampler };
            write.pImageInfo = &image_infos[i];
            state->resources.push_back((*sampler)->state_);
        } else {
            auto const* view = std::get_if<TextureView const*>(&entry->resource);
            if (!view || !*view || !(*view)->state_)
                return std::unexpected(validation_error(where + ": a texture view is expected"));
            auto const& texture = (*view)->state_->texture;
            // The usage is checked on the view's texture, since the view has no usage of its own.
            if (!has(texture->descriptor.usage, TextureUsage::TextureBinding))
                return std::unexpected(validation_error(where + ": texture "
                    + quoted(texture->descriptor.label) + " lacks the TextureBinding usage"));
            // The acquire load pairs with the release store in write_texture.
            if (!texture->defined.load(std::memory_order_acquire))
                state->undefined_textures.push_back(texture);
            // The descriptor declares that the image is read in SHADER_READ_ONLY_OPTIMAL layout.
            image_infos[i] = VkDescriptorImageInfo {
                .imageView = (*view)->state_->view,
                .imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
            };
            write.pImageInfo = &image_infos[i];
            state->resources.push_back((*view)->state_);
            // A raw pointer is kept here. The view state held in resources owns texture, so the
            // pointer stays valid as long as this group.
            state->textures.push_back(texture.get());
        }
        writes.push_back(write);
    }
    // allocate_set returns the set together with its pool, and the destructor frees the set into
    // that same pool.
    auto set = state_->allocate_set(layout->layout);
    if (!set)
        return std::unexpected(Error { set.error().kind, what + ": " + set.error().message });
    state->set = set->first;
    state->pool = set->second;
    // Raised only here, after allocation succeeds, so that it matches the decrement in the
    // destructor.
    ++state_->live_bind_groups;
    for (auto& w : writes)
        w.dstSet = state->set;
    // All writes are applied in a single call, with no copies.
    vkUpdateDescriptorSets(state_->device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    state_->set_name(VK_OBJECT_TYPE_DESCRIPTOR_SET, reinterpret_cast<uint64_t>(state->set), d.label);
    return BindGroup { std::move(state) };
}

BindGroup::BindGroup(std::shared_ptr<BindGroupState> state)
    : state_(std::move(state))
{
}
BindGroup::BindGroup(BindGroup&&) noexcept = default;
// The current state is released through drop_and_poll, as in the destructor, before the other
// group's state is taken. The self-check keeps a group from dropping its own state.
BindGroup& BindGroup::operator=(BindGroup&& other) noexcept
{
    if (this != &other) {
        drop_and_poll(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
BindGroup::~BindGroup() { drop_and_poll(state_); }

Result<PipelineLayout> Device::create_pipeline_layout(PipelineLayoutDescriptor const& d) const
{
    const std::string what = "Pipeline layout " + quoted(d.label);
    // Counts the layouts passed against max_bind_groups before any Vulkan object is made.
    if (d.bind_group_layouts.size() > state_->limits.max_bind_groups)
        return std::unexpected(validation_error(
            what + ": more bind groups than the limit " + std::to_string(state_->limits.max_bind_groups)));
    auto state = std::make_shared<PipelineLayoutState>();
    state->device = state_->strong();
    state->label = d.label;
    std::vector<VkDescriptorSetLayout> sets;
    for (BindGroupLayout const* layout : d.bind_group_layouts) {
        // sets.size() is the position of the layout being checked, so a null second layout is
        // reported as "group 1".
        if (!layout || !layout->state_)
            return std::unexpected(
                validation_error(what + ": group " + std::to_string(sets.size()) + " has no layout"));
        sets.push_back(layout->state_->layout);
        // Holding the group layout states keeps the set layouts referenced by this pipeline layout
        // alive.
        state->groups.push_back(layout->state_);
    }
    VkPipelineLayoutCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO,
        .setLayoutCount = static_cast<uint32_t>(sets.size()),
        .pSetLayouts = sets.data(),
    };
    if (VkResult r = vkCreatePipelineLayout(state_->device, &info, nullptr, &state->layout);
        r != VK_SUCCESS) {
        state->layout = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    state_->set_name(VK_OBJECT_TYPE_PIPELINE_LAYOUT, reinterpret_cast<uint64_t>(state->layout), d.label);
    return PipelineLayout { std::move(state) };
}

PipelineLayout::PipelineLayout(std::shared_ptr<PipelineLayoutState> state)
    : state_(std::move(state))
{
}
PipelineLayout::PipelineLayout(PipelineLayout&&) noexcept = default;
PipelineLayout& PipelineLayout::operator=(PipelineLayout&&) noexcept = default;
PipelineLayout::~PipelineLayout() = default;

// Copies each entry point's name, stage and code into the words form and forwards to
// create_shader_module_words, so both paths share one set of checks.
Result<ShaderModule> Device::create_shader_module_spirv(SpirvShaderModuleDescriptor const& d) const
{
    std::vector<SpirvWords> words;
    for (auto const& e : d.entry_points)
        words.push_back({ .name = e.name, .stage = e.stage, .code = e.code });
    return create_shader_module_words({ .label = d.label, .entry_points = words });
}

// Each entry point becomes its own VkShaderModule keyed by name, and create_render_pipeline later
// looks up its vertex and fragment modules by that name.
Result<ShaderModule> Device::create_shader_module_words(SpirvWordsModuleDescriptor const& d) const
{
    std::string const what = "Shader " + quoted(d.label);
    auto state = std::make_shared<ShaderModuleState>();
    state->device = state_->strong();
    state->label = d.label;
    for (auto const& e : d.entry_points) {
        std::string const name { e.name };
        // The first word has to be the SPIR-V magic number, so empty code is rejected before it
        // reaches the driver.
        if (e.code.empty() || e.code[0] != 0x07230203u)
            return std::unexpected(validation_error(what + ": entry point '" + name + "' is not SPIR-V"));
        // Checked before the module is created so that a repeated name never leaves a module
        // without an owner.
        if (state->entries.contains(name))
            return std::unexpected(validation_error(what + ": entry point '" + name + "' appears twice"));
        VkShaderModuleCreateInfo info {
            .sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO,
            .codeSize = e.code.size() * sizeof(uint32_t),
            .pCode = e.code.data(),
        };
        VkShaderModule module = VK_NULL_HANDLE;
        // Returning drops state, and its destructor destroys the modules already created for
        // earlier entry points.
        if (VkResult r = vkCreateShaderModule(state_->device, &info, nullptr, &module); r != VK_SUCCESS)
            return std::unexpected(vk_error(r, what + ": creating entry point '" + name + "'"));
        // The debug name joins the module label and the entry point name.
        state_->set_name(
            VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<uint64_t>(module), d.label + " " + name);
        state->entries.emplace(name, ShaderModuleState::Entry { e.stage, module });
    }
    return ShaderModule { std::move(state) };
}

ShaderModule::ShaderModule(std::shared_ptr<ShaderModuleState> state)
    : state_(std::move(state))
{
}
ShaderModule::ShaderModule(ShaderModule&&) noexcept = default;
ShaderModule& ShaderModule::operator=(ShaderModule&&) noexcept = default;
ShaderModule::~ShaderModule() = default;

// Resolves the shader modules, rejects unsupported multisample and primitive options, and
// translates vertex, blend and target state. It creates the pipeline for dynamic rendering with
// viewport and scissor set later, keeping the layout state alive in the result.
Result<RenderPipeline> Device::create_render_pipeline(RenderPipelineDescriptor const& d) const
{
    const std::string what = "Render pipeline " + quoted(d.label);
    if (!d.layout || !d.layout->state_)
        return std::unexpected(validation_error(what + ": no pipeline layout given"));
    // Fails when the module is null, the name is absent, or the entry was declared for another
    // stage. A fragment entry requested as a vertex entry point therefore fails.
    auto find_entry = [&](ShaderModule const* module, std::string const& name,
                          ShaderStage stage) -> Result<VkShaderModule> {
        if (!module || !module->state_)
            return std::unexpected(validation_error(what + ": no shader module for '" + name + "'"));
        auto it = module->state_->entries.find(name);
        if (it == module->state_->entries.end() || it->second.stage != stage)
            return std::unexpected(validation_error(what + ": shader " + quoted(module->state_->label)
                + " has no " + (stage == ShaderStage::Vertex ? "vertex" : "fragment") + " entry point '"
                + name + "'"));
        return it->second.module;
    };
    auto vertex_module = find_entry(d.vertex.module, d.vertex.entry_point, ShaderStage::Vertex);
    if (!vertex_module)
        return std::unexpected(vertex_module.error());
    // The Vulkan entry name is always "main". The requested entry point name only chooses which
    // module is used.
    std::vector<VkPipelineShaderStageCreateInfo> shader_stages { {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
        .stage = VK_SHADER_STAGE_VERTEX_BIT,
        .module = *vertex_module,
        .pName = "main",
    } };
    // Without a fragment stage the pipeline has no fragment shader and no colour targets.
    if (d.fragment) {
        auto fragment_module = find_entry(d.fragment->module, d.fragment->entry_point, ShaderStage::Fragment);
        if (!fragment_module)
            return std::unexpected(fragment_module.error());
        shader_stages.push_back({
            .sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO,
            .stage = VK_SHADER_STAGE_FRAGMENT_BIT,
            .module = *fragment_module,
            .pName = "main",
        });
    }
    // Only single-sample pipelines without alpha-to-coverage can be built.
    if (d.multisample.count != 1 || d.multisample.alpha_to_coverage_enabled)
        return std::unexpected(Error { ErrorKind::Unsupported, what + ": multisampling is not supported" });
    // Only filled, clipped, non-conservative rasterization is accepted, which is what the
    // rasterization state below hard-codes.
    if (d.primitive.unclipped_depth || d.primitive.conservative
        || d.primitive.polygon_mode != PolygonMode::Fill)
        return std::unexpected(
            Error { ErrorKind::Unsupported, what + ": only filled, clipped polygons are supported" });
    if (d.vertex.buffers.size() > state_->limits.max_vertex_buffers)
        return std::unexpected(validation_error(what + ": too many vertex buffers"));

    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    // Each buffer's index in the list becomes its Vulkan binding slot.
    for (uint32_t slot = 0; slot < d.vertex.buffers.size(); ++slot) {
        auto const& b = d.vertex.buffers[slot];
        // A stride has to be a multiple of 4 within the device limit. A stride of 0 passes.
        if (b.array_stride > state_->limits.max_vertex_buffer_array_stride || b.array_stride % 4 != 0)
            return std::unexpected(
                validation_error(what + ": vertex buffer " + std::to_string(slot) + " has a bad stride"));
        bindings.push_back({ slot, static_cast<uint32_t>(b.array_stride),
            b.step_mode == VertexStepMode::Instance ? VK_VERTEX_INPUT_RATE_INSTANCE
                                                    : VK_VERTEX_INPUT_RATE_VERTEX });
        for (auto const& a : b.attributes) {
            auto const& facts = vertex_facts(a.format);
            // A Float32x2 at offset 8 in a stride of 12 needs bytes up to 16 and fails. A stride
            // of 0 skips the check.
            if (b.array_stride != 0 && a.offset + facts.size > b.array_stride)
                return std::unexpected(validation_error(what + ": attribute at location "
                    + std::to_string(a.shader_location) + " lies outside its stride"));
            attributes.push_back({ a.shader_location, slot, facts.vk, static_cast<uint32_t>(a.offset) });
        }
    }
    VkPipelineVertexInputStateCreateInfo vertex_input {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
        .vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size()),
        .pVertexBindingDescriptions = bindings.data(),
        .vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size()),
        .pVertexAttributeDescriptions = attributes.data(),
    };
    // Primitive restart is enabled only for strip topologies that have a strip index format. List
    // topologies never restart.
    bool const strip = d.primitive.topology == PrimitiveTopology::LineStrip
        || d.primitive.topology == PrimitiveTopology::TriangleStrip;
    VkPipelineInputAssemblyStateCreateInfo input_assembly {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO,
        .topology = topology(d.primitive.topology),
        .primitiveRestartEnable = strip && d.primitive.strip_index_format ? VK_TRUE : VK_FALSE,
    };
    // The counts are fixed at 1 with no pointers, because viewport and scissor are dynamic states
    // set when drawing.
    VkPipelineViewportStateCreateInfo viewport {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO,
        .viewportCount = 1,
        .scissorCount = 1,
    };
    // Passes use a viewport of negative height, so clip space has y up as in WebGPU and a
    // triangle counter-clockwise on the screen keeps its counter-clockwise winding.
    VkPipelineRasterizationStateCreateInfo rasterization {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO,
        .polygonMode = VK_POLYGON_MODE_FILL,
        .cullMode = d.primitive.cull_mode == CullMode::Back ? VkCullModeFlags { VK_CULL_MODE_BACK_BIT }
            : d.primitive.cull_mode == CullMode::Front      ? VkCullModeFlags { VK_CULL_MODE_FRONT_BIT }
                                                            : VkCullModeFlags { VK_CULL_MODE_NONE },
        .frontFace = d.primitive.front_face == FrontFace::Ccw ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                              : VK_FRONT_FACE_CLOCKWISE,
        .lineWidth = 1.0f,
    };
    // Only the low 32 bits of the mask are kept, which cover the single sample used here.
    const VkSampleMask sample_mask = static_cast<VkSampleMask>(d.multisample.mask & 0xFFFFFFFFu);
    VkPipelineMultisampleStateCreateInfo multisample {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO,
        .rasterizationSamples = VK_SAMPLE_COUNT_1_BIT,
        .pSampleMask = &sample_mask,
    };
    std::vector<VkPipelineColorBlendAttachmentState> blends;
    std::vector<VkFormat> color_formats;
    // Becomes the first target's format and is stored as color_format. It stays Undefined when
    // there is no fragment stage or no target.
    TextureFormat first_format = TextureFormat::Undefined;
    if (d.fragment) {
        if (d.fragment->targets.size() > state_->limits.max_color_attachments)
            return std::unexpected(validation_error(what + ": too many colour targets"));
        for (auto const& t : d.fragment->targets) {
            // Targets whose format has no Vulkan equivalent are rejected before anything is
            // recorded for them.
            if (to_vk(t.format) == VK_FORMAT_UNDEFINED)
                return std::unexpected(validation_error(what + ": a colour target has no format"));
            if (first_format == TextureFormat::Undefined)
                first_format = t.format;
            color_formats.push_back(to_vk(t.format));
            VkPipelineColorBlendAttachmentState b {
                .blendEnable = t.blend ? VK_TRUE : VK_FALSE,
                .colorWriteMask = static_cast<VkColorComponentFlags>(t.write_mask),
            };
            // Without blend the factor and operation fields stay zero, and Vulkan ignores them
            // while blendEnable is false.
            if (t.blend) {
                b.srcColorBlendFactor = blend_factor(t.blend->color.src_factor);
                b.dstColorBlendFactor = blend_factor(t.blend->color.dst_factor);
                b.colorBlendOp = blend_op(t.blend->color.operation);
                b.srcAlphaBlendFactor = blend_factor(t.blend->alpha.src_factor);
                b.dstAlphaBlendFactor = blend_factor(t.blend->alpha.dst_factor);
                b.alphaBlendOp = blend_op(t.blend->alpha.operation);
            }
            blends.push_back(b);
        }
    }
    VkPipelineColorBlendStateCreateInfo color_blend {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO,
        .attachmentCount = static_cast<uint32_t>(blends.size()),
        .pAttachments = blends.data(),
    };
    // Viewport and scissor are left to be set when drawing, so one pipeline serves any target
    // size.
    std::array dynamic_states { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR };
    VkPipelineDynamicStateCreateInfo dynamic {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO,
        .dynamicStateCount = static_cast<uint32_t>(dynamic_states.size()),
        .pDynamicStates = dynamic_states.data(),
    };
    // Chained through pNext to give the colour formats for dynamic rendering in place of a render
    // pass. No depth or stencil format is given.
    VkPipelineRenderingCreateInfo rendering {
        .sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO,
        .colorAttachmentCount = static_cast<uint32_t>(color_formats.size()),
        .pColorAttachmentFormats = color_formats.data(),
    };
    VkGraphicsPipelineCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO,
        .pNext = &rendering,
        .stageCount = static_cast<uint32_t>(shader_stages.size()),
        .pStages = shader_stages.data(),
        .pVertexInputState = &vertex_input,
        .pInputAssemblyState = &input_assembly,
        .pViewportState = &viewport,
        .pRasterizationState = &rasterization,
        .pMultisampleState = &multisample,
        .pColorBlendState = &color_blend,
        .pDynamicState = &dynamic,
        .layout = d.layout->state_->layout,
    };
    // The state is built only after every check has passed. It keeps the pipeline layout state
    // alive for as long as the pipeline.
    auto state = std::make_shared<RenderPipelineState>();
    state->device = state_->strong();
    state->layout = d.layout->state_;
    state->label = d.label;
    state->vertex_buffer_count = static_cast<uint32_t>(d.vertex.buffers.size());
    state->color_format = first_format;
    // Created without a pipeline cache, one pipeline per call.
    if (VkResult r =
            vkCreateGraphicsPipelines(state_->device, VK_NULL_HANDLE, 1, &info, nullptr, &state->pipeline);
        r != VK_SUCCESS) {
        // Clears the handle so that the destructor skips a pipeline that was never created.
        state->pipeline = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    state_->set_name(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<uint64_t>(state->pipeline), d.label);
    return RenderPipeline { std::move(state) };
}

RenderPipeline::RenderPipeline(std::shared_ptr<RenderPipelineState> state)
    : state_(std::move(state))
{
}
RenderPipeline::~RenderPipeline() = default;

} // namespace platform::gpu
