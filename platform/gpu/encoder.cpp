// Command encoders, render passes, command buffers and submission.
#include "platform/gpu/vk_private.hpp"

#include <algorithm>

namespace platform::gpu {

using namespace detail;

namespace detail {

namespace {
// Upper bound on submissions in flight, enforced at the end of submit. While more than this many
// are queued, submit blocks on the oldest fence, so a 17th submission makes the caller wait until
// at least one earlier one completes.
constexpr std::size_t most_submissions_in_flight = 16;
}

// Only the first failure is kept; later calls are ignored, so the message a submit reports names
// the earliest problem. While a pass is open, the pass label is added after the encoder label so
// the error points at the pass that caused it.
void EncoderState::fail(std::string message)
{
    if (!error)
        error = validation_error("Command encoder " + quoted(label)
            + (in_pass ? ", render pass " + quoted(pass_label) : std::string {}) + ": " + message);
}

// submit moves the command slot into its submission and clears commands, so a slot comes back here
// only from an encoder that never reached the queue, including one whose vkBeginCommandBuffer
// failed in create_command_encoder.
EncoderState::~EncoderState()
{
    if (commands.pool != VK_NULL_HANDLE)
        device->return_slot(commands); // never submitted
}

} // namespace detail

namespace {

// Gives the layout to transition from before the next use of the texture. With discard set,
// UNDEFINED lets the driver drop old contents, which suits a clear. A surface image whose used
// flag is still false is also taken from UNDEFINED. Everything else sits in its resting layout
// between commands.
VkImageLayout current_layout(TextureState& texture, bool discard)
{
    if (discard)
        return VK_IMAGE_LAYOUT_UNDEFINED;
    // If the surface is gone or the index is outside its flag list, this falls through to the
    // resting layout.
    if (texture.frame && !texture.frame->surface.expired()) {
        auto surface = texture.frame->surface.lock();
        if (texture.frame->image_index < surface->image_used.size()
            && !surface->image_used[texture.frame->image_index])
            return VK_IMAGE_LAYOUT_UNDEFINED;
    }
    return texture.resting;
}

// Sets the surface's used flag for this image, so the next current_layout call takes the image
// from its resting layout rather than UNDEFINED. Nothing happens for textures without a frame, or
// when the surface has expired.
void mark_used(TextureState& texture)
{
    if (texture.frame)
        if (auto surface = texture.frame->surface.lock();
            surface && texture.frame->image_index < surface->image_used.size())
            surface->image_used[texture.frame->image_index] = true;
}

} // namespace

// Takes a command slot from the device, starts one-time-submit recording into it and wraps the
// state in an encoder. Slot and begin failures are returned with the label prefixed. Later
// validation problems are not returned from recording calls but stored in the state and reported
// by submit.
Result<CommandEncoder> Device::create_command_encoder(CommandEncoderDescriptor const& d) const
{
    auto state = std::make_shared<EncoderState>();
    // submit compares this device reference with its own state to reject buffers recorded on
    // another device.
    state->device = state_->strong();
    state->label = d.label;
    auto slot = state_->take_slot();
    if (!slot)
        return std::unexpected(
            Error { slot.error().kind, "Command encoder " + quoted(d.label) + ": " + slot.error().message });
    // The slot is stored before recording begins, so if vkBeginCommandBuffer fails, the discarded
    // state's destructor hands the slot back.
    state->commands = *slot;
    state->cb = slot->cb;
    VkCommandBufferBeginInfo begin { .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT };
    if (VkResult r = vkBeginCommandBuffer(state->cb, &begin); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Command encoder " + quoted(d.label) + ": beginning"));
    state_->set_name(VK_OBJECT_TYPE_COMMAND_BUFFER, reinterpret_cast<uint64_t>(state->cb), d.label);
    return CommandEncoder { std::move(state) };
}

CommandEncoder::CommandEncoder(std::shared_ptr<EncoderState> state)
    : state_(std::move(state))
{
}
CommandEncoder::CommandEncoder(CommandEncoder&&) noexcept = default;
CommandEncoder& CommandEncoder::operator=(CommandEncoder&&) noexcept = default;
CommandEncoder::~CommandEncoder() = default;

// On any validation failure the error is stored and an empty pass encoder is returned, whose
// methods all return early. On success, barriers move each target into the attachment layout,
// dynamic rendering begins over the full size of the first attachment, and the per-pass binding
// state is reset.
RenderPassEncoder CommandEncoder::begin_render_pass(RenderPassDescriptor const& d)
{
    auto& e = *state_;
    if (e.finished || e.in_pass) {
        e.fail("a render pass begins while "
            + std::string { e.finished ? "the encoder is finished" : "another is open" });
        return RenderPassEncoder { nullptr };
    }
    // Between 1 and max_color_attachments colour attachments are accepted; zero is rejected
    // because later code reads targets[0].
    if (d.color_attachments.empty() || d.color_attachments.size() > e.device->limits.max_color_attachments) {
        e.fail("render pass " + quoted(d.label) + " needs 1 to "
            + std::to_string(e.device->limits.max_color_attachments) + " colour attachments");
        return RenderPassEncoder { nullptr };
    }
    std::vector<std::shared_ptr<TextureViewState>> targets;
    for (auto const& a : d.color_attachments) {
        if (!a.view || !a.view->state_) {
            e.fail("render pass " + quoted(d.label) + " has an empty attachment");
            return RenderPassEncoder { nullptr };
        }
        auto const& texture = *a.view->state_->texture;
        if (auto stale = stale_frame(texture)) {
            e.fail("render pass " + quoted(d.label) + ": " + *stale);
            return RenderPassEncoder { nullptr };
        }
        if (!has(texture.descriptor.usage, TextureUsage::RenderAttachment)) {
            e.fail("render pass " + quoted(d.label) + ": texture " + quoted(texture.descriptor.label)
                + " lacks the RenderAttachment usage");
            return RenderPassEncoder { nullptr };
        }
        // Every attachment must match the first one's width and height, since the render area,
        // viewport and scissor are all taken from the first.
        if (!targets.empty()
            && (texture.descriptor.size.width != targets[0]->texture->descriptor.size.width
                || texture.descriptor.size.height != targets[0]->texture->descriptor.size.height)) {
            e.fail("render pass " + quoted(d.label) + ": the attachments differ in size");
            return RenderPassEncoder { nullptr };
        }
        targets.push_back(a.view->state_);
    }
    // All targets are defined before any command is recorded, so a failure here leaves no barrier
    // or half-begun pass in the buffer.
    for (auto& target : targets)
        if (auto defined = e.device->define(target->texture); !defined) {
            e.fail("render pass " + quoted(d.label) + ": " + defined.error().message);
            return RenderPassEncoder { nullptr };
        }
    std::vector<VkRenderingAttachmentInfo> attachments;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto& texture = *targets[i]->texture;
        auto const& a = d.color_attachments[i];
        // A Clear load discards contents, so the transition starts from UNDEFINED; a Load keeps
        // whatever layout current_layout reports.
        image_barrier(e.cb, texture.image, current_layout(texture, a.load_op == LoadOp::Clear),
            VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        mark_used(texture);
        // Frames are collected so that submit makes the queue wait on their acquire semaphores
        // before these commands run.
        if (texture.frame)
            e.frames.push_back(texture.frame);
        VkClearValue clear {};
        clear.color.float32[0] = static_cast<float>(a.clear_value.r);
        clear.color.float32[1] = static_cast<float>(a.clear_value.g);
        clear.color.float32[2] = static_cast<float>(a.clear_value.b);
        clear.color.float32[3] = static_cast<float>(a.clear_value.a);
        attachments.push_back(VkRenderingAttachmentInfo {
            .sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO,
            .imageView = targets[i]->view,
            .imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
            .loadOp = a.load_op == LoadOp::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD,
            .storeOp = a.store_op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE
                                                    : VK_ATTACHMENT_STORE_OP_DONT_CARE,
            .clearValue = clear,
        });
        // refs are moved into the submission by submit, so the views stay referenced while the GPU
        // may still use them.
        e.refs.push_back(targets[i]);
    }
    const uint32_t width = targets[0]->texture->descriptor.size.width;
    const uint32_t height = targets[0]->texture->descriptor.size.height;
    VkRenderingInfo info {
        .sType = VK_STRUCTURE_TYPE_RENDERING_INFO,
        .renderArea = { { 0, 0 }, { width, height } },
        .layerCount = 1,
        .colorAttachmentCount = static_cast<uint32_t>(attachments.size()),
        .pColorAttachments = attachments.data(),
    };
    vkCmdBeginRendering(e.cb, &info);
    // Negative height: clip-space y points up and the first row is at the top, as in WebGPU.
    VkViewport viewport { 0.0f, static_cast<float>(height), static_cast<float>(width),
        -static_cast<float>(height), 0.0f, 1.0f };
    // The scissor starts at the full attachment, replacing any rectangle left by an earlier pass.
    VkRect2D scissor { { 0, 0 }, { width, height } };
    vkCmdSetViewport(e.cb, 0, 1, &viewport);
    vkCmdSetScissor(e.cb, 0, 1, &scissor);
    // Resets per-pass bindings: groups becomes max_bind_groups null entries, so draw_problem
    // reports any group the pipeline needs but this pass has not set, and the vertex slot mask and
    // index flag start empty.
    e.in_pass = true;
    e.pass_label = d.label;
    e.pass_targets = std::move(targets);
    e.pipeline.reset();
    e.groups.assign(e.device->limits.max_bind_groups, nullptr);
    e.group_offsets.assign(e.device->limits.max_bind_groups, {});
    e.vertex_buffers_bound = 0;
    e.index_bound = false;
    return RenderPassEncoder { state_ };
}

// All failures are stored in the encoder and end recording of this copy. A region with zero width
// or height is accepted without recording anything, but only after the usage, layer and mip
// checks.
void CommandEncoder::copy_texture_to_buffer(
    ImageCopyTexture const& source, ImageCopyBuffer const& destination, Extent3d const& size)
{
    auto& e = *state_;
    if (e.finished || e.in_pass)
        return e.fail("copy_texture_to_buffer while "
            + std::string { e.finished ? "finished" : "a render pass is open" });
    if (!source.texture || !source.texture->state_ || !destination.buffer || !destination.buffer->state_)
        return e.fail("copy_texture_to_buffer needs a texture and a buffer");
    auto texture = source.texture->state_;
    auto buffer = destination.buffer->state_;
    auto const& td = texture->descriptor;
    auto const& bd = buffer->descriptor;
    const std::string what = "copy from texture " + quoted(td.label) + " to buffer " + quoted(bd.label);
    if (!has(td.usage, TextureUsage::CopySrc))
        return e.fail(what + ": the texture lacks the CopySrc usage");
    if (auto stale = stale_frame(*texture))
        return e.fail(what + ": " + *stale);
    if (!has(bd.usage, BufferUsage::CopyDst))
        return e.fail(what + ": the buffer lacks the CopyDst usage");
    if (source.mip_level != 0 || size.depth_or_array_layers != 1 || source.origin.z != 0)
        return e.fail(what + ": only mip level 0 and one layer exist");
    if (size.width == 0 || size.height == 0)
        return;
    // Bounds are compared by subtraction, after checking that the origin lies inside, so no sum
    // can wrap. For example, width 100, origin 90 and copy width 20 fail because 20 > 10.
    if (source.origin.x > td.size.width || size.width > td.size.width - source.origin.x
        || source.origin.y > td.size.height || size.height > td.size.height - source.origin.y)
        return e.fail(what + ": the region lies outside the texture");
    // For a 4-byte format and a copy 100 texels wide, row is 400 bytes, so bytes_per_row must be
    // at least 400 and a multiple of the alignment, for example 512. A missing bytes_per_row
    // counts as 0 and always fails.
    const uint64_t texel = bytes_per_texel(td.format);
    const uint64_t row = size.width * texel;
    const uint64_t pitch = destination.layout.bytes_per_row.value_or(0);
    if (pitch < row || pitch % copy_bytes_per_row_alignment != 0)
        return e.fail(what + ": bytes per row must cover a row and be a multiple of 256");
    const uint64_t rows = destination.layout.rows_per_image.value_or(size.height);
    if (rows < size.height)
        return e.fail(what + ": rows per image is below the height");
    // The last row needs only row bytes, not a full pitch. With offset 0, pitch 512, height 3 and
    // row 400, the end is 512 * 2 + 400 = 1424 bytes.
    const uint64_t end = destination.layout.offset + pitch * (size.height - 1) + row;
    if (end > bd.size || destination.layout.offset % texel != 0)
        return e.fail(what + ": the copy does not fit the buffer");
    for (auto defined : { e.device->define(texture), e.device->define(buffer) })
        if (!defined)
            return e.fail(what + ": " + defined.error().message);
    VkImageLayout from = current_layout(*texture, false);
    image_barrier(e.cb, texture->image, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region {
        .bufferOffset = destination.layout.offset,
        .bufferRowLength = static_cast<uint32_t>(pitch / texel),
        .bufferImageHeight = 0,
        .imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 },
        .imageOffset = { static_cast<int32_t>(source.origin.x), static_cast<int32_t>(source.origin.y), 0 },
        .imageExtent = { size.width, size.height, 1 },
    };
    vkCmdCopyImageToBuffer(
        e.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->buffer, 1, &region);
    // The image goes back to its resting layout, which current_layout and later commands rely on.
    image_barrier(e.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture->resting);
    mark_used(*texture);
    if (texture->frame)
        e.frames.push_back(texture->frame);
    // Makes the transfer writes visible to host reads after the fence and to any later command in
    // the queue.
    memory_barrier(e.cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
        VK_ACCESS_HOST_READ_BIT | VK_ACCESS_MEMORY_READ_BIT);
    e.refs.push_back(texture);
    e.refs.push_back(buffer);
}

// Offsets and size must be multiples of 4 and must lie inside each buffer. Copying a buffer onto
// itself is rejected. A zero size passes validation and records nothing.
void CommandEncoder::copy_buffer_to_buffer(Buffer const& source, uint64_t source_offset,
    Buffer const& destination, uint64_t destination_offset, uint64_t size)
{
    auto& e = *state_;
    if (e.finished || e.in_pass)
        return e.fail("copy_buffer_to_buffer while "
            + std::string { e.finished ? "finished" : "a render pass is open" });
    if (!source.state_ || !destination.state_)
        return e.fail("copy_buffer_to_buffer needs two buffers");
    auto const& s = source.state_->descriptor;
    auto const& d = destination.state_->descriptor;
    const std::string what = "copy from buffer " + quoted(s.label) + " to buffer " + quoted(d.label);
    if (!has(s.usage, BufferUsage::CopySrc) || !has(d.usage, BufferUsage::CopyDst))
        return e.fail(what + ": CopySrc and CopyDst usages are needed");
    if (size % 4 != 0 || source_offset % 4 != 0 || destination_offset % 4 != 0)
        return e.fail(what + ": offsets and size must be multiples of 4");
    // Written as subtractions after the offset checks, so offset plus size cannot wrap around 64
    // bits.
    if (source_offset > s.size || size > s.size - source_offset || destination_offset > d.size
        || size > d.size - destination_offset)
        return e.fail(what + ": the range lies outside a buffer");
    if (source.state_ == destination.state_)
        return e.fail(what + ": a buffer cannot be copied onto itself");
    if (size == 0)
        return;
    for (auto defined : { e.device->define(source.state_), e.device->define(destination.state_) })
        if (!defined)
            return e.fail(what + ": " + defined.error().message);
    // Orders earlier reads and writes of any command before this copy, so it neither reads stale
    // data nor overwrites data still being read.
    memory_barrier(e.cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
        VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
    VkBufferCopy region { source_offset, destination_offset, size };
    vkCmdCopyBuffer(e.cb, source.state_->buffer, destination.state_->buffer, 1, &region);
    memory_barrier(e.cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
        VK_ACCESS_HOST_READ_BIT | VK_ACCESS_MEMORY_READ_BIT);
    e.refs.push_back(source.state_);
    e.refs.push_back(destination.state_);
}

// An open pass is recorded as an error and then closed through a temporary pass encoder, so
// vkEndCommandBuffer is never called inside dynamic rendering. A second call skips ending the
// buffer, and a failure to end is kept only if no earlier error exists.
CommandBuffer CommandEncoder::finish()
{
    auto& e = *state_;
    if (e.in_pass) {
        e.fail("finished while a render pass is open");
        RenderPassEncoder { state_ }.end();
    }
    if (!e.finished) {
        e.finished = true;
        if (VkResult r = vkEndCommandBuffer(e.cb); r != VK_SUCCESS && !e.error)
            e.error = vk_error(r, "Command encoder " + quoted(e.label) + ": recording");
    }
    return CommandBuffer { state_ };
}

// ---- Render pass ----------------------------------------------------------------------------

RenderPassEncoder::RenderPassEncoder(std::shared_ptr<EncoderState> state)
    : state_(std::move(state))
{
}
// The source is left empty, so its destructor's end() does nothing and the pass is ended only
// once.
RenderPassEncoder::RenderPassEncoder(RenderPassEncoder&& other) noexcept
    : state_(std::move(other.state_))
{
}
// Any pass this encoder still holds is ended before it takes over the other one.
RenderPassEncoder& RenderPassEncoder::operator=(RenderPassEncoder&& other) noexcept
{
    if (this != &other) {
        end();
        state_ = std::move(other.state_);
    }
    return *this;
}
RenderPassEncoder::~RenderPassEncoder() { end(); }

// If this encoder is empty or its pass has already ended, for example by finish, it only drops its
// reference. Otherwise rendering ends, each target returns to its resting layout, and pipeline and
// group bindings are cleared so nothing from this pass reaches a later one.
void RenderPassEncoder::end()
{
    if (!state_ || !state_->in_pass) {
        state_.reset();
        return;
    }
    auto& e = *state_;
    vkCmdEndRendering(e.cb);
    for (auto& target : e.pass_targets)
        image_barrier(
            e.cb, target->texture->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, target->texture->resting);
    e.in_pass = false;
    e.pass_targets.clear();
    e.pipeline.reset();
    e.groups.clear();
    state_.reset();
}

void RenderPassEncoder::set_pipeline(RenderPipeline const& pipeline)
{
    if (!state_ || !state_->in_pass)
        return;
    auto& e = *state_;
    if (!pipeline.state_)
        return e.fail("set_pipeline with an empty pipeline");
    // Only the first attachment's format is compared with the pipeline's colour format.
    TextureFormat target = e.pass_targets[0]->texture->descriptor.format;
    if (pipeline.state_->color_format != target)
        return e.fail("pipeline " + quoted(pipeline.state_->label) + " draws "
            + std::string { to_string(pipeline.state_->color_format) } + ", the pass targets "
            + std::string { to_string(target) });
    vkCmdBindPipeline(e.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline.state_->pipeline);
    e.pipeline = pipeline.state_;
    e.refs.push_back(pipeline.state_);
}

// The group is stored, not bound, at this point; bind_groups binds it at each draw with the
// pipeline of that moment.
void RenderPassEncoder::set_bind_group(
    uint32_t index, BindGroup const& bind_group, std::span<const uint32_t> dynamic_offsets)
{
    if (!state_ || !state_->in_pass)
        return;
    auto& e = *state_;
    if (!bind_group.state_)
        return e.fail("set_bind_group with an empty bind group");
    auto const& group = *bind_group.state_;
    // e.groups has max_bind_groups entries while a pass is open, so this enforces that limit.
    if (index >= e.groups.size())
        return e.fail("bind group index " + std::to_string(index) + " is beyond the limit");
    if (dynamic_offsets.size() != group.dynamic.size())
        return e.fail("bind group " + quoted(group.label) + " needs " + std::to_string(group.dynamic.size())
            + " dynamic offsets, " + std::to_string(dynamic_offsets.size()) + " given");
    for (std::size_t i = 0; i < dynamic_offsets.size(); ++i) {
        auto const& d = group.dynamic[i];
        // Each offset must be a multiple of the alignment limit, and binding offset plus range
        // plus dynamic offset must stay within the buffer. For example, with alignment 256,
        // binding offset 0, range 64 and buffer size 512, offset 256 reaches 320 and passes, while
        // 512 reaches 576 and fails.
        if (dynamic_offsets[i] % e.device->limits.min_uniform_buffer_offset_alignment != 0)
            return e.fail("bind group " + quoted(group.label) + ": dynamic offset "
                + std::to_string(dynamic_offsets[i]) + " is not a multiple of "
                + std::to_string(e.device->limits.min_uniform_buffer_offset_alignment));
        if (d.offset + d.range + dynamic_offsets[i] > d.buffer_size)
            return e.fail("bind group " + quoted(group.label) + ": dynamic offset "
                + std::to_string(dynamic_offsets[i]) + " reaches beyond its buffer");
    }
    // Resources of the group that still need defining are defined now, before the group can be
    // used by a draw.
    for (auto const& texture : group.undefined_textures)
        if (auto defined = e.device->define(texture); !defined)
            return e.fail("bind group " + quoted(group.label) + ": " + defined.error().message);
    for (auto const& buffer : group.undefined_buffers)
        if (auto defined = e.device->define(buffer); !defined)
            return e.fail("bind group " + quoted(group.label) + ": " + defined.error().message);
    e.groups[index] = bind_group.state_;
    e.group_offsets[index].assign(dynamic_offsets.begin(), dynamic_offsets.end());
    e.refs.push_back(bind_group.state_);
}

void RenderPassEncoder::set_vertex_buffer(
    uint32_t slot, Buffer const& buffer, uint64_t offset, std::optional<uint64_t> size)
{
    if (!state_ || !state_->in_pass)
        return;
    auto& e = *state_;
    if (!buffer.state_)
        return e.fail("set_vertex_buffer with an empty buffer");
    auto const& d = buffer.state_->descriptor;
    // The slot must also be below 32 because bound slots are tracked as bits of a 32-bit mask.
    if (slot >= e.device->limits.max_vertex_buffers || slot >= 32)
        return e.fail("vertex buffer slot " + std::to_string(slot) + " is beyond the limit");
    if (!has(d.usage, BufferUsage::Vertex))
        return e.fail("buffer " + quoted(d.label) + " lacks the Vertex usage");
    if (offset > d.size || (size && *size > d.size - offset))
        return e.fail("vertex buffer " + quoted(d.label) + ": the range lies outside it");
    if (auto defined = e.device->define(buffer.state_); !defined)
        return e.fail("vertex buffer " + quoted(d.label) + ": " + defined.error().message);
    VkDeviceSize vk_offset = offset;
    vkCmdBindVertexBuffers(e.cb, slot, 1, &buffer.state_->buffer, &vk_offset);
    // Records the slot so draw_problem can require every slot the pipeline reads.
    e.vertex_buffers_bound |= 1u << slot;
    e.refs.push_back(buffer.state_);
}

void RenderPassEncoder::set_index_buffer(
    Buffer const& buffer, IndexFormat format, uint64_t offset, std::optional<uint64_t> size)
{
    if (!state_ || !state_->in_pass)
        return;
    auto& e = *state_;
    if (!buffer.state_)
        return e.fail("set_index_buffer with an empty buffer");
    auto const& d = buffer.state_->descriptor;
    if (!has(d.usage, BufferUsage::Index))
        return e.fail("buffer " + quoted(d.label) + " lacks the Index usage");
    // Uint16 indices take 2 bytes and Uint32 indices 4, and the offset must be a multiple of that
    // size.
    const uint64_t stride = format == IndexFormat::Uint16 ? 2 : 4;
    if (offset > d.size || offset % stride != 0 || (size && *size > d.size - offset))
        return e.fail("index buffer " + quoted(d.label) + ": the range lies outside it or is misaligned");
    if (auto defined = e.device->define(buffer.state_); !defined)
        return e.fail("index buffer " + quoted(d.label) + ": " + defined.error().message);
    vkCmdBindIndexBuffer(e.cb, buffer.state_->buffer, offset,
        format == IndexFormat::Uint16 ? VK_INDEX_TYPE_UINT16 : VK_INDEX_TYPE_UINT32);
    e.index_bound = true;
    // The count is the given size, or the rest of the buffer, divided by the index size. For
    // example, a 100-byte buffer at offset 4 with Uint16 holds 48 indices.
    e.index_count_available = size.value_or(d.size - offset) / stride;
    e.refs.push_back(buffer.state_);
}

namespace {

// Why a draw cannot run now, if it cannot.
std::optional<std::string> draw_problem(EncoderState const& e)
{
    // The first problem found is returned, checked in this order: pipeline, each group's presence
    // and layout, attachments being sampled, then vertex slots.
    if (!e.pipeline)
        return "draw without a pipeline";
    auto const& groups = e.pipeline->layout->groups;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i >= e.groups.size() || !e.groups[i])
            return "pipeline " + quoted(e.pipeline->label) + " needs bind group " + std::to_string(i);
        if (e.groups[i]->layout->key != groups[i]->key)
            return "bind group " + quoted(e.groups[i]->label) + " does not fit group " + std::to_string(i)
                + " of pipeline " + quoted(e.pipeline->label);
        // Compares texture state pointers, so a texture that the pass draws into cannot also be
        // sampled by a bound group.
        for (TextureState const* sampled : e.groups[i]->textures)
            for (auto const& target : e.pass_targets)
                if (target->texture.get() == sampled)
                    return "bind group " + quoted(e.groups[i]->label) + " samples texture "
                        + quoted(sampled->descriptor.label) + ", which the pass draws into";
    }
    // Slots 0 up to the pipeline's vertex buffer count must all be set. Slots at or above that
    // count are not required.
    for (uint32_t slot = 0; slot < e.pipeline->vertex_buffer_count; ++slot)
        if (!(e.vertex_buffers_bound & (1u << slot)))
            return "pipeline " + quoted(e.pipeline->label) + " needs vertex buffer " + std::to_string(slot);
    return std::nullopt;
}

// Groups are bound at each draw with the layout of the pipeline of that moment, so they may
// be set before or after the pipeline.
void bind_groups(EncoderState& e)
{
    // draw_problem has already checked that every group this layout needs is set, so no null entry
    // is dereferenced.
    auto const& layout = *e.pipeline->layout;
    for (uint32_t i = 0; i < layout.groups.size(); ++i)
        vkCmdBindDescriptorSets(e.cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout.layout, i, 1, &e.groups[i]->set,
            static_cast<uint32_t>(e.group_offsets[i].size()), e.group_offsets[i].data());
}

} // namespace

// The rectangle must stay inside the first attachment and lasts until the next call or the next
// pass.
void RenderPassEncoder::set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    if (!state_ || !state_->in_pass)
        return;
    auto const& target = state_->pass_targets[0]->texture->descriptor.size;
    // The sums are done in 64 bits so a large x plus width cannot wrap past the check.
    if (uint64_t { x } + width > target.width || uint64_t { y } + height > target.height)
        return state_->fail("the scissor rectangle (" + std::to_string(x) + ", " + std::to_string(y) + ", "
            + std::to_string(width) + " x " + std::to_string(height) + ") leaves the attachment");
    VkRect2D scissor { { static_cast<int32_t>(x), static_cast<int32_t>(y) }, { width, height } };
    vkCmdSetScissor(state_->cb, 0, 1, &scissor);
}

void RenderPassEncoder::draw(
    uint32_t vertex_count, uint32_t instance_count, uint32_t first_vertex, uint32_t first_instance)
{
    if (!state_ || !state_->in_pass)
        return;
    // Validation runs before anything is recorded, so a rejected draw leaves no bindings in the
    // buffer.
    if (auto problem = draw_problem(*state_))
        return state_->fail(*problem);
    bind_groups(*state_);
    vkCmdDraw(state_->cb, vertex_count, instance_count, first_vertex, first_instance);
}

void RenderPassEncoder::draw_indexed(uint32_t index_count, uint32_t instance_count, uint32_t first_index,
    int32_t base_vertex, uint32_t first_instance)
{
    if (!state_ || !state_->in_pass)
        return;
    if (auto problem = draw_problem(*state_))
        return state_->fail(*problem);
    if (!state_->index_bound)
        return state_->fail("draw_indexed without an index buffer");
    // The check counts indices from the bound offset. With 48 available, first_index 40 and a
    // count of 10 reach 50 and fail.
    if (uint64_t { first_index } + index_count > state_->index_count_available)
        return state_->fail("draw_indexed reads beyond the index buffer");
    bind_groups(*state_);
    vkCmdDrawIndexed(state_->cb, index_count, instance_count, first_index, base_vertex, first_instance);
}

// ---- Command buffers and submission -------------------------------------------------------

CommandBuffer::CommandBuffer(std::shared_ptr<EncoderState> state)
    : state_(std::move(state))
{
}
CommandBuffer::CommandBuffer(CommandBuffer&&) noexcept = default;
CommandBuffer& CommandBuffer::operator=(CommandBuffer&&) noexcept = default;
CommandBuffer::~CommandBuffer() = default;

Result<void> Queue::submit(CommandBuffer&& command_buffer) const
{
    // Moving into a local empties the caller's buffer whatever the outcome, so it cannot be
    // submitted again.
    CommandBuffer local = std::move(command_buffer);
    return submit(std::span<CommandBuffer> { &local, 1 });
}

// Each buffer's state is moved out first, so an empty, repeated, foreign or failed buffer is
// skipped and its problem kept as the first error, while the remaining valid buffers are still
// submitted. Queued device work, the encoders' buffers and any acquire waits go into one
// vkQueueSubmit with one fence. A queue failure takes precedence over the first validation error
// in the result.
Result<void> Queue::submit(std::span<CommandBuffer> command_buffers) const
{
    std::optional<Error> first_error;
    std::vector<std::shared_ptr<EncoderState>> encoders;
    for (auto& cb : command_buffers) {
        auto state = std::move(cb.state_);
        if (!state) {
            if (!first_error)
                first_error = validation_error("submit: a command buffer was submitted twice or is empty");
            continue;
        }
        if (state->device.get() != state_.get()) {
            if (!first_error)
                first_error = validation_error(
                    "submit: command buffer " + quoted(state->label) + " belongs to another device");
            continue;
        }
        if (state->error) {
            if (!first_error)
                first_error = *state->error;
            continue;
        }
        encoders.push_back(std::move(state));
    }

    std::vector<Submission> finished;
    Result<void> result;
    {
        std::lock_guard lock { state_->queue_mutex };
        auto pending = state_->take_pending_locked();
        if (!pending)
            return std::unexpected(pending.error());
        Submission submission;
        std::vector<VkCommandBuffer> cbs;
        // Pending device work is placed ahead of the encoders' buffers, so it runs before them
        // within this submission.
        if (pending->cb != VK_NULL_HANDLE) {
            cbs.push_back(pending->cb);
            submission.commands.push_back(pending->commands);
        }
        submission.chunks = std::move(pending->chunks);
        submission.refs = std::move(pending->refs);
        std::vector<VkSemaphore> waits;
        std::vector<VkPipelineStageFlags> wait_stages;
        for (auto& e : encoders) {
            cbs.push_back(e->cb);
            submission.commands.push_back(e->commands);
            // Clearing commands stops the encoder's destructor from handing back a slot that now
            // belongs to the submission.
            e->commands = {};
            for (auto& frame : e->frames) {
                // Each frame's acquire semaphore is waited on by only the first submission that
                // uses it, since a binary semaphore wait consumes the signal.
                if (frame->acquire_consumed)
                    continue;
                frame->acquire_consumed = true;
                waits.push_back(frame->acquire);
                wait_stages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
                submission.semaphores.push_back(frame->acquire);
            }
            for (auto& r : e->refs)
                submission.refs.push_back(std::move(r));
            e->refs.clear();
            // The encoder itself is kept in refs, so its state and its frames stay referenced
            // until the submission is collected.
            submission.refs.push_back(e);
        }
        auto fence = state_->take_fence_locked();
        if (!fence)
            return std::unexpected(fence.error());
        submission.fence = *fence;
        VkSubmitInfo info {
            .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
            .waitSemaphoreCount = static_cast<uint32_t>(waits.size()),
            .pWaitSemaphores = waits.data(),
            .pWaitDstStageMask = wait_stages.data(),
            .commandBufferCount = static_cast<uint32_t>(cbs.size()),
            .pCommandBuffers = cbs.data(),
        };
        // On failure the fence is returned to the free list, and the submission goes straight to
        // recycling because none of it will run.
        if (VkResult r = vkQueueSubmit(state_->queue, 1, &info, submission.fence); r != VK_SUCCESS) {
            result = std::unexpected(vk_error(r, "Submitting to the queue"));
            state_->free_fences.push_back(submission.fence);
            finished.push_back(std::move(submission)); // nothing of it runs
        } else {
            state_->in_flight.push_back(std::move(submission));
        }
        // Keep the CPU from running far ahead of the GPU.
        auto done = state_->collect_finished_locked(false);
        // While more than the limit are queued, this blocks on the oldest fence and collects
        // whatever has completed, so at most the limit stays queued when submit returns.
        while (state_->in_flight.size() > most_submissions_in_flight) {
            vkWaitForFences(state_->device, 1, &state_->in_flight.front().fence, VK_TRUE, UINT64_MAX);
            auto more = state_->collect_finished_locked(false);
            std::move(more.begin(), more.end(), std::back_inserter(done));
        }
        std::move(done.begin(), done.end(), std::back_inserter(finished));
    }
    // Recycling happens after the queue lock is released, so other threads can submit while
    // finished resources are returned.
    state_->recycle(finished);
    if (!result)
        return result;
    if (first_error)
        return std::unexpected(*first_error);
    return {};
}

} // namespace platform::gpu
