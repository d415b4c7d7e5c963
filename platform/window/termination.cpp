/*
 * Blocks SIGINT and SIGTERM in the starting thread and reads them from a signalfd on a watcher
 * thread. The watch and the watcher share one Shared object, which holds the descriptors, the
 * previous signal mask and two flags guarded by a mutex. Those flags make sure ask_to_end runs
 * only while the watch exists. They also let the destructor choose how to end the watcher: it
 * writes to an eventfd and joins when no signal has come, or detaches when one has. Once a signal
 * arrives, the watcher calls std::_Exit(0) after the grace period.
 */
#include "platform/window/termination.hpp"

#include "platform/log/log.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform::window {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view log_target = "platform::window";
// How long the loop has to end by itself after a signal; well inside the second the program
// is given.
constexpr auto ending_grace = 500ms;

// Pairs a watched signal with the name used in the log.
struct SignalName {
    int number;
    std::string_view name;
};

constexpr std::array watched_signals {
    SignalName { SIGINT, "SIGINT" },
    SignalName { SIGTERM, "SIGTERM" },
};

// Numbers outside the watched list are logged as "a signal".
std::string_view signal_name(uint32_t number)
{
    for (auto const& watched : watched_signals) {
        if (static_cast<uint32_t>(watched.number) == number)
            return watched.name;
    }
    return "a signal";
}

sigset_t watched_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (auto const& watched : watched_signals)
        sigaddset(&set, watched.number);
    return set;
}

// Turns an errno-style code into a message prefixed with the step that failed.
std::string system_failure(std::string_view what, int error)
{
    return fmt::format("Cannot watch for termination signals: {}: {}", what,
        std::error_code(error, std::generic_category()).message());
}

}

// Owned both by the watch and by the watcher's lambda, so the descriptors stay open until both are
// done with them.
struct TerminationWatch::Shared {
    int signals = -1; // a signalfd of the watched signals
    int stop = -1; // an eventfd: the watch is being destroyed before any signal
    sigset_t previous_mask {};
    std::function<void()> ask_to_end;
    std::mutex mutex;
    bool signalled = false;
    bool watch_gone = false;

    // Descriptors still at -1 were never opened, which happens when start fails partway.
    ~Shared()
    {
        if (signals >= 0)
            ::close(signals);
        if (stop >= 0)
            ::close(stop);
    }

    // The signal's number, or none when the watch is destroyed first.
    std::optional<uint32_t> wait_for_signal() const
    {
        std::array<pollfd, 2> waits { pollfd { .fd = signals, .events = POLLIN, .revents = 0 },
            pollfd { .fd = stop, .events = POLLIN, .revents = 0 } };
        for (;;) {
            // A poll interrupted by EINTR is retried. Any other poll failure ends the watcher
            // without acting.
            if (::poll(waits.data(), waits.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return std::nullopt;
            }
            // Stop is checked first, so once the destructor has written to it the watcher returns,
            // even if a signal is pending too.
            if (waits[1].revents != 0)
                return std::nullopt;
            signalfd_siginfo info {};
            // A short read leaves no signal to report, so the watcher waits again.
            if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                return info.ssi_signo;
        }
    }

    void watch()
    {
        auto const number = wait_for_signal();
        if (!number)
            return;
        // The deadline is taken before locking, so time spent in ask_to_end counts toward the 500
        // ms.
        auto const deadline = std::chrono::steady_clock::now() + ending_grace;
        {
            std::lock_guard lock(mutex);
            signalled = true;
            // When the watch is already gone, ask_to_end is skipped, but the process still ends at
            // the deadline.
            if (!watch_gone) {
                platform::log::info(log_target, "Ending on {}", signal_name(*number));
                ask_to_end();
            }
        }
        // The watcher exits at the deadline even if the loop ended sooner. std::_Exit runs no
        // destructors and no atexit handlers.
        std::this_thread::sleep_until(deadline);
        // The log writes each line whole and at once: nothing waits in a buffer.
        std::_Exit(0);
    }
};

std::expected<std::unique_ptr<TerminationWatch>, std::string> TerminationWatch::start(
    std::function<void()> ask_to_end)
{
    auto shared = std::make_shared<Shared>();
    shared->ask_to_end = std::move(ask_to_end);
    sigset_t const watched = watched_set();
    // Signals are blocked before the signalfd is made, so they queue on the descriptor instead of
    // taking their default action. Threads created later inherit the mask.
    if (int const error = ::pthread_sigmask(SIG_BLOCK, &watched, &shared->previous_mask); error != 0)
        return std::unexpected(system_failure("the signal mask", error));
    // Restores the mask on failure. Any descriptors already opened are closed by ~Shared when the
    // last reference to shared goes.
    auto const failed = [&](std::string_view what, int error) {
        ::pthread_sigmask(SIG_SETMASK, &shared->previous_mask, nullptr);
        return std::unexpected(system_failure(what, error));
    };
    shared->signals = ::signalfd(-1, &watched, SFD_CLOEXEC);
    if (shared->signals < 0)
        return failed("signalfd", errno);
    shared->stop = ::eventfd(0, EFD_CLOEXEC);
    if (shared->stop < 0)
        return failed("eventfd", errno);
    try {
        // The watcher is created after the block, so it inherits the mask too. It holds its own
        // reference to shared.
        std::thread watcher([shared] { shared->watch(); });
        return std::unique_ptr<TerminationWatch>(new TerminationWatch(std::move(shared), std::move(watcher)));
    } catch (std::system_error const& error) {
        // std::thread reports a failure to create the thread as a system_error.
        return failed("the watcher thread", error.code().value());
    }
}

TerminationWatch::TerminationWatch(std::shared_ptr<Shared> shared, std::thread watcher)
    : m_shared(std::move(shared))
    , m_watcher(std::move(watcher))
{
}

TerminationWatch::~TerminationWatch()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->watch_gone = true;
        // Under the lock, the watcher has either already called ask_to_end or will see watch_gone
        // and skip it.
        if (m_shared->signalled) {
            // The process ends at the watcher's deadline, or before.
            m_watcher.detach();
        } else {
            // Writing 1 to the eventfd wakes the watcher's poll, so the join below returns
            // promptly.
            uint64_t const one = 1;
            [[maybe_unused]] auto const written = ::write(m_shared->stop, &one, sizeof one);
        }
    }
    // After a detach the thread is no longer joinable, so only the case without a signal waits
    // here.
    if (m_watcher.joinable())
        m_watcher.join();
    ::pthread_sigmask(SIG_SETMASK, &m_shared->previous_mask, nullptr);
}

}
