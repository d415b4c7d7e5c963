#pragma once
// A program of ours run in this process's place, for a mode that another program serves.
#include <span>
#include <string>

namespace platform::process {

// Runs `program` in place of this process, with `arguments` (the first is the name it is
// run under), the same environment and the same standard streams. Returns only when it
// cannot, with the reason.
std::string replace_self_with(std::string const& program, std::span<std::string const> arguments);

}
