#pragma once
// A process stopped by SIGSTOP, as the system reports it: the gate of a test that stops one.
#include <chrono>

namespace platform::testing {

// Waits until the process with that id is stopped; false when it is not by the hang guard (or
// is gone).
bool wait_until_stopped(int pid, std::chrono::milliseconds hang_guard);

}
