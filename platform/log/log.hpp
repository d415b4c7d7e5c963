#pragma once
// The logger every module writes to. Lines go to standard error, or to the file that
// VANTRELLE_LOG_FILE names, once a logger is installed; before that, nothing is written.
#include <fmt/format.h>

#include <string_view>

namespace platform::log {

enum class Level { Error, Warn, Info, Debug };

// True when a line of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one line (a message with line breaks becomes indented continuation lines).
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Error, target))
        write(Level::Error, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Warn, target))
        write(Level::Warn, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Info, target))
        write(Level::Info, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args)
{
    if (enabled(Level::Debug, target))
        write(Level::Debug, target, fmt::format(format, std::forward<Args>(args)...));
}

}
