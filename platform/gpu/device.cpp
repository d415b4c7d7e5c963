// Device internals (memory, command pools, pending writes, submissions in flight) and the
// resources: textures, views, samplers and buffers.
#include "platform/gpu/vk_private.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform::gpu {

using namespace detail;

namespace detail {

namespace {

// Staging chunks come in whole multiples of this, so one of a frame's size serves the next.
constexpr VkDeviceSize staging_chunk_size = 1 << 20;
constexpr VkDeviceSize kept_staging_bytes = VkDeviceSize{ 16 } << 20;
// Released memory kept for reuse: a handful of screen-sized textures.
constexpr VkDeviceSize kept_spare_bytes = VkDeviceSize{ 48 } << 20;
// Writes made while no one submits are sent on their own beyond this much staging, so
// workers uploading ahead of the first frame do not pile up memory without end.
constexpr VkDeviceSize most_pending_staging = VkDeviceSize{ 32 } << 20;
constexpr uint32_t sets_per_descriptor_pool = 256;
// Command slots kept for reuse: enough for the submissions the queue lets run at once and the
// encoders being recorded meanwhile.
constexpr std::size_t kept_command_slots = 40;

struct ResultName {
    VkResult result;
    std::string_view name;
};
constexpr std::array result_names{
    ResultName{ VK_SUCCESS, "VK_SUCCESS" },
    ResultName{ VK_NOT_READY, "VK_NOT_READY" },
    ResultName{ VK_TIMEOUT, "VK_TIMEOUT" },
    ResultName{ VK_INCOMPLETE, "VK_INCOMPLETE" },
    ResultName{ VK_SUBOPTIMAL_KHR, "VK_SUBOPTIMAL_KHR" },
    ResultName{ VK_ERROR_OUT_OF_HOST_MEMORY, "VK_ERROR_OUT_OF_HOST_MEMORY" },
    ResultName{ VK_ERROR_OUT_OF_DEVICE_MEMORY, "VK_ERROR_OUT_OF_DEVICE_MEMORY" },
    ResultName{ VK_ERROR_INITIALIZATION_FAILED, "VK_ERROR_INITIALIZATION_FAILED" },
    ResultName{ VK_ERROR_DEVICE_LOST, "VK_ERROR_DEVICE_LOST" },
    ResultName{ VK_ERROR_MEMORY_MAP_FAILED, "VK_ERROR_MEMORY_MAP_FAILED" },
    ResultName{ VK_ERROR_LAYER_NOT_PRESENT, "VK_ERROR_LAYER_NOT_PRESENT" },
    ResultName{ VK_ERROR_EXTENSION_NOT_PRESENT, "VK_ERROR_EXTENSION_NOT_PRESENT" },
    ResultName{ VK_ERROR_FEATURE_NOT_PRESENT, "VK_ERROR_FEATURE_NOT_PRESENT" },
    ResultName{ VK_ERROR_INCOMPATIBLE_DRIVER, "VK_ERROR_INCOMPATIBLE_DRIVER" },
    ResultName{ VK_ERROR_TOO_MANY_OBJECTS, "VK_ERROR_TOO_MANY_OBJECTS" },
    ResultName{ VK_ERROR_FORMAT_NOT_SUPPORTED, "VK_ERROR_FORMAT_NOT_SUPPORTED" },
    ResultName{ VK_ERROR_FRAGMENTED_POOL, "VK_ERROR_FRAGMENTED_POOL" },
    ResultName{ VK_ERROR_OUT_OF_POOL_MEMORY, "VK_ERROR_OUT_OF_POOL_MEMORY" },
    ResultName{ VK_ERROR_SURFACE_LOST_KHR, "VK_ERROR_SURFACE_LOST_KHR" },
    ResultName{ VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR" },
    ResultName{ VK_ERROR_OUT_OF_DATE_KHR, "VK_ERROR_OUT_OF_DATE_KHR" },
};

struct FormatPair {
    TextureFormat format;
    VkFormat vk;
};
constexpr std::array format_pairs{
    FormatPair{ TextureFormat::Rgba8Unorm, VK_FORMAT_R8G8B8A8_UNORM },
    FormatPair{ TextureFormat::Rgba8UnormSrgb, VK_FORMAT_R8G8B8A8_SRGB },
    FormatPair{ TextureFormat::Bgra8Unorm, VK_FORMAT_B8G8R8A8_UNORM },
    FormatPair{ TextureFormat::Bgra8UnormSrgb, VK_FORMAT_B8G8R8A8_SRGB },
    FormatPair{ TextureFormat::Rgb10a2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32 },
    FormatPair{ TextureFormat::Rgba16Float, VK_FORMAT_R16G16B16A16_SFLOAT },
};

ErrorKind kind_of(VkResult result)
{
    switch (result) {
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_ERROR_OUT_OF_POOL_MEMORY:
    case VK_ERROR_TOO_MANY_OBJECTS: return ErrorKind::OutOfMemory;
    case VK_ERROR_DEVICE_LOST: return ErrorKind::DeviceLost;
    case VK_TIMEOUT:
    case VK_NOT_READY: return ErrorKind::Timeout;
    case VK_ERROR_OUT_OF_DATE_KHR: return ErrorKind::Outdated;
    case VK_ERROR_SURFACE_LOST_KHR: return ErrorKind::Lost;
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
    case VK_ERROR_FEATURE_NOT_PRESENT:
    case VK_ERROR_EXTENSION_NOT_PRESENT: return ErrorKind::Unsupported;
    default: return ErrorKind::Internal;
    }
}

} // namespace

std::string_view vk_result_name(VkResult result)
{
    for (const auto& r : result_names)
        if (r.result == result)
            return r.name;
    return "VkResult unknown";
}

Error vk_error(VkResult result, std::string_view what)
{
    return Error{ kind_of(result), std::string{ what } + " failed (" + std::string{ vk_result_name(result) } + ")" };
}

Error validation_error(std::string message) { return Error{ ErrorKind::Validation, std::move(message) }; }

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
    for (const auto& p : format_pairs)
        if (p.format == format)
            return p.vk;
    return VK_FORMAT_UNDEFINED;
}

TextureFormat from_vk(VkFormat format)
{
    for (const auto& p : format_pairs)
        if (p.vk == format)
            return p.format;
    return TextureFormat::Undefined;
}

void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to)
{
    VkImageMemoryBarrier barrier{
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
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0, nullptr, 0,
        nullptr, 1, &barrier);
}

void memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkAccessFlags src_access, VkPipelineStageFlags dst,
    VkAccessFlags dst_access)
{
    VkMemoryBarrier barrier{ .sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER, .srcAccessMask = src_access, .dstAccessMask = dst_access };
    vkCmdPipelineBarrier(cb, src, dst, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// ---- DeviceState --------------------------------------------------------------------------

DeviceOwner::~DeviceOwner()
{
    if (state)
        state->release_all();
}

void DeviceState::release_all()
{
    std::vector<Submission> finished;
    PendingBatch dropped;
    {
        std::lock_guard lock{ queue_mutex };
        finished = collect_finished_locked(true);
        std::lock_guard pending_lock{ pending_mutex };
        dropped = std::move(pending);
        pending = {};
        pending_staged = 0;
    }
    recycle(finished);
    if (dropped.commands.pool != VK_NULL_HANDLE)
        return_slot(dropped.commands);
    std::lock_guard pending_lock{ pending_mutex };
    for (auto& chunk : dropped.chunks)
        shelve_chunk_locked(chunk);
}

DeviceState::~DeviceState()
{
    if (device == VK_NULL_HANDLE)
        return;
    vkDeviceWaitIdle(device);
    std::vector<Submission> finished = collect_finished_locked(true);
    recycle(finished);
    for (auto& chunk : pending.chunks)
        free_chunks.push_back(chunk);
    for (auto& chunk : free_chunks) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        vkFreeMemory(device, chunk.memory, nullptr);
    }
    for (auto& spare : spare_memory)
        vkFreeMemory(device, spare.memory, nullptr);
    if (pending.commands.pool != VK_NULL_HANDLE)
        free_slots.push_back(pending.commands);
    for (const CommandSlot& slot : free_slots)
        vkDestroyCommandPool(device, slot.pool, nullptr); // and its command buffer
    for (VkFence fence : free_fences)
        vkDestroyFence(device, fence, nullptr);
    for (VkSemaphore semaphore : free_semaphores)
        vkDestroySemaphore(device, semaphore, nullptr);
    for (VkDescriptorPool pool : descriptor_pools)
        vkDestroyDescriptorPool(device, pool, nullptr);
    vkDestroyDevice(device, nullptr);
}

void DeviceState::set_name(VkObjectType type, uint64_t handle, std::string_view name) const
{
    if (!instance->set_object_name || name.empty())
        return;
    std::string text{ name };
    VkDebugUtilsObjectNameInfoEXT info{
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT,
        .objectType = type,
        .objectHandle = handle,
        .pObjectName = text.c_str(),
    };
    instance->set_object_name(device, &info);
}

Result<Allocation> DeviceState::allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags required,
    VkMemoryPropertyFlags preferred, std::string_view what)
{
    std::optional<uint32_t> chosen;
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
        return std::unexpected(Error{ ErrorKind::OutOfMemory, std::string{ what } + ": no suitable memory type" });
    {
        // The closest spare block that is not much larger than asked for.
        std::lock_guard lock{ memory_mutex };
        auto best = spare_memory.end();
        for (auto it = spare_memory.begin(); it != spare_memory.end(); ++it) {
            bool fits = it->type == *chosen && it->size >= requirements.size
                && it->size - requirements.size <= requirements.size / 4;
            if (fits && (best == spare_memory.end() || it->size < best->size))
                best = it;
        }
        if (best != spare_memory.end()) {
            Allocation reused = *best;
            spare_memory.erase(best);
            spare_bytes -= reused.size;
            memory_bytes += reused.size;
            return reused;
        }
    }
    VkMemoryAllocateInfo info{
        .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .allocationSize = requirements.size,
        .memoryTypeIndex = *chosen,
    };
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateMemory(device, &info, nullptr, &memory); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, std::string{ what } + ": allocating memory"));
    memory_bytes += requirements.size;
    return Allocation{ .memory = memory, .size = requirements.size, .type = *chosen };
}

void DeviceState::release(const Allocation& allocation)
{
    if (allocation.memory == VK_NULL_HANDLE)
        return;
    memory_bytes -= allocation.size;
    std::vector<VkDeviceMemory> evicted;
    {
        std::lock_guard lock{ memory_mutex };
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

void DeviceState::shelve_chunk_locked(const StagingChunk& chunk)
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
    while (free_chunk_bytes > kept_staging_bytes) {
        const StagingChunk& oldest = free_chunks.front();
        free_chunk_bytes -= oldest.memory_size;
        vkDestroyBuffer(device, oldest.buffer, nullptr);
        vkFreeMemory(device, oldest.memory, nullptr);
        free_chunks.erase(free_chunks.begin());
    }
}

Result<CommandSlot> DeviceState::take_slot()
{
    {
        std::lock_guard lock{ pool_mutex };
        if (!free_slots.empty()) {
            CommandSlot slot = free_slots.back();
            free_slots.pop_back();
            return slot;
        }
    }
    VkCommandPoolCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO,
        .flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT,
        .queueFamilyIndex = queue_family,
    };
    CommandSlot slot;
    if (VkResult r = vkCreateCommandPool(device, &info, nullptr, &slot.pool); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Creating a command pool"));
    VkCommandBufferAllocateInfo alloc{
        .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO,
        .commandPool = slot.pool,
        .level = VK_COMMAND_BUFFER_LEVEL_PRIMARY,
        .commandBufferCount = 1,
    };
    if (VkResult r = vkAllocateCommandBuffers(device, &alloc, &slot.cb); r != VK_SUCCESS) {
        vkDestroyCommandPool(device, slot.pool, nullptr);
        return std::unexpected(vk_error(r, "Allocating a command buffer"));
    }
    ++live_command_buffers;
    return slot;
}

void DeviceState::return_slot(const CommandSlot& slot)
{
    vkResetCommandPool(device, slot.pool, 0);
    {
        std::lock_guard lock{ pool_mutex };
        if (free_slots.size() < kept_command_slots) {
            free_slots.push_back(slot);
            return;
        }
    }
    vkDestroyCommandPool(device, slot.pool, nullptr);
    --live_command_buffers;
}

void PendingBatch::order_write(const BufferState& buffer, VkDeviceSize begin, VkDeviceSize end)
{
    auto& ranges = written[&buffer];
    bool overlaps = std::ranges::any_of(ranges, [&](const Range& r) { return r.begin < end && begin < r.end; });
    if (overlaps) {
        transfer_barrier();
        written[&buffer].push_back({ begin, end });
        return;
    }
    ranges.push_back({ begin, end });
}

void PendingBatch::transfer_barrier()
{
    memory_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
        VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
    written.clear();
}

Result<void> DeviceState::with_pending(const std::function<Result<void>(PendingBatch&)>& record)
{
    std::lock_guard lock{ pending_mutex };
    if (pending.cb == VK_NULL_HANDLE) {
        auto slot = take_slot();
        if (!slot)
            return std::unexpected(slot.error());
        VkCommandBufferBeginInfo begin{ .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
            .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT };
        if (VkResult r = vkBeginCommandBuffer(slot->cb, &begin); r != VK_SUCCESS) {
            return_slot(*slot);
            return std::unexpected(vk_error(r, "Beginning the upload command buffer"));
        }
        // Earlier submissions may still read what these copies overwrite.
        memory_barrier(slot->cb, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_MEMORY_WRITE_BIT | VK_ACCESS_MEMORY_READ_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT);
        pending.commands = *slot;
        pending.cb = slot->cb;
    }
    return record(pending);
}

Result<StagingChunk*> DeviceState::staging(PendingBatch& batch, VkDeviceSize size)
{
    size = (size + 15) & ~VkDeviceSize{ 15 };
    if (!batch.chunks.empty()) {
        StagingChunk& last = batch.chunks.back();
        if (last.size - last.used >= size)
            return &last;
    }
    auto best = free_chunks.end();
    for (auto it = free_chunks.begin(); it != free_chunks.end(); ++it)
        if (it->size >= size && (best == free_chunks.end() || it->size < best->size))
            best = it;
    if (best != free_chunks.end()) {
        StagingChunk chunk = *best;
        free_chunks.erase(best);
        free_chunk_bytes -= chunk.memory_size;
        memory_bytes += chunk.memory_size;
        chunk.used = 0;
        batch.chunks.push_back(chunk);
        batch.staged += chunk.memory_size;
        pending_staged = batch.staged;
        return &batch.chunks.back();
    }
    StagingChunk chunk{ .size = (size + staging_chunk_size - 1) / staging_chunk_size * staging_chunk_size };
    VkBufferCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = chunk.size,
        .usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    if (VkResult r = vkCreateBuffer(device, &info, nullptr, &chunk.buffer); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Creating a staging buffer"));
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, chunk.buffer, &requirements);
    auto memory = allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0,
        "Staging buffer");
    if (!memory) {
        vkDestroyBuffer(device, chunk.buffer, nullptr);
        return std::unexpected(memory.error());
    }
    chunk.memory = memory->memory;
    chunk.memory_size = memory->size;
    vkBindBufferMemory(device, chunk.buffer, chunk.memory, 0);
    void* mapped = nullptr;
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

Result<PendingBatch> DeviceState::take_pending_locked()
{
    std::lock_guard lock{ pending_mutex };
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
        vkResetFences(device, 1, &fence);
        return fence;
    }
    VkFenceCreateInfo info{ .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO };
    VkFence fence = VK_NULL_HANDLE;
    if (VkResult r = vkCreateFence(device, &info, nullptr, &fence); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "Creating a fence"));
    return fence;
}

VkSemaphore DeviceState::take_semaphore_locked()
{
    if (!free_semaphores.empty()) {
        VkSemaphore s = free_semaphores.back();
        free_semaphores.pop_back();
        return s;
    }
    VkSemaphoreCreateInfo info{ .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO };
    VkSemaphore s = VK_NULL_HANDLE;
    if (vkCreateSemaphore(device, &info, nullptr, &s) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return s;
}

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

void DeviceState::recycle(std::vector<Submission>& finished)
{
    for (auto& s : finished) {
        for (const CommandSlot& slot : s.commands)
            return_slot(slot);
        {
            std::lock_guard lock{ pending_mutex };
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
        std::unique_lock lock{ queue_mutex, std::try_to_lock };
        if (!lock.owns_lock() || in_flight.empty())
            return;
        finished = collect_finished_locked(false);
    }
    recycle(finished);
}

Result<void> DeviceState::define(const std::shared_ptr<TextureState>& texture)
{
    if (texture->memory == VK_NULL_HANDLE || texture->defined.load(std::memory_order_acquire))
        return {};
    return with_pending([&](PendingBatch& batch) -> Result<void> {
        if (texture->defined.load(std::memory_order_relaxed))
            return {};
        image_barrier(batch.cb, texture->image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkClearColorValue zero{};
        VkImageSubresourceRange range{ VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        vkCmdClearColorImage(batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
        image_barrier(batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture->resting);
        batch.refs.push_back(texture);
        texture->defined.store(true, std::memory_order_release);
        return {};
    });
}

Result<void> DeviceState::define(const std::shared_ptr<BufferState>& buffer)
{
    if (buffer->defined.load(std::memory_order_acquire))
        return {};
    return with_pending([&](PendingBatch& batch) -> Result<void> {
        if (buffer->defined.load(std::memory_order_relaxed))
            return {};
        vkCmdFillBuffer(batch.cb, buffer->buffer, 0, VK_WHOLE_SIZE, 0);
        batch.transfer_barrier();
        batch.refs.push_back(buffer);
        buffer->defined.store(true, std::memory_order_release);
        return {};
    });
}

void DeviceState::wait_idle()
{
    std::vector<Submission> finished;
    {
        std::lock_guard lock{ queue_mutex };
        finished = collect_finished_locked(true);
    }
    recycle(finished);
}

void DeviceState::wait_queue_idle()
{
    std::vector<Submission> finished;
    {
        std::lock_guard lock{ queue_mutex };
        // Also waits for presentation, which no fence covers.
        vkQueueWaitIdle(queue);
        finished = collect_finished_locked(true);
    }
    recycle(finished);
}

Result<std::pair<VkDescriptorSet, VkDescriptorPool>> DeviceState::allocate_set(VkDescriptorSetLayout layout)
{
    std::lock_guard lock{ descriptor_mutex };
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1 || descriptor_pools.empty()) {
            std::array sizes{
                VkDescriptorPoolSize{ VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, sets_per_descriptor_pool },
                VkDescriptorPoolSize{ VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, sets_per_descriptor_pool },
                VkDescriptorPoolSize{ VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, sets_per_descriptor_pool },
                VkDescriptorPoolSize{ VK_DESCRIPTOR_TYPE_STORAGE_BUFFER_DYNAMIC, sets_per_descriptor_pool },
                VkDescriptorPoolSize{ VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, sets_per_descriptor_pool * 2 },
                VkDescriptorPoolSize{ VK_DESCRIPTOR_TYPE_SAMPLER, sets_per_descriptor_pool * 2 },
            };
            VkDescriptorPoolCreateInfo info{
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
            VkDescriptorSetAllocateInfo alloc{
                .sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO,
                .descriptorPool = *it,
                .descriptorSetCount = 1,
                .pSetLayouts = &layout,
            };
            VkDescriptorSet set = VK_NULL_HANDLE;
            VkResult r = vkAllocateDescriptorSets(device, &alloc, &set);
            if (r == VK_SUCCESS)
                return std::pair{ set, *it };
            if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL)
                return std::unexpected(vk_error(r, "Allocating a descriptor set"));
        }
    }
    return std::unexpected(Error{ ErrorKind::OutOfMemory, "Allocating a descriptor set: every pool is full" });
}

void DeviceState::free_set(VkDescriptorPool pool, VkDescriptorSet set)
{
    std::lock_guard lock{ descriptor_mutex };
    vkFreeDescriptorSets(device, pool, 1, &set);
}

// ---- Resource states ----------------------------------------------------------------------

TextureState::~TextureState()
{
    if (memory == VK_NULL_HANDLE)
        return; // a swapchain image belongs to its swapchain
    vkDestroyImage(device->device, image, nullptr);
    device->release(allocation);
    --device->live_textures;
}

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

BufferState::~BufferState()
{
    if (buffer == VK_NULL_HANDLE)
        return;
    vkDestroyBuffer(device->device, buffer, nullptr);
    device->release(allocation);
    --device->live_buffers;
}

} // namespace detail

// ---- Device ---------------------------------------------------------------------------------

Device::Device(std::shared_ptr<DeviceState> state) : state_(std::move(state)) { }
Device::~Device() = default;

Queue Device::queue() const { return Queue{ state_ }; }
const Limits& Device::limits() const { return state_->limits; }
AdapterInfo Device::adapter_info() const { return state_->info; }

void Device::poll(bool wait) const
{
    std::vector<Submission> finished;
    {
        std::lock_guard lock{ state_->queue_mutex };
        finished = state_->collect_finished_locked(wait);
    }
    state_->recycle(finished);
}

DeviceStats Device::stats() const
{
    DeviceStats stats;
    {
        // Under the queue lock, so an object of a submission counted in flight counts too.
        std::lock_guard lock{ state_->queue_mutex };
        stats.submissions_in_flight = state_->in_flight.size();
        stats.textures = state_->live_textures.load();
        stats.buffers = state_->live_buffers.load();
        stats.bind_groups = state_->live_bind_groups.load();
        stats.command_buffers = state_->live_command_buffers.load();
        stats.memory_bytes = state_->memory_bytes.load();
        std::lock_guard pending_lock{ state_->pending_mutex };
        stats.spare_bytes = state_->free_chunk_bytes;
    }
    std::lock_guard lock{ state_->memory_mutex };
    stats.spare_bytes += state_->spare_bytes;
    return stats;
}

namespace {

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

VkSamplerAddressMode address(AddressMode mode)
{
    switch (mode) {
    case AddressMode::Repeat: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
    case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
    case AddressMode::ClampToEdge: break;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

VkFilter filter(FilterMode mode) { return mode == FilterMode::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

VkCompareOp compare_op(CompareFunction f)
{
    constexpr std::array ops{ VK_COMPARE_OP_NEVER, VK_COMPARE_OP_LESS, VK_COMPARE_OP_EQUAL, VK_COMPARE_OP_LESS_OR_EQUAL,
        VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS };
    return ops.at(static_cast<std::size_t>(f));
}

} // namespace

Result<Texture> Device::create_texture(const TextureDescriptor& d) const
{
    const std::string what = "Texture " + quoted(d.label);
    if (d.size.width == 0 || d.size.height == 0 || d.size.depth_or_array_layers != 1)
        return std::unexpected(validation_error(what + ": size " + std::to_string(d.size.width) + "x"
            + std::to_string(d.size.height) + "x" + std::to_string(d.size.depth_or_array_layers)
            + " is not a 2D size of at least 1x1 with one layer"));
    if (d.size.width > state_->limits.max_texture_dimension_2d || d.size.height > state_->limits.max_texture_dimension_2d)
        return std::unexpected(validation_error(what + ": size " + std::to_string(d.size.width) + "x"
            + std::to_string(d.size.height) + " exceeds the device limit "
            + std::to_string(state_->limits.max_texture_dimension_2d)));
    if (d.mip_level_count != 1 || d.sample_count != 1)
        return std::unexpected(Error{ ErrorKind::Unsupported, what + ": only one mip level and one sample are supported" });
    if (to_vk(d.format) == VK_FORMAT_UNDEFINED)
        return std::unexpected(validation_error(what + ": the format is undefined"));
    if (d.usage == TextureUsage::None)
        return std::unexpected(validation_error(what + ": no usage given"));
    if (!d.view_formats.empty())
        return std::unexpected(Error{ ErrorKind::Unsupported, what + ": extra view formats are not supported" });

    state_->poll_finished();
    auto state = std::make_shared<TextureState>();
    state->device = state_->strong();
    state->descriptor = d;
    state->resting = resting_layout(d.usage);
    VkImageCreateInfo info{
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
    if (VkResult r = vkCreateImage(device, &info, nullptr, &state->image); r != VK_SUCCESS) {
        state->image = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating the image"));
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, state->image, &requirements);
    auto memory = state_->allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, what);
    if (!memory) {
        vkDestroyImage(device, state->image, nullptr);
        state->image = VK_NULL_HANDLE;
        return std::unexpected(memory.error());
    }
    state->allocation = *memory;
    state->memory = memory->memory;
    ++state_->live_textures;
    vkBindImageMemory(device, state->image, state->memory, 0);
    state_->set_name(VK_OBJECT_TYPE_IMAGE, reinterpret_cast<uint64_t>(state->image), d.label);
    // New textures read as transparent black: zeroed (and put in their usual layout) before
    // their first use, unless a write covering all of them comes first. Nothing is recorded
    // now, so a texture dropped unused goes at once.
    return Texture{ std::move(state) };
}

Result<Sampler> Device::create_sampler(const SamplerDescriptor& d) const
{
    const std::string what = "Sampler " + quoted(d.label);
    if (d.lod_min_clamp < 0.0f || d.lod_max_clamp < d.lod_min_clamp)
        return std::unexpected(validation_error(what + ": the level-of-detail range is not ordered"));
    if (d.anisotropy_clamp != 1)
        return std::unexpected(Error{ ErrorKind::Unsupported, what + ": anisotropic filtering is not supported" });
    VkSamplerCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO,
        .magFilter = filter(d.mag_filter),
        .minFilter = filter(d.min_filter),
        .mipmapMode = d.mipmap_filter == MipmapFilterMode::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST,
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
    if (VkResult r = vkCreateSampler(state_->device, &info, nullptr, &state->sampler); r != VK_SUCCESS) {
        state->sampler = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    state_->set_name(VK_OBJECT_TYPE_SAMPLER, reinterpret_cast<uint64_t>(state->sampler), d.label);
    return Sampler{ std::move(state) };
}

namespace {

// The checks every write passes; usage is checked by the caller.
Result<void> record_buffer_write(DeviceState& device, const std::shared_ptr<BufferState>& buffer, uint64_t offset,
    std::span<const std::byte> data)
{
    const auto& b = *buffer;
    const std::string what = "write_buffer to buffer " + quoted(b.descriptor.label);
    if (offset % 4 != 0 || data.size() % 4 != 0)
        return std::unexpected(validation_error(what + ": offset and size must be multiples of 4"));
    if (offset > b.descriptor.size || data.size() > b.descriptor.size - offset)
        return std::unexpected(validation_error(what + ": " + std::to_string(data.size()) + " bytes at offset "
            + std::to_string(offset) + " do not fit in " + std::to_string(b.descriptor.size)));
    if (data.empty())
        return {};
    return device.with_pending([&](PendingBatch& batch) -> Result<void> {
        auto chunk = device.staging(batch, data.size());
        if (!chunk)
            return std::unexpected(chunk.error());
        StagingChunk& c = **chunk;
        std::memcpy(c.mapped + c.used, data.data(), data.size());
        VkBufferCopy region{ .srcOffset = c.used, .dstOffset = offset, .size = data.size() };
        c.used += (data.size() + 15) & ~std::size_t{ 15 };
        if (!buffer->defined.load(std::memory_order_relaxed)) {
            if (offset != 0 || data.size() < b.descriptor.size) {
                vkCmdFillBuffer(batch.cb, b.buffer, 0, VK_WHOLE_SIZE, 0);
                batch.transfer_barrier();
            }
            buffer->defined.store(true, std::memory_order_release);
        }
        batch.order_write(b, offset, offset + data.size());
        vkCmdCopyBuffer(batch.cb, c.buffer, b.buffer, 1, &region);
        batch.refs.push_back(buffer);
        return {};
    });
}

} // namespace

Result<Buffer> Device::create_buffer(const BufferDescriptor& d) const
{
    const std::string what = "Buffer " + quoted(d.label);
    if (d.size == 0 || d.size > state_->limits.max_buffer_size)
        return std::unexpected(validation_error(what + ": size " + std::to_string(d.size) + " is not within 1 to "
            + std::to_string(state_->limits.max_buffer_size)));
    if (d.usage == BufferUsage::None)
        return std::unexpected(validation_error(what + ": no usage given"));
    bool mappable = has(d.usage, BufferUsage::MapRead) || has(d.usage, BufferUsage::MapWrite);
    state_->poll_finished();
    auto state = std::make_shared<BufferState>();
    state->device = state_->strong();
    state->descriptor = d;
    VkBufferCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = (d.size + 3) & ~uint64_t{ 3 },
        .usage = buffer_usage(d.usage),
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    VkDevice device = state_->device;
    if (VkResult r = vkCreateBuffer(device, &info, nullptr, &state->buffer); r != VK_SUCCESS) {
        state->buffer = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, what + ": creating"));
    }
    ++state_->live_buffers;
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, state->buffer, &requirements);
    auto memory = mappable
        ? state_->allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
              VK_MEMORY_PROPERTY_HOST_CACHED_BIT, what)
        : state_->allocate(requirements, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, what);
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
        if (VkResult r = vkMapMemory(device, state->memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS)
            return std::unexpected(vk_error(r, what + ": mapping to zero it"));
        std::memset(mapped, 0, state->allocation.size);
        vkUnmapMemory(device, state->memory);
        state->defined = true;
    }
    return Buffer{ std::move(state) };
}

Result<Buffer> Device::create_buffer_init(const BufferInitDescriptor& d) const
{
    // The size is padded to whole words, so contents of any length can be copied in.
    std::vector<std::byte> padded(d.contents.begin(), d.contents.end());
    padded.resize((padded.size() + 3) & ~std::size_t{ 3 });
    auto buffer = create_buffer(BufferDescriptor{ .label = d.label, .size = padded.size(), .usage = d.usage });
    if (!buffer)
        return buffer;
    auto written = record_buffer_write(*state_, buffer->state_, 0, padded);
    if (!written)
        return std::unexpected(written.error());
    return buffer;
}

// ---- Queue writes -------------------------------------------------------------------------

Queue::Queue(std::shared_ptr<DeviceState> state) : state_(std::move(state)) { }
Queue::~Queue() = default;

Result<void> Queue::write_buffer(const Buffer& buffer, uint64_t offset, std::span<const std::byte> data) const
{
    if (!buffer.state_)
        return std::unexpected(validation_error("write_buffer: the buffer is empty"));
    if (!has(buffer.state_->descriptor.usage, BufferUsage::CopyDst))
        return std::unexpected(validation_error("write_buffer to buffer " + quoted(buffer.state_->descriptor.label)
            + ": the buffer lacks the CopyDst usage"));
    auto written = record_buffer_write(*state_, buffer.state_, offset, data);
    if (!written)
        return written;
    return flush_if_full();
}

Result<void> Queue::flush_if_full() const
{
    if (state_->pending_staged.load() <= most_pending_staging)
        return {};
    auto submitted = submit(std::span<CommandBuffer>{});
    // The writer waits for all but this submission, so at most one such batch is in flight.
    std::vector<Submission> finished;
    {
        std::lock_guard lock{ state_->queue_mutex };
        finished = state_->collect_finished_locked(false);
        while (state_->in_flight.size() > 1) {
            vkWaitForFences(state_->device, 1, &state_->in_flight.front().fence, VK_TRUE, UINT64_MAX);
            auto more = state_->collect_finished_locked(false);
            std::move(more.begin(), more.end(), std::back_inserter(finished));
        }
    }
    state_->recycle(finished);
    return submitted;
}

Result<void> Queue::write_texture(const ImageCopyTexture& destination, std::span<const std::byte> data,
    const TextureDataLayout& layout, const Extent3d& size) const
{
    if (!destination.texture || !destination.texture->state_)
        return std::unexpected(validation_error("write_texture: no texture given"));
    auto texture = destination.texture->state_;
    const auto& d = texture->descriptor;
    const std::string what = "write_texture to texture " + quoted(d.label);
    if (texture->memory == VK_NULL_HANDLE)
        return std::unexpected(validation_error(what + ": a surface texture cannot be written"));
    if (!has(d.usage, TextureUsage::CopyDst))
        return std::unexpected(validation_error(what + ": the texture lacks the CopyDst usage"));
    if (destination.mip_level != 0 || destination.origin.z != 0 || size.depth_or_array_layers != 1)
        return std::unexpected(validation_error(what + ": only mip level 0 and one layer exist"));
    if (size.width == 0 || size.height == 0)
        return {};
    if (destination.origin.x > d.size.width || size.width > d.size.width - destination.origin.x
        || destination.origin.y > d.size.height || size.height > d.size.height - destination.origin.y)
        return std::unexpected(validation_error(what + ": the region lies outside the texture"));
    const uint64_t texel = bytes_per_texel(d.format);
    const uint64_t row = size.width * texel;
    const uint64_t pitch = layout.bytes_per_row.value_or(static_cast<uint32_t>(row));
    const uint64_t rows = layout.rows_per_image.value_or(size.height);
    if (pitch < row || rows < size.height || pitch % texel != 0)
        return std::unexpected(validation_error(what + ": bytes per row or rows per image too small"));
    const uint64_t needed = layout.offset + pitch * (size.height - 1) + row;
    if (needed > data.size())
        return std::unexpected(validation_error(what + ": " + std::to_string(data.size()) + " bytes given, "
            + std::to_string(needed) + " needed"));
    auto written = state_->with_pending([&](PendingBatch& batch) -> Result<void> {
        const uint64_t copied = pitch * (size.height - 1) + row;
        auto chunk = state_->staging(batch, copied);
        if (!chunk)
            return std::unexpected(chunk.error());
        StagingChunk& c = **chunk;
        std::memcpy(c.mapped + c.used, data.data() + layout.offset, copied);
        VkBufferImageCopy region{
            .bufferOffset = c.used,
            .bufferRowLength = static_cast<uint32_t>(pitch / texel),
            .bufferImageHeight = 0,
            .imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 },
            .imageOffset = { static_cast<int32_t>(destination.origin.x), static_cast<int32_t>(destination.origin.y), 0 },
            .imageExtent = { size.width, size.height, 1 },
        };
        c.used += (copied + 15) & ~uint64_t{ 15 };
        VkImageLayout from = texture->resting;
        if (!texture->defined.load(std::memory_order_relaxed)) {
            // A first write over all of the texture needs no zeroing before it.
            from = VK_IMAGE_LAYOUT_UNDEFINED;
            bool whole = destination.origin.x == 0 && destination.origin.y == 0 && size.width == d.size.width
                && size.height == d.size.height;
            if (!whole) {
                image_barrier(batch.cb, texture->image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
                VkClearColorValue zero{};
                VkImageSubresourceRange range{ VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
                vkCmdClearColorImage(batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
                from = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            }
            texture->defined.store(true, std::memory_order_release);
        }
        image_barrier(batch.cb, texture->image, from, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        vkCmdCopyBufferToImage(batch.cb, c.buffer, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        image_barrier(batch.cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, texture->resting);
        batch.refs.push_back(texture);
        return {};
    });
    if (!written)
        return written;
    return flush_if_full();
}

// ---- Textures, views, samplers, buffers ---------------------------------------------------

Texture::Texture(std::shared_ptr<TextureState> state) : state_(std::move(state)) { }
Texture::Texture(Texture&&) noexcept = default;
Texture& Texture::operator=(Texture&& other) noexcept
{
    if (this != &other) {
        drop_and_poll(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
Texture::~Texture() { drop_and_poll(state_); }

uint32_t Texture::width() const { return state_->descriptor.size.width; }
uint32_t Texture::height() const { return state_->descriptor.size.height; }
TextureFormat Texture::format() const { return state_->descriptor.format; }
TextureUsage Texture::usage() const { return state_->descriptor.usage; }
const std::string& Texture::label() const { return state_->descriptor.label; }

Result<TextureView> Texture::create_view(const TextureViewDescriptor& d) const
{
    if (!state_)
        return std::unexpected(validation_error("create_view: the texture is empty"));
    VkImageViewCreateInfo info{
        .sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
        .image = state_->image,
        .viewType = VK_IMAGE_VIEW_TYPE_2D,
        .format = to_vk(state_->descriptor.format),
        .subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 },
    };
    auto view = std::make_shared<TextureViewState>();
    view->texture = state_;
    view->label = d.label.empty() ? state_->descriptor.label : d.label;
    if (VkResult r = vkCreateImageView(state_->device->device, &info, nullptr, &view->view); r != VK_SUCCESS) {
        view->view = VK_NULL_HANDLE;
        return std::unexpected(vk_error(r, "View of texture " + quoted(state_->descriptor.label) + ": creating"));
    }
    state_->device->set_name(VK_OBJECT_TYPE_IMAGE_VIEW, reinterpret_cast<uint64_t>(view->view), view->label);
    return TextureView{ std::move(view) };
}

TextureView::TextureView(std::shared_ptr<TextureViewState> state) : state_(std::move(state)) { }
TextureView::TextureView(TextureView&&) noexcept = default;
TextureView& TextureView::operator=(TextureView&&) noexcept = default;
TextureView::~TextureView() = default;
const std::string& TextureView::label() const { return state_->label; }

Sampler::Sampler(std::shared_ptr<SamplerState> state) : state_(std::move(state)) { }
Sampler::Sampler(Sampler&&) noexcept = default;
Sampler& Sampler::operator=(Sampler&&) noexcept = default;
Sampler::~Sampler() = default;

Buffer::Buffer(std::shared_ptr<BufferState> state) : state_(std::move(state)) { }
Buffer::Buffer(Buffer&&) noexcept = default;
Buffer& Buffer::operator=(Buffer&& other) noexcept
{
    if (this != &other) {
        drop_and_poll(state_);
        state_ = std::move(other.state_);
    }
    return *this;
}
Buffer::~Buffer() { drop_and_poll(state_); }

uint64_t Buffer::size() const { return state_->descriptor.size; }
BufferUsage Buffer::usage() const { return state_->descriptor.usage; }
const std::string& Buffer::label() const { return state_->descriptor.label; }

Result<std::vector<std::byte>> Buffer::map_read(uint64_t offset, std::optional<uint64_t> size) const
{
    if (!state_)
        return std::unexpected(validation_error("map_read: the buffer is empty"));
    const auto& d = state_->descriptor;
    const std::string what = "map_read of buffer " + quoted(d.label);
    if (!has(d.usage, BufferUsage::MapRead))
        return std::unexpected(validation_error(what + ": the buffer lacks the MapRead usage"));
    uint64_t length = size.value_or(offset <= d.size ? d.size - offset : 0);
    if (offset > d.size || length > d.size - offset)
        return std::unexpected(validation_error(what + ": the range lies outside the buffer"));
    state_->device->wait_idle();
    std::lock_guard lock{ state_->map_mutex };
    void* mapped = nullptr;
    if (VkResult r = vkMapMemory(state_->device->device, state_->memory, 0, VK_WHOLE_SIZE, 0, &mapped); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what));
    std::vector<std::byte> out(length);
    std::memcpy(out.data(), static_cast<std::byte*>(mapped) + offset, length);
    vkUnmapMemory(state_->device->device, state_->memory);
    return out;
}

} // namespace platform::gpu
