#include "platform/gpu/wgsl/wgsl.hpp"

#include <fmt/format.h>

namespace platform::wgsl {

std::string Error::text() const
{
    return fmt::format("line {}:{}: {}", line, column, message);
}

std::expected<Module, Error> translate(std::string_view)
{
    return std::unexpected(Error { .line = 0, .column = 0, .message = "WGSL translation is not available yet" });
}

std::expected<std::string, Error> to_glsl(std::string_view, std::string_view)
{
    return std::unexpected(Error { .line = 0, .column = 0, .message = "WGSL translation is not available yet" });
}

}
