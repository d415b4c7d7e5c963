#include "vantrelle-windows/tests/entry/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace vantrelle_windows::testing {

Process::Process(std::string const& program, std::vector<std::string> const& arguments,
    std::map<std::string, std::string> const& environment)
{
    std::vector<std::string> argv_text { program };
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argv_text)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (auto const& [name, value] : environment)
        env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env_text)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_stderr = fds[0];
}

Process::~Process()
{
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
    if (::poll(&wait, 1, timeout_ms) <= 0)
        return;
    char buffer[4096];
    ssize_t const n = ::read(m_stderr, buffer, sizeof buffer);
    if (n > 0) {
        m_output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
        ::close(m_stderr);
        m_stderr = -1;
    }
}

bool Process::running()
{
    if (m_pid < 0 || m_exit_code)
        return false;
    int status = 0;
    pid_t const done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid)
        m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return !m_exit_code;
}

void Process::send_signal(int number)
{
    if (running())
        ::kill(m_pid, number);
}

bool Process::wait_for_output(std::string_view text, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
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
    while (m_stderr >= 0 && std::chrono::steady_clock::now() < drained)
        read_available(100);
    return m_exit_code;
}

}
