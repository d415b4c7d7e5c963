/*
 * Starts child processes with posix_spawn and tracks each one until it is reaped. spawn copies
 * each passed fd to a close-on-exec fd at 100 or above, maps the copies to 3, 4, ... in the child,
 * can add a non-blocking pipe for standard output, and closes every other fd from 3 up in the
 * child. A Child holds the pid, a pidfd when the kernel gives one, the pipe's read end, the output
 * read so far, and the ending once reaped. ending() reaps without blocking, the waits loop over
 * read_output, ending and poll, and kill() reaps with a blocking waitpid. release, run by the
 * destructor and move assignment, kills a child that has not been reaped before closing its fds.
 */
#include "platform/process/process.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform::process {

namespace {

// Passed fds are first moved above every fd the child is given, so that no dup2 lands on an
// fd that is still to be read from, and none is a no-op that keeps its close-on-exec flag.
constexpr int staging_fd_floor = 100;

// How long a wait looks away at most. A pidfd says when the child ends; without one it is
// looked at every few milliseconds. A wait that counts its watch's time looks more often, so
// that a stop of this program between two looks costs the child little of its limit.
constexpr std::chrono::milliseconds pidfd_look { 1000 };
constexpr std::chrono::milliseconds watched_look { 20 };
constexpr std::chrono::milliseconds no_pidfd_look { 5 };

// Turns an errno value into text after a colon, with strerror giving the reason.
std::string system_error(std::string_view what, int error)
{
    return fmt::format("{}: {}", what, std::strerror(error));
}

// A death by signal gives exit code -1 and the signal number; a normal exit gives its code with
// signal 0.
Ending ending_of(int status)
{
    if (WIFSIGNALED(status))
        return { .exit_code = -1, .signal = WTERMSIG(status) };
    return { .exit_code = WEXITSTATUS(status) };
}

// Returns -1 when the call is not defined at build time or fails; the waits then poll every 5 ms
// instead of waking on the child's end.
int open_pidfd(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Destroys the file actions on every return path from spawn.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}

std::string Ending::text() const
{
    if (signal != 0)
        return fmt::format("signal {}", signal);
    return fmt::format("exit code {}", exit_code);
}

std::expected<Child, std::string> Child::spawn(SpawnOptions const& options)
{
    // The parent's staged copies are closed on every path, success included, since after spawning
    // only the child needs them.
    std::vector<int> staged;
    auto const close_staged = [&] {
        for (int fd : staged)
            ::close(fd);
    };
    FileActions files;
    // The dup2 in the child clears close-on-exec on its target, so the child's fd 3, 4, ...
    // survives exec, while the copy at 100 or above is closed by it.
    auto const stage = [&](int fd, int as) -> std::expected<void, std::string> {
        int const copy = ::fcntl(fd, F_DUPFD_CLOEXEC, staging_fd_floor);
        if (copy < 0)
            return std::unexpected(system_error("Cannot pass an fd to a child", errno));
        staged.push_back(copy);
        posix_spawn_file_actions_adddup2(&files.actions, copy, as);
        return {};
    };
    // Index i goes to fd 3 + i: fds {7, 9} become the child's fds 3 and 4.
    for (std::size_t i = 0; i < options.fds.size(); ++i) {
        if (auto staging = stage(options.fds[i], 3 + static_cast<int>(i)); !staging) {
            close_staged();
            return std::unexpected(std::move(staging.error()));
        }
    }
    int output_fd = -1;
    if (options.capture_output) {
        int output[2];
        // Both ends are close-on-exec, so the write end reaches only this child, through the
        // staged dup2 to its standard output.
        if (::pipe2(output, O_CLOEXEC) != 0) {
            int const error = errno;
            close_staged();
            return std::unexpected(system_error("Cannot make a pipe for a child's output", error));
        }
        ::fcntl(output[0], F_SETFL, O_NONBLOCK);
        auto staging = stage(output[1], STDOUT_FILENO);
        ::close(output[1]);
        if (!staging) {
            ::close(output[0]);
            close_staged();
            return std::unexpected(std::move(staging.error()));
        }
        output_fd = output[0];
    }
    // Whatever else the parent holds without close-on-exec stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, 3 + static_cast<int>(options.fds.size()));

    // argv[0] is the program path itself, then the arguments, then the null pointer that ends the
    // list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (auto const& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child starts with no signal blocked and every handler at its default, whatever this
    // process's threads have set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno, so that number is what gets
    // reported.
    int const spawned =
        ::posix_spawn(&pid, options.program.c_str(), &files.actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    close_staged();
    if (spawned != 0) {
        if (output_fd >= 0)
            ::close(output_fd);
        return std::unexpected(system_error(fmt::format("Cannot start {}", options.program), spawned));
    }
    // A failed pidfd is no error: it only makes the waits look more often.
    return Child(pid, open_pidfd(pid), output_fd);
}

// The moved-from Child is left with -1 everywhere, so its destructor neither kills nor closes
// anything.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_output_fd(std::exchange(other.m_output_fd, -1))
    , m_output(std::move(other.m_output))
    , m_ending(std::move(other.m_ending))
{
}

Child& Child::operator=(Child&& other) noexcept
{
    if (this != &other) {
        // The child this object held is killed and its fds closed before it takes over the
        // other's.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_output_fd = std::exchange(other.m_output_fd, -1);
        m_output = std::move(other.m_output);
        m_ending = std::move(other.m_ending);
    }
    return *this;
}

Child::~Child() { release(); }

void Child::release()
{
    // kill() reaps as well, so a child that was never waited for leaves no zombie.
    if (m_pid > 0 && !m_ending)
        kill();
    for (int fd : { m_pidfd, m_output_fd })
        if (fd >= 0)
            ::close(fd);
    m_pid = -1;
    m_pidfd = -1;
    m_output_fd = -1;
}

// Reads until EAGAIN or the end of the pipe. Past output_limit, chunks are still read but kept
// with length 0, so a child writing 1 MB is not blocked by a full pipe while only 64 KiB is kept.
void Child::read_output()
{
    std::array<char, 4096> buffer;
    while (m_output_fd >= 0) {
        ssize_t const got = ::read(m_output_fd, buffer.data(), buffer.size());
        if (got > 0) {
            auto const kept = std::min(static_cast<std::size_t>(got), output_limit - m_output.size());
            m_output.append(buffer.data(), kept);
        } else if (got < 0 && errno == EAGAIN) {
            return;
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            ::close(m_output_fd); // its end, or an error that ends the reading as well
            m_output_fd = -1;
        }
    }
}

// WNOHANG makes this a look rather than a wait; once set, m_ending is returned without calling
// waitpid again.
std::optional<Ending> Child::ending()
{
    if (m_ending || m_pid <= 0)
        return m_ending;
    int status = 0;
    pid_t const reaped = ::waitpid(m_pid, &status, WNOHANG);
    if (reaped == m_pid)
        m_ending = ending_of(status);
    else if (reaped < 0 && errno == ECHILD)
        m_ending = Ending { .exit_code = -1 }; // reaped elsewhere: it has ended, how is unknown
    // After the end, what is left in the pipe is read, so output() holds what was written up to
    // then.
    if (m_ending)
        read_output();
    return m_ending;
}

std::optional<Ending> Child::wait_until(Deadline deadline)
{
    for (;;) {
        read_output(); // a child that fills the pipe would otherwise wait for it forever
        if (auto ended = ending())
            return ended;
        auto const now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return std::nullopt;
        // The timeout is rounded up, so a remainder under a millisecond gives a 1 ms poll instead
        // of a busy 0 ms loop. It is capped at 1 s with a pidfd, whose readiness wakes poll at the
        // end anyway, and at 5 ms without one.
        wait_a_while(std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
            m_pidfd >= 0 ? pidfd_look : no_pidfd_look));
    }
}

std::optional<Ending> Child::wait_for(std::chrono::milliseconds limit, WatchTime::Now now)
{
    WatchTime watch(std::move(now));
    for (;;) {
        read_output(); // as above
        if (auto ended = ending())
            return ended;
        // Example: with a limit of 1 s and 990 ms spent, it asks 10 ms; at 1000 ms spent it asks 0
        // and gives up.
        auto const asked = std::min(std::chrono::ceil<std::chrono::milliseconds>(limit - watch.spent()),
            m_pidfd >= 0 ? watched_look : no_pidfd_look);
        if (asked <= std::chrono::milliseconds::zero())
            return std::nullopt;
        wait_a_while(asked);
        // The watch is told the time asked for after each wait, not the time that passed.
        watch.look(asked);
    }
}

void Child::wait_a_while(std::chrono::milliseconds longest)
{
    // With neither fd open, poll just sleeps for the timeout.
    std::array<pollfd, 2> watched {};
    nfds_t count = 0;
    for (int fd : { m_pidfd, m_output_fd })
        if (fd >= 0)
            watched[count++] = { .fd = fd, .events = POLLIN, .revents = 0 };
    ::poll(watched.data(), count,
        static_cast<int>(std::max(longest, std::chrono::milliseconds::zero()).count()));
}

Ending Child::kill()
{
    // A child that has already ended is not signalled; its cached ending is returned.
    if (auto ended = ending())
        return *ended;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    // Retried on EINTR. Any other failure is recorded as a death by SIGKILL, since the signal was
    // sent.
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) {
            m_ending = Ending { .exit_code = -1, .signal = SIGKILL };
            return *m_ending;
        }
    }
    m_ending = ending_of(status);
    // What the child wrote before the kill is kept for output().
    read_output();
    return *m_ending;
}

std::optional<std::uint64_t> Child::resident_bytes() const
{
    if (m_ending || m_pid <= 0)
        return std::nullopt;
    // The second field of statm is the resident page count. For example, 250 pages of 4096 bytes
    // give 1,024,000 bytes.
    std::ifstream statm(fmt::format("/proc/{}/statm", m_pid));
    std::uint64_t size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return std::nullopt;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::expected<std::string, std::string> program_beside_self(std::string_view name)
{
    std::error_code error;
    // For example, /opt/x/bin/tool with the name "other" gives /opt/x/bin/other.
    auto const self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(fmt::format("Cannot find the running program: {}", error.message()));
    return (self.parent_path() / name).string();
}

}
