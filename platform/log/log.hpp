#pragma once
// The logger every module writes to. Lines go to standard error, or to the file that
// VANTRELLE_LOG_FILE names, once a logger is installed; before that, nothing is written.
#include "platform/time/wall_time.hpp"

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace platform::log {

enum class Level { Error, Warn, Info, Debug };

// Colour of the level word: Auto colours only a colour terminal on standard error.
enum class Style { Auto, Always, Never };

struct Config {
    // The level filter in SPDLOG_LEVEL's syntax: "debug", or "target=level,target2=level"
    // with an optional bare level for every other target. A target entry also covers the
    // module paths below it ("vantrelle_core=info" covers "vantrelle_core::svg"). Empty or
    // unreadable: only errors pass.
    std::string filter;
    Style style = Style::Auto;
    // Time source of the lines; empty means the system's wall clock.
    std::function<platform::time::WallTime()> clock;
};

struct StandardError { };
struct File {
    std::string path; // created, or truncated when it exists
};
struct Capture {
    std::function<void(std::string_view line)> receive; // each whole line, line end included
};
using Destination = std::variant<StandardError, File, Capture>;

// Installs the process's logger, replacing any installed before. A file that cannot be
// created gives "Cannot open log file {}: {}" and leaves the previous logger in place.
std::expected<void, std::string> install(Config config, Destination destination);

// Installs the logger from the environment: SPDLOG_LEVEL (filter), VANTRELLE_LOG_STYLE
// (auto, always, never) and VANTRELLE_LOG_FILE (else standard error). A log file that
// cannot be created is reported straight on standard error and logging stays there; an
// error comes back only when no logger at all could be installed.
std::expected<void, std::string> install_from_environment();

// True when a line of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one line (a message with line breaks becomes indented continuation lines).
void write(Level level, std::string_view target, std::string_view message);

// Formats the message only when the line would be written.
template <typename... Args>
void write_formatted(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(level, target))
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write_formatted(Level::Error, target, format, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write_formatted(Level::Warn, target, format, std::forward<Args>(args)...);
}

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write_formatted(Level::Info, target, format, std::forward<Args>(args)...);
}

template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    write_formatted(Level::Debug, target, format, std::forward<Args>(args)...);
}

}
