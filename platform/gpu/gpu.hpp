#pragma once
// GPU layer in the WebGPU model, over Vulkan.
//
// Handles are RAII values. Device, Queue, Surface, BindGroupLayout and RenderPipeline are
// shared handles (copies refer to the same object; the engine hands device and queue to
// worker threads); every other handle is move-only. An object dropped while the GPU may still
// use it lives on until the submissions that use it have finished; one that no submission and
// no pending write uses goes at once. New textures and buffers read as zeros.
//
// Thread safety: Device and Queue may be used from several threads at once (creating
// objects, write_buffer, write_texture, submit, dropping objects). A Surface, a
// CommandEncoder and its RenderPassEncoder belong to one thread at a time.
//
// Clip space and faces are WebGPU's: y points up in clip space, the framebuffer's first row
// is at the top, and front faces are counter-clockwise as seen on the screen.
#include "platform/gpu/types.hpp"
#include "platform/x11/window_image.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::gpu {

namespace detail {
struct InstanceState;
struct AdapterState;
struct DeviceState;
struct SurfaceState;
struct TextureState;
struct TextureViewState;
struct SamplerState;
struct BufferState;
struct BindGroupLayoutState;
struct BindGroupState;
struct PipelineLayoutState;
struct ShaderModuleState;
struct RenderPipelineState;
struct EncoderState;
struct CommandBufferState;
struct SurfaceTextureState;
} // namespace detail

class Instance;
class Adapter;
class Device;
class Queue;
class Surface;
class Texture;
class TextureView;
class Sampler;
class Buffer;
class BindGroupLayout;
class BindGroup;
class PipelineLayout;
class ShaderModule;
class RenderPipeline;
class CommandEncoder;
class RenderPassEncoder;
class CommandBuffer;
class SurfaceTexture;

// ---- Descriptors ----------------------------------------------------------------------------

struct InstanceDescriptor {
    // Ask for the Khronos validation layer (when installed) and report its messages.
    bool validation = false;
    // Receives every validation or driver message; when empty they go to the log as errors
    // under target "platform::gpu".
    std::function<void(std::string_view message)> on_message;
};

struct RequestAdapterOptions {
    PowerPreference power_preference = PowerPreference::None;
    bool force_fallback_adapter = false; // only a software (CPU) adapter will do
    Surface const* compatible_surface = nullptr;
};

// What a device holds at a moment. Objects dropped while the GPU still uses them count until
// the submissions that use them have finished.
struct DeviceStats {
    uint64_t textures = 0; // not counting swapchain images (an offscreen surface's texture counts)
    uint64_t buffers = 0;
    uint64_t bind_groups = 0;
    uint64_t memory_bytes = 0; // device memory of those and of staging copies waiting to run
    uint64_t spare_bytes = 0; // memory of released objects and idle staging, kept for reuse
    uint64_t submissions_in_flight = 0;
    // Command buffers made: recording, in flight, or kept for reuse once their work is done.
    uint64_t command_buffers = 0;
};

struct DeviceDescriptor {
    std::string label;
    Limits required_limits {};
};

// Native window handles a surface is made on.
struct XlibWindow {
    void* display = nullptr; // Display*
    unsigned long window = 0; // Window
    // How the image that a CPU device's frames are put into the window with is made (tests
    // make its steps fail).
    platform::x11::WindowImageOptions image_options {};
};
// Declared so the same call serves Windows; this build answers ErrorKind::Unsupported.
struct Win32Window {
    void* hinstance = nullptr;
    void* hwnd = nullptr;
};
using SurfaceTarget = std::variant<XlibWindow, Win32Window>;

// How a configured surface's frames reach the window.
enum class FramePath {
    None, // not configured
    Swapchain, // presented by the driver
    SharedMemory, // copied by the device straight into the X image's shared memory
    CopiedToSharedMemory, // copied by the device into memory of its own, then into the shared memory
    Socket, // copied into an X image that goes through the socket
};

struct SurfaceCapabilities {
    std::vector<TextureFormat> formats;
    std::vector<PresentMode> present_modes;
    std::vector<CompositeAlphaMode> alpha_modes;
    TextureUsage usages = TextureUsage::None;
};

struct SurfaceConfiguration {
    TextureUsage usage = TextureUsage::RenderAttachment;
    TextureFormat format = TextureFormat::Bgra8Unorm;
    uint32_t width = 0;
    uint32_t height = 0;
    PresentMode present_mode = PresentMode::Fifo;
    uint32_t desired_maximum_frame_latency = 2;
    CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
    std::vector<TextureFormat> view_formats;
};

struct TextureDescriptor {
    std::string label;
    Extent3d size {};
    uint32_t mip_level_count = 1;
    uint32_t sample_count = 1;
    TextureDimension dimension = TextureDimension::D2;
    TextureFormat format = TextureFormat::Rgba8Unorm;
    TextureUsage usage = TextureUsage::None;
    std::vector<TextureFormat> view_formats;
};

struct TextureViewDescriptor {
    std::string label;
};

struct SamplerDescriptor {
    std::string label;
    AddressMode address_mode_u = AddressMode::ClampToEdge;
    AddressMode address_mode_v = AddressMode::ClampToEdge;
    AddressMode address_mode_w = AddressMode::ClampToEdge;
    FilterMode mag_filter = FilterMode::Nearest;
    FilterMode min_filter = FilterMode::Nearest;
    MipmapFilterMode mipmap_filter = MipmapFilterMode::Nearest;
    float lod_min_clamp = 0.0f;
    float lod_max_clamp = 32.0f;
    std::optional<CompareFunction> compare;
    uint16_t anisotropy_clamp = 1;
};

struct BufferDescriptor {
    std::string label;
    uint64_t size = 0;
    BufferUsage usage = BufferUsage::None;
};

// A buffer filled at creation (the contents are copied before the next submission runs).
struct BufferInitDescriptor {
    std::string label;
    std::span<const std::byte> contents;
    BufferUsage usage = BufferUsage::None;
};

enum class BufferBindingType { Uniform, Storage, ReadOnlyStorage };
enum class SamplerBindingType { Filtering, NonFiltering, Comparison };
enum class TextureSampleType { Float, UnfilterableFloat, Sint, Uint };

struct BufferBindingLayout {
    BufferBindingType type = BufferBindingType::Uniform;
    bool has_dynamic_offset = false;
    uint64_t min_binding_size = 0;
};
struct SamplerBindingLayout {
    SamplerBindingType type = SamplerBindingType::Filtering;
};
struct TextureBindingLayout {
    TextureSampleType sample_type = TextureSampleType::Float;
    TextureViewDimension view_dimension = TextureViewDimension::D2;
    bool multisampled = false;
};

struct BindGroupLayoutEntry {
    uint32_t binding = 0;
    ShaderStage visibility = ShaderStage::None;
    std::variant<BufferBindingLayout, SamplerBindingLayout, TextureBindingLayout> type;
};

// Layouts made from equal descriptors are interchangeable.
struct BindGroupLayoutDescriptor {
    std::string label;
    std::vector<BindGroupLayoutEntry> entries;
};

struct BufferBinding {
    Buffer const* buffer = nullptr;
    uint64_t offset = 0;
    std::optional<uint64_t> size; // none: to the end of the buffer
};
using BindingResource = std::variant<BufferBinding, TextureView const*, Sampler const*>;

struct BindGroupEntry {
    uint32_t binding = 0;
    BindingResource resource;
};

struct BindGroupDescriptor {
    std::string label;
    BindGroupLayout const* layout = nullptr;
    std::vector<BindGroupEntry> entries;
};

struct PipelineLayoutDescriptor {
    std::string label;
    std::vector<BindGroupLayout const*> bind_group_layouts;
};

struct ShaderModuleDescriptor {
    std::string label;
    std::string_view wgsl; // WGSL source text
};

// A shader module from ready SPIR-V, one module per entry point whose own entry is "main";
// the path WGSL text takes after translation.
struct SpirvEntryPoint {
    std::string name;
    ShaderStage stage = ShaderStage::Vertex;
    std::vector<uint32_t> code;
};
struct SpirvShaderModuleDescriptor {
    std::string label;
    std::vector<SpirvEntryPoint> entry_points;
};

// SPIR-V the program carries, made from its WGSL when the program was built (see
// platform/gpu/wgsl/tool): the words are read where they lie.
struct SpirvWords {
    std::string_view name; // the entry point
    ShaderStage stage = ShaderStage::Vertex;
    std::span<uint32_t const> code;
};
struct SpirvWordsModuleDescriptor {
    std::string label;
    std::span<SpirvWords const> entry_points;
};

struct VertexAttribute {
    VertexFormat format = VertexFormat::Float32x4;
    uint64_t offset = 0;
    uint32_t shader_location = 0;
};

struct VertexBufferLayout {
    uint64_t array_stride = 0;
    VertexStepMode step_mode = VertexStepMode::Vertex;
    std::vector<VertexAttribute> attributes;
};

struct VertexState {
    ShaderModule const* module = nullptr;
    std::string entry_point = "vs_main";
    std::vector<VertexBufferLayout> buffers;
};

struct BlendComponent {
    BlendOperation operation = BlendOperation::Add;
    BlendFactor src_factor = BlendFactor::One;
    BlendFactor dst_factor = BlendFactor::Zero;
};

struct BlendState {
    BlendComponent color {};
    BlendComponent alpha {};

    // One, one minus source alpha, add; on colour and alpha alike.
    static constexpr BlendState premultiplied_alpha()
    {
        constexpr BlendComponent over { .operation = BlendOperation::Add,
            .src_factor = BlendFactor::One,
            .dst_factor = BlendFactor::OneMinusSrcAlpha };
        return { .color = over, .alpha = over };
    }
};

struct ColorTargetState {
    TextureFormat format = TextureFormat::Undefined;
    std::optional<BlendState> blend; // none: replace
    ColorWrites write_mask = ColorWrites::All;
};

struct FragmentState {
    ShaderModule const* module = nullptr;
    std::string entry_point = "fs_main";
    std::vector<ColorTargetState> targets;
};

struct PrimitiveState {
    PrimitiveTopology topology = PrimitiveTopology::TriangleList;
    std::optional<IndexFormat> strip_index_format;
    FrontFace front_face = FrontFace::Ccw;
    CullMode cull_mode = CullMode::None;
    PolygonMode polygon_mode = PolygonMode::Fill;
    bool unclipped_depth = false;
    bool conservative = false;
};

struct MultisampleState {
    uint32_t count = 1;
    uint64_t mask = ~uint64_t { 0 };
    bool alpha_to_coverage_enabled = false;
};

struct RenderPipelineDescriptor {
    std::string label;
    PipelineLayout const* layout = nullptr;
    VertexState vertex {};
    PrimitiveState primitive {};
    MultisampleState multisample {};
    std::optional<FragmentState> fragment;
};

struct CommandEncoderDescriptor {
    std::string label;
};

struct RenderPassColorAttachment {
    TextureView const* view = nullptr;
    LoadOp load_op = LoadOp::Clear;
    StoreOp store_op = StoreOp::Store;
    Color clear_value {};
};

struct RenderPassDescriptor {
    std::string label;
    std::vector<RenderPassColorAttachment> color_attachments;
};

struct ImageCopyTexture {
    Texture const* texture = nullptr;
    uint32_t mip_level = 0;
    Origin3d origin {};
    TextureAspect aspect = TextureAspect::All;
};

struct TextureDataLayout {
    uint64_t offset = 0;
    std::optional<uint32_t> bytes_per_row;
    std::optional<uint32_t> rows_per_image;
};

struct ImageCopyBuffer {
    Buffer const* buffer = nullptr;
    TextureDataLayout layout {};
};

// ---- Handles ----------------------------------------------------------------------------------

class Instance {
public:
    // Never fails: an instance that cannot reach any driver answers every adapter request
    // with ErrorKind::NoAdapter (the reason in the message).
    static Instance create(InstanceDescriptor const& descriptor = {});

    Result<Adapter> request_adapter(RequestAdapterOptions const& options = {}) const;
    Result<Surface> create_surface(SurfaceTarget const& target) const;
    // True when the Khronos validation layer is installed.
    static bool validation_available();
    // True while the validation layer runs for this instance (asked for, or switched on by the
    // loader's environment): only then are its messages reported and objects named in the driver.
    bool debugging() const;

    Instance(Instance&&) noexcept;
    Instance& operator=(Instance&&) noexcept;
    ~Instance();

private:
    explicit Instance(std::shared_ptr<detail::InstanceState> state);
    std::shared_ptr<detail::InstanceState> state_;
};

class Adapter {
public:
    AdapterInfo info() const;
    Limits limits() const; // what the hardware allows
    Result<Device> request_device(DeviceDescriptor const& descriptor = {}) const;

    Adapter(Adapter&&) noexcept;
    Adapter& operator=(Adapter&&) noexcept;
    ~Adapter();

private:
    friend class Instance;
    friend class Surface;
    explicit Adapter(std::shared_ptr<detail::AdapterState> state);
    std::shared_ptr<detail::AdapterState> state_;
};

class Device {
public:
    Queue queue() const;
    Limits const& limits() const;
    AdapterInfo adapter_info() const;

    Result<Texture> create_texture(TextureDescriptor const& descriptor) const;
    Result<Sampler> create_sampler(SamplerDescriptor const& descriptor = {}) const;
    Result<Buffer> create_buffer(BufferDescriptor const& descriptor) const;
    Result<Buffer> create_buffer_init(BufferInitDescriptor const& descriptor) const;
    Result<BindGroupLayout> create_bind_group_layout(BindGroupLayoutDescriptor const& descriptor) const;
    Result<BindGroup> create_bind_group(BindGroupDescriptor const& descriptor) const;
    Result<PipelineLayout> create_pipeline_layout(PipelineLayoutDescriptor const& descriptor) const;
    // Translates the WGSL text; a translation error names the line. Defined in the library
    // platform_gpu_wgsl, so that a program whose shaders come as SPIR-V carries no compiler.
    Result<ShaderModule> create_shader_module(ShaderModuleDescriptor const& descriptor) const;
    Result<ShaderModule> create_shader_module_spirv(SpirvShaderModuleDescriptor const& descriptor) const;
    Result<ShaderModule> create_shader_module_words(SpirvWordsModuleDescriptor const& descriptor) const;
    Result<RenderPipeline> create_render_pipeline(RenderPipelineDescriptor const& descriptor) const;
    Result<CommandEncoder> create_command_encoder(CommandEncoderDescriptor const& descriptor = {}) const;

    // Releases what finished submissions held; with wait, first waits for all of them.
    void poll(bool wait = false) const;
    DeviceStats stats() const;

    Device(Device const&) = default;
    Device& operator=(Device const&) = default;
    Device(Device&&) noexcept = default;
    Device& operator=(Device&&) noexcept = default;
    ~Device();

private:
    friend class Adapter;
    friend class Surface;
    explicit Device(std::shared_ptr<detail::DeviceState> state);
    std::shared_ptr<detail::DeviceState> state_;
};

class Queue {
public:
    // The data is copied at once; the copy into the buffer runs before any command buffer
    // submitted after this call. Offset and size must be multiples of 4.
    Result<void> write_buffer(Buffer const& buffer, uint64_t offset, std::span<const std::byte> data) const;
    // Same ordering as write_buffer. The layout's bytes_per_row defaults to width × texel size.
    Result<void> write_texture(ImageCopyTexture const& destination, std::span<const std::byte> data,
        TextureDataLayout const& layout, Extent3d const& size) const;
    // Submits the pending writes and then the command buffers, in order. A command buffer
    // whose recording failed is not run; its error comes back (after the rest ran).
    Result<void> submit(std::span<CommandBuffer> command_buffers) const;
    Result<void> submit(CommandBuffer&& command_buffer) const;

    Queue(Queue const&) = default;
    Queue& operator=(Queue const&) = default;
    Queue(Queue&&) noexcept = default;
    Queue& operator=(Queue&&) noexcept = default;
    ~Queue();

private:
    friend class Device;
    explicit Queue(std::shared_ptr<detail::DeviceState> state);
    // Submits the pending writes alone once their staging grows large.
    Result<void> flush_if_full() const;
    std::shared_ptr<detail::DeviceState> state_;
};

// On a CPU device, frames are drawn into a texture of the surface's own and put into the
// window through X shared memory (through the X socket where the server shares none), since
// such a device's swapchain sends every frame through the socket; other devices present
// through a Vulkan swapchain. ORVEX_PRESENTATION=swapchain or shared-memory forces either.
// With PresentMode::Fifo on a CPU device, frames are kept one display refresh apart (60 per
// second where the display reports no rate, and 20 to 500 whatever rate it reports).
class Surface {
public:
    SurfaceCapabilities get_capabilities(Adapter const& adapter) const;
    Result<void> configure(Device const& device, SurfaceConfiguration const& configuration) const;
    // ErrorKind::Timeout, Outdated, Lost (also OutOfMemory, DeviceLost, Validation when not
    // configured); a suboptimal surface still gives its texture.
    Result<SurfaceTexture> get_current_texture() const;
    // Chosen anew by each configuration.
    FramePath frame_path() const;

    Surface(Surface const&) = default;
    Surface& operator=(Surface const&) = default;
    Surface(Surface&&) noexcept = default;
    Surface& operator=(Surface&&) noexcept = default;
    ~Surface();

private:
    friend class Instance;
    friend class Adapter;
    explicit Surface(std::shared_ptr<detail::SurfaceState> state);
    // A CPU device's frames: a texture of the window's size, put into the window as an image.
    Result<void> configure_offscreen(Device const& device, SurfaceConfiguration const& configuration) const;
    std::shared_ptr<detail::SurfaceState> state_;
};

class Texture {
public:
    Result<TextureView> create_view(TextureViewDescriptor const& descriptor = {}) const;
    uint32_t width() const;
    uint32_t height() const;
    TextureFormat format() const;
    TextureUsage usage() const;
    std::string const& label() const;

    Texture(Texture&&) noexcept;
    Texture& operator=(Texture&&) noexcept;
    ~Texture();

private:
    friend class Device;
    friend class Queue;
    friend class Surface;
    friend class CommandEncoder;
    explicit Texture(std::shared_ptr<detail::TextureState> state);
    std::shared_ptr<detail::TextureState> state_;
};

class TextureView {
public:
    std::string const& label() const;

    TextureView(TextureView&&) noexcept;
    TextureView& operator=(TextureView&&) noexcept;
    ~TextureView();

private:
    friend class Texture;
    friend class Device;
    friend class CommandEncoder;
    explicit TextureView(std::shared_ptr<detail::TextureViewState> state);
    std::shared_ptr<detail::TextureViewState> state_;
};

class Sampler {
public:
    Sampler(Sampler&&) noexcept;
    Sampler& operator=(Sampler&&) noexcept;
    ~Sampler();

private:
    friend class Device;
    explicit Sampler(std::shared_ptr<detail::SamplerState> state);
    std::shared_ptr<detail::SamplerState> state_;
};

class Buffer {
public:
    uint64_t size() const;
    BufferUsage usage() const;
    std::string const& label() const;
    // For MapRead buffers: waits until the GPU work submitted so far is done and copies the
    // range out (none: to the end).
    Result<std::vector<std::byte>> map_read(uint64_t offset = 0, std::optional<uint64_t> size = {}) const;

    Buffer(Buffer&&) noexcept;
    Buffer& operator=(Buffer&&) noexcept;
    ~Buffer();

private:
    friend class Device;
    friend class Queue;
    friend class CommandEncoder;
    friend class RenderPassEncoder;
    explicit Buffer(std::shared_ptr<detail::BufferState> state);
    std::shared_ptr<detail::BufferState> state_;
};

class BindGroupLayout {
public:
    BindGroupLayout(BindGroupLayout const&) = default;
    BindGroupLayout& operator=(BindGroupLayout const&) = default;
    BindGroupLayout(BindGroupLayout&&) noexcept = default;
    BindGroupLayout& operator=(BindGroupLayout&&) noexcept = default;
    ~BindGroupLayout();

private:
    friend class Device;
    explicit BindGroupLayout(std::shared_ptr<detail::BindGroupLayoutState> state);
    std::shared_ptr<detail::BindGroupLayoutState> state_;
};

class BindGroup {
public:
    BindGroup(BindGroup&&) noexcept;
    BindGroup& operator=(BindGroup&&) noexcept;
    ~BindGroup();

private:
    friend class Device;
    friend class RenderPassEncoder;
    explicit BindGroup(std::shared_ptr<detail::BindGroupState> state);
    std::shared_ptr<detail::BindGroupState> state_;
};

class PipelineLayout {
public:
    PipelineLayout(PipelineLayout&&) noexcept;
    PipelineLayout& operator=(PipelineLayout&&) noexcept;
    ~PipelineLayout();

private:
    friend class Device;
    explicit PipelineLayout(std::shared_ptr<detail::PipelineLayoutState> state);
    std::shared_ptr<detail::PipelineLayoutState> state_;
};

class ShaderModule {
public:
    ShaderModule(ShaderModule&&) noexcept;
    ShaderModule& operator=(ShaderModule&&) noexcept;
    ~ShaderModule();

private:
    friend class Device;
    explicit ShaderModule(std::shared_ptr<detail::ShaderModuleState> state);
    std::shared_ptr<detail::ShaderModuleState> state_;
};

class RenderPipeline {
public:
    RenderPipeline(RenderPipeline const&) = default;
    RenderPipeline& operator=(RenderPipeline const&) = default;
    RenderPipeline(RenderPipeline&&) noexcept = default;
    RenderPipeline& operator=(RenderPipeline&&) noexcept = default;
    ~RenderPipeline();

private:
    friend class Device;
    friend class RenderPassEncoder;
    explicit RenderPipeline(std::shared_ptr<detail::RenderPipelineState> state);
    std::shared_ptr<detail::RenderPipelineState> state_;
};

// Records into its command encoder; ends itself when dropped. Recording mistakes (a draw
// without a pipeline, a bind group that does not fit, wrong dynamic offsets) are kept and
// returned by CommandEncoder::finish's command buffer at submit, with the labels involved.
class RenderPassEncoder {
public:
    void set_pipeline(RenderPipeline const& pipeline);
    void set_bind_group(
        uint32_t index, BindGroup const& bind_group, std::span<const uint32_t> dynamic_offsets = {});
    void set_vertex_buffer(
        uint32_t slot, Buffer const& buffer, uint64_t offset = 0, std::optional<uint64_t> size = {});
    void set_index_buffer(
        Buffer const& buffer, IndexFormat format, uint64_t offset = 0, std::optional<uint64_t> size = {});
    // Draws from now on touch only this rectangle of the attachments (the whole of them when
    // the pass begins); a rectangle that leaves them is a recording mistake.
    void set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
        uint32_t first_instance = 0);
    void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
        int32_t base_vertex = 0, uint32_t first_instance = 0);
    void end();

    RenderPassEncoder(RenderPassEncoder&&) noexcept;
    RenderPassEncoder& operator=(RenderPassEncoder&&) noexcept;
    ~RenderPassEncoder();

private:
    friend class CommandEncoder;
    explicit RenderPassEncoder(std::shared_ptr<detail::EncoderState> state);
    std::shared_ptr<detail::EncoderState> state_;
};

class CommandEncoder {
public:
    // Only one pass may be open at a time; end it (or drop it) before the next.
    RenderPassEncoder begin_render_pass(RenderPassDescriptor const& descriptor);
    // bytes_per_row must be a multiple of copy_bytes_per_row_alignment.
    void copy_texture_to_buffer(
        ImageCopyTexture const& source, ImageCopyBuffer const& destination, Extent3d const& size);
    void copy_buffer_to_buffer(Buffer const& source, uint64_t source_offset, Buffer const& destination,
        uint64_t destination_offset, uint64_t size);
    CommandBuffer finish();

    CommandEncoder(CommandEncoder&&) noexcept;
    CommandEncoder& operator=(CommandEncoder&&) noexcept;
    ~CommandEncoder();

private:
    friend class Device;
    explicit CommandEncoder(std::shared_ptr<detail::EncoderState> state);
    std::shared_ptr<detail::EncoderState> state_;
};

class CommandBuffer {
public:
    CommandBuffer(CommandBuffer&&) noexcept;
    CommandBuffer& operator=(CommandBuffer&&) noexcept;
    ~CommandBuffer();

private:
    friend class CommandEncoder;
    friend class Queue;
    explicit CommandBuffer(std::shared_ptr<detail::EncoderState> state);
    std::shared_ptr<detail::EncoderState> state_;
};

// The surface's texture of this frame. Drop it without presenting and the next
// get_current_texture gives the same image again.
class SurfaceTexture {
public:
    Texture const& texture() const;
    bool suboptimal() const;
    // True when the texture still holds the last frame presented, as a CPU device's frames
    // do while the surface keeps its configuration; a swapchain's images never count.
    bool keeps_contents() const;
    // Shows the frame. Failures (an outdated surface) show up at the next acquire.
    void present();
    // Shows only these rectangles of the frame where the texture keeps its contents (the
    // rest of the window stays as the last frame left it; no rectangle, nothing is put);
    // elsewhere the whole frame, as present does.
    void present(std::span<PixelRect const> changed);

    SurfaceTexture(SurfaceTexture&&) noexcept;
    SurfaceTexture& operator=(SurfaceTexture&&) noexcept;
    ~SurfaceTexture();

private:
    friend class Surface;
    SurfaceTexture(std::shared_ptr<detail::SurfaceTextureState> state, Texture texture);
    // None: the whole frame.
    void present_frame(std::optional<std::span<PixelRect const>> changed);
    std::shared_ptr<detail::SurfaceTextureState> state_;
    Texture texture_;
};

} // namespace platform::gpu
