#pragma once
// The sandbox a rasteriser process enters once started: from then on it draws what it is
// given and hands the pixels back over the fds it holds, and can reach nothing else.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace platform::sandbox {

struct Limits {
    // RLIMIT_AS in bytes; none leaves it as it is (sanitizer builds reserve terabytes of shadow).
    std::optional<std::uint64_t> address_space_bytes;
    // RLIMIT_CPU in seconds; none leaves it as it is. SIGXCPU comes at the limit, SIGKILL a
    // second later.
    std::optional<std::uint64_t> cpu_seconds;
};

// Applies the limits (lowering only: a hard limit below the asked one stays), then a
// system-call filter for the rest of the process's life, on every thread, so that the process
// cannot start programs, make or connect sockets, trace others, signal other processes, change
// limits, or open, create, rename or remove files for writing. Refused calls fail with EPERM
// (ENOSYS for calls whose arguments the filter cannot see, and those newer than it knows), so
// that libraries fail gracefully; a call of another architecture's ABI (int 0x80, x32) kills
// the process. What it still can: read files (fonts, its own libraries), use the fds it holds
// (send and receive on its socket), make and map memfds, start threads.
//
// A forked child keeps the filter, which still names the parent as "own" for signals. Under
// LeakSanitizer, its check at exit stops the threads with ptrace, which is refused: a sandboxed
// process leaves with _exit (or runs with detect_leaks=0).
std::expected<void, std::string> enter(Limits const& limits);

}
