// Device internals: memory, command pools, pending writes, submissions in flight.
#include "platform/gpu/vk_private.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace platform::gpu {

using namespace detail;

namespace detail {

namespace {

// Staging chunks come in whole multiples of this, so one of a frame's size serves the next.
constexpr VkDeviceSize staging_chunk_size = 1 << 20;
// Free staging chunks are kept up to this total. A chunk larger than it is destroyed when it is
// shelved.
constexpr VkDeviceSize kept_staging_bytes = VkDeviceSize { 16 } << 20;
// Released memory kept for reuse: a handful of screen-sized textures.
constexpr VkDeviceSize kept_spare_bytes = VkDeviceSize { 48 } << 20;
// Each descriptor pool holds this many sets, and per buffer descriptor type this many descriptors;
// sampled images and samplers get twice as many.
constexpr uint32_t sets_per_descriptor_pool = 256;
// Command slots kept for reuse: enough for the submissions the queue lets run at once and the
// encoders being recorded meanwhile.
constexpr std::size_t kept_command_slots = 40;

// Pairs a `VkResult` with its spelled-out name for error texts.
struct ResultName {
    VkResult result;
    std::string_view name;
};
// Searched linearly by `vk_result_name`; a code not listed here gets the generic unknown text.
constexpr std::array result_names {
    ResultName { VK_SUCCESS, "VK_SUCCESS" },
    ResultName { VK_NOT_READY, "VK_NOT_READY" },
    ResultName { VK_TIMEOUT, "VK_TIMEOUT" },
    ResultName { VK_INCOMPLETE, "VK_INCOMPLETE" },
    ResultName { VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR" },
    ResultName { VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY" },
    ResultName { VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY" },
    ResultName { VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED" },
    ResultName { VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST" },
    ResultName { VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED" },
    ResultName { VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT" },
    ResultName { VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT" },
    ResultName { VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT" },
    ResultName { VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER" },
    ResultName { VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS" },
    ResultName { VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED" },
    ResultName { VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL" },
    ResultName { VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY" },
    ResultName { VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR" },
    ResultName { VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR" },
    ResultName { VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR" },
};

using FormatPair = VkPair<TextureFormat, VkFormat>;
// The only texture formats with a Vulkan counterpart. Both directions of lookup give an undefined
// value for anything outside this table.
constexpr std::array format_pairs {
    FormatPair { TextureFormat::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM },
    FormatPair { TextureFormat::Rgba8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB },
    FormatPair { TextureFormat::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM },
    FormatPair { TextureFormat::Bgra8UnormSrgb, VK_FORMAT_B8G8R8A8_SRGB },
    FormatPair { TextureFormat::Rgb10a2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32 },
    FormatPair { TextureFormat::Rgba16Float, VK_FORMAT_R16G16B16A16_SFLOAT },
};

// Takes out of `kept` the smallest item that `fits` accepts, the first of equal ones.
template <class Kept, class Fits>
std::optional<typename Kept::value_type> take_smallest(Kept& kept, Fits const& fits)
{
    // The comparison is strict, so of equal sizes the earliest item stays chosen. For sizes {4, 2,
    // 2}, all fitting, the first 2 is taken.
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (fits(*it) && (best == kept.end() || it->size < best->size))
            best = it;
    if (best == kept.end())
        return std::nullopt;
    auto taken = *best;
    kept.erase(best);
    return taken;
}

// Groups Vulkan codes into our error kinds; any code not listed becomes Internal. For example
// VK_NOT_READY counts as Timeout, and VK_ERROR_TOO_MANY_OBJECTS as OutOfMemory.
ErrorKind kind_of(VkResult result)
{
    switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_ERROR_OUT_OF_POOL_MEMORY:
    case VK_ERROR_TOO_MANY_OBJECTS:
        return ErrorKind::OutOfMemory;
    case VK_ERROR_DEVICE_LOST:
        return ErrorKind::DeviceLost;
    case VK_TIMEOUT:
    case VK_NOT_READY:
        return ErrorKind::Timeout;
    case VK_ERROR_OUT_OF_DATE_KHR:
        return ErrorKind::Outdated;
    case VK_ERROR_SURFACE_LOST_KHR:
        return ErrorKind::Lost;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        return ErrorKind::Unsupported;
    default:
        return ErrorKind::Internal;
    }
}

} // namespace

std::string_view vk_result_name(VkResult result)
{
    for (auto const& r : result_names)
        if (r.result == result)
            return r.name;
    return "VkResult unknown";
}

// The message names the failed step and the code. For example, a device-lost result for "Creating
// a fence" becomes "Creating a fence failed (VK_ERROR_DEVICE_LOST)" with kind DeviceLost.
Error vk_error(VkResult result, std::string_view what)
{
    return Error { kind_of(result),
        std::string { what } + " failed (" + std::string { vk_result_name(result) } + ")" };
}

Error validation_error(std::string message) { return Error { ErrorKind::Validation, std::move(message) }; }

// An empty label gives "(unlabelled)"; any other label is wrapped in double quotes.
std::string quoted(std::string_view label)
{
    if (label.empty())
        return "(unlabelled)";
    std::string text;
    text.reserve(label.size() + 2);
    text.append(1, '"').append(label).append(1, '"');
    return text;
}

VkFormat to_vk(TextureFormat format)
{
    for (auto const& p : format_pairs)
        if (p.ours == format)
            return p.vk;
    return VK_FORMAT_UNDEFINED;
}

TextureFormat from_vk(VkFormat format)
{
    for (auto const& p : format_pairs)
        if (p.vk == format)
            return p.ours;
    return TextureFormat::Undefined;
}

// A full barrier across all stages, covering only mip level 0 and array layer 0 of the colour
// aspect.
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier barrier {
        .sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER,
        .srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT,
        .dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
        .oldLayout = from,
        .newLayout = to,
        .srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED,
        .image = image,
        .subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 },
    };
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
        nullptr, 0, nullptr, 1, &barrier);
}

void memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkAccessFlags src_access,
    VkPipelineStageFlags dst, VkAccessFlags dst_access)
{
    VkMemoryBarrier barrier {
        .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER, .srcAccessMask = src_access, .dstAccessMask = dst_access
    };
    vkCmdPipelineBarrier(cb, src, dst, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// ---- DeviceState --------------------------------------------------------------------------

DeviceOwner::~DeviceOwner()
{
    // Releases the pooled and pending resources as soon as the owner goes, even while other
    // holders keep the state itself alive.
    if (state)
        state->release_all();
}

// Finished submissions are collected by blocking on every fence, and the pending batch is dropped
// without being submitted. Both happen under the queue lock and then the pending lock, the same
// order `stats` takes them. Recycling and returning the command slot happen after the locks are
// released.
void DeviceState::release_all()
{
    std::vector<Submission> finished;
    PendingBatch dropped;
    {
        std::lock_guard lock { queue_mutex };
        finished = collect_finished_locked(true);
        std::lock_guard pending_lock { pending_mutex };
        dropped = std::move(pending);
        pending = {};
        pending_staged = 0;
    }
    recycle(finished);
    // A batch that never recorded anything has no command slot to return.
    if (dropped.commands.pool != VK_NULL_HANDLE)
        return_slot(dropped.commands);
    // Shelving needs `pending_mutex`, which was released above.
    std::lock_guard pending_lock { pending_mutex };
    for (auto& chunk : dropped.chunks)
        shelve_chunk_locked(chunk);
}

DeviceState::~DeviceState()
{
    if (device == VK_NULL_HANDLE)
        return;
    // Waiting for the device to go idle first means every fence is signalled, so the collection
    // below cannot block, and nothing freed afterwards is still in use by the GPU.
    vkDeviceWaitIdle(device);
    std::vector<Submission> finished = collect_finished_locked(true);
    recycle(finished);
    // Chunks of an unsubmitted batch are freed along with the kept ones.
    for (auto& chunk : pending.chunks)
        free_chunks.push_back(chunk);
    for (auto& chunk : free_chunks) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        vkFreeMemory(device, chunk.memory, nullptr);
    }
    for (auto& spare : spare_memory)
        vkFreeMemory(device, spare.memory, nullptr);
    // The unsubmitted batch's command pool is destroyed with the free ones.
    if (pending.commands.pool != VK_NULL_HANDLE)
        free_slots.push_back(pending.commands);
    for (CommandSlot const& slot : free_slots)
        vkDestroyCommandPool(device, slot.pool, nullptr); // and its command buffer
    for (VkFence fence : free_fences)
        vkDestroyFence(device, fence, nullptr);
    for (VkSemaphore semaphore : free_semaphores)
        vkDestroySemaphore(device, semaphore, nullptr);
    for (VkDescriptorPool pool : descriptor_pools)
        vkDestroyDescriptorPool(device, pool, nullptr);
    // The device is destroyed last, after every object created from it.
    vkDestroyDevice(device, nullptr);
}

void DeviceState::set_name(VkObjectType type, uint64_t handle, std::string_view name) const
{
    // Naming is skipped when the debug-utils entry point is absent, and for empty names.
    if (!instance->set_object_name || name.empty())
        return;
    // Copied into a `std::string` so the name passed to Vulkan is null-terminated.
    std::string text { name };
    VkDebugUtilsObjectNameInfoEXT info {
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
        .objectType = type,
        .objectHandle = handle,
        .pObjectName = text.c_str(),
    };
    instance->set_object_name(device, &info);
}

Result<Allocation> DeviceState::allocate(VkMemoryRequirements const& requirements,
    VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred, std::string_view what)
{
    std::optional<uint32_t> chosen;
    // The first pass asks for required and preferred flags together; the second settles for
    // required alone. In each pass the lowest allowed type index whose flags contain every wanted
    // bit wins.
    for (VkMemoryPropertyFlags wanted : { required | preferred, required }) {
        for (uint32_t i = 0; i < memory_properties.memoryTypeCount && !chosen; ++i) {
            bool allowed = requirements.memoryTypeBits & (1u << i);
            if (allowed && (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted)
                chosen = i;
        }
        if (chosen)
            break;
    }
    if (!chosen)
        return std::unexpected(
            Error { ErrorKind::OutOfMemory, std::string { what } + ": no suitable memory type" });
    {
        // The closest spare block that is not much larger than asked for.
        std::lock_guard lock { memory_mutex };
        // A spare block is reused only if it has the same type and exceeds the request by at most
        // a quarter. For 8 MiB asked, a spare of 8 to 10 MiB qualifies; of those the smallest is
        // taken.
        auto reused = take_smallest(spare_memory, [&](Allocation const& a) {
            return a.type == *chosen && a.size >= requirements.size
                && a.size - requirements.size <= requirements.size / 4;
        });
        if (reused) {
            // `memory_bytes` counts memory in use and `spare_bytes` memory kept idle, so a reuse
            // moves the size from one to the other.
            spare_bytes -= reused->size;
            memory_bytes += reused->size;
            return *reused;
        }
    }
    VkMemoryAllocateInfo info {
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .allocationSize = requirements.size,
        .memoryTypeIndex = *chosen,
    };
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateMemory(device, &info, nullptr, &memory); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, std::string { what } + ": allocating memory"));
    memory_bytes += requirements.size;
    return Allocation { .memory = memory, .size = requirements.size, .type = *chosen };
}

// Freed memory is shelved for reuse. A block over 48 MiB is freed at once; otherwise the oldest
// spares are evicted until the spare total is at most 48 MiB. The `vkFreeMemory` calls run after
// `memory_mutex` is released.
void DeviceState::release(Allocation const& allocation)
{
    if (allocation.memory == VK_NULL_HANDLE)
        return;
    memory_bytes -= allocation.size;
    std::vector<VkDeviceMemory> evicted;
    {
        std::lock_guard lock { memory_mutex };
        if (allocation.size > kept_spare_bytes) {
            evicted.push_back(allocation.memory);
        } else {
            spare_memory.push_back(allocation);
            spare_bytes += allocation.size;
            while (spare_bytes > kept_spare_bytes) {
                evicted.push_back(spare_memory.front().memory);
                spare_bytes -= spare_memory.front().size;
                spare_memory.pop_front();
            }
        }
    }
    for (VkDeviceMemory memory : evicted)
        vkFreeMemory(device, memory, nullptr);
}

// Expects `pending_mutex` held, as its callers do. The chunk leaves `memory_bytes` even when kept,
// because kept chunks are counted in `free_chunk_bytes`.
void DeviceState::shelve_chunk_locked(StagingChunk const& chunk)
{
    memory_bytes -= chunk.memory_size;
    if (chunk.memory_size > kept_staging_bytes) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        vkFreeMemory(device, chunk.memory, nullptr);
        return;
    }
    // The newest are kept: the next copies are most likely of the sizes just copied.
    free_chunks.push_back(chunk);
    free_chunk_bytes += chunk.memory_size;
    // The oldest chunks sit at the front, so eviction removes them first until at most 16 MiB
    // remains.
    while (free_chunk_bytes > kept_staging_bytes) {
        StagingChunk const& oldest = free_chunks.front();
        free_chunk_bytes -= oldest.memory_size;
        vkDestroyBuffer(device, oldest.buffer, nullptr);
        vkFreeMemory(device, oldest.memory, nullptr);
        free_chunks.erase(free_chunks.begin());
    }
}

// Each slot is its own transient pool with one primary buffer, so resetting the pool resets
// exactly that buffer. Free slots are reused last-in first-out; only a newly created slot raises
// `live_command_buffers`.
Result<CommandSlot> DeviceState::take_slot()
{
    {
        std::lock_guard lock { pool_mutex };
        if (!free_slots.empty()) {
            CommandSlot slot = free_slots.back();
            free_slots.pop_back();
            return slot;
        }
    }
    VkCommandPoolCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
        .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
        .queueFamilyIndex = queue_family,
    };
    CommandSlot slot;
    if (VkResult r = vkCreateCommandPool(device, &info, nullptr, &slot.pool); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Creating a command pool"));
    VkCommandBufferAllocateInfo alloc {
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = slot.pool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = 1,
    };
    // If the buffer cannot be allocated, the new pool is destroyed, so a failure leaks nothing.
    if (VkResult r = vkAllocateCommandBuffers(device, &alloc, &slot.cb); r != VK_SUCCESS) {
        vkDestroyCommandPool(device, slot.pool, nullptr);
        return std::unexpected(vk_error(r, "Allocating a command buffer"));
    }
    ++live_command_buffers;
    return slot;
}

// The pool is reset before it is shelved, so a reused slot starts empty. Beyond 40 kept slots it
// is destroyed and the live count drops.
void DeviceState::return_slot(CommandSlot const& slot)
{
    vkResetCommandPool(device, slot.pool, 0);
    {
        std::lock_guard lock { pool_mutex };
        if (free_slots.size() < kept_command_slots) {
            free_slots.push_back(slot);
            return;
        }
    }
    vkDestroyCommandPool(device, slot.pool, nullptr);
    --live_command_buffers;
}

// Records the byte range [begin, end) written to a buffer in this batch. A write overlapping an
// earlier one gets a transfer barrier first. For example, after [0,64), a write of [32,96)
// overlaps, while [64,128) does not, since the ends are exclusive.
void PendingBatch::order_write(BufferState const& buffer, VkDeviceSize begin, VkDeviceSize end)
{
    auto& ranges = written[&buffer];
    bool overlaps =
        std::ranges::any_of(ranges, [&](Range const& r) { return r.begin < end && begin < r.end; });
    if (overlaps) {
        // The barrier orders the new write after every earlier one and clears the whole map, so
        // only this new range is tracked afterwards.
        transfer_barrier();
        // Looked up again because clearing the map destroyed the vector `ranges` referred to.
        written[&buffer].push_back({ begin, end });
        return;
    }
    ranges.push_back({ begin, end });
}

void PendingBatch::transfer_barrier()
{
    memory_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
    written.clear();
}

// The upload command buffer is started lazily on the first write after a submission. `record` runs
// with `pending_mutex` held, so writes from different threads go into one batch in turn.
Result<void> DeviceState::with_pending(std::function<Result<void>(PendingBatch&)> const& record)
{
    std::lock_guard lock { pending_mutex };
    if (pending.cb == VK_NULL_HANDLE) {
        auto slot = take_slot();
        if (!slot)
            return std::unexpected(slot.error());
        VkCommandBufferBeginInfo begin { .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
            .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT };
        if (VkResult r = vkBeginCommandBuffer(slot->cb, &begin); r != VK_SUCCESS) {
            // On a failed begin the slot goes back to the free list, and `pending` stays empty.
            return_slot(*slot);
            return std::unexpected(vk_error(r, "Beginning the upload command buffer"));
        }
        // Earlier submissions may still read what these copies overwrite.
        memory_barrier(slot->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
            VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT);
        pending.commands = *slot;
        pending.cb = slot->cb;
    }
    return record(pending);
}

// Expects `pending_mutex` held, as inside a `with_pending` callback: `free_chunks` and
// `pending_staged` are guarded by it elsewhere. Sizes are rounded up to 16 bytes, so 100 bytes
// asks for 112.
Result<StagingChunk*> DeviceState::staging(PendingBatch& batch, VkDeviceSize size)
{
    size = (size + 15) & ~VkDeviceSize { 15 };
    if (!batch.chunks.empty()) {
        StagingChunk& last = batch.chunks.back();
        if (last.size - last.used >= size)
            return &last;
    }
    // Otherwise the smallest kept chunk that is large enough is reused, and its memory moves back
    // from the spare count to the in-use count.
    if (auto kept = take_smallest(free_chunks, [&](StagingChunk const& c) { return c.size >= size; })) {
        StagingChunk chunk = *kept;
        free_chunk_bytes -= chunk.memory_size;
        memory_bytes += chunk.memory_size;
        chunk.used = 0;
        batch.chunks.push_back(chunk);
        batch.staged += chunk.memory_size;
        pending_staged = batch.staged;
        return &batch.chunks.back();
    }
    // A new chunk is rounded up to whole mebibytes: 112 bytes gives 1 MiB, and 1.5 MiB gives 2
    // MiB.
    StagingChunk chunk { .size = (size + staging_chunk_size - 1) / staging_chunk_size * staging_chunk_size };
    VkBufferCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = chunk.size,
        .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    if (VkResult r = vkCreateBuffer(device, &info, nullptr, &chunk.buffer); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Creating a staging buffer"));
    VkMemoryRequirements requirements {};
    vkGetBufferMemoryRequirements(device, chunk.buffer, &requirements);
    // Staging memory must be host-visible and coherent, so writes through the mapping need no
    // flush.
    auto memory = allocate(requirements,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0, "Staging buffer");
    if (!memory) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        return std::unexpected(memory.error());
    }
    chunk.memory = memory->memory;
    chunk.memory_size = memory->size;
    vkBindBufferMemory(device, chunk.buffer, chunk.memory, 0);
    void* mapped = nullptr;
    // The whole chunk is mapped once and stays mapped while the chunk is kept.
    if (VkResult r = vkMapMemory(device, chunk.memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        release(*memory);
        return std::unexpected(vk_error(r, "Mapping a staging buffer"));
    }
    chunk.mapped = static_cast<std::byte*>(mapped);
    batch.chunks.push_back(chunk);
    batch.staged += chunk.memory_size;
    pending_staged = batch.staged;
    return &batch.chunks.back();
}

// Hands over the pending batch and leaves an empty one behind. A final barrier makes the batch's
// transfer writes visible to every later stage before its buffer is ended. If ending fails, the
// slot and chunks are recycled and the writes are lost.
Result<PendingBatch> DeviceState::take_pending_locked()
{
    std::lock_guard lock { pending_mutex };
    PendingBatch batch = std::move(pending);
    pending = {};
    pending_staged = 0;
    if (batch.cb != VK_NULL_HANDLE) {
        memory_barrier(batch.cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
        if (VkResult r = vkEndCommandBuffer(batch.cb); r != VK_SUCCESS) {
            return_slot(batch.commands);
            for (auto& chunk : batch.chunks)
                shelve_chunk_locked(chunk);
            return std::unexpected(vk_error(r, "Recording the pending writes"));
        }
    }
    return batch;
}

Result<VkFence> DeviceState::take_fence_locked()
{
    if (!free_fences.empty()) {
        VkFence fence = free_fences.back();
        free_fences.pop_back();
        // A reused fence was signalled when its submission finished, so it must be reset before it
        // is submitted again.
        vkResetFences(device, 1, &fence);
        return fence;
    }
    VkFenceCreateInfo info { .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO };
    VkFence fence = VK_NULL_HANDLE;
    if (VkResult r = vkCreateFence(device, &info, nullptr, &fence); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Creating a fence"));
    return fence;
}

// Failure gives `VK_NULL_HANDLE` rather than an error.
VkSemaphore DeviceState::take_semaphore_locked()
{
    if (!free_semaphores.empty()) {
        VkSemaphore s = free_semaphores.back();
        free_semaphores.pop_back();
        return s;
    }
    VkSemaphoreCreateInfo info { .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO };
    VkSemaphore s = VK_NULL_HANDLE;
    if (vkCreateSemaphore(device, &info, nullptr, &s) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return s;
}

// Submissions are collected in submission order. Without `wait_all`, collection stops at the first
// one whose fence is not signalled, even if later ones have finished. Fences and semaphores go
// straight back to their free lists under the caller's queue lock; command slots, chunks and
// references are left for `recycle`.
std::vector<Submission> DeviceState::collect_finished_locked(bool wait_all)
{
    std::vector<Submission> finished;
    while (!in_flight.empty()) {
        Submission& first = in_flight.front();
        if (wait_all)
            vkWaitForFences(device, 1, &first.fence, VK_TRUE, UINT64_MAX);
        else if (vkGetFenceStatus(device, first.fence) != VK_SUCCESS)
            break;
        free_fences.push_back(first.fence);
        for (VkSemaphore s : first.semaphores)
            free_semaphores.push_back(s);
        first.semaphores.clear();
        finished.push_back(std::move(first));
        in_flight.pop_front();
    }
    return finished;
}

// Called outside the queue lock. For each finished submission it returns the command slots,
// shelves the chunks under `pending_mutex`, then drops the object references.
void DeviceState::recycle(std::vector<Submission>& finished)
{
    for (auto& s : finished) {
        for (CommandSlot const& slot : s.commands)
            return_slot(slot);
        {
            std::lock_guard lock { pending_mutex };
            for (auto& chunk : s.chunks)
                shelve_chunk_locked(chunk);
        }
        s.refs.clear(); // objects dropped meanwhile are destroyed here, outside the queue lock
    }
    finished.clear();
}

void DeviceState::poll_finished()
{
    std::vector<Submission> finished;
    {
        // Non-blocking: if another thread holds the queue lock, this poll does nothing.
        std::unique_lock lock { queue_mutex, std::try_to_lock };
        if (!lock.owns_lock() || in_flight.empty())
            return;
        finished = collect_finished_locked(false);
    }
    recycle(finished);
}

// Clears a texture's image to zero the first time it is needed, then moves it to its resting
// layout. The flag is checked once before and once under the pending lock, so two threads cannot
// both record the clear. Textures without memory are skipped.
Result<void> DeviceState::define(std::shared_ptr<TextureState> const& texture)
{
    if (texture->memory == VK_NULL_HANDLE || texture->defined.load(std::memory_order_acquire))
        return {};
    return with_pending([&](PendingBatch& batch) -> Result<void> {
        if (texture->defined.load(std::memory_order_relaxed))
            return {};
        image_barrier(
            batch.cb, texture->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkClearColorValue zero {};
        VkImageSubresourceRange range { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        vkCmdClearColorImage(
            batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        image_barrier(batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture->resting);
        // The reference keeps the texture alive until the batch's submission has finished.
        batch.refs.push_back(texture);
        texture->defined.store(true, std::memory_order_release);
        return {};
    });
}

// Fills the whole buffer with zeros once, under the same check-twice rule as for textures.
Result<void> DeviceState::define(std::shared_ptr<BufferState> const& buffer)
{
    if (buffer->defined.load(std::memory_order_acquire))
        return {};
    return with_pending([&](PendingBatch& batch) -> Result<void> {
        if (buffer->defined.load(std::memory_order_relaxed))
            return {};
        vkCmdFillBuffer(batch.cb, buffer->buffer, 0, VK_WHOLE_SIZE, 0);
        // The barrier orders later copies in this batch after the fill, and restarts overlap
        // tracking.
        batch.transfer_barrier();
        batch.refs.push_back(buffer);
        buffer->defined.store(true, std::memory_order_release);
        return {};
    });
}

// Blocks on every fence in flight; unlike `wait_queue_idle`, it does not wait for presentation.
void DeviceState::wait_idle()
{
    std::vector<Submission> finished;
    {
        std::lock_guard lock { queue_mutex };
        finished = collect_finished_locked(true);
    }
    recycle(finished);
}

void DeviceState::wait_queue_idle()
{
    std::vector<Submission> finished;
    {
        std::lock_guard lock { queue_mutex };
        // Also waits for presentation, which no fence covers.
        vkQueueWaitIdle(queue);
        finished = collect_finished_locked(true);
    }
    recycle(finished);
}

// At most two rounds. The first round tries the existing pools, creating one only if none exist
// yet. The second round creates a fresh pool and tries again, newest pool first. Any error other
// than a full or fragmented pool fails at once.
Result<std::pair<VkDescriptorSet, VkDescriptorPool>> DeviceState::allocate_set(VkDescriptorSetLayout layout)
{
    std::lock_guard lock { descriptor_mutex };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || descriptor_pools.empty()) {
            std::array sizes {
                VkDescriptorPoolSize { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets_per_descriptor_pool },
                VkDescriptorPoolSize { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, sets_per_descriptor_pool },
                VkDescriptorPoolSize { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, sets_per_descriptor_pool },
                VkDescriptorPoolSize { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, sets_per_descriptor_pool },
                VkDescriptorPoolSize { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sets_per_descriptor_pool * 2 },
                VkDescriptorPoolSize { VK_DESCRIPTOR_TYPE_SAMPLER, sets_per_descriptor_pool * 2 },
            };
            // `FREE_DESCRIPTOR_SET_BIT` is what lets `free_set` return single sets to their pool.
            VkDescriptorPoolCreateInfo info {
                .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO,
                .flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT,
                .maxSets = sets_per_descriptor_pool,
                .poolSizeCount = static_cast<uint32_t>(sizes.size()),
                .pPoolSizes = sizes.data(),
            };
            VkDescriptorPool pool = VK_NULL_HANDLE;
            if (VkResult r = vkCreateDescriptorPool(device, &info, nullptr, &pool); r != VK_SUCCESS)
                return std::unexpected(vk_error(r, "Creating a descriptor pool"));
            descriptor_pools.push_back(pool);
        }
        // Newest pools first: older ones are usually full.
        for (auto it = descriptor_pools.rbegin(); it != descriptor_pools.rend(); ++it) {
            VkDescriptorSetAllocateInfo alloc {
                .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                .descriptorPool = *it,
                .descriptorSetCount = 1,
                .pSetLayouts = &layout,
            };
            VkDescriptorSet set = VK_NULL_HANDLE;
            VkResult r = vkAllocateDescriptorSets(device, &alloc, &set);
            if (r == VK_SUCCESS)
                return std::pair { set, *it };
            if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
                return std::unexpected(vk_error(r, "Allocating a descriptor set"));
        }
    }
    // Reached only if even a newly created pool refused the set.
    return std::unexpected(
        Error { ErrorKind::OutOfMemory, "Allocating a descriptor set: every pool is full" });
}

// The pool is locked because Vulkan requires access to a descriptor pool to be externally
// synchronized.
void DeviceState::free_set(VkDescriptorPool pool, VkDescriptorSet set)
{
    std::lock_guard lock { descriptor_mutex };
    vkFreeDescriptorSets(device, pool, 1, &set);
}

} // namespace detail

// ---- Device ---------------------------------------------------------------------------------

Device::Device(std::shared_ptr<DeviceState> state)
    : state_(std::move(state))
{
}
Device::~Device() = default;

Queue Device::queue() const { return Queue { state_ }; }
Limits const& Device::limits() const { return state_->limits; }
AdapterInfo Device::adapter_info() const { return state_->info; }

// With `wait` true this blocks until every submission in flight has finished; otherwise it
// collects only those already done, in order.
void Device::poll(bool wait) const
{
    std::vector<Submission> finished;
    {
        std::lock_guard lock { state_->queue_mutex };
        finished = state_->collect_finished_locked(wait);
    }
    state_->recycle(finished);
}

DeviceStats Device::stats() const
{
    DeviceStats stats;
    {
        // Under the queue lock, so an object of a submission counted in flight counts too.
        std::lock_guard lock { state_->queue_mutex };
        stats.submissions_in_flight = state_->in_flight.size();
        stats.textures = state_->live_textures.load();
        stats.buffers = state_->live_buffers.load();
        stats.bind_groups = state_->live_bind_groups.load();
        stats.command_buffers = state_->live_command_buffers.load();
        stats.memory_bytes = state_->memory_bytes.load();
        std::lock_guard pending_lock { state_->pending_mutex };
        // Free staging chunks count as spare bytes, alongside the spare device memory added below
        // under `memory_mutex`.
        stats.spare_bytes = state_->free_chunk_bytes;
    }
    std::lock_guard lock { state_->memory_mutex };
    stats.spare_bytes += state_->spare_bytes;
    return stats;
}

} // namespace platform::gpu
