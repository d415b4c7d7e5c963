// Queue writes: buffer and texture data staged into the next submission.
#include "platform/gpu/vk_private.hpp"

#include <cstring>
#include <iterator>

namespace platform::gpu {

using namespace detail;

namespace {

// Writes made while no one submits are sent on their own beyond this much staging, so
// workers uploading ahead of the first frame do not pile up memory without end.
constexpr VkDeviceSize most_pending_staging = VkDeviceSize { 32 } << 20;

} // namespace

namespace detail {

// The checks every write passes; usage is checked by the caller.
Result<void> record_buffer_write(DeviceState& device, std::shared_ptr<BufferState> const& buffer,
    uint64_t offset, std::span<const std::byte> data)
{
    // The bounds are checked first, then the bytes are copied into a staging chunk of the pending
    // batch and a buffer copy is recorded. A buffer written for the first time is zero-filled
    // first unless this write covers it whole.
    auto const& b = *buffer;
    const std::string what = "write_buffer to buffer " + quoted(b.descriptor.label);
    if (offset % 4 != 0 || data.size() % 4 != 0)
        return std::unexpected(validation_error(what + ": offset and size must be multiples of 4"));
    // The offset is tested before the subtraction so it cannot wrap. For a 64-byte buffer, 8 bytes
    // at offset 60 fail because 8 > 4.
    if (offset > b.descriptor.size || data.size() > b.descriptor.size - offset)
        return std::unexpected(
            validation_error(what + ": " + std::to_string(data.size()) + " bytes at offset "
                + std::to_string(offset) + " do not fit in " + std::to_string(b.descriptor.size)));
    // Comes after the checks, so an empty write at an unaligned offset still fails. It also leaves
    // the buffer undefined.
    if (data.empty())
        return {};
    return device.with_pending([&](PendingBatch& batch) -> Result<void> {
        auto chunk = device.staging(batch, data.size());
        if (!chunk)
            return std::unexpected(chunk.error());
        StagingChunk& c = **chunk;
        std::memcpy(c.mapped + c.used, data.data(), data.size());
        VkBufferCopy region { .srcOffset = c.used, .dstOffset = offset, .size = data.size() };
        // The next copy starts on a 16-byte boundary: 20 bytes advance used by 32.
        c.used += (data.size() + 15) & ~std::size_t { 15 };
        if (!buffer->defined.load(std::memory_order_relaxed)) {
            // A partial first write zero-fills the whole buffer, and the barrier orders the fill
            // before the copy. A write of the whole buffer skips both.
            if (offset != 0 || data.size() < b.descriptor.size) {
                vkCmdFillBuffer(batch.cb, b.buffer, 0, VK_WHOLE_SIZE, 0);
                batch.transfer_barrier();
            }
            buffer->defined.store(true, std::memory_order_release);
        }
        batch.order_write(b, offset, offset + data.size());
        vkCmdCopyBuffer(batch.cb, c.buffer, b.buffer, 1, &region);
        // The batch keeps the buffer alive until its work is done.
        batch.refs.push_back(buffer);
        return {};
    });
}

} // namespace detail

// ---- Queue writes -------------------------------------------------------------------------

Queue::Queue(std::shared_ptr<DeviceState> state)
    : state_(std::move(state))
{
}
Queue::~Queue() = default;

Result<void> Queue::write_buffer(Buffer const& buffer, uint64_t offset, std::span<const std::byte> data) const
{
    if (!buffer.state_)
        return std::unexpected(validation_error("write_buffer: the buffer is empty"));
    // CopyDst is checked here because record_buffer_write leaves usage to its callers.
    if (!has(buffer.state_->descriptor.usage, BufferUsage::CopyDst))
        return std::unexpected(validation_error("write_buffer to buffer "
            + quoted(buffer.state_->descriptor.label) + ": the buffer lacks the CopyDst usage"));
    auto written = record_buffer_write(*state_, buffer.state_, offset, data);
    if (!written)
        return written;
    return flush_if_full();
}

// Does nothing until staged bytes pass 32 MiB. Beyond that it submits with no command buffers, so
// the pending writes go out on their own.
Result<void> Queue::flush_if_full() const
{
    if (state_->pending_staged.load() <= most_pending_staging)
        return {};
    auto submitted = submit(std::span<CommandBuffer> {});
    // The writer waits for all but this submission, so at most one such batch is in flight.
    std::vector<Submission> finished;
    {
        std::lock_guard lock { state_->queue_mutex };
        finished = state_->collect_finished_locked(false);
        // Waits on the oldest fence each time and collects what finished, until one submission is
        // left.
        while (state_->in_flight.size() > 1) {
            vkWaitForFences(state_->device, 1, &state_->in_flight.front().fence, VK_TRUE, UINT64_MAX);
            auto more = state_->collect_finished_locked(false);
            std::move(more.begin(), more.end(), std::back_inserter(finished));
        }
    }
    // Finished submissions are recycled after the queue lock is released.
    state_->recycle(finished);
    return submitted;
}

Result<void> Queue::write_texture(ImageCopyTexture const& destination, std::span<const std::byte> data,
    TextureDataLayout const& layout, Extent3d const& size) const
{
    if (!destination.texture || !destination.texture->state_)
        return std::unexpected(validation_error("write_texture: no texture given"));
    auto texture = destination.texture->state_;
    auto const& d = texture->descriptor;
    const std::string what = "write_texture to texture " + quoted(d.label);
    // A texture with no memory of its own is treated as a surface texture.
    if (texture->memory == VK_NULL_HANDLE)
        return std::unexpected(validation_error(what + ": a surface texture cannot be written"));
    if (!has(d.usage, TextureUsage::CopyDst))
        return std::unexpected(validation_error(what + ": the texture lacks the CopyDst usage"));
    if (destination.mip_level != 0 || destination.origin.z != 0 || size.depth_or_array_layers != 1)
        return std::unexpected(validation_error(what + ": only mip level 0 and one layer exist"));
    // An empty region returns before the origin is checked.
    if (size.width == 0 || size.height == 0)
        return {};
    if (destination.origin.x > d.size.width || size.width > d.size.width - destination.origin.x
        || destination.origin.y > d.size.height || size.height > d.size.height - destination.origin.y)
        return std::unexpected(validation_error(what + ": the region lies outside the texture"));
    // With 4-byte texels and width 10, the row is 40 bytes. A pitch of 64 and a height of 3 need
    // offset + 64 * 2 + 40 bytes, because the last row needs no padding.
    const uint64_t texel = bytes_per_texel(d.format);
    const uint64_t row = size.width * texel;
    const uint64_t pitch = layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
    const uint64_t rows = layout.rows_per_image.value_or(size.height);
    // The pitch has to be a whole number of texels because bufferRowLength is counted in texels.
    if (pitch < row || rows < size.height || pitch % texel != 0)
        return std::unexpected(validation_error(what + ": bytes per row or rows per image too small"));
    const uint64_t needed = layout.offset + pitch * (size.height - 1) + row;
    if (needed > data.size())
        return std::unexpected(validation_error(what + ": " + std::to_string(data.size()) + " bytes given, "
            + std::to_string(needed) + " needed"));
    auto written = state_->with_pending([&](PendingBatch& batch) -> Result<void> {
        // Starts at layout.offset, so the bytes before it are never staged.
        const uint64_t copied = pitch * (size.height - 1) + row;
        auto chunk = state_->staging(batch, copied);
        if (!chunk)
            return std::unexpected(chunk.error());
        StagingChunk& c = **chunk;
        std::memcpy(c.mapped + c.used, data.data() + layout.offset, copied);
        VkBufferImageCopy region {
            .bufferOffset = c.used,
            .bufferRowLength = static_cast<uint32_t>(pitch / texel),
            .bufferImageHeight = 0,
            .imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 },
            .imageOffset = { static_cast<int32_t>(destination.origin.x),
                static_cast<int32_t>(destination.origin.y), 0 },
            .imageExtent = { size.width, size.height, 1 },
        };
        // Rounds up to 16 bytes, as record_buffer_write does.
        c.used += (copied + 15) & ~uint64_t { 15 };
        VkImageLayout from = texture->resting;
        // A first write starts from UNDEFINED, which discards the contents. A partial write is
        // cleared to zero first.
        if (!texture->defined.load(std::memory_order_relaxed)) {
            // A first write over all of the texture needs no zeroing before it.
            from = VK_IMAGE_LAYOUT_UNDEFINED;
            bool whole = destination.origin.x == 0 && destination.origin.y == 0 && size.width == d.size.width
                && size.height == d.size.height;
            if (!whole) {
                image_barrier(batch.cb, texture->image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
                VkClearColorValue zero {};
                VkImageSubresourceRange range { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(
                    batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
                from = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            }
            texture->defined.store(true, std::memory_order_release);
        }
        // After a clear, this barrier goes from transfer to transfer and orders the clear before
        // the copy.
        image_barrier(batch.cb, texture->image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        vkCmdCopyBufferToImage(
            batch.cb, c.buffer, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        // Returns the image to its resting layout after the copy.
        image_barrier(batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture->resting);
        // The batch keeps the texture alive until its work is done.
        batch.refs.push_back(texture);
        return {};
    });
    if (!written)
        return written;
    return flush_if_full();
}

} // namespace platform::gpu
