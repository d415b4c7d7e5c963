#pragma once
// Faces drawn in rasteriser processes: a program of ours beside this one that parses and
// draws documents with the SVG layer, held to limits of memory, CPU and system calls, so that
// whatever a document does to it (a panic, an allocation past the limit, a loop) ends that
// process and never this one. Requests go over a Unix socket; drawn pixels come back in a
// memfd that this process maps. The program ends a rasteriser that passes its time budget.
#include "platform/process/watch_time.hpp"
#include "platform/svg/svg.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace platform::rasteriser {

struct ProcessOptions {
    std::string program; // the rasteriser program
    // The time this program may wait for its answers from the budget's start (the first
    // request, or start_budget): its work on them. The time between requests is not its, nor,
    // beyond a short allowance, a stretch in which this program was stopped.
    std::chrono::milliseconds budget { 5000 };
    // The resident set it may reach before it is ended; its address space is held to it too
    // where the build allows (sanitizers reserve far more).
    std::optional<std::uint64_t> memory_bytes;
    std::uint64_t cpu_seconds = 60;
    // The clock the budget is counted on; a test's own in tests.
    platform::process::WatchTime::Now now = platform::process::WatchTime::Clock::now;
};

// The rasteriser program beside the running one, else the one this build made.
std::string default_program();

class ProcessRasteriser final : public platform::svg::Rasteriser {
public:
    // Starts the process now, so that it is ready when the first request comes.
    static std::expected<std::unique_ptr<ProcessRasteriser>, std::string> start(ProcessOptions options);
    ~ProcessRasteriser() override;

    // In the running process, or a new one when the last has ended.
    std::expected<std::unique_ptr<platform::svg::Drawing>, std::string> parse(
        std::string_view text, platform::svg::ParseOptions const& options) override;
    void start_budget() override;

    // The process's id, for tests; none while none runs.
    std::optional<int> pid() const;

    struct Connection;

private:
    explicit ProcessRasteriser(ProcessOptions options)
        : m_options(std::move(options))
    {
    }
    std::expected<void, std::string> ensure_running();

    ProcessOptions m_options;
    std::shared_ptr<Connection> m_connection;
    std::uint32_t m_next_document = 1;
};

}
