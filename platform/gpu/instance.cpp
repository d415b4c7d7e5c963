// Instance, adapter choice and device creation.
#include "platform/gpu/vk_private.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace platform::gpu {

using namespace detail;

namespace {

constexpr std::string_view log_target = "platform::gpu";
constexpr char const* validation_layer = "VK_LAYER_KHRONOS_validation";

// Message filter for the messenger below, which subscribes only to warnings and errors. General
// messages (not validation) are dropped unless they are errors; validation warnings and errors are
// always passed on. It returns VK_FALSE on every path, as Vulkan requires, so the call that
// triggered the message is never aborted.
VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
    VkDebugUtilsMessageTypeFlagsEXT type, VkDebugUtilsMessengerCallbackDataEXT const* data, void* user)
{
    // The loader's general warnings (such as layers added from the environment) are notes.
    if (!(type & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT)
        && severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        return VK_FALSE;
    // user is the InstanceState pointer placed in pUserData by Instance::create. The state must
    // outlive the messenger, which holds because the InstanceState destructor destroys the
    // messenger before the instance.
    auto* state = static_cast<InstanceState*>(user);
    // A null callback data block or a null text both become a fixed placeholder, so the handler
    // never receives a null view.
    std::string_view message = data && data->pMessage ? data->pMessage : "(no message)";
    // on_message is copied from the InstanceDescriptor; when it is empty, the message goes to the
    // platform log under this file's target instead.
    if (state->on_message)
        state->on_message(message);
    else
        platform::log::error(log_target, "Vulkan: {}", message);
    return VK_FALSE;
}

// Linear search by exact string comparison. A list with the same name appended twice, as happens
// after merging layer extensions, still gives a correct answer.
bool has_extension(std::vector<VkExtensionProperties> const& list, char const* name)
{
    return std::ranges::any_of(list, [&](auto const& e) { return std::strcmp(e.extensionName, name) == 0; });
}

// True when the environment switches the validation layer on for every program (the loader's
// VK_INSTANCE_LAYERS or VK_LOADER_LAYERS_ENABLE): its messages are then to be reported too.
bool validation_from_environment()
{
    // Any value containing the substring "validation" counts, so a list naming several layers
    // matches as long as one of them is the validation layer.
    for (char const* variable : { "VK_INSTANCE_LAYERS", "VK_LOADER_LAYERS_ENABLE" }) {
        char const* value = std::getenv(variable);
        if (value && std::string_view { value }.find("validation") != std::string_view::npos)
            return true;
    }
    return false;
}

// Passing nullptr asks for the extensions of the loader and its implicit layers; passing a layer
// name asks only for the extensions that layer provides. The lambda forwards the count and array
// arguments through vk_list.
std::vector<VkExtensionProperties> layer_extensions(char const* layer)
{
    return vk_list<VkExtensionProperties>(
        [&](auto... out) { return vkEnumerateInstanceExtensionProperties(layer, out...); });
}

// Unknown or future device types map to Other, which ranks between virtual and CPU adapters.
DeviceType device_type(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return DeviceType::IntegratedGpu;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return DeviceType::DiscreteGpu;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return DeviceType::VirtualGpu;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return DeviceType::Cpu;
    default:
        return DeviceType::Other;
    }
}

// Lower is better for the given preference.
int rank(DeviceType type, PowerPreference preference)
{
    // Any preference other than LowPower is treated as high performance. For example, with
    // LowPower an integrated GPU ranks 0 and a discrete GPU ranks 1; with any other preference the
    // two swap. The lowest rank wins in request_adapter.
    switch (type) {
    case DeviceType::DiscreteGpu:
        return preference == PowerPreference::LowPower ? 1 : 0;
    case DeviceType::IntegratedGpu:
        return preference == PowerPreference::LowPower ? 0 : 1;
    case DeviceType::VirtualGpu:
        return 2;
    case DeviceType::Other:
        return 3;
    case DeviceType::Cpu:
        return 4;
    }
    // Reached only for a value outside the enumerators; it ranks below every named type but still
    // below request_adapter's starting bound, so such a device can still be chosen.
    return 5;
}

// Copies the device's limits into the portable Limits struct. max_buffer_size is not read from the
// device but fixed at 1 << 31 = 2147483648 bytes. The 64-bit offset alignment is narrowed to 32
// bits.
Limits hardware_limits(VkPhysicalDeviceProperties const& p)
{
    auto const& l = p.limits;
    return Limits {
        .max_texture_dimension_2d = l.maxImageDimension2D,
        .max_bind_groups = l.maxBoundDescriptorSets,
        .max_dynamic_uniform_buffers_per_pipeline_layout = l.maxDescriptorSetUniformBuffersDynamic,
        .max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages,
        .max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers,
        .max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers,
        .max_uniform_buffer_binding_size = l.maxUniformBufferRange,
        .min_uniform_buffer_offset_alignment = static_cast<uint32_t>(l.minUniformBufferOffsetAlignment),
        .max_vertex_buffers = l.maxVertexInputBindings,
        .max_buffer_size = 1ull << 31,
        .max_vertex_attributes = l.maxVertexInputAttributes,
        .max_vertex_buffer_array_stride = l.maxVertexInputBindingStride,
        .max_color_attachments = l.maxColorAttachments,
    };
}

// The first limit the hardware cannot give, if any.
std::optional<std::string> missing_limit(Limits const& wanted, Limits const& have)
{
    // Each limit is widened to 64 bits so that one comparison covers every field.
    struct Check {
        char const* name;
        uint64_t wanted;
        uint64_t have;
        bool at_most; // alignment: smaller is stricter
    };
    // The array order sets which shortfall is reported when several limits fail, since only the
    // first one is returned.
    const std::array checks {
        Check { "max_texture_dimension_2d", wanted.max_texture_dimension_2d, have.max_texture_dimension_2d,
            false },
        Check { "max_bind_groups", wanted.max_bind_groups, have.max_bind_groups, false },
        Check { "max_dynamic_uniform_buffers_per_pipeline_layout",
            wanted.max_dynamic_uniform_buffers_per_pipeline_layout,
            have.max_dynamic_uniform_buffers_per_pipeline_layout, false },
        Check { "max_sampled_textures_per_shader_stage", wanted.max_sampled_textures_per_shader_stage,
            have.max_sampled_textures_per_shader_stage, false },
        Check { "max_samplers_per_shader_stage", wanted.max_samplers_per_shader_stage,
            have.max_samplers_per_shader_stage, false },
        Check { "max_uniform_buffers_per_shader_stage", wanted.max_uniform_buffers_per_shader_stage,
            have.max_uniform_buffers_per_shader_stage, false },
        Check { "max_uniform_buffer_binding_size", wanted.max_uniform_buffer_binding_size,
            have.max_uniform_buffer_binding_size, false },
        Check { "min_uniform_buffer_offset_alignment", wanted.min_uniform_buffer_offset_alignment,
            have.min_uniform_buffer_offset_alignment, true },
        Check { "max_vertex_buffers", wanted.max_vertex_buffers, have.max_vertex_buffers, false },
        Check { "max_vertex_attributes", wanted.max_vertex_attributes, have.max_vertex_attributes, false },
        Check { "max_vertex_buffer_array_stride", wanted.max_vertex_buffer_array_stride,
            have.max_vertex_buffer_array_stride, false },
        Check { "max_color_attachments", wanted.max_color_attachments, have.max_color_attachments, false },
    };
    for (auto const& c : checks) {
        // For maximums, the request must not exceed what the adapter has. For the alignment, the
        // request must be at least the adapter's value: wanting 256 when the adapter has 64
        // passes, while wanting 16 when it has 256 fails. A failure produces text such as
        // "max_bind_groups 8 (the adapter allows 4)".
        bool ok = c.at_most ? c.wanted >= c.have : c.wanted <= c.have;
        if (!ok)
            return std::string { c.name } + " " + std::to_string(c.wanted) + " (the adapter allows "
                + std::to_string(c.have) + ")";
    }
    return std::nullopt;
}

// An adapter qualifies only if it reports API version 1.3 or later and supports dynamic rendering.
bool supports_our_needs(VkPhysicalDevice physical)
{
    VkPhysicalDeviceProperties props {};
    vkGetPhysicalDeviceProperties(physical, &props);
    // The version is checked first because the Vulkan 1.3 feature struct chained below is only
    // meaningful for a 1.3 device.
    if (props.apiVersion < VK_API_VERSION_1_3)
        return false;
    VkPhysicalDeviceVulkan13Features v13 { .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES };
    VkPhysicalDeviceFeatures2 features { .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
        .pNext = &v13 };
    vkGetPhysicalDeviceFeatures2(physical, &features);
    return v13.dynamicRendering == VK_TRUE;
}

} // namespace

// The messenger is a child of the instance, so it is destroyed first. Its destroy function is an
// extension entry point and is looked up through the instance. A null handle on either skips that
// step, which covers instances whose creation failed.
InstanceState::~InstanceState()
{
    if (messenger != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy)
            destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE)
        vkDestroyInstance(instance, nullptr);
}

// The layer list is queried afresh on each call; Instance::create may call this twice.
bool Instance::validation_available()
{
    auto layers =
        vk_list<VkLayerProperties>([](auto... out) { return vkEnumerateInstanceLayerProperties(out...); });
    return std::ranges::any_of(
        layers, [](auto const& l) { return std::strcmp(l.layerName, validation_layer) == 0; });
}

Instance Instance::create(InstanceDescriptor const& descriptor)
{
    // The state is shared so that every AdapterState, through its instance field, keeps the
    // VkInstance alive after the Instance handle itself is gone.
    auto state = std::make_shared<InstanceState>();
    state->on_message = descriptor.on_message;

    std::vector<VkExtensionProperties> available = layer_extensions(nullptr);
    // Validation runs when asked for or switched on from outside; only then does the driver see
    // debug utils, object names and the synchronisation checks.
    std::vector<char const*> layers;
    // A validation request is quietly dropped when the layer is not installed, and creation
    // continues without it.
    bool const asked = descriptor.validation && validation_available();
    // When the environment switches validation on, the loader enables the layer itself. The layer
    // is therefore not named in layers, but validating still turns on debug utils and
    // synchronisation checks.
    bool const validating = asked || (validation_from_environment() && validation_available());
    if (asked)
        layers.push_back(validation_layer);
    if (validating) {
        // The layer's own extensions are merged into available, so the checks below can find debug
        // utils and validation features even though the loader alone may not list them.
        auto from_layer = layer_extensions(validation_layer);
        available.insert(available.end(), from_layer.begin(), from_layer.end());
    }

    std::vector<char const*> extensions;
    // Each surface extension is enabled only if present. xlib_surface is set only when both are
    // present, because the Xlib one builds on the base surface extension.
    for (char const* name : { VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME })
        if (has_extension(available, name))
            extensions.push_back(name);
    state->xlib_surface = has_extension(available, VK_KHR_SURFACE_EXTENSION_NAME)
        && has_extension(available, VK_KHR_XLIB_SURFACE_EXTENSION_NAME);
    state->debug_utils = validating && has_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (state->debug_utils)
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    bool const sync_checks =
        validating && has_extension(available, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    if (sync_checks)
        extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);

    // The same create info serves two purposes. Chained into instance creation, it reports
    // messages raised during vkCreateInstance and vkDestroyInstance; passed to
    // vkCreateDebugUtilsMessengerEXT below, it reports messages for the instance's lifetime.
    VkDebugUtilsMessengerCreateInfoEXT messenger_info {
        .sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT,
        .messageSeverity =
            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT,
        .messageType =
            VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT,
        .pfnUserCallback = on_debug_message,
        .pUserData = state.get(),
    };
    // Hazards between transfers, passes and presentation are reported like any other mistake.
    const VkValidationFeatureEnableEXT enabled_features[] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT
    };
    // The validation-features struct sits at the head of the chain and links on to the messenger
    // info when debug utils is enabled.
    VkValidationFeaturesEXT features {
        .sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT,
        .pNext = state->debug_utils ? &messenger_info : nullptr,
        .enabledValidationFeatureCount = 1,
        .pEnabledValidationFeatures = enabled_features,
    };
    // With sync checks, the chain is features, followed by the messenger info when debug utils is
    // on. Without them, the chain falls back to features.pNext, which is the messenger info or
    // null. For example, if validating and debug utils are available but validation features are
    // not, the chain is just the messenger info.
    void const* chain = sync_checks ? static_cast<void const*>(&features) : features.pNext;
    // Requests Vulkan 1.3 to match the version check in supports_our_needs.
    VkApplicationInfo app {
        .sType = VK_STRUCTURE_TYPE_APPLICATION_INFO,
        .pApplicationName = "Orvex",
        .apiVersion = VK_API_VERSION_1_3,
    };
    VkInstanceCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO,
        .pNext = chain,
        .pApplicationInfo = &app,
        .enabledLayerCount = static_cast<uint32_t>(layers.size()),
        .ppEnabledLayerNames = layers.data(),
        .enabledExtensionCount = static_cast<uint32_t>(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
    };
    // Creation failure is not returned as an error here. The Instance is still built, carrying the
    // reason in unavailable, and request_adapter reports it later.
    VkResult result = vkCreateInstance(&info, nullptr, &state->instance);
    if (result != VK_SUCCESS) {
        // Reset to null so that the InstanceState destructor does not try to destroy a handle that
        // was never created.
        state->instance = VK_NULL_HANDLE;
        state->unavailable = std::string { "the Vulkan instance cannot be created (" }
            + std::string { vk_result_name(result) } + ")";
        return Instance { std::move(state) };
    }
    if (state->debug_utils) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(state->instance, "vkCreateDebugUtilsMessengerEXT"));
        // If the entry point is missing, the messenger handle is left as it is. If creation fails,
        // the handle is reset to null so the destructor skips it. set_object_name may also end up
        // null when the lookup finds nothing.
        if (create && create(state->instance, &messenger_info, nullptr, &state->messenger) != VK_SUCCESS)
            state->messenger = VK_NULL_HANDLE;
        state->set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(state->instance, "vkSetDebugUtilsObjectNameEXT"));
    }
    return Instance { std::move(state) };
}

Instance::Instance(std::shared_ptr<InstanceState> state)
    : state_(std::move(state))
{
}
// True only for a live state whose instance enabled debug utils, which requires validation.
bool Instance::debugging() const { return state_ && state_->debug_utils; }
Instance::Instance(Instance&&) noexcept = default;
Instance& Instance::operator=(Instance&&) noexcept = default;
Instance::~Instance() = default;

Result<Adapter> Instance::request_adapter(RequestAdapterOptions const& options) const
{
    // A missing state reads as "no instance"; a state whose instance creation failed reports the
    // reason stored by Instance::create.
    if (!state_ || state_->instance == VK_NULL_HANDLE)
        return std::unexpected(Error { ErrorKind::NoAdapter,
            "No graphics adapter: " + (state_ ? state_->unavailable : std::string { "no instance" }) });
    uint32_t count = 0;
    // Standard two-call enumeration: the first call gets the count, and the second fills the
    // array. VK_INCOMPLETE is accepted, and the resize below keeps only the entries the second
    // call actually wrote.
    VkResult result = vkEnumeratePhysicalDevices(state_->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (result == VK_SUCCESS && count > 0)
        result = vkEnumeratePhysicalDevices(state_->instance, &count, devices.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE)
        return std::unexpected(Error { ErrorKind::NoAdapter,
            "No graphics adapter: listing the devices failed (" + std::string { vk_result_name(result) }
                + ")" });
    devices.resize(count);

    VkSurfaceKHR surface = VK_NULL_HANDLE;
    if (options.compatible_surface) {
        // A surface object whose state is empty is rejected outright rather than being treated as
        // "no surface".
        if (!options.compatible_surface->state_)
            return std::unexpected(
                Error { ErrorKind::NoAdapter, "No graphics adapter: the surface is empty" });
        surface = options.compatible_surface->state_->surface;
    }

    std::shared_ptr<AdapterState> best;
    int best_rank = 1 << 30;
    // Devices are filtered first by the Vulkan 1.3 and dynamic rendering check, then by the
    // fallback option, then by queue support. The remaining device with the lowest rank wins. On a
    // tie, the earlier device is kept, because an equal rank is skipped.
    for (VkPhysicalDevice physical : devices) {
        if (!supports_our_needs(physical))
            continue;
        VkPhysicalDeviceProperties props {};
        vkGetPhysicalDeviceProperties(physical, &props);
        DeviceType type = device_type(props.deviceType);
        // With force_fallback_adapter set, only CPU implementations are considered.
        if (options.force_fallback_adapter && type != DeviceType::Cpu)
            continue;
        auto families = vk_list<VkQueueFamilyProperties>(
            [&](auto... out) { vkGetPhysicalDeviceQueueFamilyProperties(physical, out...); });
        auto family_count = static_cast<uint32_t>(families.size());
        std::optional<uint32_t> family;
        // Takes the first family that has graphics and, when a surface was given, can present to
        // it. A failing support query is treated as "cannot present".
        for (uint32_t i = 0; i < family_count && !family; ++i) {
            if (!(families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT))
                continue;
            if (surface != VK_NULL_HANDLE) {
                VkBool32 present = VK_FALSE;
                if (vkGetPhysicalDeviceSurfaceSupportKHR(physical, i, surface, &present) != VK_SUCCESS
                    || !present)
                    continue;
            }
            family = i;
        }
        if (!family)
            continue;
        int r = rank(type, options.power_preference);
        if (r >= best_rank)
            continue;
        best_rank = r;
        best = std::make_shared<AdapterState>();
        best->instance = state_;
        best->physical = physical;
        best->queue_family = *family;
        best->properties = props;
        // The driver properties, memory heaps and info are gathered only for a device that has
        // just become the best so far. A later, better device replaces them.
        VkPhysicalDeviceDriverProperties driver { .sType =
                                                      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES };
        VkPhysicalDeviceProperties2 props2 { .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2,
            .pNext = &driver };
        vkGetPhysicalDeviceProperties2(physical, &props2);
        VkPhysicalDeviceMemoryProperties memory {};
        vkGetPhysicalDeviceMemoryProperties(physical, &memory);
        // Sums every heap flagged device-local. For example, an 8 GiB device-local heap plus a 16
        // GiB host heap gives 8 GiB.
        uint64_t device_local = 0;
        for (uint32_t h = 0; h < memory.memoryHeapCount; ++h)
            if (memory.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                device_local += memory.memoryHeaps[h].size;
        best->info = AdapterInfo {
            .name = props.deviceName,
            .backend = Backend::Vulkan,
            .device_type = type,
            .vendor = props.vendorID,
            .device = props.deviceID,
            .driver = std::string { driver.driverName } + " " + driver.driverInfo,
            .device_local_memory = device_local,
        };
    }
    // The message depends on what was asked rather than on why each device was rejected. With no
    // devices at all, it says none is present. When a surface was given, every rejection reads as
    // a presentation failure; otherwise it points to the 1.3 and dynamic rendering requirement.
    if (!best)
        return std::unexpected(Error { ErrorKind::NoAdapter,
            devices.empty()
                ? "No graphics adapter: no Vulkan device is present"
                : (surface != VK_NULL_HANDLE
                        ? "No graphics adapter: no Vulkan 1.3 device can present to the window"
                        : "No graphics adapter: no device offers Vulkan 1.3 with dynamic rendering") });
    return Adapter { std::move(best) };
}

Adapter::Adapter(std::shared_ptr<AdapterState> state)
    : state_(std::move(state))
{
}
Adapter::Adapter(Adapter&&) noexcept = default;
Adapter& Adapter::operator=(Adapter&&) noexcept = default;
Adapter::~Adapter() = default;

// An empty adapter yields a default AdapterInfo and default Limits instead of an error.
AdapterInfo Adapter::info() const { return state_ ? state_->info : AdapterInfo {}; }
Limits Adapter::limits() const { return state_ ? hardware_limits(state_->properties) : Limits {}; }

Result<Device> Adapter::request_device(DeviceDescriptor const& descriptor) const
{
    if (!state_)
        return std::unexpected(Error { ErrorKind::DeviceCreation, "The adapter is empty" });
    // Requested limits are checked against the hardware before any extension query or device
    // creation, and the first shortfall becomes the error text.
    if (auto missing = missing_limit(descriptor.required_limits, hardware_limits(state_->properties)))
        return std::unexpected(
            Error { ErrorKind::DeviceCreation, "The adapter cannot give the limit " + *missing });

    VkPhysicalDevice physical = state_->physical;
    auto available = vk_list<VkExtensionProperties>(
        [&](auto... out) { return vkEnumerateDeviceExtensionProperties(physical, nullptr, out...); });
    std::vector<char const*> extensions;
    // Swapchain support is optional at this point. A device without it is still created.
    if (has_extension(available, VK_KHR_SWAPCHAIN_EXTENSION_NAME))
        extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Lets a surface copy its frames straight into the memory the X server reads them from.
    bool const host_memory_import = has_extension(available, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);
    if (host_memory_import)
        extensions.push_back(VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME);

    // A single queue is created from the family chosen in request_adapter, so graphics and
    // presentation share that one queue.
    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info {
        .sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO,
        .queueFamilyIndex = state_->queue_family,
        .queueCount = 1,
        .pQueuePriorities = &priority,
    };
    // Dynamic rendering can be switched on unconditionally because request_adapter only accepts
    // adapters that report it.
    VkPhysicalDeviceVulkan13Features v13 {
        .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES,
        .dynamicRendering = VK_TRUE,
    };
    VkPhysicalDeviceFeatures2 features { .sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2,
        .pNext = &v13 };
    // Out-of-range vertex or index fetches then read zeros instead of undefined memory.
    VkPhysicalDeviceFeatures available_features {};
    vkGetPhysicalDeviceFeatures(state_->physical, &available_features);
    // Copying the reported value enables robust buffer access where the device has it and leaves
    // it off otherwise, so device creation does not fail on hardware that lacks the feature.
    features.features.robustBufferAccess = available_features.robustBufferAccess;
    VkDeviceCreateInfo info {
        .sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO,
        .pNext = &features,
        .queueCreateInfoCount = 1,
        .pQueueCreateInfos = &queue_info,
        .enabledExtensionCount = static_cast<uint32_t>(extensions.size()),
        .ppEnabledExtensionNames = extensions.data(),
    };
    auto device = std::make_shared<DeviceState>();
    device->instance = state_->instance;
    device->physical = state_->physical;
    device->queue_family = state_->queue_family;
    // The device records the limits that were requested, not the hardware's full limits.
    device->limits = descriptor.required_limits;
    device->info = state_->info;
    device->label = descriptor.label;
    device->host_memory_import = host_memory_import;
    // Memory types and heaps are cached once here for later allocations on this device.
    vkGetPhysicalDeviceMemoryProperties(state_->physical, &device->memory_properties);
    VkResult result = vkCreateDevice(state_->physical, &info, nullptr, &device->device);
    if (result != VK_SUCCESS) {
        device->device = VK_NULL_HANDLE;
        return std::unexpected(Error { ErrorKind::DeviceCreation,
            "The Vulkan device cannot be created (" + std::string { vk_result_name(result) } + ")" });
    }
    // The queue is index 0 of the family, matching queueCount 1 above.
    vkGetDeviceQueue(device->device, state_->queue_family, 0, &device->queue);
    // The VkDevice handle is named only when a label is given; set_name is given the handle as a
    // 64-bit object value.
    if (!descriptor.label.empty())
        device->set_name(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(device->device), descriptor.label);
    device->self = device;
    // Users hold the owner; resources hold the state itself.
    auto owner = std::make_shared<DeviceOwner>(DeviceOwner { device });
    return Device { std::shared_ptr<DeviceState>(owner, device.get()) };
}

} // namespace platform::gpu
