// Names and facts of the layer's plain values.
#include "platform/gpu/types.hpp"

#include <array>
#include <utility>

namespace platform::gpu {

namespace {

// Searches the table in order and returns the first name whose key matches. A value with no row,
// such as an integer cast to the enum, gives "Unknown" rather than an error.
template <typename E, std::size_t N>
std::string_view name_in(std::array<std::pair<E, std::string_view>, N> const& table, E value)
{
    for (auto const& [key, name] : table)
        if (key == value)
            return name;
    return "Unknown";
}

// These are the log names of the error kinds; Error::text puts them in front of the message.
constexpr std::array error_names {
    std::pair { ErrorKind::NoAdapter, std::string_view { "no adapter" } },
    std::pair { ErrorKind::SurfaceCreation, std::string_view { "surface creation" } },
    std::pair { ErrorKind::DeviceCreation, std::string_view { "device creation" } },
    std::pair { ErrorKind::Validation, std::string_view { "validation" } },
    std::pair { ErrorKind::OutOfMemory, std::string_view { "out of memory" } },
    std::pair { ErrorKind::Unsupported, std::string_view { "unsupported" } },
    std::pair { ErrorKind::Timeout, std::string_view { "timeout" } },
    std::pair { ErrorKind::Outdated, std::string_view { "outdated" } },
    std::pair { ErrorKind::Lost, std::string_view { "lost" } },
    std::pair { ErrorKind::DeviceLost, std::string_view { "device lost" } },
    std::pair { ErrorKind::Internal, std::string_view { "internal" } },
};

// Each row holds one format's name, whether it is sRGB, and its bytes per texel.
struct FormatFacts {
    TextureFormat format;
    std::string_view name;
    bool srgb;
    uint32_t bytes;
};

// The Undefined row comes first, because facts falls back to index 0. Adding a format means adding
// one row here, since the name, the sRGB flag and the texel size all come from it.
constexpr std::array format_facts {
    FormatFacts { TextureFormat::Undefined, "Undefined", false, 0 },
    FormatFacts { TextureFormat::Rgba8Unorm, "Rgba8Unorm", false, 4 },
    FormatFacts { TextureFormat::Rgba8UnormSrgb, "Rgba8UnormSrgb", true, 4 },
    FormatFacts { TextureFormat::Bgra8Unorm, "Bgra8Unorm", false, 4 },
    FormatFacts { TextureFormat::Bgra8UnormSrgb, "Bgra8UnormSrgb", true, 4 },
    FormatFacts { TextureFormat::Rgb10a2Unorm, "Rgb10a2Unorm", false, 4 },
    FormatFacts { TextureFormat::Rgba16Float, "Rgba16Float", false, 8 },
};

// Searches the table linearly. A format that is not listed gets the Undefined row, so its name is
// "Undefined", it is not sRGB, and it has 0 bytes per texel.
FormatFacts const& facts(TextureFormat format)
{
    for (auto const& f : format_facts)
        if (f.format == format)
            return f;
    return format_facts[0];
}

constexpr std::array present_names {
    std::pair { PresentMode::Fifo, std::string_view { "Fifo" } },
    std::pair { PresentMode::FifoRelaxed, std::string_view { "FifoRelaxed" } },
    std::pair { PresentMode::Immediate, std::string_view { "Immediate" } },
    std::pair { PresentMode::Mailbox, std::string_view { "Mailbox" } },
};

constexpr std::array alpha_names {
    std::pair { CompositeAlphaMode::Auto, std::string_view { "Auto" } },
    std::pair { CompositeAlphaMode::Opaque, std::string_view { "Opaque" } },
    std::pair { CompositeAlphaMode::PreMultiplied, std::string_view { "PreMultiplied" } },
    std::pair { CompositeAlphaMode::PostMultiplied, std::string_view { "PostMultiplied" } },
    std::pair { CompositeAlphaMode::Inherit, std::string_view { "Inherit" } },
};

constexpr std::array backend_names {
    std::pair { Backend::Vulkan, std::string_view { "Vulkan" } },
    std::pair { Backend::Metal, std::string_view { "Metal" } },
    std::pair { Backend::Dx12, std::string_view { "Dx12" } },
    std::pair { Backend::Gl, std::string_view { "Gl" } },
};

constexpr std::array device_type_names {
    std::pair { DeviceType::Other, std::string_view { "Other" } },
    std::pair { DeviceType::IntegratedGpu, std::string_view { "IntegratedGpu" } },
    std::pair { DeviceType::DiscreteGpu, std::string_view { "DiscreteGpu" } },
    std::pair { DeviceType::VirtualGpu, std::string_view { "VirtualGpu" } },
    std::pair { DeviceType::Cpu, std::string_view { "Cpu" } },
};

} // namespace

// Joins the kind's name and the message with ": ". For example, kind Validation with message "bad"
// gives "validation: bad".
std::string Error::text() const
{
    std::string out { to_string(kind) };
    out += ": ";
    out += message;
    return out;
}

std::string_view to_string(ErrorKind kind) { return name_in(error_names, kind); }
// The three format queries share one lookup, so they always agree on the same row.
std::string_view to_string(TextureFormat format) { return facts(format).name; }
bool is_srgb(TextureFormat format) { return facts(format).srgb; }
uint32_t bytes_per_texel(TextureFormat format) { return facts(format).bytes; }
std::string_view to_string(PresentMode mode) { return name_in(present_names, mode); }
std::string_view to_string(CompositeAlphaMode mode) { return name_in(alpha_names, mode); }
std::string_view to_string(Backend backend) { return name_in(backend_names, backend); }
std::string_view to_string(DeviceType type) { return name_in(device_type_names, type); }

} // namespace platform::gpu
