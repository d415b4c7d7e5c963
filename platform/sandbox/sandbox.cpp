#include "platform/sandbox/sandbox.hpp"

#include <fmt/format.h>
#include <seccomp.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform::sandbox {
namespace {

// Refused whatever their arguments, with EPERM. A name this libseccomp does not know is a
// call newer than its table, refused with those (see newer_calls_end).
constexpr std::string_view refused_calls[] = {
    // starting programs
    "execve", "execveat",
    // making or reaching sockets (sendmsg and recvmsg on the socket it holds stay)
    "socket", "socketpair", "connect", "bind", "listen", "accept", "accept4",
    // looking into other processes, or taking their fds
    "ptrace", "process_vm_readv", "process_vm_writev", "pidfd_getfd",
    // io_uring opens files and makes and connects sockets where this filter does not look
    "io_uring_setup", "io_uring_enter", "io_uring_register",
    // opens that always write, or take flags of their own
    "creat", "open_by_handle_at",
    // changing paths
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "mkdir", "mkdirat", "rmdir", "link", "linkat",
    "symlink", "symlinkat", "chmod", "fchmodat", "fchmodat2", "chown", "fchownat", "lchown", "truncate",
    "mknod", "mknodat", "setxattr", "lsetxattr", "removexattr", "lremovexattr", "setxattrat", "removexattrat",
    // the limits stay (prlimit64 below)
    "setrlimit",
    // signals whose target cannot be checked against the process's own id
    "tkill", "pidfd_send_signal"
};

// Flags that let an open write, create or cut a file; any one of them refuses the open.
constexpr unsigned write_flags[] = { O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND };

struct OpenCall {
    std::string_view name;
    unsigned flags_argument;
};
constexpr OpenCall open_calls[] = { { "open", 1 }, { "openat", 2 } };

// Signals are allowed only to the process itself (raise, abort, pthread_kill), by its first
// argument.
constexpr std::string_view signal_calls[] = { "kill", "tgkill", "rt_sigqueueinfo", "rt_tgsigqueueinfo" };

// A default-allow filter cannot judge calls newer than the table of the libseccomp it is
// built with: from past the highest number it names up to here (where x86-64's x32 numbers
// begin), calls are refused with ENOSYS, which libraries take for an older kernel.
constexpr int newer_calls_end = 512;

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

std::string build_error(std::string_view step, int code)
{
    return fmt::format("Cannot build the sandbox's system-call filter ({}): {}", step, std::strerror(code));
}

std::expected<int, std::string> resolve(std::string_view name)
{
    int const number = seccomp_syscall_resolve_name(std::string(name).c_str());
    if (number == __NR_SCMP_ERROR)
        return std::unexpected(
            fmt::format("Cannot build the sandbox's system-call filter: no system call {}", name));
    return number;
}

std::expected<void, std::string> add_rule(scmp_filter_ctx filter, std::uint32_t action, std::string_view name,
    int number, unsigned condition_count = 0, scmp_arg_cmp condition = {})
{
    int const rc = seccomp_rule_add_array(filter, action, number, condition_count, &condition);
    if (rc < 0)
        return std::unexpected(build_error(fmt::format("rule for {}", name), -rc));
    return {};
}

std::expected<void, std::string> add_named_rule(scmp_filter_ctx filter, std::uint32_t action,
    std::string_view name, unsigned condition_count = 0, scmp_arg_cmp condition = {})
{
    auto const number = resolve(name);
    if (!number)
        return std::unexpected(number.error());
    return add_rule(filter, action, name, *number, condition_count, condition);
}

bool named(int number)
{
    std::unique_ptr<char, decltype(&std::free)> name(
        seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number), &std::free);
    return name != nullptr;
}

std::expected<void, std::string> add_rules(scmp_filter_ctx filter)
{
    auto const refuse = SCMP_ACT_ERRNO(EPERM);
    for (auto name : refused_calls) {
        int const number = seccomp_syscall_resolve_name(std::string(name).c_str());
        if (number == __NR_SCMP_ERROR)
            continue;
        if (auto added = add_rule(filter, refuse, name, number); !added)
            return added;
    }
    for (auto const& call : open_calls) {
        for (unsigned flag : write_flags) {
            scmp_arg_cmp const condition { call.flags_argument, SCMP_CMP_MASKED_EQ, flag, flag };
            if (auto added = add_named_rule(filter, refuse, call.name, 1, condition); !added)
                return added;
        }
    }
    // Its flags sit in a struct the filter cannot read.
    if (auto added = add_named_rule(filter, SCMP_ACT_ERRNO(ENOSYS), "openat2"); !added)
        return added;
    // Reading a limit passes no new one.
    if (auto added = add_named_rule(filter, refuse, "prlimit64", 1, { 2, SCMP_CMP_NE, 0, 0 }); !added)
        return added;
    auto const self = static_cast<scmp_datum_t>(::getpid());
    for (auto name : signal_calls) {
        if (auto added = add_named_rule(filter, refuse, name, 1, { 0, SCMP_CMP_NE, self, 0 }); !added)
            return added;
    }
    int newest = newer_calls_end - 1;
    while (newest >= 0 && !named(newest))
        --newest;
    for (int number = newest + 1; number < newer_calls_end; ++number) {
        if (auto added = add_rule(filter, SCMP_ACT_ERRNO(ENOSYS), fmt::format("call {}", number), number);
            !added)
            return added;
    }
    return {};
}

struct Limit {
    int resource;
    std::optional<std::uint64_t> Limits::*value;
    rlim_t hard_margin; // the hard limit lies this far past the soft one
    std::string_view what;
};
constexpr Limit limit_table[] = {
    { RLIMIT_AS, &Limits::address_space_bytes, 0, "address-space" },
    { RLIMIT_CPU, &Limits::cpu_seconds, 1, "CPU-time" },
};

std::expected<void, std::string> apply(Limits const& limits)
{
    for (auto const& limit : limit_table) {
        auto const& value = limits.*limit.value;
        if (!value)
            continue;
        rlimit current {};
        if (::getrlimit(limit.resource, &current) != 0)
            return std::unexpected(
                fmt::format("Cannot read the sandbox's {} limit: {}", limit.what, std::strerror(errno)));
        // Only a privileged process may raise a hard limit; a lower one stays.
        rlim_t const soft = std::min<rlim_t>(*value, current.rlim_max);
        rlim_t const hard = std::min<rlim_t>(
            soft > RLIM_INFINITY - limit.hard_margin ? RLIM_INFINITY : soft + limit.hard_margin,
            current.rlim_max);
        rlimit const lowered { soft, hard };
        if (::setrlimit(limit.resource, &lowered) != 0)
            return std::unexpected(
                fmt::format("Cannot set the sandbox's {} limit: {}", limit.what, std::strerror(errno)));
    }
    return {};
}

}

std::expected<void, std::string> enter(Limits const& limits)
{
    if (auto applied = apply(limits); !applied)
        return applied;
    Filter filter(seccomp_init(SCMP_ACT_ALLOW), &seccomp_release);
    if (!filter)
        return std::unexpected(
            std::string("Cannot build the sandbox's system-call filter: seccomp_init failed"));
    struct Attribute {
        scmp_filter_attr attribute;
        std::uint32_t value;
        std::string_view what;
    };
    Attribute const attributes[] = {
        // int 0x80 and x32 calls are numbered apart from the native ones the rules name.
        { SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS, "other architectures' calls" },
        { SCMP_FLTATR_CTL_TSYNC, 1, "every thread" },
        { SCMP_FLTATR_CTL_OPTIMIZE, 2, "binary tree" },
        { SCMP_FLTATR_API_SYSRAWRC, 1, "the kernel's error codes" },
    };
    for (auto const& attribute : attributes) {
        if (int rc = seccomp_attr_set(filter.get(), attribute.attribute, attribute.value); rc < 0)
            return std::unexpected(build_error(attribute.what, -rc));
    }
    if (auto added = add_rules(filter.get()); !added)
        return added;
    if (int rc = seccomp_load(filter.get()); rc < 0)
        return std::unexpected(
            fmt::format("Cannot install the sandbox's system-call filter: {}", std::strerror(-rc)));
    return {};
}

}
