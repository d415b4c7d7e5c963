/*
 * Polls /proc once a millisecond for a process's state letter, until it reads 'T', the process is
 * gone, or the hang guard passes.
 */
#include "platform/testing/stopped.hpp"

#include <fstream>
#include <string>
#include <thread>

namespace platform::testing {

namespace {

// The state letter of /proc/PID/stat, after the command's closing parenthesis; none when the
// process is gone.
char process_state(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return '\0';
    // The last ')' is used because the command name may itself contain ')' or spaces. For "42 (a)
    // b) T 1", the state is 'T'.
    auto const end = line.rfind(')');
    if (end == std::string::npos || end + 2 >= line.size())
        return '\0';
    return line[end + 2];
}

}

bool wait_until_stopped(int pid, std::chrono::milliseconds hang_guard)
{
    auto const deadline = std::chrono::steady_clock::now() + hang_guard;
    for (;;) {
        char const state = process_state(pid);
        if (state == 'T')
            return true;
        // The state is read before the deadline is checked, so a zero guard still gets one read.
        if (state == '\0' || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}
