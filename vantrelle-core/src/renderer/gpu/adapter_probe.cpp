/*
 * Writes and reads the one-line answer of the adapter probe. probe_adapter asks the instance for
 * any adapter, with no surface and no power preference. probe_line prints that result as a word, a
 * device type and a name, or as the none word and the error. parse_probe_line reads only the first
 * line back into a ProbedAdapter or NoAdapter, and fails with a quoted excerpt when the line does
 * not fit.
 */
#include "vantrelle-core/src/renderer/gpu/adapter_probe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vantrelle_core::renderer::gpu {

namespace {

namespace pg = platform::gpu;

constexpr std::string_view adapter_word = "adapter";
constexpr std::string_view none_word = "none";

// parse_probe_line accepts a type word only when it equals the to_string name of one of these
// five.
constexpr std::array device_types {
    pg::DeviceType::Other,
    pg::DeviceType::IntegratedGpu,
    pg::DeviceType::DiscreteGpu,
    pg::DeviceType::VirtualGpu,
    pg::DeviceType::Cpu,
};

// What is quoted of a line that cannot be read.
constexpr std::size_t quoted_length = 80;

std::string on_one_line(std::string text)
{
    // Both line feeds and carriage returns become spaces, so the text cannot spill past the line
    // the parser reads.
    std::ranges::replace(text, '\n', ' ');
    std::ranges::replace(text, '\r', ' ');
    return text;
}

// The line's first word, and the rest after one space.
std::pair<std::string_view, std::string_view> split_word(std::string_view line)
{
    // Only the first space splits, so the rest keeps any later spaces; with no space, the whole
    // line is the word and the rest is empty.
    auto const space = line.find(' ');
    if (space == std::string_view::npos)
        return { line, {} };
    return { line.substr(0, space), line.substr(space + 1) };
}

}

std::expected<pg::AdapterInfo, std::string> probe_adapter(pg::Instance const& instance)
{
    auto adapter = instance.request_adapter({
        .power_preference = pg::PowerPreference::None,
        .force_fallback_adapter = false,
        .compatible_surface = nullptr,
    });
    if (!adapter)
        return std::unexpected(fmt::format("Failed to find adapter: {}", adapter.error().message));
    return adapter->info();
}

std::string probe_line(std::expected<pg::AdapterInfo, std::string> const& probed)
{
    if (!probed)
        return fmt::format("{} {}", none_word, on_one_line(probed.error()));
    return fmt::format(
        "{} {} {}", adapter_word, pg::to_string(probed->device_type), on_one_line(probed->name));
}

std::expected<ProbeAnswer, std::string> parse_probe_line(std::string_view output)
{
    auto const line = output.substr(0, output.find('\n'));
    auto const unreadable = [&](std::string_view why) {
        // At most 80 characters are quoted, in fmt's escaped debug form.
        return std::unexpected(fmt::format("{}: {:?}", why, line.substr(0, quoted_length)));
    };
    if (line.empty())
        return std::unexpected(std::string("it said nothing"));
    auto const [word, rest] = split_word(line);
    if (word == none_word) {
        if (rest.empty())
            return unreadable("it found no adapter but did not say why");
        return NoAdapter { .message = std::string(rest) };
    }
    if (word != adapter_word)
        return unreadable("its line is neither an adapter nor none");
    // The name is everything after the type word, spaces included: for "adapter T My Card" the
    // type word is "T" and the name is "My Card".
    auto const [type_word, name] = split_word(rest);
    auto type =
        std::ranges::find(device_types, type_word, [](pg::DeviceType type) { return pg::to_string(type); });
    if (type == device_types.end())
        return unreadable("its line names no device type");
    if (name.empty())
        return unreadable("its line names no adapter");
    return ProbedAdapter { .device_type = *type, .name = std::string(name) };
}

}
