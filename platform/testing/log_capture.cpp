/*
 * Installs a logger whose callback parses each written line and appends it, under a mutex, to a
 * list shared with the capture. The destructor installs an empty capture in its place. Queries
 * copy the list under the lock and then search the copy. The callback owns its own shared_ptr to
 * that list, so the list lives as long as either of them holds it.
 */
#include "platform/testing/log_capture.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace platform::testing {

namespace {

// "[time LEVEL target] message\n": the level is padded to one width.
LogCapture::Line parsed(std::string_view text)
{
    // For "[12:00 INFO  net] up\n": the level is "INFO", the target is "net" once the padding is
    // trimmed, and the message is "up". A line without a space or "] " becomes a message with an
    // empty level and target.
    LogCapture::Line line { .text = std::string { text } };
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    auto const space = text.find(' ');
    auto const close = text.find("] ");
    if (space == std::string_view::npos || close == std::string_view::npos || close < space) {
        line.message = std::string { text };
        return line;
    }
    auto const head = text.substr(space + 1, close - space - 1);
    auto const level_end = head.find(' ');
    line.level = std::string { head.substr(0, level_end) };
    // When the head has no space, level_end is npos, and the min makes the target empty.
    auto target = head.substr(std::min(level_end, head.size()));
    target.remove_prefix(std::min(target.find_first_not_of(' '), target.size()));
    line.target = std::string { target };
    line.message = std::string { text.substr(close + 2) };
    return line;
}

}

struct LogCapture::Shared {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

LogCapture::LogCapture(std::string filter)
    : LogCapture(CaptureConfig { .filter = std::move(filter) })
{
}

LogCapture::LogCapture(CaptureConfig config)
    : m_shared(std::make_shared<Shared>())
{
    auto installed = log::install({ .filter = std::move(config.filter), .style = log::Style::Never },
        log::Capture { [shared = m_shared, watch = std::move(config.watch)](std::string_view text) {
            if (watch)
                watch(text);
            // Parsing happens before the lock is taken, so the lock covers only the push.
            auto line = parsed(text);
            std::scoped_lock lock(shared->mutex);
            shared->lines.push_back(std::move(line));
        } });
    // A failed install is recorded as a non-fatal test failure, and the capture is still
    // constructed.
    if (!installed)
        ADD_FAILURE() << "Cannot install the test logger: " << installed.error();
}

LogCapture::~LogCapture() { (void)log::install({}, log::Capture {}); }

std::vector<LogCapture::Line> LogCapture::lines() const
{
    std::scoped_lock lock(m_shared->mutex);
    return m_shared->lines;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> messages;
    // lines() returns a copy, so moving the messages out of it leaves the shared list untouched.
    for (auto& line : lines())
        messages.push_back(std::move(line.message));
    return messages;
}

bool LogCapture::contains(std::string_view message) const { return count(message) > 0; }

bool LogCapture::contains_prefix(std::string_view prefix) const
{
    auto const all = messages();
    return std::ranges::any_of(all, [&](std::string const& message) { return message.starts_with(prefix); });
}

std::size_t LogCapture::count(std::string_view message) const
{
    auto const all = messages();
    // Counts only messages equal to the whole argument.
    return static_cast<std::size_t>(std::ranges::count(all, message));
}

}
