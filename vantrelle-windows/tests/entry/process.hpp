#pragma once
// The program run as a user runs it: its own environment, its standard error read as it
// comes, waited for with a deadline and killed when it overstays.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

    // Standard error so far.
    std::string const& output() const { return m_output; }

private:
    void read_available(int timeout_ms);

    int m_pid = -1;
    int m_stderr = -1;
    std::optional<int> m_exit_code;
    std::string m_output;
};

}
