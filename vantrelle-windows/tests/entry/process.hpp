#pragma once
// The program run as a user runs it: its own environment, its standard error read as it
// comes, waited for with a deadline and killed when it overstays; the memory it and its
// children hold.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrelle_windows::testing {

class Process {
public:
    // Runs the program with these arguments (argument 0 is added) and exactly this environment.
    Process(std::string const& program, std::vector<std::string> const& arguments,
        std::map<std::string, std::string> const& environment);
    ~Process();
    Process(Process const&) = delete;
    Process& operator=(Process const&) = delete;

    // Reads standard error until it holds the text or the time is up.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout);
    // The exit code, or none when the program was still running at the deadline (it is then killed).
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    bool running();
    // Sends the signal to the program while it runs.
    void send_signal(int number);
    // Sends it to the program and the children it started (it leads a process group of its own).
    void send_signal_to_group(int number);
    // The signal that ended it, if one did (not a kill of ours at a deadline).
    std::optional<int> signal() const { return m_signal; }
    int pid() const { return m_pid; }

    // Standard error so far.
    std::string const& output() const { return m_output; }

private:
    void read_available(int timeout_ms);

    int m_pid = -1;
    int m_stderr = -1;
    std::optional<int> m_exit_code;
    std::optional<int> m_signal;
    std::string m_output;
};

// The environment the program runs in: a home of the test's own (so the stored settings are
// the test's), the display, the log filter (none: errors only), and the sanitizers' and
// locale's variables passed on.
std::map<std::string, std::string> program_environment(
    std::filesystem::path const& home, std::string const& display, std::optional<std::string> const& filter);

// The resident set of a process and of every process below it, VmRSS summed, in bytes.
std::uint64_t tree_resident_bytes(int pid);

// Samples tree_resident_bytes every `interval` on a thread of its own until it is destroyed.
class ResidentPeak {
public:
    explicit ResidentPeak(int pid, std::chrono::milliseconds interval = std::chrono::milliseconds(20));

    std::uint64_t peak() const { return m_peak.load(); }

private:
    std::atomic<std::uint64_t> m_peak = 0;
    std::jthread m_sampler;
};

}
