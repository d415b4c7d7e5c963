#pragma once
// Back-end state behind the public handles. Only the layer's own .cpp files include this.
#include "platform/gpu/gpu.hpp"
#include "platform/gpu/surface_pacer.hpp"
#include "platform/x11/window_image.hpp"

#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan.h>
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always

#include <atomic>
#include <deque>
#include <mutex>
#include <type_traits>
#include <unordered_map>

namespace platform::gpu::detail {

// ---- Helpers shared by the back-end files ---------------------------------------------------

Error vk_error(VkResult result, std::string_view what);
std::string_view vk_result_name(VkResult result);
Error validation_error(std::string message);
std::string quoted(std::string_view label); // "\"label\"" or "(unlabelled)"

// A row of a table between one of our enums and Vulkan's.
template <class Ours, class Vk>
struct VkPair {
    Ours ours;
    Vk vk;
};

VkFormat to_vk(TextureFormat format);
TextureFormat from_vk(VkFormat format);

// Vulkan's two-call listing: `list(count, items)` is called for the count, then for as many
// items. A failed first call gives an empty list.
template <class T, class List>
std::vector<T> vk_list(List const& list)
{
    uint32_t count = 0;
    if constexpr (std::is_void_v<std::invoke_result_t<List const&, uint32_t*, T*>>)
        list(&count, static_cast<T*>(nullptr));
    else if (list(&count, static_cast<T*>(nullptr)) != VK_SUCCESS)
        return {};
    std::vector<T> items(count);
    list(&count, items.data());
    items.resize(count);
    return items;
}

void image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to);
void memory_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkAccessFlags src_access,
    VkPipelineStageFlags dst, VkAccessFlags dst_access);

// ---- Instance and adapter ---------------------------------------------------------------------

struct InstanceState {
    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    std::string unavailable; // why there is no instance, when instance is null
    // Only while the validation layer runs: its messages are reported and objects carry
    // their labels in the driver. Otherwise the driver sees no debugging at all.
    bool debug_utils = false;
    bool xlib_surface = false;
    std::function<void(std::string_view)> on_message;
    PFN_vkSetDebugUtilsObjectNameEXT set_object_name = nullptr;

    ~InstanceState();
};

struct AdapterState {
    std::shared_ptr<InstanceState> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    VkPhysicalDeviceProperties properties {};
    AdapterInfo info;
};

// ---- Device -------------------------------------------------------------------------------

// A block of device memory and where it came from, so it can be kept for reuse.
struct Allocation {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t type = 0;
};

// A command pool with the one command buffer recorded from it. Resetting the pool readies
// the buffer for recording again, so a frame makes neither anew.
struct CommandSlot {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
};

struct StagingChunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize memory_size = 0;
    std::byte* mapped = nullptr;
    VkDeviceSize size = 0;
    VkDeviceSize used = 0;
};

struct BufferState;

// Writes recorded for the next submission.
struct PendingBatch {
    CommandSlot commands;
    VkCommandBuffer cb = VK_NULL_HANDLE; // commands.cb once begun
    std::vector<StagingChunk> chunks;
    VkDeviceSize staged = 0; // bytes of the chunks
    std::vector<std::shared_ptr<void>> refs;
    // Buffer ranges copied into since the batch's last barrier over all memory: a copy that
    // overlaps one of them must wait for it, or the earlier write may land last.
    struct Range {
        VkDeviceSize begin;
        VkDeviceSize end;
    };
    std::unordered_map<BufferState const*, std::vector<Range>> written;

    // Orders a copy into [begin, end) of the buffer after the earlier ones it overlaps.
    void order_write(BufferState const& buffer, VkDeviceSize begin, VkDeviceSize end);
    // A barrier from the transfers so far to the later ones, over all memory.
    void transfer_barrier();
};

struct Submission {
    VkFence fence = VK_NULL_HANDLE;
    std::vector<CommandSlot> commands;
    std::vector<StagingChunk> chunks;
    std::vector<VkSemaphore> semaphores;
    std::vector<std::shared_ptr<void>> refs;
};

struct DeviceState {
    std::shared_ptr<InstanceState> instance;
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    Limits limits;
    AdapterInfo info;
    VkPhysicalDeviceMemoryProperties memory_properties {};
    std::string label;
    bool host_memory_import = false; // VK_EXT_external_memory_host is on
    std::weak_ptr<DeviceState> self; // the owning pointer that resources hold

    // Guards the VkQueue, the submissions in flight and the recycled fences and semaphores.
    std::mutex queue_mutex;
    std::deque<Submission> in_flight;
    std::vector<VkFence> free_fences;
    std::vector<VkSemaphore> free_semaphores;

    std::mutex pending_mutex; // after queue_mutex when both are taken
    PendingBatch pending;
    std::vector<StagingChunk> free_chunks;
    VkDeviceSize free_chunk_bytes = 0;
    std::atomic<uint64_t> pending_staged { 0 }; // pending.staged, readable without the lock

    // Memory of released objects, oldest first, kept so the next object of that size needs
    // neither a fresh allocation nor the system's zeroing of its new pages.
    std::mutex memory_mutex; // taken last
    std::deque<Allocation> spare_memory;
    VkDeviceSize spare_bytes = 0;

    // What is alive, for DeviceStats.
    std::atomic<uint64_t> memory_bytes { 0 };
    std::atomic<uint64_t> live_textures { 0 };
    std::atomic<uint64_t> live_buffers { 0 };
    std::atomic<uint64_t> live_bind_groups { 0 };
    std::atomic<uint64_t> live_command_buffers { 0 };

    std::mutex pool_mutex;
    std::vector<CommandSlot> free_slots;

    std::mutex descriptor_mutex;
    std::vector<VkDescriptorPool> descriptor_pools;

    std::mutex translator_mutex;
    std::shared_ptr<void> wgsl_translator; // the shader translator's own type, hidden here

    ~DeviceState();

    void set_name(VkObjectType type, uint64_t handle, std::string_view label) const;
    Result<Allocation> allocate(VkMemoryRequirements const& requirements, VkMemoryPropertyFlags required,
        VkMemoryPropertyFlags preferred, std::string_view what);
    // Keeps the memory for reuse while the spare budget allows, frees it otherwise.
    void release(Allocation const& allocation);
    // Keeps an idle staging chunk while the staging budget allows (pending_mutex held).
    void shelve_chunk_locked(StagingChunk const& chunk);

    // A command buffer in the initial state, from a slot kept for reuse or a new one.
    Result<CommandSlot> take_slot();
    // Resets the slot (its work finished or never submitted) and keeps it for reuse.
    void return_slot(CommandSlot const& slot);

    // Runs `record` on the pending batch's command buffer (begun on first use) under its lock.
    Result<void> with_pending(std::function<Result<void>(PendingBatch&)> const& record);
    Result<StagingChunk*> staging(PendingBatch& batch, VkDeviceSize size);

    // Called with queue_mutex held: takes the pending batch, ended, or a null pool.
    Result<PendingBatch> take_pending_locked();
    Result<VkFence> take_fence_locked();
    VkSemaphore take_semaphore_locked();
    // Moves finished submissions out (queue_mutex held); the caller drops them unlocked.
    std::vector<Submission> collect_finished_locked(bool wait_all);
    void recycle(std::vector<Submission>& finished);
    // Releases what finished submissions held, without waiting (and without waiting for the
    // queue lock: whoever holds it collects them).
    void poll_finished();

    // A texture or buffer is zeroed only when first used without a write covering all of
    // it: the zeroing is recorded then, as a pending write.
    Result<void> define(std::shared_ptr<TextureState> const& texture);
    Result<void> define(std::shared_ptr<BufferState> const& buffer);

    void wait_idle();
    void wait_queue_idle();
    void release_all();
    std::shared_ptr<DeviceState> strong() const { return self.lock(); }

    Result<std::pair<VkDescriptorSet, VkDescriptorPool>> allocate_set(VkDescriptorSetLayout layout);
    void free_set(VkDescriptorPool pool, VkDescriptorSet set);
};

// The handle users share: when the last Device or Queue goes, the work in flight is waited
// for and what it held is released, so the device state itself can go with its objects.
struct DeviceOwner {
    std::shared_ptr<DeviceState> state;
    ~DeviceOwner();
};

// ---- Resources --------------------------------------------------------------------------------

struct SurfaceTextureState;

struct TextureState {
    std::shared_ptr<DeviceState> device;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE; // null for swapchain images
    Allocation allocation;
    // Set (under the device's pending_mutex) once the contents are zeroed or fully written,
    // in recording order; before that the image's layout is undefined.
    std::atomic<bool> defined { false };
    TextureDescriptor descriptor;
    VkImageLayout resting = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    std::shared_ptr<SurfaceTextureState> frame; // set for a swapchain image

    ~TextureState();
};

struct TextureViewState {
    std::shared_ptr<TextureState> texture;
    VkImageView view = VK_NULL_HANDLE;
    std::string label;
    ~TextureViewState();
};

struct SamplerState {
    std::shared_ptr<DeviceState> device;
    VkSampler sampler = VK_NULL_HANDLE;
    std::string label;
    ~SamplerState();
};

struct BufferState {
    std::shared_ptr<DeviceState> device;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    Allocation allocation;
    std::atomic<bool> defined { false }; // as for textures
    BufferDescriptor descriptor;
    std::mutex map_mutex; // one mapping at a time
    ~BufferState();
};

struct BindGroupLayoutState {
    std::shared_ptr<DeviceState> device;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    BindGroupLayoutDescriptor descriptor;
    std::string key; // equal for equal descriptors
    uint32_t dynamic_count = 0;
    ~BindGroupLayoutState();
};

struct BindGroupState {
    std::shared_ptr<DeviceState> device;
    std::shared_ptr<BindGroupLayoutState> layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    std::string label;
    std::vector<std::shared_ptr<void>> resources;
    std::vector<TextureState const*> textures; // sampled here, so not drawable into meanwhile
    // Zeroed when a pass first uses the group, if never written before.
    std::vector<std::shared_ptr<TextureState>> undefined_textures;
    std::vector<std::shared_ptr<BufferState>> undefined_buffers;
    // Size of each dynamic buffer binding in binding order, for offset checks.
    struct Dynamic {
        uint64_t buffer_size;
        uint64_t offset;
        uint64_t range;
    };
    std::vector<Dynamic> dynamic;
    ~BindGroupState();
};

struct PipelineLayoutState {
    std::shared_ptr<DeviceState> device;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::string label;
    std::vector<std::shared_ptr<BindGroupLayoutState>> groups;
    ~PipelineLayoutState();
};

struct ShaderModuleState {
    std::shared_ptr<DeviceState> device;
    std::string label;
    struct Entry {
        ShaderStage stage;
        VkShaderModule module;
    };
    std::unordered_map<std::string, Entry> entries;
    ~ShaderModuleState();
};

struct RenderPipelineState {
    std::shared_ptr<DeviceState> device;
    std::shared_ptr<PipelineLayoutState> layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    std::string label;
    uint32_t vertex_buffer_count = 0;
    TextureFormat color_format = TextureFormat::Undefined;
    ~RenderPipelineState();
};

// Records a write of `data` at `offset` into the pending batch, after the checks every write
// passes; usage is checked by the caller.
Result<void> record_buffer_write(DeviceState& device, std::shared_ptr<BufferState> const& buffer,
    uint64_t offset, std::span<const std::byte> data);

// ---- Recording ----------------------------------------------------------------------------

// Why a surface texture cannot be used any more (presented, or its surface configured
// anew), if so.
std::optional<std::string> stale_frame(TextureState const& texture);

struct EncoderState {
    std::shared_ptr<DeviceState> device;
    std::string label;
    CommandSlot commands; // given to the submission once submitted
    VkCommandBuffer cb = VK_NULL_HANDLE;
    std::optional<Error> error; // the first recording mistake
    std::vector<std::shared_ptr<void>> refs;
    std::vector<std::shared_ptr<SurfaceTextureState>> frames;
    bool finished = false;

    // The open render pass.
    bool in_pass = false;
    std::string pass_label;
    std::vector<std::shared_ptr<TextureViewState>> pass_targets;
    std::shared_ptr<RenderPipelineState> pipeline;
    std::vector<std::shared_ptr<BindGroupState>> groups;
    std::vector<std::vector<uint32_t>> group_offsets;
    uint32_t vertex_buffers_bound = 0; // bit per slot
    bool index_bound = false;
    uint64_t index_count_available = 0;

    void fail(std::string message);
    ~EncoderState();
};

// ---- Surface ----------------------------------------------------------------------------------

// How frames reach the window. A CPU device's swapchain sends every frame through the X
// socket, which costs the server more than the drawing; such a device draws into a texture
// of its own, copied into host memory and put into the window through shared memory.
enum class Presentation { Swapchain, Offscreen };

// The offscreen path's frame: the texture drawn into, and the buffer it is copied into:
// the X image's shared memory itself where the device can import it, host memory of the
// device's own (copied into the image) otherwise.
struct OffscreenFrames {
    std::shared_ptr<TextureState> texture;
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation allocation;
    bool imported = false; // the allocation is the image's memory
    std::byte const* mapped = nullptr; // when not imported
    uint32_t row_words = 0; // texels from one row of the buffer to the next
    VkFence fence = VK_NULL_HANDLE; // signalled once the copy is in the buffer
};

struct SurfaceState {
    std::shared_ptr<InstanceState> instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    XlibWindow target;
    std::shared_ptr<DeviceState> device;
    Presentation presentation = Presentation::Swapchain;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // Made on the first offscreen configuration; the reason it cannot be, once it failed.
    std::optional<platform::x11::WindowImage> image;
    std::optional<std::string> image_unavailable;
    OffscreenFrames offscreen;
    std::optional<std::string> put_failed; // told at the next acquire
    // Frames the display does not pace (a CPU device's) are kept a refresh apart.
    std::optional<SurfacePacer> pacer;
    SurfaceConfiguration config;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::vector<VkImage> images;
    std::vector<VkSemaphore> render_done;
    std::vector<bool> image_used;
    std::vector<std::shared_ptr<TextureState>> textures; // one per image, not owning it
    std::shared_ptr<SurfaceTextureState> held; // acquired and not presented yet
    uint64_t generation = 0; // counts configurations; older frames are stale
    // The configuration whose texture holds the frame last put whole into the window; 0
    // when none does (before the first put, after a failed one).
    uint64_t kept_generation = 0;

    bool configured() const { return swapchain != VK_NULL_HANDLE || offscreen.texture != nullptr; }
    // Where offscreen frames go for this device type, if they can go there.
    bool offscreen_for(DeviceType type);
    platform::x11::WindowImage* window_image();
    void destroy_swapchain();
    void destroy_offscreen();
    ~SurfaceState();
};

struct SurfaceTextureState {
    std::weak_ptr<SurfaceState> surface;
    uint32_t image_index = 0;
    uint64_t generation = 0;
    VkSemaphore acquire = VK_NULL_HANDLE;
    bool acquire_consumed = false;
    bool suboptimal = false;
    bool presented = false;
};

// Drops a handle's state and then releases what finished submissions held, so objects
// dropped while no one submits still go once the GPU is done with them.
template <typename State>
void drop_and_poll(std::shared_ptr<State>& state)
{
    if (!state)
        return;
    std::shared_ptr<DeviceState> device = state->device;
    state.reset();
    if (device)
        device->poll_finished();
}

} // namespace platform::gpu::detail
