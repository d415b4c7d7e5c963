/*
 * Runs a program through posix_spawn with exactly the given environment, its standard output
 * discarded and its standard error read through a pipe, and waits on it with deadlines. running()
 * is where the child is reaped with WNOHANG and where its exit code and signal are recorded; the
 * waits, the signal senders and the destructor all check it before they touch the pid.
 * tree_resident_bytes maps every process in /proc to its parent and sums VmRSS over the subtree of
 * one pid. ResidentPeak calls it on a jthread and keeps the largest sum.
 */
#include "vantrelle-windows/tests/entry/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantrelle_windows::testing {

Process::Process(std::string const& program, std::vector<std::string> const& arguments,
    std::map<std::string, std::string> const& environment)
{
    // argv holds pointers into argv_text's strings, so argv_text must stay unchanged until
    // posix_spawn returns. For example, "/bin/x" with arguments {"-a"} gives {"/bin/x", "-a",
    // nullptr}.
    std::vector<std::string> argv_text { program };
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Only these NAME=value entries reach the child; nothing is inherited from this process's
    // environment.
    std::vector<std::string> env_text;
    for (auto const& [name, value] : environment)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    // If the pipe fails, m_pid and m_stderr stay -1, so running() is false and every read returns
    // at once.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup2 copy on descriptor 2 loses O_CLOEXEC, so only the child's standard error keeps the
    // write end across exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // A process group of its own, which its children join: a signal can reach them all.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 makes a new group whose id is the child's pid, which send_signal_to_group relies on
    // when it signals -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_stderr = fds[0];
}

Process::~Process()
{
    // Only the main pid is killed here; it is then reaped so that no zombie is left.
    if (running()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_stderr >= 0)
        ::close(m_stderr);
}

void Process::read_available(int timeout_ms)
{
    if (m_stderr < 0)
        return;
    pollfd wait { .fd = m_stderr, .events = POLLIN, .revents = 0 };
    // A timeout or a poll error leaves the output unchanged. Each call does at most one read of up
    // to 4096 bytes.
    if (::poll(&wait, 1, timeout_ms) <= 0)
        return;
    char buffer[4096];
    ssize_t const n = ::read(m_stderr, buffer, sizeof buffer);
    if (n > 0) {
        m_output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
        ::close(m_stderr);
        // End of file marks the pipe closed, and callers use this to stop polling it.
        m_stderr = -1;
    }
}

bool Process::running()
{
    // Once an exit is recorded, waitpid is not called again, because the pid may by then belong to
    // another process.
    if (m_pid < 0 || m_exit_code)
        return false;
    int status = 0;
    pid_t const done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        // Death by a signal is encoded as 128 plus the signal, as shells do. For example, SIGTERM
        // (15) gives 143, and m_signal is 15.
        m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (WIFSIGNALED(status))
            m_signal = WTERMSIG(status);
    }
    return !m_exit_code;
}

void Process::send_signal(int number)
{
    if (running())
        ::kill(m_pid, number);
}

void Process::send_signal_to_group(int number)
{
    // A negative pid addresses the group created at spawn. Descendants that moved to another group
    // do not receive the signal.
    if (running())
        ::kill(-m_pid, number);
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    // The search covers all output so far, so text that arrived earlier counts, and text split
    // across two reads matches once both parts are in.
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // After end of file no more output can arrive; the loop only sleeps until the process ends
        // or the deadline passes.
        if (m_stderr < 0) {
            if (!running())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        read_available(50);
    }
    return true;
}

std::optional<int> Process::wait_for_exit(std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            // With m_pid at -1, later running() calls return false while m_exit_code stays empty,
            // so this call and signal() both report nothing.
            m_pid = -1;
            return std::nullopt;
        }
        if (m_stderr >= 0)
            read_available(50);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // What the program wrote before it ended; a child of its own may hold the pipe open.
    auto const drained = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Output written just before the exit is collected for up to two seconds, or until end of
    // file.
    while (m_stderr >= 0 && std::chrono::steady_clock::now() < drained)
        read_available(100);
    return m_exit_code;
}

std::map<std::string, std::string> program_environment(
    std::filesystem::path const& home, std::string const& display, std::optional<std::string> const& filter)
{
    // Only these variables and the ones copied below are set: a fixed PATH, a fixed Vulkan driver
    // manifest and the given display.
    std::map<std::string, std::string> env {
        { "HOME", home.string() },
        { "XDG_CONFIG_HOME", (home / "config").string() },
        { "PATH", "/usr/bin:/bin" },
        { "VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json" },
        { "DISPLAY", display },
    };
    if (filter)
        env["SPDLOG_LEVEL"] = *filter;
    // These are copied from the test's own environment, and only when they are set there.
    for (char const* passed : { "ASAN_OPTIONS", "UBSAN_OPTIONS", "VK_INSTANCE_LAYERS", "LANG", "LC_ALL" })
        if (char const* value = std::getenv(passed))
            env[passed] = value;
    // In a sanitizer build the program is checked for bad memory access and undefined
    // behaviour, not for leaks: it unloads system libraries (the Vulkan driver, D-Bus and
    // GTK modules) whose one-time allocations then show with frames no suppression can
    // name. Our own code's leaks are checked by the component tests.
    if (env.contains("ASAN_OPTIONS"))
        env["ASAN_OPTIONS"] += ":detect_leaks=0";
    return env;
}

namespace {

std::string read_small_file(std::filesystem::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Its parent, from /proc/PID/stat: the field after the state, which follows the last ')'
// (the command's name may hold any character).
std::optional<int> parent_of(int pid)
{
    auto const stat = read_small_file(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
    auto const close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // The fields after ')' are the state and then the parent pid.
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int parent = 0;
    if (!(fields >> state >> parent))
        return std::nullopt;
    return parent;
}

std::uint64_t resident_bytes(int pid)
{
    std::istringstream status(
        read_small_file(std::filesystem::path("/proc") / std::to_string(pid) / "status"));
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("VmRSS:"))
            continue;
        // "VmRSS:" is 6 characters long and the value is in kB. For example, "VmRSS:   1234 kB"
        // gives 1234 × 1024 = 1263616.
        std::istringstream value(line.substr(6));
        std::uint64_t kibibytes = 0;
        value >> kibibytes;
        return kibibytes * 1024;
    }
    return 0; // gone, or a zombie
}

}

std::uint64_t tree_resident_bytes(int pid)
{
    std::multimap<int, int> children;
    std::error_code ignored;
    // The error_code form does not throw when /proc cannot be read; the map is then empty.
    for (auto const& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        auto const name = entry.path().filename().string();
        int id = 0;
        // Only names that are all digits are pids. Entries such as "self" or "12a" are skipped.
        auto const [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
        if (error != std::errc {} || end != name.data() + name.size())
            continue;
        if (auto const parent = parent_of(id))
            children.emplace(*parent, id);
    }
    std::uint64_t sum = 0;
    // This is a depth-first walk of the snapshot. A process that has exited since the snapshot
    // reads as 0 bytes.
    std::vector<int> pending { pid };
    while (!pending.empty()) {
        int const id = pending.back();
        pending.pop_back();
        sum += resident_bytes(id);
        auto const [first, last] = children.equal_range(id);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
    }
    return sum;
}

ResidentPeak::ResidentPeak(int pid, std::chrono::milliseconds interval)
    : m_sampler([this, pid, interval](std::stop_token stop) {
        while (!stop.stop_requested()) {
            auto const now = tree_resident_bytes(pid);
            if (now > m_peak.load())
                m_peak.store(now);
            std::this_thread::sleep_for(interval);
        }
    })
{
}

}
