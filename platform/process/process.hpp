#pragma once
// Programs of ours started as child processes: started with the fds they are given, watched
// while they run, waited for with a deadline, and ended. A Child that goes is ended with it, so
// no child outlives its owner.
#include "platform/process/watch_time.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::process {

using Deadline = std::chrono::steady_clock::time_point;

// How a child ended: its exit code, or the signal that ended it.
struct Ending {
    int exit_code = 0;
    int signal = 0;

    bool succeeded() const { return signal == 0 && exit_code == 0; }
    // "exit code 3" or "signal 6".
    std::string text() const;
};

struct SpawnOptions {
    std::string program;
    std::vector<std::string> arguments; // after the program's own name
    // Given to the child as fds 3, 4, ...; every other fd but the standard three is closed in it.
    std::vector<int> fds;
    // Its standard output goes to a pipe that output() reads; else it shares the parent's.
    bool capture_output = false;
};

class Child {
public:
    static std::expected<Child, std::string> spawn(SpawnOptions const& options);

    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();

    int pid() const { return m_pid; }

    // How it ended, once it has; none while it runs. Does not wait.
    std::optional<Ending> ending();
    // Waits until it ends or the deadline passes; none when it still runs then.
    std::optional<Ending> wait_until(Deadline deadline);
    // Waits until it ends or the watch has spent `limit` on it, looking every few tens of
    // milliseconds; a stop of this program counts only the watch's allowance. None when it
    // still runs then.
    std::optional<Ending> wait_for(
        std::chrono::milliseconds limit, WatchTime::Now now = WatchTime::Clock::now);
    // Ends it with SIGKILL and waits for it; how it ended (which may be on its own, before).
    Ending kill();
    // Its resident set in bytes; none once it has ended or when the system does not say.
    std::optional<std::uint64_t> resident_bytes() const;
    // What it has written on its standard output when that is captured: read while it is
    // waited for, and up to the pipe's end once it has ended; the first output_limit bytes.
    std::string_view output() const { return m_output; }

    static constexpr std::size_t output_limit = 64 * 1024;

private:
    explicit Child(int pid, int pidfd, int output_fd)
        : m_pid(pid)
        , m_pidfd(pidfd)
        , m_output_fd(output_fd)
    {
    }
    void release();
    // Waits at most that long for it to end or write, reading what it wrote.
    void wait_a_while(std::chrono::milliseconds longest);
    // Reads what the pipe holds now, without waiting; closes it at its end.
    void read_output();

    int m_pid = -1;
    int m_pidfd = -1; // readable once the child has ended
    int m_output_fd = -1; // the read end of its standard output, non-blocking
    std::string m_output;
    std::optional<Ending> m_ending;
};

// The program of that name in the folder of the running executable.
std::expected<std::string, std::string> program_beside_self(std::string_view name);

}
