// Window surfaces: capabilities, configuration, frames and presentation.
#include "platform/gpu/vk_private.hpp"

#include "platform/log/log.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace platform::gpu {

using namespace detail;

namespace detail {

namespace {
// One second, in nanoseconds, that vkAcquireNextImageKHR may wait. If it gives up, it returns a
// non-success result, which is reported as an error below.
constexpr uint64_t acquire_timeout_ns = 1'000'000'000;
constexpr std::string_view log_target = "platform::gpu";

// Forces either presentation, for tests and measurements: "swapchain" or "shared-memory".
constexpr char const* presentation_variable = "ORVEX_PRESENTATION";

// Maps the accepted environment values to presentations. Lookup is by exact, case-sensitive
// string.
struct PresentationName {
    std::string_view name;
    Presentation presentation;
};
constexpr std::array presentation_names {
    PresentationName { "swapchain", Presentation::Swapchain },
    PresentationName { "shared-memory", Presentation::Offscreen },
};

// An environment value that names a known presentation wins. An unknown value logs a warning and
// falls back to the device rule: CPU devices go offscreen, all others use the swapchain.
Presentation presentation_for(DeviceType type)
{
    // An empty value counts as unset, so it triggers neither the lookup nor the warning.
    if (char const* forced = std::getenv(presentation_variable); forced && *forced) {
        auto named =
            std::ranges::find(presentation_names, std::string_view { forced }, &PresentationName::name);
        if (named != presentation_names.end())
            return named->presentation;
        platform::log::warn(log_target,
            "{}={} names no presentation (swapchain, shared-memory); chosen by the device",
            presentation_variable, forced);
    }
    return type == DeviceType::Cpu ? Presentation::Offscreen : Presentation::Swapchain;
}
} // namespace

bool SurfaceState::offscreen_for(DeviceType type)
{
    // Offscreen needs both the offscreen choice and a window image that can be made. If the image
    // fails, even a CPU device falls back to the swapchain.
    return presentation_for(type) == Presentation::Offscreen && window_image() != nullptr;
}

platform::x11::WindowImage* SurfaceState::window_image()
{
    // The window image is made lazily, at most once. A failure is remembered in image_unavailable,
    // so later calls neither retry nor log again.
    if (!image && !image_unavailable) {
        auto made = platform::x11::WindowImage::create(target.display, target.window, target.image_options);
        if (made) {
            image.emplace(std::move(*made));
        } else {
            image_unavailable = made.error();
            platform::log::info(log_target, "Frames go through the swapchain: {}", made.error());
        }
    }
    return image ? &*image : nullptr;
}

void SurfaceState::destroy_offscreen()
{
    // Returns early when nothing offscreen was configured. Because the reset below empties the
    // texture, a second call also returns here.
    if (!device || !offscreen.texture)
        return;
    // Waits for the queue first, so no pending copy still writes into the buffer or memory freed
    // below.
    device->wait_queue_idle();
    held.reset();
    auto& o = offscreen;
    if (o.buffer != VK_NULL_HANDLE)
        vkDestroyBuffer(device->device, o.buffer, nullptr);
    // Imported memory wraps the X image's own pages and came from vkAllocateMemory directly, so it
    // is freed directly. Host memory from the device allocator is unmapped and given back instead.
    if (o.imported) {
        vkFreeMemory(device->device, o.allocation.memory, nullptr);
    } else if (o.allocation.memory != VK_NULL_HANDLE) {
        vkUnmapMemory(device->device, o.allocation.memory);
        device->release(o.allocation);
    }
    if (o.fence != VK_NULL_HANDLE)
        vkDestroyFence(device->device, o.fence, nullptr);
    // Resetting the whole struct clears the handles, mapping, imported flag and texture together,
    // so stale values cannot survive into the next configuration.
    o = {};
    image_used.clear();
    textures.clear();
}

void SurfaceState::destroy_swapchain()
{
    if (!device)
        return;
    device->wait_queue_idle();
    // The acquire semaphore is destroyed only while no submission has consumed it. Once consumed,
    // it belongs to a submission, which hands it back when recycled.
    if (held && !held->acquire_consumed && held->acquire != VK_NULL_HANDLE)
        vkDestroySemaphore(device->device, held->acquire, nullptr);
    held.reset();
    // There is one render_done semaphore per swapchain image, created in configure.
    for (VkSemaphore s : render_done)
        vkDestroySemaphore(device->device, s, nullptr);
    render_done.clear();
    if (swapchain != VK_NULL_HANDLE)
        vkDestroySwapchainKHR(device->device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    images.clear();
    image_used.clear();
    textures.clear();
}

SurfaceState::~SurfaceState()
{
    // Vulkan requires swapchains to be destroyed before their surface. The offscreen resources go
    // with them, and the surface is last.
    destroy_swapchain();
    destroy_offscreen();
    if (surface != VK_NULL_HANDLE)
        vkDestroySurfaceKHR(instance->instance, surface, nullptr);
}

// Returns why a surface texture may no longer be used, or nullopt. Ordinary textures have no frame
// and are never stale. A frame from generation 3 on a surface reconfigured to generation 4 is
// stale.
std::optional<std::string> stale_frame(TextureState const& texture)
{
    if (!texture.frame)
        return std::nullopt;
    auto surface = texture.frame->surface.lock();
    if (!surface || surface->generation != texture.frame->generation)
        return "the surface texture belongs to an earlier configuration";
    if (texture.frame->presented)
        return "the surface texture was presented already";
    return std::nullopt;
}

} // namespace detail

namespace {

using PresentPair = VkPair<PresentMode, VkPresentModeKHR>;
// The order matters: get_capabilities lists present modes in this order, so FIFO comes first.
constexpr std::array present_pairs {
    PresentPair { PresentMode::Fifo, VK_PRESENT_MODE_FIFO_KHR },
    PresentPair { PresentMode::FifoRelaxed, VK_PRESENT_MODE_FIFO_RELAXED_KHR },
    PresentPair { PresentMode::Immediate, VK_PRESENT_MODE_IMMEDIATE_KHR },
    PresentPair { PresentMode::Mailbox, VK_PRESENT_MODE_MAILBOX_KHR },
};

using AlphaPair = VkPair<CompositeAlphaMode, VkCompositeAlphaFlagBitsKHR>;
// Automatic alpha picks the first entry here that the surface supports, so Opaque is preferred
// when offered.
constexpr std::array alpha_pairs {
    AlphaPair { CompositeAlphaMode::Opaque, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR },
    AlphaPair { CompositeAlphaMode::PreMultiplied, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR },
    AlphaPair { CompositeAlphaMode::PostMultiplied, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR },
    AlphaPair { CompositeAlphaMode::Inherit, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR },
};

// What the offscreen path offers: the layouts of a 24-bit X image, in memory blue, green,
// red and a byte the server ignores.
constexpr std::array offscreen_formats { TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm };
// The offscreen path paces only by the pacer or not at all, so only FIFO and immediate modes are
// offered.
constexpr std::array offscreen_present_modes { PresentMode::Fifo, PresentMode::Immediate };
// The offscreen frame is an ordinary texture, so it can take these usages. StorageBinding is not
// among them.
constexpr TextureUsage offscreen_usages = TextureUsage::RenderAttachment | TextureUsage::CopySrc
    | TextureUsage::CopyDst | TextureUsage::TextureBinding;

// A real GPU's display paces its FIFO itself; a CPU device's frames would go out as fast as
// they are drawn.
std::optional<SurfacePacer> pacer_for(DeviceState const& device, PresentMode mode, XlibWindow const& target)
{
    // Only CPU devices with a FIFO-type present mode get a pacer. Every other combination leaves
    // pacing to the display.
    if (device.info.device_type != DeviceType::Cpu
        || (mode != PresentMode::Fifo && mode != PresentMode::FifoRelaxed))
        return std::nullopt;
    // Without a rate from the X display, the pacer's default rate is used.
    auto const reported =
        platform::x11::refresh_rate(target.display).value_or(SurfacePacer::default_refresh_rate);
    // The log line appears only when paced_rate alters the reported figure. The pacer itself is
    // built with the reported rate.
    if (auto const paced = SurfacePacer::paced_rate(reported); paced != reported)
        platform::log::info(
            log_target, "The display reports {} refreshes a second; frames are paced at {}", reported, paced);
    return SurfacePacer { reported };
}

// The frame's buffer in the X image's shared memory, so the device's copy lands where the
// server reads and the CPU copies nothing more. Fails where the device cannot take it.
Result<void> import_image_memory(DeviceState& dev, OffscreenFrames& o, std::span<uint32_t> pixels)
{
    auto const unsupported = [](std::string why) {
        return std::unexpected(Error { ErrorKind::Unsupported, std::move(why) });
    };
    VkPhysicalDeviceExternalMemoryHostPropertiesEXT host {
        .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_MEMORY_HOST_PROPERTIES_EXT
    };
    VkPhysicalDeviceProperties2 properties { .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2,
        .pNext = &host };
    vkGetPhysicalDeviceProperties2(dev.physical, &properties);
    // minImportedHostPointerAlignment comes from the extension's properties struct, chained
    // through pNext into the properties query above.
    const VkDeviceSize alignment = host.minImportedHostPointerAlignment;
    // The segment is mapped in whole pages: a size rounded up to a page still lies inside it.
    auto const page = static_cast<VkDeviceSize>(sysconf(_SC_PAGESIZE));
    // A zero alignment means the device gave no usable value. An alignment above a page is refused
    // because the size below is rounded only to whole pages. The pixel pointer itself must also be
    // aligned.
    if (alignment == 0 || alignment > page
        || reinterpret_cast<std::uintptr_t>(pixels.data()) % alignment != 0)
        return unsupported("the image's memory does not meet the device's alignment");
    // Rounds the pixel bytes up to whole pages. With a 4096-byte page, 4097 bytes become 8192.
    // This stays inside the segment, which is mapped in whole pages.
    const VkDeviceSize size = (pixels.size_bytes() + page - 1) / page * page;
    // The extension's entry point is looked up by name at run time. A null result means the device
    // does not provide it.
    auto pointer_properties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        vkGetDeviceProcAddr(dev.device, "vkGetMemoryHostPointerPropertiesEXT"));
    VkMemoryHostPointerPropertiesEXT pointer { .sType =
                                                   VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT };
    // memoryTypeBits comes back holding the memory types that can import this exact pointer. It
    // narrows the search below.
    if (!pointer_properties
        || pointer_properties(
               dev.device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, pixels.data(), &pointer)
            != VK_SUCCESS)
        return unsupported("the device does not take the image's memory");

    // The buffer is declared as backed by a host allocation. Its size is the exact pixel bytes,
    // and it is only ever the target of image-to-buffer copies.
    VkExternalMemoryBufferCreateInfo external { .sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_BUFFER_CREATE_INFO,
        .handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT };
    VkBufferCreateInfo buffer_info {
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .pNext = &external,
        .size = pixels.size_bytes(),
        .usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    VkBuffer buffer = VK_NULL_HANDLE;
    if (VkResult r = vkCreateBuffer(dev.device, &buffer_info, nullptr, &buffer); r != VK_SUCCESS)
        return std::unexpected(vk_error(r, "creating the frame's buffer"));
    VkMemoryRequirements requirements {};
    vkGetBufferMemoryRequirements(dev.device, buffer, &requirements);
    std::optional<uint32_t> type;
    constexpr VkMemoryPropertyFlags wanted =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // Takes the first memory type allowed by both the buffer and the pointer that is host-visible
    // and coherent. With buffer bits 0b0110 and pointer bits 0b0100, only type 2 can qualify.
    for (uint32_t i = 0; i < dev.memory_properties.memoryTypeCount && !type; ++i)
        if ((requirements.memoryTypeBits & pointer.memoryTypeBits & (1u << i))
            && (dev.memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted)
            type = i;
    // If the buffer needs more than the page-rounded segment, binding it would reach past the X
    // image's memory.
    if (!type || requirements.size > size) {
        vkDestroyBuffer(dev.device, buffer, nullptr);
        return unsupported("no memory type takes the image's memory");
    }
    VkImportMemoryHostPointerInfoEXT import {
        .sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT,
        .handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT,
        .pHostPointer = pixels.data(),
    };
    VkMemoryAllocateInfo allocate { .sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO,
        .pNext = &import,
        .allocationSize = size,
        .memoryTypeIndex = *type };
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (VkResult r = vkAllocateMemory(dev.device, &allocate, nullptr, &memory); r != VK_SUCCESS) {
        vkDestroyBuffer(dev.device, buffer, nullptr);
        return std::unexpected(vk_error(r, "importing the image's memory"));
    }
    if (VkResult r = vkBindBufferMemory(dev.device, buffer, memory, 0); r != VK_SUCCESS) {
        vkDestroyBuffer(dev.device, buffer, nullptr);
        vkFreeMemory(dev.device, memory, nullptr);
        return std::unexpected(vk_error(r, "binding the image's memory"));
    }
    // The fields are set only on full success. imported then tells destroy_offscreen to free the
    // memory directly and tells present_offscreen to skip the host copy.
    o.buffer = buffer;
    o.allocation = Allocation { .memory = memory, .size = size, .type = *type };
    o.imported = true;
    return {};
}

// With the frame's texture and buffer made: its fence, and the surface's state.
Result<void> finish_offscreen_configuration(
    SurfaceState& s, std::shared_ptr<DeviceState> const& dev, SurfaceConfiguration const& c)
{
    auto& o = s.offscreen;
    VkFenceCreateInfo fence_info { .sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO };
    // The fence starts unsignalled. present_offscreen waits on it after each copy and resets it.
    if (VkResult r = vkCreateFence(dev->device, &fence_info, nullptr, &o.fence); r != VK_SUCCESS) {
        o.fence = VK_NULL_HANDLE;
        // This tears down the whole offscreen configuration, including the texture and buffer
        // already made, so the surface is left unconfigured.
        s.destroy_offscreen();
        return std::unexpected(vk_error(r, "Configuring the surface: creating the frame's fence"));
    }
    // The new generation makes any frame handed out under the old configuration stale, and stops
    // shown_rects from trusting kept_generation.
    ++s.generation;
    s.config = c;
    s.format = to_vk(c.format);
    // The offscreen path has a single frame texture at index 0, which every get_current_texture
    // returns.
    s.textures = { o.texture };
    s.image_used = { true }; // its layout is the texture's own, zeroed on first use
    // Any error left from a put under the old configuration is discarded rather than reported for
    // the new one.
    s.put_failed.reset();
    s.pacer = pacer_for(*dev, c.present_mode, s.target);
    return {};
}

// The rectangles of the frame to show: all of it unless the window holds the rest already.
std::vector<PixelRect> shown_rects(
    SurfaceState const& surface, uint64_t generation, std::optional<std::span<PixelRect const>> changed)
{
    auto const& size = surface.offscreen.texture->descriptor.size;
    PixelRect const whole { 0, 0, size.width, size.height };
    // The whole frame is sent when no change list is given, or when the window does not hold this
    // generation's last frame. For example, after a failed put resets kept_generation to 0.
    if (!changed || surface.kept_generation != generation)
        return { whole };
    std::vector<PixelRect> rects;
    for (auto const& rect : *changed) {
        // Cut to the frame; what lies outside it is not shown.
        uint32_t const x = std::min(rect.x, size.width);
        uint32_t const y = std::min(rect.y, size.height);
        uint32_t const width = std::min(rect.width, size.width - x);
        uint32_t const height = std::min(rect.height, size.height - y);
        if (width > 0 && height > 0)
            rects.push_back({ x, y, width, height });
    }
    return rects;
}

// Copies the frame's rectangles into the host buffer, waits for it, and puts them into the
// window.
void present_offscreen(
    SurfaceState& surface, uint64_t generation, std::optional<std::span<PixelRect const>> changed)
{
    auto& dev = *surface.device;
    auto& o = surface.offscreen;
    auto const& texture = o.texture;
    // The message is kept for the next get_current_texture. Zeroing kept_generation makes the
    // following present send the whole frame.
    auto fail = [&](std::string message) {
        surface.put_failed = std::move(message);
        surface.kept_generation = 0;
    };
    auto const rects = shown_rects(surface, generation, changed);
    // With nothing changed, nothing is copied or put, but the pacer still waits, so FIFO timing
    // holds.
    if (rects.empty()) {
        if (surface.pacer)
            surface.pacer->wait_for_refresh();
        return;
    }

    // A frame nobody drew into shows zeros.
    if (auto defined = dev.define(texture); !defined)
        return fail(defined.error().message);
    auto slot = dev.take_slot();
    if (!slot)
        return fail(slot.error().message);
    VkCommandBuffer cb = slot->cb;
    VkCommandBufferBeginInfo begin { .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
        .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT };
    vkBeginCommandBuffer(cb, &begin);
    // Moves the texture from its resting layout to a copy source, and moves it back after the
    // copy.
    image_barrier(cb, texture->image, texture->resting, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    std::vector<VkBufferImageCopy> regions;
    // Offsets count in 32-bit pixels and then convert to bytes. With 640 words per row, rect
    // (10,2) starts at (2*640+10)*4 = 5160. bufferRowLength keeps the buffer's rows matched to the
    // window image's stride.
    for (auto const& rect : rects)
        regions.push_back({
            .bufferOffset = (VkDeviceSize { rect.y } * o.row_words + rect.x) * 4,
            .bufferRowLength = o.row_words,
            .bufferImageHeight = rect.height,
            .imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 },
            .imageOffset = { static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y), 0 },
            .imageExtent = { rect.width, rect.height, 1 },
        });
    vkCmdCopyImageToBuffer(cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, o.buffer,
        static_cast<uint32_t>(regions.size()), regions.data());
    image_barrier(cb, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, texture->resting);
    // Makes the copy's writes visible to host reads once the fence has been waited on.
    memory_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_HOST_BIT, VK_ACCESS_HOST_READ_BIT);
    vkEndCommandBuffer(cb);

    VkResult copied = VK_SUCCESS;
    std::vector<Submission> finished;
    {
        std::lock_guard lock { dev.queue_mutex };
        // Writes recorded since the last submission (the zeroing above) run first.
        if (auto pending = dev.take_pending_locked(); pending && pending->cb != VK_NULL_HANDLE) {
            Submission writes;
            writes.commands.push_back(pending->commands);
            writes.chunks = std::move(pending->chunks);
            writes.refs = std::move(pending->refs);
            // Starting from a failure code means that finding no free fence counts as a failed
            // submission.
            VkResult r = VK_ERROR_OUT_OF_HOST_MEMORY;
            if (auto fence = dev.take_fence_locked()) {
                writes.fence = *fence;
                VkSubmitInfo info { .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                    .commandBufferCount = 1,
                    .pCommandBuffers = &pending->cb };
                r = vkQueueSubmit(dev.queue, 1, &info, writes.fence);
                // A fence that was taken but not used goes straight back to the pool.
                if (r != VK_SUCCESS)
                    dev.free_fences.push_back(writes.fence);
            }
            if (r == VK_SUCCESS)
                dev.in_flight.push_back(std::move(writes));
            else
                finished.push_back(std::move(writes)); // nothing of it runs
        }
        // The surface's own fence: the copy is waited for here, not collected with the rest.
        VkSubmitInfo info {
            .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO, .commandBufferCount = 1, .pCommandBuffers = &cb
        };
        copied = vkQueueSubmit(dev.queue, 1, &info, o.fence);
        // Other submissions that have finished are collected while the lock is held, and are
        // recycled after it is released.
        auto done = dev.collect_finished_locked(false);
        std::move(done.begin(), done.end(), std::back_inserter(finished));
    }
    dev.recycle(finished);
    if (copied == VK_SUCCESS) {
        // Waits without a timeout for this copy alone, then resets the fence for the next frame.
        vkWaitForFences(dev.device, 1, &o.fence, VK_TRUE, UINT64_MAX);
        vkResetFences(dev.device, 1, &o.fence);
    }
    // The command slot is returned only after the wait, so it is never reused while it may still
    // be executing.
    dev.return_slot(*slot);
    if (copied != VK_SUCCESS)
        return fail(vk_error(copied, "Copying the frame out").message);

    auto& image = *surface.image;
    std::vector<platform::x11::ImageRect> put_rects;
    for (auto const& rect : rects)
        put_rects.push_back({ rect.x, rect.y, rect.width, rect.height });
    // Without imported memory, the mapped host buffer is copied into the X image's pixels row by
    // row for each rectangle. With imported memory, the device already wrote there.
    if (!o.imported) {
        auto pixels = image.pixels();
        for (auto const& rect : rects)
            for (uint32_t y = rect.y; y < rect.y + rect.height; ++y) {
                // The index is in 32-bit pixels: y*row_words + x. The mapped pointer counts bytes,
                // so the same offset times 4 is used on it.
                std::size_t const at = std::size_t { y } * o.row_words + rect.x;
                std::memcpy(pixels.data() + at, o.mapped + at * 4, std::size_t { rect.width } * 4);
            }
    }
    // Pacing happens after the copy and just before the put, so the frame reaches the window at
    // the refresh.
    if (surface.pacer)
        surface.pacer->wait_for_refresh();
    if (auto put = image.put(put_rects); !put)
        return fail(put.error());
    // Records that the window now holds this generation's frame. The next present may then send
    // only its changed rectangles.
    surface.kept_generation = generation;
}

} // namespace

Result<Surface> Instance::create_surface(SurfaceTarget const& target) const
{
    // Win32 targets are refused before any Vulkan call.
    if (auto const* win32 = std::get_if<Win32Window>(&target)) {
        (void)win32;
        return std::unexpected(
            Error { ErrorKind::Unsupported, "Win32 windows are not supported by this build" });
    }
    auto const& xlib = std::get<XlibWindow>(target);
    if (!state_ || state_->instance == VK_NULL_HANDLE)
        return std::unexpected(Error { ErrorKind::SurfaceCreation,
            "No Vulkan instance: " + (state_ ? state_->unavailable : std::string { "empty" }) });
    // The X11 surface extension must be on the instance. The flag is checked rather than calling
    // vkCreateXlibSurfaceKHR blindly.
    if (!state_->xlib_surface)
        return std::unexpected(
            Error { ErrorKind::SurfaceCreation, "The Vulkan driver offers no X11 (Xlib) surfaces" });
    if (!xlib.display || xlib.window == 0)
        return std::unexpected(Error { ErrorKind::SurfaceCreation, "No X11 display or window given" });
    VkXlibSurfaceCreateInfoKHR info {
        .sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
        .dpy = static_cast<Display*>(xlib.display),
        .window = static_cast<Window>(xlib.window),
    };
    auto state = std::make_shared<SurfaceState>();
    state->instance = state_;
    state->target = xlib;
    if (VkResult r = vkCreateXlibSurfaceKHR(state_->instance, &info, nullptr, &state->surface);
        r != VK_SUCCESS) {
        state->surface = VK_NULL_HANDLE;
        Error e = vk_error(r, "Creating the X11 surface");
        // Vulkan's error message is kept, but the error kind is replaced with SurfaceCreation.
        return std::unexpected(Error { ErrorKind::SurfaceCreation, e.message });
    }
    return Surface { std::move(state) };
}

Surface::Surface(std::shared_ptr<SurfaceState> state)
    : state_(std::move(state))
{
}
Surface::~Surface() = default;

// Reports which way frames reach the window under the current configuration. Unconfigured surfaces
// give None.
FramePath Surface::frame_path() const
{
    if (!state_ || !state_->configured())
        return FramePath::None;
    auto const& s = *state_;
    if (s.presentation == Presentation::Swapchain)
        return FramePath::Swapchain;
    // Offscreen configuration requires a window image, so image is set whenever this branch runs.
    if (s.image->transport() == platform::x11::Transport::Socket)
        return FramePath::Socket;
    return s.offscreen.imported ? FramePath::SharedMemory : FramePath::CopiedToSharedMemory;
}

SurfaceCapabilities Surface::get_capabilities(Adapter const& adapter) const
{
    SurfaceCapabilities caps;
    if (!state_ || !adapter.state_)
        return caps;
    // The offscreen path answers with fixed lists and does not query Vulkan.
    if (state_->offscreen_for(adapter.state_->info.device_type)) {
        caps.formats.assign(offscreen_formats.begin(), offscreen_formats.end());
        caps.present_modes.assign(offscreen_present_modes.begin(), offscreen_present_modes.end());
        caps.alpha_modes = { CompositeAlphaMode::Opaque };
        caps.usages = offscreen_usages;
        return caps;
    }
    VkPhysicalDevice physical = adapter.state_->physical;
    VkBool32 supported = VK_FALSE;
    // If the query fails, or the queue family cannot present to this surface, the capabilities
    // come back empty.
    if (vkGetPhysicalDeviceSurfaceSupportKHR(
            physical, adapter.state_->queue_family, state_->surface, &supported)
            != VK_SUCCESS
        || !supported)
        return caps;
    VkSurfaceKHR surface = state_->surface;
    auto formats = vk_list<VkSurfaceFormatKHR>(
        [&](auto... out) { return vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, out...); });
    // Only formats in the sRGB nonlinear colour space with a portable equivalent are listed.
    // Duplicates are skipped, since drivers can list one format under several colour spaces.
    for (auto const& f : formats) {
        TextureFormat format = from_vk(f.format);
        if (f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR && format != TextureFormat::Undefined
            && std::ranges::find(caps.formats, format) == caps.formats.end())
            caps.formats.push_back(format);
    }
    auto modes = vk_list<VkPresentModeKHR>(
        [&](auto... out) { return vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, out...); });
    // In the table's order: FIFO, which shows every frame and draws none the display skips, first.
    for (auto const& p : present_pairs)
        if (std::ranges::find(modes, p.vk) != modes.end())
            caps.present_modes.push_back(p.ours);
    VkSurfaceCapabilitiesKHR surface_caps {};
    // If this query fails, alpha modes and usages stay empty while formats and modes remain
    // listed.
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, state_->surface, &surface_caps) == VK_SUCCESS) {
        for (auto const& a : alpha_pairs)
            if (surface_caps.supportedCompositeAlpha & a.vk)
                caps.alpha_modes.push_back(a.ours);
        // RenderAttachment is always offered. The other usages are added from the surface's
        // supported flags.
        caps.usages = TextureUsage::RenderAttachment;
        if (surface_caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)
            caps.usages = caps.usages | TextureUsage::CopySrc;
        if (surface_caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT)
            caps.usages = caps.usages | TextureUsage::CopyDst;
        if (surface_caps.supportedUsageFlags & VK_IMAGE_USAGE_SAMPLED_BIT)
            caps.usages = caps.usages | TextureUsage::TextureBinding;
    }
    return caps;
}

Result<void> Surface::configure(Device const& device, SurfaceConfiguration const& c) const
{
    if (!state_)
        return std::unexpected(validation_error("configure: the surface is empty"));
    auto dev = device.state_->strong();
    const std::string what = "Configuring the surface";
    // These checks apply to both paths, before the offscreen or swapchain branch is chosen.
    if (c.width == 0 || c.height == 0)
        return std::unexpected(validation_error(
            what + ": the size " + std::to_string(c.width) + "x" + std::to_string(c.height) + " is empty"));
    if (c.width > dev->limits.max_texture_dimension_2d || c.height > dev->limits.max_texture_dimension_2d)
        return std::unexpected(validation_error(what + ": the size exceeds the device limit"));
    if (!c.view_formats.empty())
        return std::unexpected(
            Error { ErrorKind::Unsupported, what + ": extra view formats are not supported" });
    if (!has(c.usage, TextureUsage::RenderAttachment))
        return std::unexpected(validation_error(what + ": the usage must include RenderAttachment"));
    if (state_->offscreen_for(dev->info.device_type))
        return configure_offscreen(device, c);
    VkSurfaceCapabilitiesKHR caps {};
    if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev->physical, state_->surface, &caps);
        r != VK_SUCCESS) {
        Error e = vk_error(r, what);
        // A failed capability query with an Internal error kind is reported as Lost, telling the
        // caller that the surface itself is gone.
        return std::unexpected(e.kind == ErrorKind::Internal ? Error { ErrorKind::Lost, e.message } : e);
    }
    VkSurfaceKHR surface = state_->surface;
    auto formats = vk_list<VkSurfaceFormatKHR>(
        [&](auto... out) { return vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, surface, out...); });
    VkFormat format = to_vk(c.format);
    // The format must be offered in the sRGB nonlinear colour space, the one get_capabilities
    // lists.
    if (std::ranges::none_of(formats, [&](auto const& f) {
            return f.format == format && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        }))
        return std::unexpected(validation_error(
            what + ": the format " + std::string { to_string(c.format) } + " is not offered by the surface"));
    auto modes = vk_list<VkPresentModeKHR>([&](auto... out) {
        return vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, surface, out...);
    });
    auto mode = std::ranges::find(present_pairs, c.present_mode, &PresentPair::ours)->vk;
    if (std::ranges::find(modes, mode) == modes.end())
        return std::unexpected(validation_error(what + ": the present mode "
            + std::string { to_string(c.present_mode) } + " is not offered by the surface"));
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Auto takes the first mode in alpha_pairs order that the surface supports. If none matches,
    // it stays OPAQUE.
    if (c.alpha_mode == CompositeAlphaMode::Auto) {
        for (auto const& a : alpha_pairs)
            if (caps.supportedCompositeAlpha & a.vk) {
                alpha = a.vk;
                break;
            }
    } else {
        alpha = std::ranges::find(alpha_pairs, c.alpha_mode, &AlphaPair::ours)->vk;
        if (!(caps.supportedCompositeAlpha & alpha))
            return std::unexpected(validation_error(what + ": the alpha mode "
                + std::string { to_string(c.alpha_mode) } + " is not offered by the surface"));
    }
    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (has(c.usage, TextureUsage::CopySrc))
        usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has(c.usage, TextureUsage::CopyDst))
        usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has(c.usage, TextureUsage::TextureBinding))
        usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    // Every requested bit must be supported. One unsupported bit, such as SAMPLED, fails the whole
    // configuration.
    if ((caps.supportedUsageFlags & usage) != usage)
        return std::unexpected(validation_error(what + ": the usage is not offered by the surface"));

    // The window may already have another size than the one asked for; the driver allows
    // only what lies between its bounds.
    VkExtent2D extent {
        std::clamp(c.width, caps.minImageExtent.width,
            std::max(caps.minImageExtent.width, caps.maxImageExtent.width)),
        std::clamp(c.height, caps.minImageExtent.height,
            std::max(caps.minImageExtent.height, caps.maxImageExtent.height)),
    };
    // A minimized window can report a zero-sized extent. That is reported as Outdated so the
    // caller can configure again later.
    if (extent.width == 0 || extent.height == 0)
        return std::unexpected(Error { ErrorKind::Outdated, what + ": the window has no area" });
    // One more image than the wanted frame latency, but not below the driver's minimum. A minimum
    // of 2 with a latency of 2 gives 3. A maxImageCount of 0 means no upper limit.
    uint32_t images = std::max(caps.minImageCount, c.desired_maximum_frame_latency + 1);
    if (caps.maxImageCount != 0)
        images = std::min(images, caps.maxImageCount);

    // Any offscreen frame is dropped before a swapchain is built.
    state_->destroy_offscreen();
    VkSwapchainKHR old = state_->swapchain;
    if (state_->device) {
        state_->device->wait_queue_idle();
        // The unconsumed acquire semaphore of a held frame is destroyed, and the frame is
        // released, so no frame survives into the new chain.
        if (state_->held && !state_->held->acquire_consumed && state_->held->acquire != VK_NULL_HANDLE)
            vkDestroySemaphore(state_->device->device, state_->held->acquire, nullptr);
        state_->held.reset();
    }
    // A swapchain from another device cannot serve as oldSwapchain, so it is torn down and the new
    // chain starts fresh.
    if (state_->device && state_->device != dev) {
        state_->destroy_swapchain();
        old = VK_NULL_HANDLE;
    }
    VkSwapchainCreateInfoKHR info {
        .sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR,
        .surface = state_->surface,
        .minImageCount = images,
        .imageFormat = format,
        .imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR,
        .imageExtent = extent,
        .imageArrayLayers = 1,
        .imageUsage = usage,
        .imageSharingMode = VK_SHARING_MODE_EXCLUSIVE,
        .preTransform = caps.currentTransform,
        .compositeAlpha = alpha,
        .presentMode = mode,
        .clipped = VK_TRUE,
        .oldSwapchain = old,
    };
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkResult r = vkCreateSwapchainKHR(dev->device, &info, nullptr, &swapchain);
    // The old chain is retired whether creation succeeded or not. On failure the surface is left
    // with no swapchain, and the caller must configure again.
    if (old != VK_NULL_HANDLE) {
        // Keep the surface usable with a fresh chain either way.
        state_->destroy_swapchain();
    }
    if (r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what));
    // Surface state changes only after the new chain exists.
    state_->device = dev;
    state_->presentation = Presentation::Swapchain;
    state_->pacer = pacer_for(*dev, c.present_mode, state_->target);
    state_->swapchain = swapchain;
    ++state_->generation;
    state_->config = c;
    state_->format = format;
    state_->images = vk_list<VkImage>(
        [&](auto... out) { return vkGetSwapchainImagesKHR(dev->device, swapchain, out...); });
    // Every image starts unused.
    state_->image_used.assign(state_->images.size(), false);
    state_->textures.clear();
    state_->render_done.clear();
    // Each swapchain image is wrapped in a TextureState with null memory, so the texture
    // destructor never destroys the image. The images rest in PRESENT_SRC. The descriptor takes
    // the clamped extent, not the requested size.
    for (VkImage image : state_->images) {
        auto texture = std::make_shared<TextureState>();
        texture->device = dev;
        texture->image = image;
        texture->descriptor = TextureDescriptor {
            .label = "Surface Texture",
            .size = { extent.width, extent.height, 1 },
            .format = c.format,
            .usage = c.usage,
        };
        texture->resting = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        state_->textures.push_back(std::move(texture));
        VkSemaphoreCreateInfo semaphore_info { .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO };
        VkSemaphore done = VK_NULL_HANDLE;
        // A failed semaphore tears down the whole new chain. Textures and semaphores made so far
        // go with it.
        if (VkResult sr = vkCreateSemaphore(dev->device, &semaphore_info, nullptr, &done); sr != VK_SUCCESS) {
            state_->destroy_swapchain();
            return std::unexpected(vk_error(sr, what + ": creating a semaphore"));
        }
        state_->render_done.push_back(done);
    }
    return {};
}

Result<void> Surface::configure_offscreen(Device const& device, SurfaceConfiguration const& c) const
{
    auto& s = *state_;
    auto dev = device.state_->strong();
    const std::string what = "Configuring the surface";
    if (std::ranges::find(offscreen_formats, c.format) == offscreen_formats.end())
        return std::unexpected(validation_error(
            what + ": the format " + std::string { to_string(c.format) } + " is not offered by the surface"));
    if (std::ranges::find(offscreen_present_modes, c.present_mode) == offscreen_present_modes.end())
        return std::unexpected(validation_error(what + ": the present mode "
            + std::string { to_string(c.present_mode) } + " is not offered by the surface"));
    if (c.alpha_mode != CompositeAlphaMode::Auto && c.alpha_mode != CompositeAlphaMode::Opaque)
        return std::unexpected(validation_error(what + ": the alpha mode "
            + std::string { to_string(c.alpha_mode) } + " is not offered by the surface"));
    // Any bit outside offscreen_usages changes the union. For example, StorageBinding makes it
    // differ and is refused.
    if ((c.usage | offscreen_usages) != offscreen_usages)
        return std::unexpected(validation_error(what + ": the usage is not offered by the surface"));

    // The old frames go first: each is as large as the window.
    if (s.device) {
        s.destroy_swapchain();
        s.destroy_offscreen();
    }
    if (auto resized = s.image->resize(c.width, c.height); !resized)
        return std::unexpected(Error { ErrorKind::OutOfMemory, what + ": " + resized.error() });
    // CopySrc is added so present_offscreen can copy the frame out, whatever the caller asked for.
    auto texture = device.create_texture(TextureDescriptor {
        .label = "Surface Texture",
        .size = { c.width, c.height, 1 },
        .format = c.format,
        .usage = c.usage | TextureUsage::CopySrc,
    });
    if (!texture)
        return std::unexpected(Error { texture.error().kind, what + ": " + texture.error().message });
    // Copying it out is the surface's own business.
    texture->state_->descriptor.usage = c.usage;

    s.device = dev;
    s.presentation = Presentation::Offscreen;
    auto& o = s.offscreen;
    o.texture = texture->state_;
    // One 32-bit word per pixel, so a row holds as many words as the frame is wide.
    o.row_words = c.width;
    // Importing is tried only when the device can import host memory and the window image travels
    // through shared memory. On failure it falls back to the host buffer below.
    if (dev->host_memory_import && s.image->transport() == platform::x11::Transport::SharedMemory) {
        auto imported = import_image_memory(*dev, o, s.image->pixels());
        if (imported)
            return finish_offscreen_configuration(s, dev, c);
        platform::log::debug(
            log_target, "Frames are copied into the shared memory: {}", imported.error().message);
    }
    // Same layout as the window image: 640x480 gives 640*480*4 = 1228800 bytes.
    VkBufferCreateInfo buffer_info {
        .sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO,
        .size = VkDeviceSize { o.row_words } * c.height * 4,
        .usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT,
        .sharingMode = VK_SHARING_MODE_EXCLUSIVE,
    };
    // Every failure below tears down the offscreen state, including the texture already made, and
    // prefixes the message with the configuration context.
    auto failed = [&](Error e) -> Result<void> {
        s.destroy_offscreen();
        return std::unexpected(Error { e.kind, what + ": " + e.message });
    };
    if (VkResult r = vkCreateBuffer(dev->device, &buffer_info, nullptr, &o.buffer); r != VK_SUCCESS) {
        o.buffer = VK_NULL_HANDLE;
        return failed(vk_error(r, "creating the frame's host buffer"));
    }
    VkMemoryRequirements requirements {};
    vkGetBufferMemoryRequirements(dev->device, o.buffer, &requirements);
    auto allocation = dev->allocate(requirements,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        VK_MEMORY_PROPERTY_HOST_CACHED_BIT, "the frame's host buffer");
    if (!allocation) {
        vkDestroyBuffer(dev->device, o.buffer, nullptr);
        o.buffer = VK_NULL_HANDLE;
        return failed(allocation.error());
    }
    void* mapped = nullptr;
    if (VkResult r = vkBindBufferMemory(dev->device, o.buffer, allocation->memory, 0); r != VK_SUCCESS) {
        vkDestroyBuffer(dev->device, o.buffer, nullptr);
        o.buffer = VK_NULL_HANDLE;
        dev->release(*allocation);
        return failed(vk_error(r, "binding the frame's host buffer"));
    }
    if (VkResult r = vkMapMemory(dev->device, allocation->memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        r != VK_SUCCESS) {
        vkDestroyBuffer(dev->device, o.buffer, nullptr);
        o.buffer = VK_NULL_HANDLE;
        dev->release(*allocation);
        return failed(vk_error(r, "mapping the frame's host buffer"));
    }
    o.allocation = *allocation;
    // The mapping stays open for the surface's lifetime and is undone in destroy_offscreen.
    o.mapped = static_cast<std::byte const*>(mapped);
    return finish_offscreen_configuration(s, dev, c);
}

Result<SurfaceTexture> Surface::get_current_texture() const
{
    if (!state_ || !state_->configured())
        return std::unexpected(validation_error("get_current_texture: the surface is not configured"));
    auto& s = *state_;
    // A frame fetched again before it is presented comes back unchanged, so repeated calls never
    // acquire twice.
    if (s.held)
        return SurfaceTexture { s.held, Texture { s.textures[s.held->image_index] } };
    if (s.presentation == Presentation::Offscreen) {
        // A failed put is reported once, as Lost, and then cleared, so the next call hands out a
        // frame again.
        if (s.put_failed) {
            Error e { ErrorKind::Lost, "Presenting the last frame: " + *s.put_failed };
            s.put_failed.reset();
            return std::unexpected(std::move(e));
        }
        auto frame = std::make_shared<SurfaceTextureState>();
        frame->surface = state_;
        frame->generation = s.generation;
        frame->acquire_consumed = true; // nothing to wait for: the texture is ours
        // The texture points back to its frame, so stale_frame can check generation and
        // presentation when the texture is used.
        s.textures[0]->frame = frame;
        s.held = frame;
        return SurfaceTexture { frame, Texture { s.textures[0] } };
    }
    auto& dev = *s.device;
    VkSemaphore acquire = VK_NULL_HANDLE;
    {
        std::lock_guard lock { dev.queue_mutex };
        // The acquire semaphore comes from the device pool, under the queue lock that guards the
        // pool.
        acquire = dev.take_semaphore_locked();
    }
    if (acquire == VK_NULL_HANDLE)
        return std::unexpected(Error { ErrorKind::OutOfMemory, "get_current_texture: no semaphore" });
    uint32_t index = 0;
    VkResult r =
        vkAcquireNextImageKHR(dev.device, s.swapchain, acquire_timeout_ns, acquire, VK_NULL_HANDLE, &index);
    // A suboptimal image is still usable. The frame is handed out with the flag set.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        {
            std::lock_guard lock { dev.queue_mutex };
            // The acquire failed, so the semaphore was never signalled and can go straight back to
            // the pool.
            dev.free_semaphores.push_back(acquire); // not signalled
        }
        Error e = vk_error(r, "Acquiring the surface texture");
        // An Internal error kind from the acquire is reported as Lost.
        if (e.kind == ErrorKind::Internal)
            e.kind = ErrorKind::Lost;
        return std::unexpected(e);
    }
    auto frame = std::make_shared<SurfaceTextureState>();
    frame->surface = state_;
    frame->image_index = index;
    frame->generation = s.generation;
    frame->acquire = acquire;
    frame->suboptimal = r == VK_SUBOPTIMAL_KHR;
    s.textures[index]->frame = frame;
    s.held = frame;
    return SurfaceTexture { frame, Texture { s.textures[index] } };
}

SurfaceTexture::SurfaceTexture(std::shared_ptr<SurfaceTextureState> state, Texture texture)
    : state_(std::move(state))
    , texture_(std::move(texture))
{
}
SurfaceTexture::SurfaceTexture(SurfaceTexture&&) noexcept = default;
SurfaceTexture& SurfaceTexture::operator=(SurfaceTexture&&) noexcept = default;
SurfaceTexture::~SurfaceTexture() = default;

Texture const& SurfaceTexture::texture() const { return texture_; }
bool SurfaceTexture::suboptimal() const { return state_ && state_->suboptimal; }

// True only offscreen, when the window still holds the last frame put under this frame's
// configuration. Drawing just the changed parts is then enough.
bool SurfaceTexture::keeps_contents() const
{
    if (!state_)
        return false;
    auto surface = state_->surface.lock();
    return surface && surface->presentation == Presentation::Offscreen
        && surface->kept_generation == state_->generation;
}

void SurfaceTexture::present() { present_frame(std::nullopt); }

void SurfaceTexture::present(std::span<PixelRect const> changed) { present_frame(changed); }

void SurfaceTexture::present_frame(std::optional<std::span<PixelRect const>> changed)
{
    // A second present of the same frame does nothing.
    if (!state_ || state_->presented)
        return;
    auto surface = state_->surface.lock();
    // Stale frames, or frames whose surface is gone, are ignored without an error.
    if (!surface || surface->held != state_)
        return;
    // The hold is released first, so the next get_current_texture acquires a new frame even if
    // submission below fails.
    state_->presented = true;
    surface->held.reset();
    if (surface->presentation == Presentation::Offscreen)
        return present_offscreen(*surface, state_->generation, changed);
    if (surface->pacer)
        surface->pacer->wait_for_refresh();
    auto& dev = *surface->device;
    const uint32_t index = state_->image_index;
    VkImage image = surface->images[index];
    VkSemaphore done = surface->render_done[index];

    std::vector<Submission> finished;
    {
        std::lock_guard lock { dev.queue_mutex };
        Submission submission;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        std::vector<VkSemaphore> waits;
        VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        // No submission waited on the acquire semaphore, so this submission must. The image also
        // moves from UNDEFINED to PRESENT_SRC. Without a free slot, the submission still waits on
        // the semaphore but carries no commands.
        if (!state_->acquire_consumed) {
            // Nothing drew into this frame: bring the image into the layout presenting needs.
            if (auto slot = dev.take_slot()) {
                cb = slot->cb;
                VkCommandBufferBeginInfo begin { .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                    .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT };
                vkBeginCommandBuffer(cb, &begin);
                image_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
                vkEndCommandBuffer(cb);
                submission.commands.push_back(*slot);
            }
            surface->image_used[index] = true;
            state_->acquire_consumed = true;
            waits.push_back(state_->acquire);
            // The acquire semaphore goes into the submission, so it returns to the pool when the
            // submission is recycled.
            submission.semaphores.push_back(state_->acquire);
        }
        auto fence = dev.take_fence_locked();
        if (fence) {
            submission.fence = *fence;
            // Zero command buffers are submitted when no slot was free. The submission then only
            // waits on the acquire semaphore and signals render_done.
            VkSubmitInfo info {
                .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                .waitSemaphoreCount = static_cast<uint32_t>(waits.size()),
                .pWaitSemaphores = waits.data(),
                .pWaitDstStageMask = &wait_stage,
                .commandBufferCount = cb != VK_NULL_HANDLE ? 1u : 0u,
                .pCommandBuffers = &cb,
                .signalSemaphoreCount = 1,
                .pSignalSemaphores = &done,
            };
            // Presentation is queued only after a successful submit, because it waits on
            // render_done, which only that submit signals.
            if (vkQueueSubmit(dev.queue, 1, &info, submission.fence) == VK_SUCCESS) {
                dev.in_flight.push_back(std::move(submission));
                VkPresentInfoKHR present {
                    .sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR,
                    .waitSemaphoreCount = 1,
                    .pWaitSemaphores = &done,
                    .swapchainCount = 1,
                    .pSwapchains = &surface->swapchain,
                    .pImageIndices = &index,
                };
                // An outdated or lost surface shows up again at the next acquire.
                vkQueuePresentKHR(dev.queue, &present);
            } else {
                dev.free_fences.push_back(submission.fence);
                finished.push_back(std::move(submission)); // nothing of it runs
            }
        } else {
            // Without a fence nothing is submitted or presented. The submission is recycled as
            // finished work.
            finished.push_back(std::move(submission));
        }
        auto done = dev.collect_finished_locked(false);
        std::move(done.begin(), done.end(), std::back_inserter(finished));
    }
    // Finished work is recycled after the queue lock is released.
    dev.recycle(finished);
}

} // namespace platform::gpu
