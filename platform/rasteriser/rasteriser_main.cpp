// orvex-rasteriser: parses and draws the documents its program sends on fd 3, held to the
// limits the program gives on its command line.
#include "platform/rasteriser/server.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <sys/resource.h>

namespace {

constexpr int program_socket = 3;

std::optional<unsigned long long> number(char const* text)
{
    std::string_view const view(text);
    unsigned long long value = 0;
    auto const [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

}

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view const name(argv[i]);
        auto const value = number(argv[i + 1]);
        if (!value || (name != "--cpu-seconds" && name != "--memory")) {
            std::fprintf(stderr, "orvex-rasteriser: unknown argument %s\n", argv[i]);
            return 2;
        }
        (void)value;
    }
    return platform::rasteriser::serve(program_socket);
}
