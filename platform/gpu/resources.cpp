// The resources: textures, views, samplers and buffers.
#include "platform/gpu/vk_private.hpp"

#include <array>
#include <cstring>

namespace platform::gpu {

using namespace detail;

namespace detail {

// ---- Resource states ----------------------------------------------------------------------

TextureState::~TextureState()
{
    // A null memory handle marks a texture whose image the surface code wraps rather than owns, or
    // one whose creation stopped before memory was bound. In both cases no image, allocation or
    // count is given back here.
    if (memory == VK_NULL_HANDLE)
        return; // a swapchain image belongs to its swapchain
    // The image is destroyed before its memory is released. live_textures drops only for textures
    // that got as far as the increment in create_texture, which happens only once memory is owned.
    vkDestroyImage(device->device, image, nullptr);
    device->release(allocation);
    --device->live_textures;
}

// The view state holds the texture's state, so the texture and its device outlive every view made
// from it. A null handle marks a failed vkCreateImageView, and nothing is destroyed for it.
TextureViewState::~TextureViewState()
{
    if (view != VK_NULL_HANDLE)
        vkDestroyImageView(texture->device->device, view, nullptr);
}

SamplerState::~SamplerState()
{
    if (sampler != VK_NULL_HANDLE)
        vkDestroySampler(device->device, sampler, nullptr);
}

// A null buffer means vkCreateBuffer failed before live_buffers was raised. In that case nothing
// is destroyed, released or counted down.
BufferState::~BufferState()
{
    if (buffer == VK_NULL_HANDLE)
        return;
    vkDestroyBuffer(device->device, buffer, nullptr);
    device->release(allocation);
    --device->live_buffers;
}

} // namespace detail

namespace {

// Each portable usage flag maps to one Vulkan image usage bit. CopyDst needs no branch because
// TRANSFER_DST is set from the start. Example: TextureBinding|RenderAttachment gives
// TRANSFER_DST|SAMPLED|COLOR_ATTACHMENT.
VkImageUsageFlags image_usage(TextureUsage usage)
{
    // Every texture can be a copy target: it is zeroed before its first use unless written whole.
    VkImageUsageFlags out = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has(usage, TextureUsage::CopySrc))
        out |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has(usage, TextureUsage::TextureBinding))
        out |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (has(usage, TextureUsage::StorageBinding))
        out |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (has(usage, TextureUsage::RenderAttachment))
        out |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return out;
}

// Chooses the layout a texture sits in between uses, tested in priority order. A texture that is
// both sampled and rendered to rests in SHADER_READ_ONLY_OPTIMAL because TextureBinding is checked
// first. A texture with only StorageBinding or CopyDst falls through to GENERAL.
VkImageLayout resting_layout(TextureUsage usage)
{
    if (has(usage, TextureUsage::TextureBinding))
        return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    if (has(usage, TextureUsage::RenderAttachment))
        return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if (has(usage, TextureUsage::CopySrc))
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    return VK_IMAGE_LAYOUT_GENERAL;
}

VkBufferUsageFlags buffer_usage(BufferUsage usage)
{
    VkBufferUsageFlags out = VK_BUFFER_USAGE_TRANSFER_DST_BIT; // filled at creation or written
    // A MapWrite buffer also gets TRANSFER_SRC, so copies can read from it even when CopySrc was
    // not asked for.
    if (has(usage, BufferUsage::CopySrc) || has(usage, BufferUsage::MapWrite))
        out |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (has(usage, BufferUsage::Index))
        out |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (has(usage, BufferUsage::Vertex))
        out |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (has(usage, BufferUsage::Uniform))
        out |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (has(usage, BufferUsage::Storage))
        out |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    return out;
}

// ClampToEdge breaks out of the switch, and so does any value the cases do not match. Both end at
// CLAMP_TO_EDGE.
VkSamplerAddressMode address(AddressMode mode)
{
    switch (mode) {
    case AddressMode::Repeat:
        return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat:
        return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToEdge:
        break;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// Every value other than Linear maps to VK_FILTER_NEAREST.
VkFilter filter(FilterMode mode) { return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

VkCompareOp compare_op(CompareFunction f)
{
    // The array is indexed by the enum's underlying value, so CompareFunction must keep this
    // order: 0 gives NEVER, 1 gives LESS, and so on up to 7, which gives ALWAYS.
    constexpr std::array ops { VK_COMPARE_OP_NEVER, VK_COMPARE_OP_LESS, VK_COMPARE_OP_EQUAL,
        VK_COMPARE_OP_LESS_OR_EQUAL, VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL,
        VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS };
    // at() throws std::out_of_range for a value of 8 or more rather than reading past the array.
    return ops.at(static_cast<std::size_t>(f));
}

} // namespace

// All checks run before any Vulkan call, and each returns at once. A descriptor with several
// problems therefore reports only the first one.
Result<Texture> Device::create_texture(TextureDescriptor const& d) const
{
    const std::string what = "Texture " + quoted(d.label);
    // Only single-layer 2D sizes of at least 1x1 pass. For example, 256x256x6 fails here with the
    // message "size 256x256x6".
    if (d.size.width == 0 || d.size.height == 0 || d.size.depth_or_array_layers != 1)
        return std::unexpected(validation_error(what + ": size " + std::to_string(d.size.width) + "x"
            + std::to_string(d.size.height) + "x" + std::to_string(d.size.depth_or_array_layers)
            + " is not a 2D size of at least 1x1 with one layer"));
    // Both dimensions are checked against the same 2D limit. With a limit of 8192, a width of 8193
    // fails here even if the height is 1.
    if (d.size.width > state_->limits.max_texture_dimension_2d
        || d.size.height > state_->limits.max_texture_dimension_2d)
        return std::unexpected(validation_error(what + ": size " + std::to_string(d.size.width) + "x"
            + std::to_string(d.size.height) + " exceeds the device limit "
            + std::to_string(state_->limits.max_texture_dimension_2d)));
    // This returns Unsupported rather than a validation error: the descriptor may be valid, but
    // this code creates only one mip level and one sample.
    if (d.mip_level_count != 1 || d.sample_count != 1)
        return std::unexpected(
            Error { ErrorKind::Unsupported, what + ": only one mip level and one sample are supported" });
    // Any format that to_vk maps to VK_FORMAT_UNDEFINED is refused here, before it can reach
    // VkImageCreateInfo.
    if (to_vk(d.format) == VK_FORMAT_UNDEFINED)
        return std::unexpected(validation_error(what + ": the format is undefined"));
    if (d.usage == TextureUsage::None)
        return std::unexpected(validation_error(what + ": no usage given"));
    if (!d.view_formats.empty())
        return std::unexpected(
            Error { ErrorKind::Unsupported, what + ": extra view formats are not supported" });

    state_->poll_finished();
    // The state is built before the image so that every later failure can hand partial handles to
    // its destructor or clean them up here.
    auto state = std::make_shared<TextureState>();
    // strong() gives the texture an owning reference to the device state, which the destructor
    // needs in order to destroy the image and release the allocation.
    state->device = state_->strong();
    state->descriptor = d;
    // resting is fixed once from the usage. Later barriers, such as those in present_offscreen,
    // move the image out of this layout and back into it.
    state->resting = resting_layout(d.usage);
    VkImageCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO,
        .imageType = VK_IMAGE_TYPE_2D,
        .format = to_vk(d.format),
        .extent = { d.size.width, d.size.height, 1 },
        .mipLevels = 1,
        .arrayLayers = 1,
        .samples = VK_SAMPLE_COUNT_1_BIT,
        .tiling = VK_IMAGE_TILING_OPTIMAL,
        .usage = image_usage(d.usage),
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .initialLayout = VK_IMAGE_LAYOUT_UNDEFINED,
    };
    VkDevice device = state_->device;
    // The handle is reset to null on failure so that the destructor, which runs when the state is
    // dropped on return, skips the image.
    if (VkResult r = vkCreateImage(device, &info, nullptr, &state->image); r != VK_SUCCESS) {
        state->image = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating the image"));
    }
    VkMemoryRequirements requirements {};
    // Memory is sized from the image's own requirements. With optimal tiling these can exceed
    // width times height times texel size.
    vkGetImageMemoryRequirements(device, state->image, &requirements);
    auto memory = state_->allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, what);
    // The destructor returns early while memory is still null, so the image must be destroyed and
    // nulled here by hand.
    if (!memory) {
        vkDestroyImage(device, state->image, nullptr);
        state->image = VK_NULL_HANDLE;
        return std::unexpected(memory.error());
    }
    state->allocation = *memory;
    state->memory = memory->memory;
    // The count rises only now that memory is owned, to match the destructor, which decrements
    // only when memory is non-null.
    ++state_->live_textures;
    vkBindImageMemory(device, state->image, state->memory, 0);
    // set_name labels the Vulkan handle with the descriptor's label. The handle is passed as a
    // 64-bit integer.
    state_->set_name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(state->image), d.label);
    // New textures read as transparent black: zeroed (and put in their usual layout) before
    // their first use, unless a write covering all of them comes first. Nothing is recorded
    // now, so a texture dropped unused goes at once.
    return Texture { std::move(state) };
}

Result<Sampler> Device::create_sampler(SamplerDescriptor const& d) const
{
    const std::string what = "Sampler " + quoted(d.label);
    // The lower level-of-detail clamp must be at least 0, and the upper must not be below it. Min
    // 0 with max 0 passes; min 2 with max 1 fails.
    if (d.lod_min_clamp < 0.0f || d.lod_max_clamp < d.lod_min_clamp)
        return std::unexpected(validation_error(what + ": the level-of-detail range is not ordered"));
    // Only a clamp of 1 is accepted, so anisotropyEnable keeps its zero value in the create info
    // below.
    if (d.anisotropy_clamp != 1)
        return std::unexpected(
            Error { ErrorKind::Unsupported, what + ": anisotropic filtering is not supported" });
    // Fields not named in this initializer are zero. This gives a mip LOD bias of 0, anisotropy
    // off and normalized coordinates. When compare is unset, compareOp is NEVER and is ignored
    // because compareEnable is false.
    VkSamplerCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
        .magFilter = filter(d.mag_filter),
        .minFilter = filter(d.min_filter),
        .mipmapMode = d.mipmap_filter == MipmapFilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                  : VK_SAMPLER_MIPMAP_MODE_NEAREST,
        .addressModeU = address(d.address_mode_u),
        .addressModeV = address(d.address_mode_v),
        .addressModeW = address(d.address_mode_w),
        .compareEnable = d.compare ? VK_TRUE : VK_FALSE,
        .compareOp = d.compare ? compare_op(*d.compare) : VK_COMPARE_OP_NEVER,
        .minLod = d.lod_min_clamp,
        .maxLod = d.lod_max_clamp,
        .borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
    };
    auto state = std::make_shared<SamplerState>();
    state->device = state_->strong();
    state->label = d.label;
    // On failure the handle is nulled so that the destructor does not destroy a sampler that was
    // never made.
    if (VkResult r = vkCreateSampler(state_->device, &info, nullptr, &state->sampler); r != VK_SUCCESS) {
        state->sampler = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    state_->set_name(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(state->sampler), d.label);
    return Sampler { std::move(state) };
}

Result<Buffer> Device::create_buffer(BufferDescriptor const& d) const
{
    const std::string what = "Buffer " + quoted(d.label);
    // Accepted sizes run from 1 to max_buffer_size inclusive. Both 0 and max+1 fail with the same
    // message.
    if (d.size == 0 || d.size > state_->limits.max_buffer_size)
        return std::unexpected(validation_error(what + ": size " + std::to_string(d.size)
            + " is not within 1 to " + std::to_string(state_->limits.max_buffer_size)));
    if (d.usage == BufferUsage::None)
        return std::unexpected(validation_error(what + ": no usage given"));
    // This one flag chooses both the memory kind below (host-visible or device-local) and whether
    // the buffer is zeroed on the host at creation.
    bool mappable = has(d.usage, BufferUsage::MapRead) || has(d.usage, BufferUsage::MapWrite);
    state_->poll_finished();
    auto state = std::make_shared<BufferState>();
    state->device = state_->strong();
    state->descriptor = d;
    // The Vulkan size is rounded up to a multiple of 4: 10 becomes 12, and 12 stays 12. The
    // descriptor keeps the size that was asked for, so size() still reports 10.
    VkBufferCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = (d.size + 3) & ~uint64_t { 3 },
        .usage = buffer_usage(d.usage),
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    VkDevice device = state_->device;
    if (VkResult r = vkCreateBuffer(device, &info, nullptr, &state->buffer); r != VK_SUCCESS) {
        state->buffer = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    // The count rises as soon as the buffer exists, to match the destructor, which decrements
    // whenever the buffer handle is non-null.
    ++state_->live_buffers;
    VkMemoryRequirements requirements {};
    vkGetBufferMemoryRequirements(device, state->buffer, &requirements);
    // Mappable buffers require host-visible, host-coherent memory, so host reads and writes need
    // no explicit flush or invalidate. HOST_CACHED is passed in the third argument. Other buffers
    // get the device-local request that textures use.
    auto memory = mappable ? state_->allocate(requirements,
                      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                      VK_MEMORY_PROPERTY_HOST_CACHED_BIT, what)
                           : state_->allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, what);
    // On this early return the state is dropped, and its destructor destroys the buffer and brings
    // live_buffers back down.
    if (!memory)
        return std::unexpected(memory.error());
    state->allocation = *memory;
    state->memory = memory->memory;
    vkBindBufferMemory(device, state->buffer, state->memory, 0);
    state_->set_name(VK_OBJECT_TYPE_BUFFER, reinterpret_cast<uint64_t>(state->buffer), d.label);
    // New buffers read as zeros. A mappable one is zeroed here on the host; any other like a
    // texture, before its first use unless a write covering all of it comes first.
    if (mappable) {
        void* mapped = nullptr;
        // The mapping starts at offset 0 and covers the whole allocation, which spans the padded
        // buffer size.
        if (VkResult r = vkMapMemory(device, state->memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS)
            return std::unexpected(vk_error(r, what + ": mapping to zero it"));
        // The whole allocation is cleared, not just the requested size, so the padding bytes read
        // as zero too.
        std::memset(mapped, 0, state->allocation.size);
        vkUnmapMemory(device, state->memory);
        // defined marks the contents as already set. Non-mappable buffers stay undefined until a
        // zeroing pass or a whole-buffer write.
        state->defined = true;
    }
    return Buffer { std::move(state) };
}

Result<Buffer> Device::create_buffer_init(BufferInitDescriptor const& d) const
{
    // The size is padded to whole words, so contents of any length can be copied in.
    std::vector<std::byte> padded(d.contents.begin(), d.contents.end());
    // Rounds up to a multiple of 4. Five bytes of contents become 8, and resize value-initialises
    // the three new bytes to zero. The buffer's size() then reports 8.
    padded.resize((padded.size() + 3) & ~std::size_t { 3 });
    auto buffer =
        create_buffer(BufferDescriptor { .label = d.label, .size = padded.size(), .usage = d.usage });
    if (!buffer)
        return buffer;
    // The write starts at offset 0 and covers the whole padded buffer. That makes it the
    // whole-buffer write that lets the zeroing before first use be skipped.
    auto written = record_buffer_write(*state_, buffer->state_, 0, padded);
    // On failure the local Buffer is destroyed as it goes out of scope, through drop_and_poll.
    if (!written)
        return std::unexpected(written.error());
    return buffer;
}

// ---- Textures, views, samplers, buffers ---------------------------------------------------

Texture::Texture(std::shared_ptr<TextureState> state)
    : state_(std::move(state))
{
}
Texture::Texture(Texture&&) noexcept = default;
// The move assignment drops the current state through drop_and_poll, as the destructor does,
// before taking the other's. The self-check stops a texture from releasing the state it is about
// to move into itself.
Texture& Texture::operator=(Texture&& other) noexcept
{
    if (this != &other) {
        drop_and_poll(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
Texture::~Texture() { drop_and_poll(state_); }

// These accessors dereference state_ without checking it, so they must not be called on an empty
// or moved-from Texture.
uint32_t Texture::width() const { return state_->descriptor.size.width; }
uint32_t Texture::height() const { return state_->descriptor.size.height; }
TextureFormat Texture::format() const { return state_->descriptor.format; }
TextureUsage Texture::usage() const { return state_->descriptor.usage; }
std::string const& Texture::label() const { return state_->descriptor.label; }

Result<TextureView> Texture::create_view(TextureViewDescriptor const& d) const
{
    if (!state_)
        return std::unexpected(validation_error("create_view: the texture is empty"));
    // The view always covers the colour aspect, mip 0 and layer 0. This matches the single-level,
    // single-layer textures that create_texture allows. Only the descriptor's label is read.
    VkImageViewCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .image = state_->image,
        .viewType = VK_IMAGE_VIEW_TYPE_2D,
        .format = to_vk(state_->descriptor.format),
        .subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 },
    };
    auto view = std::make_shared<TextureViewState>();
    view->texture = state_;
    // A view with an empty label takes its texture's label, both for label() and for the debug
    // name.
    view->label = d.label.empty() ? state_->descriptor.label : d.label;
    if (VkResult r = vkCreateImageView(state_->device->device, &info, nullptr, &view->view);
        r != VK_SUCCESS) {
        view->view = VK_NULL_HANDLE;
        return std::unexpected(
            vk_error(r, "View of texture " + quoted(state_->descriptor.label) + ": creating"));
    }
    state_->device->set_name(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view->view), view->label);
    return TextureView { std::move(view) };
}

TextureView::TextureView(std::shared_ptr<TextureViewState> state)
    : state_(std::move(state))
{
}
TextureView::TextureView(TextureView&&) noexcept = default;
// Unlike Texture, the view's moves and destructor are defaulted. Its state keeps the texture state
// alive, so dropping a view never releases the texture on its own.
TextureView& TextureView::operator=(TextureView&&) noexcept = default;
TextureView::~TextureView() = default;
std::string const& TextureView::label() const { return state_->label; }

Sampler::Sampler(std::shared_ptr<SamplerState> state)
    : state_(std::move(state))
{
}
Sampler::Sampler(Sampler&&) noexcept = default;
Sampler& Sampler::operator=(Sampler&&) noexcept = default;
Sampler::~Sampler() = default;

Buffer::Buffer(std::shared_ptr<BufferState> state)
    : state_(std::move(state))
{
}
Buffer::Buffer(Buffer&&) noexcept = default;
// This follows the same pattern as Texture: the buffer being replaced goes through drop_and_poll
// before the other's state is taken.
Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        drop_and_poll(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
Buffer::~Buffer() { drop_and_poll(state_); }

// Returns the requested size, not the 4-byte-rounded size given to Vulkan.
uint64_t Buffer::size() const { return state_->descriptor.size; }
BufferUsage Buffer::usage() const { return state_->descriptor.usage; }
std::string const& Buffer::label() const { return state_->descriptor.label; }

Result<std::vector<std::byte>> Buffer::map_read(uint64_t offset, std::optional<uint64_t> size) const
{
    if (!state_)
        return std::unexpected(validation_error("map_read: the buffer is empty"));
    auto const& d = state_->descriptor;
    const std::string what = "map_read of buffer " + quoted(d.label);
    if (!has(d.usage, BufferUsage::MapRead))
        return std::unexpected(validation_error(what + ": the buffer lacks the MapRead usage"));
    // Without a size, the length is whatever lies past offset. For a size of 100 and an offset of
    // 40 it is 60. An offset beyond the end gives 0, and the check below then fails.
    uint64_t length = size.value_or(offset <= d.size ? d.size - offset : 0);
    // Written as a subtraction so that offset plus length cannot overflow. With a size of 100, an
    // offset of 40 and a length of 61, 61 > 60 fails.
    if (offset > d.size || length > d.size - offset)
        return std::unexpected(validation_error(what + ": the range lies outside the buffer"));
    // Waits for the whole device, not just this buffer's work, so that any pending GPU writes into
    // it have finished before the host reads.
    state_->device->wait_idle();
    // Vulkan forbids mapping memory that is already mapped, so concurrent map_read calls on the
    // same buffer take turns here.
    std::lock_guard lock { state_->map_mutex };
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(state_->device->device, state_->memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what));
    std::vector<std::byte> out(length);
    // The memory is host-coherent, so no invalidate is needed before copying. Only the requested
    // range is copied out and returned.
    std::memcpy(out.data(), static_cast<std::byte*>(mapped) + offset, length);
    vkUnmapMemory(state_->device->device, state_->memory);
    return out;
}

} // namespace platform::gpu
