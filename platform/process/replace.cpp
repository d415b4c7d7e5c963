/*
 * Replaces this process with another program through execv, which keeps the environment and every
 * fd not marked close-on-exec; the function returns only when execv fails, with errno's text.
 */
#include "platform/process/replace.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace platform::process {

std::string replace_self_with(std::string const& program, std::span<std::string const> arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (auto const& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return fmt::format("Cannot run {}: {}", program, std::strerror(errno));
}

}
