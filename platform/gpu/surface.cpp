// Window surfaces: capabilities, configuration, frames and presentation.
#include "platform/gpu/vk_private.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace platform::gpu {

using namespace detail;

namespace detail {

namespace {
constexpr uint64_t acquire_timeout_ns = 1'000'000'000;
}

void SurfaceState::destroy_swapchain()
{
    if (!device)
        return;
    device->wait_queue_idle();
    if (held && !held->acquire_consumed && held->acquire != VK_NULL_HANDLE)
        vkDestroySemaphore(device->device, held->acquire, nullptr);
    held.reset();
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
    destroy_swapchain();
    if (surface != VK_NULL_HANDLE)
        vkDestroySurfaceKHR(instance->instance, surface, nullptr);
}

std::optional<std::string> stale_frame(const TextureState& texture)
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

struct PresentPair {
    PresentMode mode;
    VkPresentModeKHR vk;
};
constexpr std::array present_pairs{
    PresentPair{ PresentMode::Fifo, VK_PRESENT_MODE_FIFO_KHR },
    PresentPair{ PresentMode::FifoRelaxed, VK_PRESENT_MODE_FIFO_RELAXED_KHR },
    PresentPair{ PresentMode::Immediate, VK_PRESENT_MODE_IMMEDIATE_KHR },
    PresentPair{ PresentMode::Mailbox, VK_PRESENT_MODE_MAILBOX_KHR },
};

struct AlphaPair {
    CompositeAlphaMode mode;
    VkCompositeAlphaFlagBitsKHR vk;
};
constexpr std::array alpha_pairs{
    AlphaPair{ CompositeAlphaMode::Opaque, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR },
    AlphaPair{ CompositeAlphaMode::PreMultiplied, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR },
    AlphaPair{ CompositeAlphaMode::PostMultiplied, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR },
    AlphaPair{ CompositeAlphaMode::Inherit, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR },
};

} // namespace

Result<Surface> Instance::create_surface(const SurfaceTarget& target) const
{
    if (const auto* win32 = std::get_if<Win32Window>(&target)) {
        (void)win32;
        return std::unexpected(Error{ ErrorKind::Unsupported, "Win32 windows are not supported by this build" });
    }
    const auto& xlib = std::get<XlibWindow>(target);
    if (!state_ || state_->instance == VK_NULL_HANDLE)
        return std::unexpected(Error{ ErrorKind::SurfaceCreation,
            "No Vulkan instance: " + (state_ ? state_->unavailable : std::string{ "empty" }) });
    if (!state_->xlib_surface)
        return std::unexpected(Error{ ErrorKind::SurfaceCreation, "The Vulkan driver offers no X11 (Xlib) surfaces" });
    if (!xlib.display || xlib.window == 0)
        return std::unexpected(Error{ ErrorKind::SurfaceCreation, "No X11 display or window given" });
    VkXlibSurfaceCreateInfoKHR info{
        .sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR,
        .dpy = static_cast<Display*>(xlib.display),
        .window = static_cast<Window>(xlib.window),
    };
    auto state = std::make_shared<SurfaceState>();
    state->instance = state_;
    if (VkResult r = vkCreateXlibSurfaceKHR(state_->instance, &info, nullptr, &state->surface); r != VK_SUCCESS) {
        state->surface = VK_NULL_HANDLE;
        Error e = vk_error(r, "Creating the X11 surface");
        return std::unexpected(Error{ ErrorKind::SurfaceCreation, e.message });
    }
    return Surface{ std::move(state) };
}

Surface::Surface(std::shared_ptr<SurfaceState> state) : state_(std::move(state)) { }
Surface::~Surface() = default;

SurfaceCapabilities Surface::get_capabilities(const Adapter& adapter) const
{
    SurfaceCapabilities caps;
    if (!state_ || !adapter.state_)
        return caps;
    VkPhysicalDevice physical = adapter.state_->physical;
    VkBool32 supported = VK_FALSE;
    if (vkGetPhysicalDeviceSurfaceSupportKHR(physical, adapter.state_->queue_family, state_->surface, &supported) != VK_SUCCESS
        || !supported)
        return caps;
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, state_->surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(physical, state_->surface, &count, formats.data());
    formats.resize(count);
    for (const auto& f : formats) {
        TextureFormat format = from_vk(f.format);
        if (f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR && format != TextureFormat::Undefined
            && std::ranges::find(caps.formats, format) == caps.formats.end())
            caps.formats.push_back(format);
    }
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, state_->surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(physical, state_->surface, &count, modes.data());
    modes.resize(count);
    for (VkPresentModeKHR m : modes)
        for (const auto& p : present_pairs)
            if (p.vk == m)
                caps.present_modes.push_back(p.mode);
    VkSurfaceCapabilitiesKHR surface_caps{};
    if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, state_->surface, &surface_caps) == VK_SUCCESS) {
        for (const auto& a : alpha_pairs)
            if (surface_caps.supportedCompositeAlpha & a.vk)
                caps.alpha_modes.push_back(a.mode);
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

Result<void> Surface::configure(const Device& device, const SurfaceConfiguration& c) const
{
    if (!state_)
        return std::unexpected(validation_error("configure: the surface is empty"));
    auto dev = device.state_->strong();
    const std::string what = "Configuring the surface";
    if (c.width == 0 || c.height == 0)
        return std::unexpected(validation_error(what + ": the size " + std::to_string(c.width) + "x"
            + std::to_string(c.height) + " is empty"));
    if (c.width > dev->limits.max_texture_dimension_2d || c.height > dev->limits.max_texture_dimension_2d)
        return std::unexpected(validation_error(what + ": the size exceeds the device limit"));
    if (!c.view_formats.empty())
        return std::unexpected(Error{ ErrorKind::Unsupported, what + ": extra view formats are not supported" });
    if (!has(c.usage, TextureUsage::RenderAttachment))
        return std::unexpected(validation_error(what + ": the usage must include RenderAttachment"));
    VkSurfaceCapabilitiesKHR caps{};
    if (VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(dev->physical, state_->surface, &caps); r != VK_SUCCESS) {
        Error e = vk_error(r, what);
        return std::unexpected(e.kind == ErrorKind::Internal ? Error{ ErrorKind::Lost, e.message } : e);
    }
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, state_->surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->physical, state_->surface, &count, formats.data());
    formats.resize(count);
    VkFormat format = to_vk(c.format);
    if (std::ranges::none_of(formats, [&](const auto& f) {
            return f.format == format && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        }))
        return std::unexpected(validation_error(what + ": the format " + std::string{ to_string(c.format) }
            + " is not offered by the surface"));
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, state_->surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(dev->physical, state_->surface, &count, modes.data());
    modes.resize(count);
    auto mode = std::ranges::find(present_pairs, c.present_mode, &PresentPair::mode)->vk;
    if (std::ranges::find(modes, mode) == modes.end())
        return std::unexpected(validation_error(what + ": the present mode " + std::string{ to_string(c.present_mode) }
            + " is not offered by the surface"));
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    if (c.alpha_mode == CompositeAlphaMode::Auto) {
        for (const auto& a : alpha_pairs)
            if (caps.supportedCompositeAlpha & a.vk) {
                alpha = a.vk;
                break;
            }
    } else {
        alpha = std::ranges::find(alpha_pairs, c.alpha_mode, &AlphaPair::mode)->vk;
        if (!(caps.supportedCompositeAlpha & alpha))
            return std::unexpected(validation_error(what + ": the alpha mode " + std::string{ to_string(c.alpha_mode) }
                + " is not offered by the surface"));
    }
    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (has(c.usage, TextureUsage::CopySrc))
        usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has(c.usage, TextureUsage::CopyDst))
        usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has(c.usage, TextureUsage::TextureBinding))
        usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((caps.supportedUsageFlags & usage) != usage)
        return std::unexpected(validation_error(what + ": the usage is not offered by the surface"));

    // The window may already have another size than the one asked for; the driver allows
    // only what lies between its bounds.
    VkExtent2D extent{
        std::clamp(c.width, caps.minImageExtent.width, std::max(caps.minImageExtent.width, caps.maxImageExtent.width)),
        std::clamp(c.height, caps.minImageExtent.height, std::max(caps.minImageExtent.height, caps.maxImageExtent.height)),
    };
    if (extent.width == 0 || extent.height == 0)
        return std::unexpected(Error{ ErrorKind::Outdated, what + ": the window has no area" });
    uint32_t images = std::max(caps.minImageCount, c.desired_maximum_frame_latency + 1);
    if (caps.maxImageCount != 0)
        images = std::min(images, caps.maxImageCount);

    VkSwapchainKHR old = state_->swapchain;
    if (state_->device) {
        state_->device->wait_queue_idle();
        if (state_->held && !state_->held->acquire_consumed && state_->held->acquire != VK_NULL_HANDLE)
            vkDestroySemaphore(state_->device->device, state_->held->acquire, nullptr);
        state_->held.reset();
    }
    if (state_->device && state_->device != dev) {
        state_->destroy_swapchain();
        old = VK_NULL_HANDLE;
    }
    VkSwapchainCreateInfoKHR info{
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
    if (old != VK_NULL_HANDLE) {
        // Keep the surface usable with a fresh chain either way.
        state_->destroy_swapchain();
    }
    if (r != VK_SUCCESS)
        return std::unexpected(vk_error(r, what));
    state_->device = dev;
    state_->swapchain = swapchain;
    ++state_->generation;
    state_->config = c;
    state_->format = format;
    vkGetSwapchainImagesKHR(dev->device, swapchain, &count, nullptr);
    state_->images.resize(count);
    vkGetSwapchainImagesKHR(dev->device, swapchain, &count, state_->images.data());
    state_->image_used.assign(count, false);
    state_->textures.clear();
    state_->render_done.clear();
    for (VkImage image : state_->images) {
        auto texture = std::make_shared<TextureState>();
        texture->device = dev;
        texture->image = image;
        texture->descriptor = TextureDescriptor{
            .label = "Surface Texture",
            .size = { extent.width, extent.height, 1 },
            .format = c.format,
            .usage = c.usage,
        };
        texture->resting = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        state_->textures.push_back(std::move(texture));
        VkSemaphoreCreateInfo semaphore_info{ .sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO };
        VkSemaphore done = VK_NULL_HANDLE;
        if (VkResult sr = vkCreateSemaphore(dev->device, &semaphore_info, nullptr, &done); sr != VK_SUCCESS) {
            state_->destroy_swapchain();
            return std::unexpected(vk_error(sr, what + ": creating a semaphore"));
        }
        state_->render_done.push_back(done);
    }
    return {};
}

Result<SurfaceTexture> Surface::get_current_texture() const
{
    if (!state_ || state_->swapchain == VK_NULL_HANDLE)
        return std::unexpected(validation_error("get_current_texture: the surface is not configured"));
    auto& s = *state_;
    if (s.held)
        return SurfaceTexture{ s.held, Texture{ s.textures[s.held->image_index] } };
    auto& dev = *s.device;
    VkSemaphore acquire = VK_NULL_HANDLE;
    {
        std::lock_guard lock{ dev.queue_mutex };
        acquire = dev.take_semaphore_locked();
    }
    if (acquire == VK_NULL_HANDLE)
        return std::unexpected(Error{ ErrorKind::OutOfMemory, "get_current_texture: no semaphore" });
    uint32_t index = 0;
    VkResult r = vkAcquireNextImageKHR(dev.device, s.swapchain, acquire_timeout_ns, acquire, VK_NULL_HANDLE, &index);
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        {
            std::lock_guard lock{ dev.queue_mutex };
            dev.free_semaphores.push_back(acquire); // not signalled
        }
        Error e = vk_error(r, "Acquiring the surface texture");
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
    return SurfaceTexture{ frame, Texture{ s.textures[index] } };
}

SurfaceTexture::SurfaceTexture(std::shared_ptr<SurfaceTextureState> state, Texture texture)
    : state_(std::move(state)), texture_(std::move(texture))
{
}
SurfaceTexture::SurfaceTexture(SurfaceTexture&&) noexcept = default;
SurfaceTexture& SurfaceTexture::operator=(SurfaceTexture&&) noexcept = default;
SurfaceTexture::~SurfaceTexture() = default;

const Texture& SurfaceTexture::texture() const { return texture_; }
bool SurfaceTexture::suboptimal() const { return state_ && state_->suboptimal; }

void SurfaceTexture::present()
{
    if (!state_ || state_->presented)
        return;
    auto surface = state_->surface.lock();
    if (!surface || surface->held != state_)
        return;
    state_->presented = true;
    surface->held.reset();
    auto& dev = *surface->device;
    const uint32_t index = state_->image_index;
    VkImage image = surface->images[index];
    VkSemaphore done = surface->render_done[index];

    std::vector<Submission> finished;
    {
        std::lock_guard lock{ dev.queue_mutex };
        Submission submission;
        VkCommandBuffer cb = VK_NULL_HANDLE;
        std::vector<VkSemaphore> waits;
        VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        if (!state_->acquire_consumed) {
            // Nothing drew into this frame: bring the image into the layout presenting needs.
            if (auto slot = dev.take_slot()) {
                cb = slot->cb;
                VkCommandBufferBeginInfo begin{ .sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO,
                    .flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT };
                vkBeginCommandBuffer(cb, &begin);
                image_barrier(cb, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
                vkEndCommandBuffer(cb);
                submission.commands.push_back(*slot);
            }
            surface->image_used[index] = true;
            state_->acquire_consumed = true;
            waits.push_back(state_->acquire);
            submission.semaphores.push_back(state_->acquire);
        }
        auto fence = dev.take_fence_locked();
        if (fence) {
            submission.fence = *fence;
            VkSubmitInfo info{
                .sType = VK_STRUCTURE_TYPE_SUBMIT_INFO,
                .waitSemaphoreCount = static_cast<uint32_t>(waits.size()),
                .pWaitSemaphores = waits.data(),
                .pWaitDstStageMask = &wait_stage,
                .commandBufferCount = cb != VK_NULL_HANDLE ? 1u : 0u,
                .pCommandBuffers = &cb,
                .signalSemaphoreCount = 1,
                .pSignalSemaphores = &done,
            };
            if (vkQueueSubmit(dev.queue, 1, &info, submission.fence) == VK_SUCCESS) {
                dev.in_flight.push_back(std::move(submission));
                VkPresentInfoKHR present{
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
            finished.push_back(std::move(submission));
        }
        auto done = dev.collect_finished_locked(false);
        std::move(done.begin(), done.end(), std::back_inserter(finished));
    }
    dev.recycle(finished);
}

} // namespace platform::gpu
