#pragma once
// Termination signals (SIGINT, SIGTERM) while an event loop lives. They are held back from the
// thread that starts the watch, and so from every thread started after it, and taken by a
// watcher thread of their own: it asks the loop to end and, should the process still be there
// half a second later (the loop's thread busy, or an ending that waits on a display that does
// not answer), ends it at once with exit code 0. The program so ends within a second in every
// state, however busy its threads are.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform::window {

class TerminationWatch {
public:
    // `ask_to_end` runs on the watcher's thread, at most once, and never once the watch is gone.
    // Fails with the system's reason; the signals are then as they were.
    static std::expected<std::unique_ptr<TerminationWatch>, std::string> start(
        std::function<void()> ask_to_end);

    // Before a signal the watcher ends, and the signals are as they were in the starting thread;
    // after one, the end it set still comes.
    ~TerminationWatch();

    TerminationWatch(TerminationWatch const&) = delete;
    TerminationWatch& operator=(TerminationWatch const&) = delete;

    struct Shared;

private:
    TerminationWatch(std::shared_ptr<Shared> shared, std::thread watcher);

    std::shared_ptr<Shared> m_shared;
    std::thread m_watcher;
};

}
