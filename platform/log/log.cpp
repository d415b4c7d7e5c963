/*
 * Holds the process-wide logger: a level filter read in SPDLOG_LEVEL syntax, the layout of each
 * line, and its destinations. install opens the destination, builds an immutable Logger and
 * publishes it through the atomic shared_ptr from current(). enabled and write load that pointer
 * on each call, so a line already in progress keeps its logger alive while another install
 * replaces it. Each line is built whole, then written in one sink call under the sink's mutex.
 */
#include "platform/log/log.hpp"

#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <spdlog/common.h>
#include <spdlog/details/os.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::log {

namespace {

// ---- Level filter ---------------------------------------------------------------------

spdlog::level::level_enum to_spdlog(Level level)
{
    switch (level) {
    case Level::Error:
        return spdlog::level::err;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Info:
        return spdlog::level::info;
    case Level::Debug:
        return spdlog::level::debug;
    }
    return spdlog::level::err;
}

class Filter {
public:
    static Filter parse(std::string_view text)
    {
        Filter filter;
        // SPDLOG_LEVEL read the way spdlog's own loader reads it (its size limit, trimming,
        // case and "last entry wins" included), but kept here and matched on our targets
        // instead of on spdlog's logger registry.
        if (text.empty() || text.size() > 512)
            return filter;
        while (!text.empty()) {
            auto const comma = text.find(',');
            auto const item = text.substr(0, comma);
            text = comma == std::string_view::npos ? std::string_view {} : text.substr(comma + 1);
            if (item.empty())
                continue;
            auto const equals = item.find('=');
            // An item without '=' has an empty name and sets the default. After trimming both
            // sides, "info, vantrelle_core = warn " gives default info and target "vantrelle_core"
            // at warn.
            auto const name =
                equals == std::string_view::npos ? std::string_view {} : trim(item.substr(0, equals));
            std::string lower(trim(equals == std::string_view::npos ? item : item.substr(equals + 1)));
            for (auto& ch : lower)
                ch = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
            // from_str answers off for any name it does not know, so off counts only when spelled
            // "off"; "loud" is skipped and the earlier entries stay in force.
            auto const level = spdlog::level::from_str(lower);
            if (level == spdlog::level::off && lower != "off")
                continue;
            // Later items win: a repeated name or a second bare level overwrites the earlier
            // threshold.
            filter.set(name, level);
        }
        return filter;
    }

    bool passes(Level level, std::string_view target) const
    {
        // The longest covering target decides. With
        // "vantrelle_core=off,vantrelle_core::timing=info", target vantrelle_core::timing matches
        // both, the 22-character entry beats the 14-character one, and info passes;
        // vantrelle_core::app matches only the first, so even errors are dropped.
        auto threshold = m_default;
        std::size_t best = 0;
        bool found = false;
        for (auto const& entry : m_targets) {
            if (!covers(entry.target, target))
                continue;
            if (!found || entry.target.size() > best) {
                best = entry.target.size();
                threshold = entry.threshold;
                found = true;
            }
        }
        // spdlog orders levels trace < debug < info < warn < err < critical < off, so a line
        // passes when its level is at or above the threshold; a "critical" threshold therefore
        // blocks even Error, since err lies below it.
        return threshold != spdlog::level::off && to_spdlog(level) >= threshold;
    }

private:
    struct Entry {
        std::string target;
        spdlog::level::level_enum threshold;
    };

    void set(std::string_view name, spdlog::level::level_enum level)
    {
        if (name.empty()) {
            m_default = level;
            return;
        }
        for (auto& entry : m_targets)
            if (entry.target == name) {
                entry.threshold = level;
                return;
            }
        m_targets.push_back(Entry { std::string(name), level });
    }

    // Text made only of spaces trims to empty, which set treats as the default entry.
    static std::string_view trim(std::string_view text)
    {
        constexpr std::string_view spaces = " \n\r\t";
        auto const first = text.find_first_not_of(spaces);
        if (first == std::string_view::npos)
            return {};
        return text.substr(first, text.find_last_not_of(spaces) - first + 1);
    }

    // "vantrelle_core::svg" covers itself and "vantrelle_core::svg::raster" but not
    // "vantrelle_core::svgx", because what follows the prefix must be empty or start with "::".
    static bool covers(std::string_view entry, std::string_view target)
    {
        if (!target.starts_with(entry))
            return false;
        auto const rest = target.substr(entry.size());
        return rest.empty() || rest.starts_with("::");
    }

    std::vector<Entry> m_targets;
    spdlog::level::level_enum m_default = spdlog::level::err;
};

// ---- Line layout ----------------------------------------------------------------------

struct LevelStyle {
    spdlog::level::level_enum level;
    std::string_view padded;
    std::string_view word;
    std::string_view colour;
};

// padded is five characters wide so the targets line up; word is the same name without padding, so
// in colour mode the reset code comes before the padding spaces.
constexpr LevelStyle level_styles[] = {
    { spdlog::level::trace, "TRACE", "TRACE", "\x1b[37m" },
    { spdlog::level::debug, "DEBUG", "DEBUG", "\x1b[36m" },
    { spdlog::level::info, "INFO ", "INFO", "\x1b[32m" },
    { spdlog::level::warn, "WARN ", "WARN", "\x1b[33m\x1b[1m" },
    { spdlog::level::err, "ERROR", "ERROR", "\x1b[31m\x1b[1m" },
};
constexpr std::string_view colour_reset = "\x1b[0m";

LevelStyle const& style_of(spdlog::level::level_enum level)
{
    for (auto const& style : level_styles)
        if (style.level == level)
            return style;
    return level_styles[4];
}

void append(fmt::memory_buffer& out, std::string_view text)
{
    out.append(text.data(), text.data() + text.size());
}

void append_timestamp(fmt::memory_buffer& out, platform::time::WallTime time)
{
    auto const utc = platform::time::utc_calendar(time);
    // utc_calendar may give no result for a time it cannot convert; the line then carries a fixed
    // all-zero stamp instead of failing.
    if (!utc) {
        append(out, "0000-00-00T00:00:00.000Z");
        return;
    }
    // Milliseconds are truncated, not rounded: 7 ms 999 µs gives ".007".
    auto const millis = time.fraction() / std::chrono::milliseconds { 1 };
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc->tm_year + 1900,
        utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec, millis);
}

// "[time LEVEL target] message\n", continuation lines indented by four spaces.
void append_line(fmt::memory_buffer& out, platform::time::WallTime time, spdlog::level::level_enum level,
    std::string_view target, std::string_view message, bool colour)
{
    append(out, "[");
    append_timestamp(out, time);
    append(out, " ");
    auto const& style = style_of(level);
    if (colour) {
        append(out, style.colour);
        append(out, style.word);
        append(out, colour_reset);
        // Prints the padding that follows the bare word, for example one space after "WARN".
        append(out, style.padded.substr(style.word.size()));
    } else {
        append(out, style.padded);
    }
    append(out, " ");
    append(out, target);
    append(out, "] ");
    // Each line break becomes a break plus four spaces, so a message that ends in a break yields
    // an indented empty last line: "a\n" is written as "a\n    \n".
    for (;;) {
        auto const end = message.find('\n');
        append(out, message.substr(0, end));
        if (end == std::string_view::npos)
            break;
        append(out, "\n    ");
        message.remove_prefix(end + 1);
    }
    append(out, "\n");
}

// ---- Destinations ---------------------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

// One whole line, one write, under the sink's mutex.
class LineSink {
public:
    using Writer = std::function<void(std::string_view)>;
    explicit LineSink(Writer writer)
        : m_writer(std::move(writer))
    {
    }

    void write(std::string_view line)
    {
        // The mutex covers the writer call itself, so two threads never enter a Capture callback
        // at once.
        std::scoped_lock lock(m_mutex);
        m_writer(line);
    }

private:
    std::mutex m_mutex;
    Writer m_writer;
};

LineSink::Writer stream_writer(std::shared_ptr<std::FILE> file)
{
    return [file = std::move(file)](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), file.get());
        std::fflush(file.get());
    };
}

struct Logger {
    Filter filter;
    std::shared_ptr<LineSink> sink;
    bool colour = false;
    std::function<platform::time::WallTime()> clock;
};

// The process's logger: set by install, read by every thread that logs. Never destroyed, so
// that a worker thread still running while the process exits can log safely.
std::atomic<std::shared_ptr<Logger const>>& current()
{
    static auto* const logger = new std::atomic<std::shared_ptr<Logger const>>;
    return *logger;
}

struct Opened {
    LineSink::Writer writer;
    bool colour_capable = false;
};

std::expected<Opened, std::string> open(Destination const& destination)
{
    struct Visitor {
        std::expected<Opened, std::string> operator()(StandardError const&) const
        {
            // Not owned: standard error outlives every logger.
            std::shared_ptr<std::FILE> err(stderr, [](std::FILE*) {});
            // Colour only when standard error is a terminal that reports colour support.
            bool const colour =
                spdlog::details::os::in_terminal(stderr) && spdlog::details::os::is_color_terminal();
            return Opened { stream_writer(std::move(err)), colour };
        }
        std::expected<Opened, std::string> operator()(File const& file) const
        {
            // errno is cleared so the message reflects fopen's own failure; mode "wbe" truncates
            // an existing file, and its 'e' flag asks for close-on-exec where the C library
            // supports it.
            errno = 0;
            std::shared_ptr<std::FILE> handle(std::fopen(file.path.c_str(), "wbe"), FileCloser {});
            if (!handle)
                return std::unexpected(
                    fmt::format("Cannot open log file {}: {}", file.path, std::strerror(errno)));
            return Opened { stream_writer(std::move(handle)), false };
        }
        std::expected<Opened, std::string> operator()(Capture const& capture) const
        {
            if (!capture.receive)
                return Opened { [](std::string_view) {}, false };
            return Opened { capture.receive, false };
        }
    };
    return std::visit(Visitor {}, destination);
}

std::optional<std::string> environment(char const* name)
{
    char const* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

Style style_from(std::optional<std::string> const& text)
{
    // An unset variable or any other spelling, including another letter case, gives Auto.
    if (text == "always")
        return Style::Always;
    if (text == "never")
        return Style::Never;
    return Style::Auto;
}

}

std::expected<void, std::string> install(Config config, Destination destination)
{
    // The destination is opened before anything is stored, so a failure here leaves the previous
    // logger installed.
    auto opened = open(destination);
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    // Only standard error can report colour capability, so a file or capture is coloured only with
    // Style::Always.
    bool const colour =
        config.style == Style::Always || (config.style == Style::Auto && opened->colour_capable);
    try {
        auto sink = std::make_shared<LineSink>(std::move(opened->writer));
        auto clock = config.clock ? std::move(config.clock) : platform::time::wall_clock_now;
        // The store swaps the logger atomically; a thread that loaded the old one finishes its
        // line with it, and the old logger is freed when the last such reference drops.
        current().store(std::make_shared<Logger const>(
            Logger { Filter::parse(config.filter), std::move(sink), colour, std::move(clock) }));
    } catch (std::exception const& failure) {
        return std::unexpected(fmt::format("Cannot set up logging: {}", failure.what()));
    }
    return {};
}

std::expected<void, std::string> install_from_environment()
{
    Config config {
        .filter = environment("SPDLOG_LEVEL").value_or(""),
        .style = style_from(environment("VANTRELLE_LOG_STYLE")),
    };
    auto const path = environment("VANTRELLE_LOG_FILE");
    // A path that is not valid UTF-8 is passed over without any notice. An empty path is valid, so
    // it is tried, fails in fopen and produces the notice.
    if (path && platform::text::is_valid_utf8(*path)) {
        auto installed = install(config, File { *path });
        if (installed)
            return installed;
        // The notice is written raw to standard error, ahead of the first line the fallback logger
        // writes.
        std::string const notice = installed.error() + "\n";
        std::fwrite(notice.data(), 1, notice.size(), stderr);
        std::fflush(stderr);
    }
    return install(std::move(config), StandardError {});
}

bool enabled(Level level, std::string_view target)
{
    auto const logger = current().load();
    return logger && logger->filter.passes(level, target);
}

void write(Level level, std::string_view target, std::string_view message)
{
    auto const logger = current().load();
    if (!logger || !logger->filter.passes(level, target))
        return;
    try {
        fmt::memory_buffer line;
        // The clock is read once per line, and the whole line, continuations included, is built
        // before the sink's lock is taken.
        append_line(line, logger->clock(), to_spdlog(level), target, message, logger->colour);
        logger->sink->write(std::string_view(line.data(), line.size()));
    } catch (...) {
        // A line that cannot be written is lost; logging never takes the caller down.
    }
}

}
