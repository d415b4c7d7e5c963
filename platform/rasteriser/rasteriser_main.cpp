// orvex-rasteriser: parses and draws the documents its program sends on fd 3, within the
// limits the program gives on its command line and a sandbox it enters before reading any.
#include "platform/rasteriser/server.hpp"
#include "platform/sandbox/sandbox.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <sys/resource.h>

namespace {

constexpr int program_socket = 3;

// The sanitizers reserve terabytes of address space for their shadow: their builds are held
// by the program watching the resident set alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool address_space_can_be_held = false;
#else
constexpr bool address_space_can_be_held = true;
#endif

// Mapped libraries, thread stacks and the allocator's arenas take address space that is never
// resident: the address-space limit leaves room for them above the memory limit.
constexpr std::uint64_t mapping_room = std::uint64_t { 512 } << 20;

std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}

int main(int argc, char** argv)
{
    platform::sandbox::Limits limits;
    for (int i = 1; i < argc; i += 2) {
        std::string_view const name(argv[i]);
        auto const value = i + 1 < argc ? number(argv[i + 1]) : std::nullopt;
        if (value && name == "--cpu-seconds") {
            limits.cpu_seconds = *value;
        } else if (value && name == "--memory") {
            if (address_space_can_be_held)
                limits.address_space_bytes = *value + mapping_room;
        } else {
            std::fprintf(stderr, "orvex-rasteriser: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // A crash leaves no core file of a document from anywhere.
    rlimit const no_core { 0, 0 };
    setrlimit(RLIMIT_CORE, &no_core);
    if (auto entered = platform::sandbox::enter(limits); !entered) {
        std::fprintf(stderr, "orvex-rasteriser: %s\n", entered.error().c_str());
        return 1;
    }
    // Left without the exit's teardown: the sanitizers' leak check at exit stops threads with
    // ptrace, which the sandbox refuses.
    std::fflush(stderr);
    std::_Exit(platform::rasteriser::serve(program_socket));
}
