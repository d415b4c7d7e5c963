#pragma once
// Plain values of the GPU layer: errors, formats, flags, limits and adapter facts.
// Names follow the WebGPU model; nothing here depends on the back end.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::gpu {

// ---- Errors -------------------------------------------------------------------------------

enum class ErrorKind {
    NoAdapter, // no usable device at all, or none that can show on the surface
    SurfaceCreation, // the window's surface cannot be made
    DeviceCreation, // the adapter refused a device
    Validation, // a call or descriptor the layer rejects (label and reason in message)
    OutOfMemory, // host or device memory exhausted
    Unsupported, // a feature, format or platform this layer does not provide
    Timeout, // acquiring a surface texture timed out
    Outdated, // the surface changed; configure it again
    Lost, // the surface is gone; configure it again or make a new one
    DeviceLost, // the device stopped working
    Internal, // anything else the back end reports
};

struct Error {
    ErrorKind kind = ErrorKind::Internal;
    std::string message;

    // "<kind name>: <message>", for logs.
    std::string text() const;
};

std::string_view to_string(ErrorKind kind);

template <typename T>
using Result = std::expected<T, Error>;

// ---- Flags ----------------------------------------------------------------------------------

template <typename E>
struct EnableFlags : std::false_type {
};

template <typename E>
requires EnableFlags<E>::value constexpr E operator|(E a, E b)
{
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}

template <typename E>
requires EnableFlags<E>::value constexpr E operator&(E a, E b)
{
    using U = std::underlying_type_t<E>;
    return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}

// True when every bit of `wanted` is set in `flags`.
template <typename E>
requires EnableFlags<E>::value constexpr bool has(E flags, E wanted) { return (flags & wanted) == wanted; }

enum class TextureUsage : uint32_t {
    None = 0,
    CopySrc = 1 << 0,
    CopyDst = 1 << 1,
    TextureBinding = 1 << 2,
    StorageBinding = 1 << 3,
    RenderAttachment = 1 << 4,
};
template <>
struct EnableFlags<TextureUsage> : std::true_type {
};

enum class BufferUsage : uint32_t {
    None = 0,
    MapRead = 1 << 0,
    MapWrite = 1 << 1,
    CopySrc = 1 << 2,
    CopyDst = 1 << 3,
    Index = 1 << 4,
    Vertex = 1 << 5,
    Uniform = 1 << 6,
    Storage = 1 << 7,
};
template <>
struct EnableFlags<BufferUsage> : std::true_type {
};

enum class ShaderStage : uint32_t {
    None = 0,
    Vertex = 1 << 0,
    Fragment = 1 << 1,
};
template <>
struct EnableFlags<ShaderStage> : std::true_type {
};

enum class ColorWrites : uint32_t {
    None = 0,
    Red = 1 << 0,
    Green = 1 << 1,
    Blue = 1 << 2,
    Alpha = 1 << 3,
    All = 0xF,
};
template <>
struct EnableFlags<ColorWrites> : std::true_type {
};

// ---- Formats and modes --------------------------------------------------------------------

enum class TextureFormat {
    Undefined,
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Bgra8Unorm,
    Bgra8UnormSrgb,
    Rgb10a2Unorm,
    Rgba16Float,
};

std::string_view to_string(TextureFormat format);
bool is_srgb(TextureFormat format);
// Bytes of one texel; 0 for Undefined.
uint32_t bytes_per_texel(TextureFormat format);

enum class PresentMode { Fifo, FifoRelaxed, Immediate, Mailbox };
std::string_view to_string(PresentMode mode);

enum class CompositeAlphaMode { Auto, Opaque, PreMultiplied, PostMultiplied, Inherit };
std::string_view to_string(CompositeAlphaMode mode);

enum class TextureDimension { D2 };
enum class TextureViewDimension { D2 };
enum class TextureAspect { All };

enum class AddressMode { ClampToEdge, Repeat, MirrorRepeat };
enum class FilterMode { Nearest, Linear };
enum class MipmapFilterMode { Nearest, Linear };
enum class CompareFunction { Never, Less, Equal, LessEqual, Greater, NotEqual, GreaterEqual, Always };

enum class VertexFormat { Float32, Float32x2, Float32x3, Float32x4, Uint32, Sint32, Unorm8x4 };
enum class VertexStepMode { Vertex, Instance };
enum class IndexFormat { Uint16, Uint32 };
enum class PrimitiveTopology { PointList, LineList, LineStrip, TriangleList, TriangleStrip };
enum class FrontFace { Ccw, Cw };
enum class CullMode { None, Front, Back };
enum class PolygonMode { Fill, Line };

enum class BlendFactor {
    Zero,
    One,
    Src,
    OneMinusSrc,
    SrcAlpha,
    OneMinusSrcAlpha,
    Dst,
    OneMinusDst,
    DstAlpha,
    OneMinusDstAlpha,
};
enum class BlendOperation { Add, Subtract, ReverseSubtract, Min, Max };

enum class LoadOp { Clear, Load };
enum class StoreOp { Store, Discard };

enum class PowerPreference { None, LowPower, HighPerformance };

// ---- Adapter facts ------------------------------------------------------------------------

enum class Backend { Vulkan, Metal, Dx12, Gl };
enum class DeviceType { Other, IntegratedGpu, DiscreteGpu, VirtualGpu, Cpu };
std::string_view to_string(Backend backend);
std::string_view to_string(DeviceType type);

struct AdapterInfo {
    std::string name;
    Backend backend = Backend::Vulkan;
    DeviceType device_type = DeviceType::Other;
    uint32_t vendor = 0;
    uint32_t device = 0;
    std::string driver; // driver name and version as the driver reports them
    uint64_t device_local_memory = 0; // bytes of the device-local memory heaps
};

// The WebGPU default limits; a device is made with these unless asked otherwise.
struct Limits {
    uint32_t max_texture_dimension_2d = 8192;
    uint32_t max_bind_groups = 4;
    uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 8;
    uint32_t max_sampled_textures_per_shader_stage = 16;
    uint32_t max_samplers_per_shader_stage = 16;
    uint32_t max_uniform_buffers_per_shader_stage = 12;
    uint64_t max_uniform_buffer_binding_size = 65536;
    uint32_t min_uniform_buffer_offset_alignment = 256;
    uint32_t max_vertex_buffers = 8;
    uint64_t max_buffer_size = 268435456;
    uint32_t max_vertex_attributes = 16;
    uint32_t max_vertex_buffer_array_stride = 2048;
    uint32_t max_color_attachments = 8;
};

// Row pitch that texture-to-buffer copies need: bytes_per_row rounded up to a multiple of this.
inline constexpr uint32_t copy_bytes_per_row_alignment = 256;

struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
};

struct Extent3d {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth_or_array_layers = 1;
};

struct Origin3d {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

// A rectangle of pixels, origin top-left.
struct PixelRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;

    friend constexpr bool operator==(PixelRect const&, PixelRect const&) = default;
};

} // namespace platform::gpu
